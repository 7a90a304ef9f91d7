# A sparse x (Matrix's dgCMatrix): the 1-norm models fit it as it lies,
# centred and scaled implicitly, and must give the dense fit to rounding;
# the 2-norm fits it made dense, so exactly the dense fit.

sp_data <- local({
  set.seed(41)
  n <- 160
  p <- 24
  x <- matrix(rnorm(n * p), n, p) * (matrix(runif(n * p), n, p) < 0.25)
  colnames(x) <- paste0("v", seq_len(p))
  eta <- drop(x[, 1:4] %*% c(1.5, -1, 1, 0.8))
  list(x = x, y = eta + rnorm(n), b = rbinom(n, 1, plogis(eta)),
       group = rep(1:12, each = 2))
})

sp_matrix <- function(x) {
  skip_if_not_installed("Matrix")
  Matrix::Matrix(x, sparse = TRUE)
}

# The largest difference relative to the largest magnitude.
sp_gap <- function(a, b) max(abs(a - b)) / max(1, abs(a))

test_that("a sparse x gives the dense fit and cross-validation to rounding", {
  d <- sp_data
  s <- sp_matrix(d$x)
  cases <- expand.grid(family = c("gaussian", "binomial"), norm = c("l1", "l2"),
                       unpenalized = c("none", "columns", "no intercept"), stringsAsFactors = FALSE)
  gaps <- numeric(0)
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    y <- if (case$family == "gaussian") d$y else d$b
    args <- list(y = y, group = if (case$norm == "l2") d$group, family = case$family,
                 norm = case$norm, nlambda = 20, gamma = if (case$family == "binomial") 8 else 3,
                 unpenalized = if (case$unpenalized == "columns") c(3, 10),
                 intercept = case$unpenalized != "no intercept", seed = 5, nfolds = 4)
    dense <- do.call(cv.varkelt, c(list(x = d$x), args))
    sparse <- do.call(cv.varkelt, c(list(x = s), args))
    label <- paste(case, collapse = " / ")
    fd <- dense$fit
    fs <- sparse$fit
    if (case$norm == "l2") {
      expect_identical(fs$beta, fd$beta, label = label)
      expect_identical(sparse$cve, dense$cve, label = label)
      next
    }
    expect_identical(fs$df, fd$df, label = label)
    expect_identical(dimnames(fs$beta), dimnames(fd$beta), label = label)
    expect_identical(sparse$selected[c("lambda.index", "kappa.index")],
                     dense$selected[c("lambda.index", "kappa.index")], label = label)
    expect_identical(sparse$size.flag, dense$size.flag, label = label)
    gaps <- c(gaps, beta = sp_gap(fd$beta, fs$beta), lambda = sp_gap(fd$lambda, fs$lambda),
              aic = sp_gap(fd$aic, fs$aic), cve = sp_gap(dense$cve, sparse$cve),
              fold = sp_gap(dense$fold.scores, sparse$fold.scores))
  }
  expect_lt(max(gaps), 1e-11)
})

test_that("every family takes weights, offsets and warm = \"lambda\" on a sparse x as on a dense one", {
  d <- sp_data
  s <- sp_matrix(d$x)
  set.seed(7)
  n <- nrow(d$x)
  eta <- drop(d$x[, 1:4] %*% c(1.5, -1, 1, 0.8)) / 2
  y <- list(gaussian = d$y, binomial = d$b, poisson = rpois(n, exp(eta)))
  weights <- replace(runif(n, 0.2, 3), c(5, 9, 40), 0)  # rows of weight 0 leave the fit
  offset <- rnorm(n, sd = 0.3)
  cases <- expand.grid(case = c("plain", "weights", "offset", "both", "warm"),
                       family = names(y), stringsAsFactors = FALSE)
  gaps <- numeric(0)
  for (i in seq_len(nrow(cases))) {
    case <- cases$case[i]
    family <- cases$family[i]
    args <- list(y = y[[family]], family = family, norm = "l1", nlambda = 15, seed = 3,
                 nfolds = 4, penalty = if (i %% 2 == 0) "scad" else "mcp",
                 gamma = if (family == "binomial") c(8, 12) else c(3, 4),
                 weights = if (case %in% c("weights", "both")) weights,
                 offset = if (case %in% c("offset", "both")) offset,
                 warm = if (case == "warm") "lambda" else "lasso")
    dense <- do.call(cv.varkelt, c(list(x = d$x), args))
    sparse <- do.call(cv.varkelt, c(list(x = s), args))
    label <- paste(family, case, args$penalty)
    expect_identical(sparse$fit$df, dense$fit$df, label = label)
    expect_identical(sparse$selected[c("lambda.index", "kappa.index")],
                     dense$selected[c("lambda.index", "kappa.index")], label = label)
    expect_identical(sparse$size.flag, dense$size.flag, label = label)
    gaps <- c(gaps, beta = sp_gap(dense$fit$beta, sparse$fit$beta),
              lambda = sp_gap(dense$fit$lambda, sparse$fit$lambda),
              aic = sp_gap(dense$fit$aic, sparse$fit$aic), cve = sp_gap(dense$cve, sparse$cve),
              fold = sp_gap(dense$fold.scores, sparse$fold.scores))
  }
  expect_lt(max(gaps), 1e-11)
})

