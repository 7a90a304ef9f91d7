# How close a fit at the default tolerance comes to the optimum its start
# leads to: on a table of problems (three families, both norms, MCP and
# SCAD, n > p and p > n, offsets), every grid point's penalized criterion,
# recomputed on the user's scale, lies within 1e-6 (relative) of the same
# start's fit at tol = 1e-12, and its standardized coefficients close to it.
# A shift of y or a constant offset moves the intercept alone.

# The penalized criterion of grid point (l, k) on the user's scale: the mean
# loss plus each group's penalty (penalty_value) at the norm of its working
# coefficients (||X_g b_g|| / sqrt(n) with X centred, or the sum of |b_k| sd_k).
opt_criterion <- function(fit, case, l, k) {
  x <- case$x
  n <- nrow(x)
  beta <- fit$beta[, l, k]
  eta <- drop(cbind(1, x) %*% beta) + if (is.null(case$offset)) 0 else case$offset
  loss <- switch(case$family,
                 gaussian = sum((case$y - eta)^2) / (2 * n),
                 binomial = mean(log1p(exp(-abs(eta))) + pmax(eta, 0) - case$y * eta),
                 poisson = mean(exp(eta) - case$y * eta))
  xc <- scale(x, scale = FALSE)
  total <- loss
  for (g in unique(case$group)) {
    cols <- which(case$group == g)
    b <- beta[1 + cols]
    if (case$norm == "l2") {
      t <- sqrt(sum((xc[, cols, drop = FALSE] %*% b)^2) / n)
      c <- fit$lambda[l] * sqrt(length(cols))
    } else {
      t <- sum(abs(b) * sqrt(colSums(xc[, cols, drop = FALSE]^2) / n))
      c <- fit$lambda[l] * length(cols)
    }
    total <- total + penalty_value(case$penalty, t, c, fit$kappa[k])
  }
  total
}

opt_fit <- function(case, ...) {
  args <- case[c("x", "y", "group", "family", "penalty", "norm", "gamma", "offset", "warm")]
  args <- args[!vapply(args, is.null, NA)]
  suppressMessages(do.call(varkelt, c(args, list(...))))
}

opt_cases <- function() {
  set.seed(3)
  xw <- matrix(rnorm(60 * 160), 60)
  yw <- drop(xw[, 1:8] %*% rnorm(8)) + rnorm(60)
  boston <- MASS::Boston
  bx <- do.call(cbind, lapply(c("crim", "indus", "nox", "rm", "age", "dis", "tax", "lstat"),
                              function(v) poly(boston[[v]], 3)))
  cases <- list(
    list(name = "Boston linear MCP", x = bx, y = boston$medv, group = rep(1:8, each = 3),
         family = "gaussian", penalty = "mcp", norm = "l2", gamma = 3),
    list(name = "Boston logistic SCAD", x = bx, y = as.double(boston$medv > 25),
         group = rep(1:8, each = 3), family = "binomial", penalty = "scad", norm = "l2", gamma = 12),
    list(name = "Boston Poisson MCP, 1-norm", x = bx, y = round(boston$medv),
         group = rep(1:8, each = 3), family = "poisson", penalty = "mcp", norm = "l1", gamma = 3),
    list(name = "p > n linear SCAD, 1-norm, offset", x = xw, y = yw, group = rep(1:40, each = 4),
         family = "gaussian", penalty = "scad", norm = "l1", gamma = 4, offset = sin(1:60)),
    list(name = "p > n logistic MCP", x = xw, y = as.double(runif(60) < plogis(xw[, 1] - xw[, 2])),
         group = rep(1:40, each = 4), family = "binomial", penalty = "mcp", norm = "l2", gamma = 12,
         offset = cos(1:60) / 2)
  )
  if (requireNamespace("grpreg", quietly = TRUE)) {
    e <- new.env()
    utils::data("Birthwt", package = "grpreg", envir = e)
    set.seed(1)
    fid <- sample(rep(1:10, length.out = 189))
    rows <- fid != 7
    cases <- c(cases, list(
      list(name = "Birthwt fold logistic MCP along lambda", x = e$Birthwt$X[rows, ],
           y = e$Birthwt$low[rows], group = e$Birthwt$group, family = "binomial",
           penalty = "mcp", norm = "l2", gamma = 12, warm = "lambda"),
      list(name = "Birthwt grams linear SCAD, 1-norm", x = e$Birthwt$X, y = 1000 * e$Birthwt$bwt,
           group = e$Birthwt$group, family = "gaussian", penalty = "scad", norm = "l1", gamma = 4)))
  }
  if (requireNamespace("glmnet", quietly = TRUE)) {
    e <- new.env()
    utils::data("BinomialExample", package = "glmnet", envir = e)
    utils::data("PoissonExample", package = "glmnet", envir = e)
    cases <- c(cases, list(
      list(name = "BinomialExample logistic SCAD, 1-norm", x = e$BinomialExample$x,
           y = drop(e$BinomialExample$y), group = rep(1:10, each = 3), family = "binomial",
           penalty = "scad", norm = "l1", gamma = 12),
      list(name = "PoissonExample Poisson MCP", x = e$PoissonExample$x,
           y = drop(e$PoissonExample$y), group = rep(1:10, each = 2), family = "poisson",
           penalty = "mcp", norm = "l2", gamma = 3)))
  }
  cases
}

