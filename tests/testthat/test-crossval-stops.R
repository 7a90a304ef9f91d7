# Cross-validation that keeps what its folds fitted: folds that stop early
# (the scores and the choice over the lambdas every fold reached), folds of
# any class make-up under the deviance, folds of no held-out weight, the
# mean over the held-out rows as cv.glmnet and cv.grpreg form it, and the
# choice among the concave columns under grpreg's penalty names.

cs_linear <- function() {
  set.seed(1)
  x <- matrix(rnorm(60 * 30), 60)
  list(x = x, y = drop(x[, 1:3] %*% c(1, -1, 1)) + rnorm(60), group = rep(1:10, each = 3),
       foldid = rep_len(1:5, 60))
}

test_that("a fold that stops early keeps the lambdas before its stop; the choice is over those every fold reached", {
  d <- cs_linear()
  warnings <- character(0)
  cv <- withCallingHandlers(
    cv.varkelt(d$x, d$y, d$group, foldid = d$foldid, maxit = 4, gamma = 3),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  nl <- length(cv$lambda)
  reach <- integer(0)
  for (k in 1:5) {
    # varkelt() on the fold's training rows at the same lambdas stops where
    # the fold stopped, and its held-out errors are the fold's scores.
    train <- d$foldid != k
    fit <- suppressWarnings(varkelt(d$x[train, ], d$y[train], d$group, lambda = cv$lambda,
                                    maxit = 4, gamma = 3))
    r <- length(fit$lambda)
    reach[k] <- r
    mse <- apply((d$y[!train] - predict(fit, d$x[!train, ]))^2, 2:3, mean)
    expect_equal(cv$fold.scores[seq_len(r), , k], mse, tolerance = 1e-12, ignore_attr = TRUE,
                 label = paste("fold", k))
    expect_true(all(is.nan(cv$fold.scores[-seq_len(r), , k])), label = paste("fold", k))
  }
  stopped <- which(reach < nl)
  expect_gt(length(stopped), 0)
  expect_lt(cv$reached, nl)
  expect_identical(cv$reached, min(reach))
  # One warning names every stopped fold at the lambda of its stop.
  folds <- warnings[grepl("^cv.varkelt: .* stopped early", warnings)]
  expect_length(folds, 1)
  for (k in stopped)
    expect_match(folds, sprintf("fold %d at lambda %d \\(", k, reach[k] + 1), label = paste("fold", k))
  expect_match(folds, sprintf("over the %d of %d lambdas every fold reached", min(reach), nl))
  # The scores exist at the reached lambdas only, and the choice is among them.
  expect_true(all(is.na(cv$cve[-seq_len(cv$reached), ])))
  m <- cv$cve[seq_len(cv$reached), ]
  expect_equal(m, apply(cv$fold.scores[seq_len(cv$reached), , , drop = FALSE], 1:2, mean),
               ignore_attr = TRUE, tolerance = 1e-12)
  best <- which(m == min(m), arr.ind = TRUE)[1, ]
  expect_equal(c(cv$best$lambda.index, cv$best$kappa.index), unname(best))
})

test_that("a lasso stage that stops after the first lambda returns the path before it", {
  d <- cs_linear()
  # Above lambda max nothing moves; far below it one sweep cannot settle.
  top <- varkelt(d$x, d$y, d$group, nlambda = 2)$lambda[1]
  expect_warning(fit <- varkelt(d$x, d$y, d$group, lambda = c(2 * top, 1e-3), maxit = 1),
                 "the lasso stage at lambda 2 of 2 .* the path is returned up to lambda 1")
  expect_identical(fit$lambda, 2 * top)
  expect_true(all(fit$beta[-1, , ] == 0))
  expect_equal(unname(fit$beta[1, 1, ]), rep(mean(d$y), 2), tolerance = 1e-12)
})

test_that("leave-one-out binomial cross-validation by the deviance or the error rate", {
  set.seed(2)
  x <- matrix(rnorm(40 * 6), 40)
  y <- rbinom(40, 1, plogis(x[, 1] - x[, 3]))
  group <- rep(1:3, each = 2)
  cv <- cv.varkelt(x, y, group, family = "binomial", nfolds = 40, nlambda = 6,
                   type.measure = "deviance", tol = 1e-10)
  # Every fold is one row; its score the deviance of the refit without it.
  dev <- matrix(0, 6, 2)
  for (i in 1:40) {
    fit <- suppressMessages(varkelt(x[-i, ], y[-i], group, family = "binomial",
                                    lambda = cv$lambda, tol = 1e-10, saturation = 0))
    p <- predict(fit, x[i, , drop = FALSE], type = "response")[1, , ]
    dev <- dev - 2 * (y[i] * log(p) + (1 - y[i]) * log(1 - p)) / 40
  }
  expect_equal(cv$cve, dev, tolerance = 1e-7, ignore_attr = TRUE)
  cls <- cv.varkelt(x, y, group, family = "binomial", foldid = 1:40, nlambda = 6,
                    type.measure = "class")
  expect_true(all(cls$fold.scores %in% c(0, 1)))
  expect_error(cv.varkelt(x, y, group, family = "binomial", foldid = 1:40, type.measure = "auc"),
               "hold only one class of y; the held-out ROC area needs both classes")
  expect_error(cv.varkelt(x, y, group, family = "binomial", nfolds = 40, type.measure = "auc"),
               "'nfolds' = 40 exceeds the number of rows in the smaller class")
})

test_that("folds of no held-out weight are left out; training rows of no weight are refused", {
  set.seed(4)
  x <- matrix(rnorm(100 * 6), 100)
  y <- x[, 1] + rnorm(100)
  group <- rep(1:3, each = 2)
  w <- rep(c(0, 1), c(20, 80))
  foldid <- c(rep(1, 20), rep(2:5, 20))
  expect_warning(cv <- cv.varkelt(x, y, group, weights = w, foldid = foldid, nlambda = 8),
                 "fold 1 holds only rows of weight 0 in 'weights' and is left out")
  expect_true(all(is.finite(cv$cve)) && all(is.na(cv$fold.scores[, , 1])))
  # The same as cross-validating the rows of positive weight alone.
  rest <- cv.varkelt(x[-(1:20), ], y[-(1:20)], group, foldid = foldid[-(1:20)], nlambda = 8)
  expect_equal(cv$cve, rest$cve, tolerance = 1e-10)
  expect_identical(cv$best$lambda.index, rest$best$lambda.index)
  expect_error(cv.varkelt(x, y, group, weights = 1 - w, foldid = foldid, nlambda = 8),
               "every training row of fold 1 \\(the rows outside it\\) has weight 0 in 'weights'")
})

test_that("a design of three rows is fitted and cross-validated (no group spans more than the rows)", {
  set.seed(133)
  p <- sample(2:12, 1)
  x <- matrix(rnorm(3 * p), 3)
  group <- sort(sample(1:max(1, p %/% 2), p, TRUE))
  y <- rnorm(3)
  expect_warning(fit <- varkelt(x, y, group, nlambda = 5), "rank 2 of 3")
  expect_true(all(is.finite(fit$beta)))
  cv <- suppressWarnings(cv.varkelt(x, y, group, nfolds = 3, nlambda = 5))
  expect_true(all(is.finite(cv$fold.scores)))
})

test_that("the curve is the mean over the held-out rows, as cv.glmnet's and cv.grpreg's, on unequal folds", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("grpreg")
  skip_if_not_installed("MASS")
  q <- MASS::quine
  x <- model.matrix(~ Eth + Sex + Age + Lrn, q)[, -1]
  y <- log1p(q$Days)
  yb <- as.numeric(q$Days > 10)
  set.seed(3)
  foldid <- sample(rep(1:7, length.out = nrow(q)))
  foldid[foldid == 7] <- 6
  single <- seq_len(ncol(x))
  set.seed(5)
  w <- runif(nrow(q), 0.5, 2)
  cases <- list(
    list(y = y, family = "gaussian", measure = "mse", weights = NULL),
    list(y = yb, family = "binomial", measure = "deviance", weights = NULL),
    list(y = y, family = "gaussian", measure = "mse", weights = w))
  for (case in cases) {
    label <- paste(case$family, if (!is.null(case$weights)) "weighted")
    cv <- cv.varkelt(x, case$y, single, family = case$family, gamma = Inf, foldid = foldid,
                     tol = 1e-10, nlambda = 20, saturation = 0, weights = case$weights,
                     type.measure = case$measure)
    g <- glmnet::cv.glmnet(x, case$y, family = case$family, foldid = foldid, lambda = cv$lambda,
                           weights = case$weights, type.measure = case$measure,
                           control = list(thresh = 1e-16))
    expect_equal(cv$cve[, 1], g$cvm, tolerance = 1e-6, label = label)
    expect_equal(cv$cvse[, 1], g$cvsd, tolerance = 1e-6, label = label)
    if (is.null(case$weights)) {
      gg <- grpreg::cv.grpreg(x, case$y, single, family = case$family, penalty = "grLasso",
                              fold = foldid, lambda = cv$lambda, eps = 1e-10)
      expect_equal(cv$cve[, 1], gg$cve, tolerance = 1e-6, label = label)
    }
  }
})