test_that("a sparse Poisson fit with weights and an offset meets its optimality conditions", {
  skip_if_not_installed("MASS")
  ins <- MASS::Insurance
  x <- model.matrix(Claims ~ District + Group + Age, ins)[, -1]
  s <- sp_matrix(x)
  y <- ins$Claims
  # The plain call fits, and gives the dense fit.
  sparse <- varkelt(s, y, family = "poisson", norm = "l1")
  dense <- varkelt(x, y, family = "poisson", norm = "l1")
  expect_lt(sp_gap(dense$beta, sparse$beta), 1e-11)
  expect_lt(sp_gap(dense$aic, sparse$aic), 1e-11)
  # The lasso with weights and the natural offset: on the working scale
  # (columns centred at their weighted means and brought to weighted mean
  # square 1), sum_i w_i x_ik (y_i - mu_i) / sum(w) = lambda sign(beta_k)
  # where beta_k != 0, and at most lambda in size elsewhere.
  w <- rep(c(0.5, 1, 2), length.out = nrow(x))
  offset <- log(ins$Holders)
  fit <- varkelt(s, y, family = "poisson", norm = "l1", kappa = 0, nlambda = 15, tol = 1e-10,
                 weights = w, offset = offset)
  wn <- w / sum(w)
  centred <- sweep(x, 2, colSums(wn * x))
  scale <- sqrt(colSums(wn * centred^2))
  for (l in c(3, 8, 12)) {
    b <- fit$beta[, l, 1]
    mu <- exp(b[1] + drop(x %*% b[-1]) + offset)
    score <- drop(crossprod(centred, wn * (y - mu))) / scale
    on <- b[-1] != 0
    expect_true(any(on) && any(!on))
    expect_equal(score[on], fit$lambda[l] * sign(b[-1][on]), tolerance = 1e-6)
    expect_true(all(abs(score[!on]) <= fit$lambda[l] * (1 + 1e-6)))
  }
})

test_that("a sparse lasso fit meets its optimality conditions", {
  d <- sp_data
  s <- sp_matrix(d$x)
  fit <- varkelt(s, d$y, family = "gaussian", norm = "l1", kappa = 0, nlambda = 12, tol = 1e-10)
  # On the working scale (columns centred and brought to mean square 1):
  # x_k'r/n = lambda sign(beta_k) where beta_k != 0, |x_k'r/n| <= lambda elsewhere.
  xc <- scale(d$x, scale = FALSE)
  scale <- sqrt(colMeans(xc^2))
  for (l in c(4, 8, 12)) {
    b <- fit$beta[, l, 1]
    r <- d$y - b[1] - drop(d$x %*% b[-1])
    score <- drop(crossprod(xc, r)) / length(r) / scale
    lambda <- fit$lambda[l]
    on <- b[-1] != 0
    expect_true(any(on))
    expect_equal(score[on], lambda * sign(b[-1][on]), tolerance = 1e-6)
    expect_true(all(abs(score[!on]) <= lambda * (1 + 1e-6)))
  }
})

test_that("degenerate sparse columns are left out as dense ones are, in the fit and in the folds", {
  d <- sp_data
  x <- d$x
  x[, 5] <- 0
  x[, 7] <- 2
  x[, 9] <- 0
  x[1:3, 9] <- c(1, -2, 1)   # zero on the training rows of fold 1
  foldid <- c(rep(1, 3), rep(1:4, length.out = nrow(x) - 3))
  s <- sp_matrix(x)
  for (family in c("gaussian", "binomial")) {
    y <- if (family == "gaussian") d$y else d$b
    said <- list()
    fits <- lapply(list(dense = x, sparse = s), function(xx) {
      w <- character(0)
      fit <- withCallingHandlers(
        cv.varkelt(xx, y, family = family, norm = "l1", nlambda = 15, foldid = foldid),
        warning = function(e) {
          w <<- c(w, conditionMessage(e))
          invokeRestart("muffleWarning")
        })
      said[[length(said) + 1]] <<- w
      fit
    })
    expect_identical(said[[2]], said[[1]])
    expect_match(said[[1]][1], "'v5' are all zero; penalized column(s) 'v7' are constant", fixed = TRUE)
    expect_match(said[[1]][2], "fold 1: penalized column(s) 'v9' are all zero", fixed = TRUE)
    expect_true(all(fits$sparse$fit$beta[c("v5", "v7"), , ] == 0))
    expect_lt(sp_gap(fits$dense$cve, fits$sparse$cve), 1e-11)
    expect_lt(sp_gap(fits$dense$fit$beta, fits$sparse$fit$beta), 1e-11)
  }
})

