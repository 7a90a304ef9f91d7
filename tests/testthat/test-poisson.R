# The Poisson model (family = "poisson", log link): the optimality
# conditions of the penalized criterion at every grid point for both norms
# and penalties, the unpenalized fit against glm(), the lasso column against
# grpreg's Poisson group lasso, saturation, cross-validation by each of its
# measures against fold fits recomputed here, the methods on the count
# scale, the responses that are refused, and the thread count.

po_data <- function(seed = 1, n = 120, sizes = c(3, 2, 4, 1), mean = 0.3, spread = 1) {
  set.seed(seed)
  p <- sum(sizes)
  x <- matrix(rnorm(n * p), n, p) * spread
  group <- rep(seq_along(sizes), sizes)
  for (g in seq_along(sizes)) x[, group == g] <- x[, group == g] + 0.5 * rnorm(n)
  colnames(x) <- paste0("c", seq_len(p))
  y <- rpois(n, exp(mean + 0.5 * x[, 1] - 0.4 * x[, 2] + 0.3 * x[, 6]))
  list(x = x, y = y, group = group, n = n)
}

# The largest violation of the stationarity conditions of
#   (1/n) sum_i (exp(eta_i) - y_i eta_i) + sum_g P_g
# at every grid point, recomputed on the user's scale. 2-norm: P(||U_g b_g||;
# lambda sqrt(K_g)) with U_g'U_g = X_g'X_g / n (X centred); 1-norm: P of the
# group's sum of |s_j b_j| at lambda K_g, s_j the centred columns' root mean
# squares. P' is lambda (lasso), (c - kappa t)_+ (MCP) or SCAD's.
po_kkt <- function(fit, x, y, group) {
  n <- nrow(x)
  xc <- scale(x, scale = FALSE)
  unpen <- match(fit$unpenalized, colnames(x))
  slope <- function(t, c, kappa) {
    if (kappa == 0) return(c)
    if (fit$penalty == "mcp") return(max(c - kappa * t, 0))
    a <- 1 / kappa
    if (t <= c) c else if (t <= a * c) (a * c - t) / (a - 1) else 0
  }
  gaps <- matrix(0, length(fit$lambda), length(fit$kappa))
  for (l in seq_along(fit$lambda)) for (k in seq_along(fit$kappa)) {
    beta <- fit$beta[, l, k]
    r <- y - exp(drop(cbind(1, x) %*% beta))
    gap <- max(abs(crossprod(cbind(1, x[, unpen, drop = FALSE]), r))) / n
    for (g in setdiff(unique(group), 0)) {
      cols <- setdiff(which(group == g), unpen)
      xg <- xc[, cols, drop = FALSE]
      b <- beta[colnames(x)[cols]]
      if (fit$norm == "l2") {
        U <- chol(crossprod(xg) / n)
        theta <- drop(U %*% b)
        score <- drop(backsolve(U, crossprod(xg, r) / n, transpose = TRUE))
        c <- fit$lambda[l] * sqrt(length(cols))
        t <- sqrt(sum(theta^2))
        gap <- max(gap, if (t == 0) sqrt(sum(score^2)) - c else
          max(abs(score - slope(t, c, fit$kappa[k]) * theta / t)))
      } else {
        s <- sqrt(colMeans(xg^2))
        theta <- b * s
        score <- drop(crossprod(xg, r)) / n / s
        d <- slope(sum(abs(theta)), fit$lambda[l] * length(cols), fit$kappa[k])
        on <- theta != 0
        gap <- max(gap, abs(score[on] - d * sign(theta[on])), abs(score[!on]) - d)
      }
    }
    gaps[l, k] <- gap
  }
  gaps
}

po_deviance <- function(y, mu) 2 * sum(ifelse(y > 0, y * log(y / mu), 0) - (y - mu))