test_that("under grpreg's names the choice is among the concave columns, as cv.grpreg's", {
  skip_if_not_installed("grpreg")
  data(Birthwt, package = "grpreg", envir = environment())
  x <- Birthwt$X
  y <- Birthwt$low
  group <- Birthwt$group
  set.seed(1)
  foldid <- sample(rep(1:10, length.out = 189))
  g <- grpreg::cv.grpreg(x, y, group, penalty = "grMCP", family = "binomial", fold = foldid,
                         eps = 1e-10, max.iter = 1e6)
  run <- function(...) suppressMessages(cv.varkelt(x, y, group, penalty = "grMCP",
    family = "binomial", foldid = foldid, lambda = g$fit$lambda, tol = 1e-10, saturation = 0,
    warm = "lambda", ...))
  cv <- run()
  # grpreg's gamma 3 is gamma 12 here.
  expect_identical(cv$gamma.min, 12)
  expect_equal(cv$best$lambda.index, g$min)
  expect_equal(cv$cve[, 2], g$cve, tolerance = 1e-4)
  expect_equal(coef(cv), coef(g), tolerance = 1e-6)
  # With the lasso column in the choice, the best point of the whole grid.
  open <- run(choose.lasso = TRUE)
  best <- which(open$cve == min(open$cve), arr.ind = TRUE)[1, ]
  expect_equal(c(open$best$lambda.index, open$best$kappa.index), unname(best))
  # Within a concavity column: that column's choice, not its whole path.
  expect_identical(coef(open, gamma = Inf), open$fit$beta[, which.min(open$cve[, 1]), 1])
  expect_identical(coef(open, gamma = 12), coef(cv))
  expect_identical(dim(coef(open, gamma = c(Inf, 12))), c(nrow(open$fit$beta), 2L))
  expect_error(cv.varkelt(x, y, group, family = "binomial", gamma = Inf, choose.lasso = FALSE),
               "'choose.lasso' = FALSE leaves nothing to choose")
})