test_that("at the default tol every grid point is within 1e-6 of its optimum's criterion", {
  for (case in opt_cases()) {
    loose <- suppressWarnings(opt_fit(case))
    tight <- suppressWarnings(opt_fit(case, tol = 1e-12, maxit = 1e6))
    L <- min(length(loose$lambda), length(tight$lambda))
    expect_gt(L, 20, label = case$name)
    sd <- apply(case$x, 2, function(v) sqrt(mean((v - mean(v))^2)))
    excess <- gap <- 0
    for (l in seq_len(L)) for (k in seq_along(loose$kappa)) {
      a <- opt_criterion(loose, case, l, k)
      b <- opt_criterion(tight, case, l, k)
      excess <- max(excess, (a - b) / abs(b))
      scale <- max(1, abs(tight$beta[-1, l, k] * sd))
      gap <- max(gap, max(abs(loose$beta[-1, l, k] - tight$beta[-1, l, k]) * sd) / scale)
    }
    expect_lt(excess, 1e-6, label = case$name)
    expect_lt(gap, 1e-4, label = case$name)
  }
})

test_that("Birthwt's fold fit along lambda reaches grpreg's MCP coefficients at the default tol", {
  skip_if_not_installed("grpreg")
  e <- new.env()
  utils::data("Birthwt", package = "grpreg", envir = e)
  set.seed(1)
  fid <- sample(rep(1:10, length.out = 189))
  x <- e$Birthwt$X[fid != 7, ]
  y <- e$Birthwt$low[fid != 7]
  peer <- grpreg::grpreg(x, y, e$Birthwt$group, penalty = "grMCP", family = "binomial",
                         eps = 1e-10, max.iter = 1e6)
  fit <- suppressMessages(varkelt(x, y, e$Birthwt$group, family = "binomial", penalty = "grMCP",
                                  lambda = peer$lambda, warm = "lambda"))
  L <- min(length(fit$lambda), length(peer$lambda))
  # age1 at lambda 18 is where a length test stops far short: -1.09 there,
  # -22.4 at the optimum.
  expect_equal(fit$beta["age1", 18, 2], peer$beta["age1", 18], tolerance = 1e-3)
  expect_lt(max(abs(fit$beta[, seq_len(L), 2] - peer$beta[, seq_len(L)])), 1e-2)
})

test_that("a shift of y or a constant offset moves only the intercept", {
  set.seed(5)
  n <- 80
  x <- matrix(rnorm(n * 12), n)
  group <- rep(1:4, each = 3)
  y <- drop(x[, 1:4] %*% c(1, -1, 0.5, 0.5)) + rnorm(n)
  yb <- as.double(runif(n) < plogis(x[, 1] - x[, 4]))
  slopes <- function(fit) fit$beta[-1, , , drop = FALSE]
  cases <- list(
    list(label = "linear y + 100 sd(y)", a = list(y = y), b = list(y = y + 100 * sd(y)),
         family = "gaussian"),
    list(label = "linear y in other units, centred", a = list(y = 1000 * y),
         b = list(y = 1000 * (y - mean(y)) + 3000), family = "gaussian"),
    list(label = "logistic offset 3", a = list(y = yb), b = list(y = yb, offset = rep(3, n)),
         family = "binomial"),
    list(label = "logistic offset -20", a = list(y = yb), b = list(y = yb, offset = rep(-20, n)),
         family = "binomial"))
  for (case in cases) for (norm in c("l2", "l1")) {
    fits <- lapply(list(case$a, case$b), function(v)
      suppressMessages(do.call(varkelt, c(list(x, group = group, family = case$family, norm = norm,
                                               nlambda = 30), v))))
    expect_equal(fits[[2]]$lambda, fits[[1]]$lambda, tolerance = 1e-9, label = case$label)
    scale <- max(1, abs(slopes(fits[[1]])))
    expect_lt(max(abs(slopes(fits[[2]]) - slopes(fits[[1]]))) / scale, 1e-6,
              label = paste(case$label, norm))
  }
})

test_that("the default tol leaves small stationarity gaps on the user's scale", {
  # Linear 2-norm MCP and the lasso column: the stationarity conditions
  # (helper kkt_l2) hold to a small multiple of tol times the spread of y.
  set.seed(11)
  n <- 100
  x <- matrix(rnorm(n * 15), n, dimnames = list(NULL, paste0("v", 1:15)))
  group <- rep(c("a", "b", "c", "d", "e"), each = 3)
  y <- 50 + 10 * drop(x[, c(1, 4, 7)] %*% c(1, -0.7, 0.4)) + rnorm(n, sd = 5)
  fit <- varkelt(x, y, group, gamma = 3, nlambda = 30)
  worst <- 0
  for (l in seq_along(fit$lambda)) for (k in 1:2)
    worst <- max(worst, kkt_l2(fit, x, y, group, l, k))
  expect_lt(worst, 1e-4 * sd(y))
})