test_that("every grid point satisfies the optimality conditions, for both norms and penalties", {
  # Moderate counts, large counts beside a long-tailed column, and rare
  # counts (fitted counts far below the weight's floor of 1).
  cases <- list(moderate = po_data(1), large = po_data(2, mean = 2.5, spread = 0.7),
                rare = po_data(3, n = 150, mean = -2))
  cases$large$x[1:3, 4] <- c(8, -7, 9)
  for (case in names(cases)) {
    d <- cases[[case]]
    for (penalty in c("mcp", "scad")) for (norm in c("l2", "l1")) {
      gamma <- if (penalty == "mcp") c(1.4, 4) else c(2.2, 5)
      fit <- suppressMessages(varkelt(d$x, d$y, d$group, family = "poisson", penalty = penalty,
                                      norm = norm, gamma = gamma, nlambda = 25, tol = 1e-12,
                                      unpenalized = "c9"))
      expect_gt(length(fit$lambda), 10)
      expect_lt(max(po_kkt(fit, d$x, d$y, d$group)), 1e-7,
                label = paste(case, penalty, norm))
    }
  }
})

test_that("the unpenalized block alone is glm()'s Poisson fit, with its log-likelihood", {
  d <- po_data(4)
  for (intercept in c(TRUE, FALSE)) {
    # Every lambda above lambda max: the penalized columns stay at zero.
    fit <- varkelt(d$x, d$y, d$group, family = "poisson", unpenalized = c("c3", "c8"),
                   intercept = intercept, lambda = c(50, 20), tol = 1e-10)
    ref <- if (intercept) glm(d$y ~ d$x[, c("c3", "c8")], family = poisson) else
      glm(d$y ~ d$x[, c("c3", "c8")] - 1, family = poisson)
    keep <- c(if (intercept) "(Intercept)", "c3", "c8")
    for (l in 1:2) for (k in 1:2)
      expect_equal(unname(fit$beta[keep, l, k]), unname(coef(ref)), tolerance = 1e-9)
    expect_true(all(fit$beta[setdiff(rownames(fit$beta), keep), , ] == 0))
    expect_equal(as.numeric(logLik(fit, which = 1)[1]), as.numeric(logLik(ref)), tolerance = 1e-10)
    expect_equal(unname(fit$aic[1, 1]), AIC(ref), tolerance = 1e-10)
    expect_equal(unname(fit$bic[1, 1]), BIC(ref), tolerance = 1e-10)
  }
  # The intercept alone is log(mean y) in closed form, also for counts that
  # are not whole numbers.
  y <- d$y + 0.25
  only <- varkelt(d$x, y, d$group, family = "poisson", lambda = 10)
  expect_identical(unname(only$beta["(Intercept)", 1, 1]), log(mean(y)))
})

test_that("the lasso column is grpreg's Poisson group lasso at the same lambdas", {
  skip_if_not_installed("grpreg")
  d <- po_data(5, n = 150)
  fit <- varkelt(d$x, d$y, d$group, family = "poisson", nlambda = 30, tol = 1e-12)
  ref <- grpreg::grpreg(d$x, d$y, d$group, family = "poisson", penalty = "grLasso",
                        lambda = fit$lambda, eps = 1e-12, max.iter = 1e6)
  expect_equal(unname(fit$beta[, , 1]), unname(ref$beta), tolerance = 1e-8)
  # At the smallest lambdas MCP's concave part is spent on every selected
  # group: grpreg's group MCP (warm-started along lambda) reaches the same fit.
  mcp <- grpreg::grpreg(d$x, d$y, d$group, family = "poisson", penalty = "grMCP", gamma = 3,
                        lambda = fit$lambda, eps = 1e-12, max.iter = 1e6)
  expect_equal(unname(fit$beta[, 30, 2]), unname(mcp$beta[, 30]), tolerance = 1e-8)
  # With one column per group the 1-norm lasso is the same lasso.
  single <- varkelt(d$x, d$y, family = "poisson", norm = "l1", gamma = Inf, nlambda = 20,
                    tol = 1e-12)
  ref <- grpreg::grpreg(d$x, d$y, seq_len(ncol(d$x)), family = "poisson", penalty = "grLasso",
                        lambda = single$lambda, eps = 1e-12, max.iter = 1e6)
  expect_equal(unname(single$beta[, , 1]), unname(ref$beta), tolerance = 1e-8)
})