test_that("predict and fitted take a sparse x and sparse new data", {
  d <- sp_data
  s <- sp_matrix(d$x)
  dense <- varkelt(d$x, d$b, family = "binomial", norm = "l1", nlambda = 10)
  sparse <- varkelt(s, d$b, family = "binomial", norm = "l1", nlambda = 10)
  new <- d$x[1:7, 24:1]
  for (type in c("link", "response", "class")) {
    expect_identical(predict(dense, s[1:7, 24:1], type = type), predict(dense, new, type = type))
    expect_equal(predict(sparse, s[1:7, ], type = type), predict(dense, new, type = type),
                 tolerance = 1e-12)
  }
  expect_equal(fitted(sparse), fitted(dense), tolerance = 1e-12)
  noint <- varkelt(s, d$y, norm = "l1", intercept = FALSE, nlambda = 5)
  expect_equal(predict(noint, s), predict(noint, d$x), tolerance = 1e-12)
})

test_that("a sparse fit is the same at every thread count", {
  d <- sp_data
  s <- sp_matrix(d$x)
  for (family in c("gaussian", "binomial")) {
    y <- if (family == "gaussian") d$y else d$b
    one <- cv.varkelt(s, y, family = family, norm = "l1", gamma = c(8, 5), nlambda = 15,
                      seed = 2, nfolds = 3, threads = 1)
    four <- cv.varkelt(s, y, family = family, norm = "l1", gamma = c(8, 5), nlambda = 15,
                       seed = 2, nfolds = 3, threads = 4)
    one$call <- four$call <- NULL
    expect_identical(four, one)
  }
})

test_that("a sparse x with missing values or no entries is refused with the dense message", {
  d <- sp_data
  s <- sp_matrix(d$x)
  bad <- s
  bad[4, 6] <- NA
  expect_error(varkelt(bad, d$y, norm = "l1"),
               "'x' has 1 missing or infinite value(s) (NA, NaN or Inf); the first is at row 4, column 6",
               fixed = TRUE)
  expect_error(varkelt(s[, integer(0)], d$y), "'x' is empty (160 rows, 0 columns)", fixed = TRUE)
  expect_error(predict(varkelt(s, d$y, norm = "l1", nlambda = 3), bad),
               "'newx' has 1 missing or infinite value(s)", fixed = TRUE)
})

test_that("a sparse column of extreme magnitude fits as its dense form does", {
  d <- sp_data
  # Two entries of 1e308 (whose sum overflows a double), and a column
  # scaled far outside the range where its sum of squares is representable.
  huge <- replace(numeric(nrow(d$x)), c(3, 70), 1e308)
  columns <- list(two.huge = huge, scaled.up = d$x[, 2] * 1e300, scaled.down = d$x[, 2] * 1e-300)
  for (name in names(columns)) {
    x <- d$x
    x[, 2] <- columns[[name]]
    dense <- varkelt(x, d$y, d$group, norm = "l1", nlambda = 8)
    sparse <- varkelt(sp_matrix(x), d$y, d$group, norm = "l1", nlambda = 8)
    expect_true(all(is.finite(sparse$beta)) && all(is.finite(sparse$aic)), label = name)
    expect_lt(sp_gap(sparse$lambda, dense$lambda), 1e-12, label = name)
    expect_lt(sp_gap(fitted(sparse), fitted(dense)), 1e-9, label = name)
    expect_lt(max(abs(sparse$beta[3, , ] - dense$beta[3, , ])) / max(abs(dense$beta[3, , ]), 1e-300),
              1e-9, label = name)
  }
})

test_that("a sparse grid ends as the dense one does: at a stage's sweep limit or a saturation", {
  d <- sp_data
  s <- sp_matrix(d$x)
  # What the fit said (its warning or message) and what it kept.
  run <- function(x, ...) {
    said <- NULL
    keep <- function(e) {
      said <<- conditionMessage(e)
      invokeRestart(if (inherits(e, "warning")) "muffleWarning" else "muffleMessage")
    }
    fit <- withCallingHandlers(varkelt(x, d$y, norm = "l1", nlambda = 30, ...),
                               warning = keep, message = keep)
    list(fit = fit, said = said)
  }
  cases <- list(list(maxit = 3, tol = 1e-9, lambda.min = 0.001, said = "the lasso stage at lambda 3"),
                list(maxit = 8, tol = 1e-9, lambda.min = 0.001, said = "the MCP stage at lambda 4"),
                list(saturation = 0.5, said = "the path stops at lambda 7 of 30"))
  for (case in cases) {
    args <- case[names(case) != "said"]
    dense <- do.call(run, c(list(d$x), args))
    sparse <- do.call(run, c(list(s), args))
    expect_match(dense$said, case$said, fixed = TRUE)
    expect_identical(sparse$said, dense$said)
    expect_identical(sparse$fit$df, dense$fit$df, label = case$said)
    expect_lt(sp_gap(dense$fit$beta, sparse$fit$beta), 1e-11)
  }
})
