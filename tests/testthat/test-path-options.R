# varkelt(): the stop at saturation, the fitted part of a path whose stage
# does not converge, the user's own lambda values, and argument names that
# must be written in full.

options_fixture <- function(signal = 4, n = 200, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * 30), n)
  list(x = x, group = rep(1:10, each = 3),
       yb = as.double(runif(n) < plogis(signal * (x[, 1] - 0.75 * x[, 4] + 0.5 * x[, 7]))),
       y = x[, 1] - x[, 4] + rnorm(n))
}

test_that("a logistic path stops at saturation, and saturation = 0 fits every lambda", {
  d <- options_fixture()
  expect_message(fit <- varkelt(d$x, d$yb, d$group, family = "binomial", gamma = 8, nlambda = 60,
                                saturation = 0.2),
                 "the path stops at lambda [0-9]+ of 60 .*below 0.2 of the null deviance")
  k <- length(fit$lambda)
  expect_true(k > 1 && k < 60)
  expect_saturation_stop(fit, d$x, d$yb, 0.2)
  all <- varkelt(d$x, d$yb, d$group, family = "binomial", gamma = 8, nlambda = 60,
                 saturation = 0, maxit = 1e6)
  expect_length(all$lambda, 60)
  expect_identical(fit$beta, all$beta[, seq_len(k), , drop = FALSE])
  expect_identical(fit$aic, all$aic[seq_len(k), , drop = FALSE])
  # The linear model fits every lambda unless asked.
  expect_length(varkelt(d$x, d$y, d$group, nlambda = 30)$lambda, 30)
})

test_that("a stage that does not converge keeps the path before it, with a warning", {
  d <- options_fixture(signal = 8)
  expect_warning(fit <- varkelt(d$x, d$yb, d$group, family = "binomial", gamma = 8,
                                saturation = 0, maxit = 200),
                 paste0("the MCP stage at lambda ([0-9]+) of 100 \\(lambda = [0-9.e-]+, gamma=8\\) ",
                        "did not converge within maxit = 200 sweeps; the path is returned up to ",
                        "lambda [0-9]+"))
  k <- length(fit$lambda)
  expect_true(k > 1 && k < 100)
  more <- suppressWarnings(varkelt(d$x, d$yb, d$group, family = "binomial", gamma = 8,
                                   saturation = 0, maxit = 2000))
  expect_identical(fit$beta, more$beta[, seq_len(k), , drop = FALSE])
  # A lasso stage that stops at lambda 2 keeps lambda max; one that stops
  # at the first lambda leaves nothing, and the call stops.
  top <- varkelt(d$x, d$y, d$group, nlambda = 2)$lambda[1]
  expect_warning(one <- varkelt(d$x, d$y, d$group, lambda = c(2 * top, 1e-3), maxit = 1),
                 "the lasso stage at lambda 2 of 2 .*returned up to lambda 1")
  expect_length(one$lambda, 1)
  expect_error(varkelt(d$x, d$y, d$group, lambda = 1e-3, maxit = 1),
               "the lasso stage did not converge")
})

test_that("the user's lambda values are used as given, and checked", {
  d <- options_fixture()
  one <- varkelt(d$x, d$y, d$group, lambda = 0.05)
  expect_identical(one$lambda, 0.05)
  grid <- varkelt(d$x, d$y, d$group, nlambda = 20)
  picked <- grid$lambda[c(3, 7, 12, 20)]
  own <- varkelt(d$x, d$y, d$group, lambda = picked)
  expect_identical(own$lambda, picked)
  # Fitted from lambda max straight to each value rather than along the
  # whole grid, the stages stop within the tolerance of the grid's fits.
  expect_lt(max(abs(own$beta - grid$beta[, c(3, 7, 12, 20), , drop = FALSE])), 1e-3)
  for (bad in list(c(0.1, 0.2), c(0.1, 0.1), -1, c(0.2, NA), numeric(0), "0.1"))
    expect_error(varkelt(d$x, d$y, d$group, lambda = bad), "'lambda' must be")
  expect_error(varkelt(d$x, d$y, d$group, saturation = 1), "'saturation' must be a number in \\[0, 1\\)")
})

test_that("argument names must be written in full", {
  d <- options_fixture()
  frame <- data.frame(y = d$y, a = d$x[, 1], b = d$x[, 2])
  for (call in list(quote(varkelt(d$x, d$y, d$group, lambda.m = 0.05)),
                    quote(varkelt(d$x, d$y, d$group, gam = 3)),
                    quote(varkelt(y ~ a + b, data = frame, nlam = 10))))
    expect_error(eval(call), "must be written in full \\(abbreviations are not matched\\)",
                 label = deparse(call))
  expect_error(varkelt(d$x, d$y, d$group, lam = 0.05))
})

test_that("cross-validation uses the lambdas the full-data grid fitted", {
  d <- options_fixture()
  # (At saturation 0.2 a fold's MCP stage separates and reaches its sweep
  # limit.)
  expect_message(cv <- cv.varkelt(d$x, d$yb, d$group, family = "binomial", gamma = 8,
                                  nlambda = 60, saturation = 0.3, nfolds = 3, seed = 1),
                 "the path stops at lambda")
  fit <- suppressMessages(varkelt(d$x, d$yb, d$group, family = "binomial", gamma = 8,
                                  nlambda = 60, saturation = 0.3))
  expect_identical(cv$fit$lambda, fit$lambda)
  expect_identical(cv$fit$beta, fit$beta)
  picked <- fit$lambda[c(2, 4, 7)]
  own <- cv.varkelt(d$x, d$y, d$group, lambda = picked, nfolds = 3, seed = 1)
  expect_identical(own$fit$lambda, picked)
  expect_identical(dim(own$fold.scores)[1], 3L)
  expect_error(cv.varkelt(d$x, d$y, d$group, nfold = 3), "must be written in full")
})