test_that("a saturating path stops after the lambda whose deviance falls below the fraction", {
  d <- po_data(6, n = 25, sizes = rep(2, 15))
  expect_message(fit <- varkelt(d$x, d$y, d$group, family = "poisson", nlambda = 60),
                 "the deviance of a fit there fell below 0.01 of the null deviance")
  kept <- length(fit$lambda)
  expect_lt(kept, 60)
  null <- po_deviance(d$y, mean(d$y))
  dev <- function(l) vapply(1:2, function(k)
    po_deviance(d$y, exp(drop(cbind(1, d$x) %*% fit$beta[, l, k]))), 0)
  expect_true(any(dev(kept) < 0.01 * null))
  expect_true(all(dev(kept - 1) >= 0.01 * null))
  all <- varkelt(d$x, d$y, d$group, family = "poisson", nlambda = 60, saturation = 0)
  expect_length(all$lambda, 60)
})

test_that("cross-validation scores each fold by its measure as a fit of its training rows would", {
  d <- po_data(7, n = 90)
  fold <- rep_len(1:3, d$n)
  mean_deviance <- function(y, mu) po_deviance(y, mu) / length(y)
  measures <- list(default = mean_deviance, deviance = mean_deviance,
                   mse = function(y, mu) mean((y - mu)^2), mae = function(y, mu) mean(abs(y - mu)))
  for (m in names(measures)) {
    cv <- cv.varkelt(d$x, d$y, d$group, family = "poisson", foldid = fold, type.measure = m,
                     nlambda = 15, tol = 1e-10)
    expect_identical(cv$type.measure, if (m == "default") "deviance" else m)
    held <- fold == 2
    train <- varkelt(d$x[!held, ], d$y[!held], d$group, family = "poisson", lambda = cv$lambda,
                     tol = 1e-10)
    for (l in c(1, 8, 15)) for (k in 1:2) {
      mu <- exp(drop(cbind(1, d$x[held, ]) %*% train$beta[, l, k]))
      expect_equal(unname(cv$fold.scores[l, k, 2]), measures[[m]](d$y[held], mu),
                   tolerance = 1e-7, label = paste(m, l, k))
    }
    best <- arrayInd(which.min(cv$cve), dim(cv$cve))
    expect_equal(c(cv$best$lambda.index, cv$best$kappa.index), as.vector(best))
  }
  expect_error(cv.varkelt(d$x, d$y, d$group, family = "poisson", type.measure = "auc"),
               "'type.measure' = \"auc\" does not apply to family = \"poisson\"; its measures are 'default', 'deviance', 'mse', 'mae'",
               fixed = TRUE)
})

test_that("predictions, fitted values and residuals are on the count scale", {
  d <- po_data(8)
  fit <- varkelt(d$x, d$y, d$group, family = "poisson", nlambda = 20)
  eta <- drop(cbind(1, d$x) %*% fit$beta[, 12, 2])
  expect_equal(drop(predict(fit, d$x, type = "link", which = 12, gamma = 3)), eta,
               tolerance = 1e-12, ignore_attr = TRUE)
  expect_equal(drop(predict(fit, d$x, type = "response", which = 12, gamma = 3)), exp(eta),
               tolerance = 1e-12, ignore_attr = TRUE)
  expect_equal(drop(fitted(fit, which = 12, gamma = 3)), exp(eta), tolerance = 1e-12,
               ignore_attr = TRUE)
  expect_equal(drop(residuals(fit, which = 12, gamma = 3)), d$y - exp(eta), tolerance = 1e-12,
               ignore_attr = TRUE)
  r <- drop(residuals(fit, type = "deviance", which = 12, gamma = 3))
  expect_equal(sum(r^2), po_deviance(d$y, exp(eta)), tolerance = 1e-10)
  expect_identical(sign(r), sign(d$y - exp(eta)), ignore_attr = TRUE)
  expect_error(predict(fit, d$x, type = "class"), "type = \"class\" needs a binomial fit")
  expect_output(print(fit), "varkelt fit: poisson model, group MCP")
})

test_that("responses that are not counts and gamma outside the rule's range stop with messages", {
  d <- po_data(9, n = 40)
  fit <- function(y, ...) varkelt(d$x, y, d$group, family = "poisson", nlambda = 3, ...)
  expect_error(fit(replace(d$y, 5, -1)),
               "'y' must be counts of at least 0 for family = \"poisson\" (1 negative value(s), the first -1)",
               fixed = TRUE)
  expect_error(fit(0 * d$y), "'y' is 0 in every row: the Poisson model has no finite fit", fixed = TRUE)
  expect_error(fit(factor(d$y)), "'y' must be numeric counts for family = \"poisson\" (got factor)",
               fixed = TRUE)
  expect_error(fit(d$y, gamma = 1), "'gamma' = 1 is outside the range where the penalty is defined: the Poisson fit majorizes the loss with a weight v of at least 1",
               fixed = TRUE)
  expect_error(fit(d$y, penalty = "scad", gamma = 2), "'gamma' = 2 is outside", fixed = TRUE)
  # A fold whose training rows are all 0 is refused before any fit.
  y <- replace(0 * d$y, 1:2, 3)
  expect_error(cv.varkelt(d$x, y, d$group, family = "poisson", foldid = rep(1:2, c(2, 38))),
               "cv.varkelt: the training rows of fold 1 (the rows outside it) have y = 0 in every row",
               fixed = TRUE)
  # The library's own check, for a caller that skips the R side's.
  grid <- function(y) .Call("vkgrid_call", d$x,
                            list(method = "l2gmcppo_", y = y, z = matrix(1, d$n, 1),
                                 column = seq_len(ncol(d$x)), sizes = as.integer(table(d$group)),
                                 kappa = 0, nlambda = 3L, ratio = 0.1, tol = 1e-4, maxit = 100L,
                                 saturation = 0, cross = FALSE, chain = 0L),
                            PACKAGE = "varkelt")
  bad <- grid(replace(as.double(d$y), 3, -2))
  expect_identical(bad$outcome[1], 6L)
  expect_match(bad$message, "the response must be a finite count of at least 0 for the Poisson model (row 3 is -2)",
               fixed = TRUE)
  expect_match(grid(0 * as.double(d$y))$message,
               "the response is 0 in every row: the Poisson model has no finite fit", fixed = TRUE)
})

test_that("fits and cross-validation are the same bits at every thread count", {
  d <- po_data(10, n = 200, sizes = rep(3, 8))
  run <- function(threads) {
    old <- Sys.getenv("VARKELT_THREADS", unset = NA)
    on.exit(if (is.na(old)) Sys.unsetenv("VARKELT_THREADS") else Sys.setenv(VARKELT_THREADS = old))
    if (is.na(threads)) Sys.unsetenv("VARKELT_THREADS") else Sys.setenv(VARKELT_THREADS = threads)
    list(l2 = varkelt(d$x, d$y, d$group, family = "poisson", gamma = c(2, 4), nlambda = 30),
         l1 = varkelt(d$x, d$y, d$group, family = "poisson", norm = "l1", penalty = "scad",
                      nlambda = 30),
         cv = cv.varkelt(d$x, d$y, d$group, family = "poisson", nfolds = 4, seed = 3,
                         nlambda = 20))
  }
  one <- run("1")
  for (threads in list("3", NA)) {
    many <- run(threads)
    expect_identical(many$l2[c("beta", "aic", "df")], one$l2[c("beta", "aic", "df")])
    expect_identical(many$l1[c("beta", "bic")], one$l1[c("beta", "bic")])
    expect_identical(many$cv[c("cve", "cvse", "best")], one$cv[c("cve", "cvse", "best")])
  }
})

test_that("the lasso stages' once-per-sweep counts reach the exact steps' fits", {
  d <- po_data(7, n = 200, sizes = rep(1, 12))
  w <- runif(200, 0.5, 2)
  offset <- rnorm(200) / 4
  fit <- function(x, norm) varkelt(x, d$y, d$group, family = "poisson", norm = norm, kappa = 0,
                                   nlambda = 20, tol = 1e-9, saturation = 0, weights = w,
                                   offset = offset)
  for (norm in c("l2", "l1")) {
    old <- options(varkelt.exact.order = TRUE)
    exact <- tryCatch(fit(d$x, norm), finally = options(old))
    swept <- fit(d$x, norm)
    expect_lt(max(abs(swept$beta - exact$beta)), 1e-6, label = norm)
    expect_false(identical(swept$beta, exact$beta), label = norm)
  }
  sparse <- fit(Matrix::Matrix(d$x, sparse = TRUE), "l1")
  expect_lt(max(abs(sparse$beta - exact$beta)), 1e-6)
})
