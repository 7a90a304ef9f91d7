# varkelt(warm = "lambda"): each concave chain continued along lambda from
# its own fit at the lambda before, instead of restarted from the lasso at
# each lambda. The lasso column is the same; every concave point is still a
# stationary point of the criterion; saturation, a stage at its sweep limit
# and the folds of cross-validation behave as with the default start.

warm_fixture <- function(n = 200, signal = 4, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * 30), n)
  colnames(x) <- paste0("c", 1:30)
  eta <- signal * (x[, 1] - 0.75 * x[, 4] + 0.5 * x[, 7] + 0.4 * x[, 11])
  list(x = x, group = rep(1:10, each = 3), yb = as.double(runif(n) < plogis(eta)),
       y = drop(x[, c(1, 4, 7, 11, 12)] %*% c(1, -1, 0.7, 0.5, -0.4)) + rnorm(n))
}

test_that("warm = \"lambda\" keeps the lasso column and stops at stationary points of the criterion, at any thread count", {
  d <- warm_fixture()
  lasso <- varkelt(d$x, d$y, d$group, gamma = 2, nlambda = 25, tol = 1e-10)
  along <- varkelt(d$x, d$y, d$group, gamma = 2, nlambda = 25, tol = 1e-10, warm = "lambda")
  expect_identical(along$lambda, lasso$lambda)
  expect_identical(along$beta[, , 1], lasso$beta[, , 1])
  expect_identical(along$aic[, 1], lasso$aic[, 1])
  for (l in c(2, 6, 12, 18, 25))
    expect_lt(max(kkt_l2(along, d$x, d$y, d$group, l, 2)), 1e-6, label = paste("lambda", l))
  # The model sizes are those of the returned coefficients (intercept
  # included).
  expect_equal(along$df[, 2], colSums(along$beta[, , 2] != 0), ignore_attr = TRUE)
  one <- varkelt(d$x, d$y, d$group, gamma = 2, nlambda = 25, tol = 1e-10, warm = "lambda",
                 threads = 1)
  three <- varkelt(d$x, d$y, d$group, gamma = 2, nlambda = 25, tol = 1e-10, warm = "lambda",
                   threads = 3)
  expect_identical(one$beta, along$beta)
  expect_identical(three$beta, along$beta)
  for (bad in list("kappa", c("lasso", "lambda", "x"), NA, 1))
    expect_error(varkelt(d$x, d$y, d$group, warm = bad),
                 "'warm' must be \"lasso\" \\(each concave fit starts from the lasso fit at its lambda\\) or \"lambda\"")
})

test_that("along lambda, a saturated or unconverged path keeps the lambdas before its stop, at any thread count", {
  d <- warm_fixture()
  fits <- lapply(c(1, 4), function(threads) {
    expect_message(f <- varkelt(d$x, d$yb, d$group, family = "binomial", kappa = c(0, 1/8, 1/5),
                                nlambda = 60, saturation = 0.2, warm = "lambda", threads = threads),
                   "the path stops at lambda [0-9]+ of 60 .*below 0.2 of the null deviance")
    f
  })
  expect_identical(fits[[1]]$beta, fits[[2]]$beta)
  fit <- fits[[1]]
  k <- length(fit$lambda)
  expect_true(k > 1 && k < 60)
  expect_saturation_stop(fit, d$x, d$yb, 0.2)
  # Past saturation the concave stages separate and reach their sweep
  # limit: both paths end there, with a warning.
  all <- suppressWarnings(varkelt(d$x, d$yb, d$group, family = "binomial", kappa = c(0, 1/8, 1/5),
                                  nlambda = 60, saturation = 0, warm = "lambda"))
  expect_identical(fit$beta, all$beta[, seq_len(k), , drop = FALSE])
  expect_identical(fit$bic, all$bic[seq_len(k), , drop = FALSE])
  # Near saturation the chains along lambda reach other local solutions than
  # the restarts from the lasso.
  restarted <- suppressWarnings(varkelt(d$x, d$yb, d$group, family = "binomial",
                                        kappa = c(0, 1/8, 1/5), nlambda = 60, saturation = 0,
                                        warm = "lasso"))
  m <- seq_len(min(length(restarted$lambda), length(all$lambda)))
  expect_gt(length(m), k)
  expect_identical(restarted$beta[, m, 1], all$beta[, m, 1])
  expect_gt(max(abs(restarted$beta[, m, 2:3] - all$beta[, m, 2:3])), 0.05)

  # A stage at its sweep limit: the lambdas before the first such stage in
  # lambda order are kept whole, the same at every thread count, and are
  # those of a run that has sweeps to spare.
  hard <- warm_fixture(signal = 8)
  partial <- lapply(c(1, 4), function(threads) {
    expect_warning(f <- varkelt(hard$x, hard$yb, hard$group, family = "binomial", gamma = 8,
                                saturation = 0, maxit = 40, warm = "lambda", threads = threads),
                   paste0("the MCP stage at lambda [0-9]+ of 100 \\(lambda = [0-9.e-]+, gamma=8\\) ",
                          "did not converge within maxit = 40 sweeps; the path is returned up to ",
                          "lambda [0-9]+"))
    f
  })
  expect_identical(partial[[1]]$beta, partial[[2]]$beta)
  k <- length(partial[[1]]$lambda)
  expect_true(k > 1 && k < 100)
  more <- suppressWarnings(varkelt(hard$x, hard$yb, hard$group, family = "binomial", gamma = 8,
                                   saturation = 0, maxit = 5000, warm = "lambda"))
  expect_gt(length(more$lambda), k)
  expect_identical(partial[[1]]$beta, more$beta[, seq_len(k), , drop = FALSE])
})

test_that("cross-validation with warm = \"lambda\" scores each fold's own chain along lambda", {
  d <- warm_fixture(n = 90)
  foldid <- rep_len(1:3, 90)
  # A tight tolerance: the folds run on the full data's unit scale, a fit of
  # the training rows alone on theirs, and the tolerance is read on it.
  cv <- cv.varkelt(d$x, d$y, d$group, gamma = 2, nlambda = 15, foldid = foldid, warm = "lambda",
                   tol = 1e-10)
  full <- varkelt(d$x, d$y, d$group, gamma = 2, nlambda = 15, warm = "lambda", tol = 1e-10)
  expect_identical(cv$fit$beta, full$beta)
  for (fold in 1:3) {
    train <- foldid != fold
    own <- varkelt(d$x[train, ], d$y[train], d$group, gamma = 2, lambda = cv$lambda,
                   warm = "lambda", tol = 1e-10)
    held <- predict(own, d$x[!train, ])
    expect_equal(cv$fold.scores[, , fold], apply((d$y[!train] - held)^2, 2:3, mean),
                 tolerance = 1e-10, ignore_attr = TRUE, label = paste("fold", fold))
  }
  one <- cv.varkelt(d$x, d$y, d$group, gamma = 2, nlambda = 15, foldid = foldid, warm = "lambda",
                    tol = 1e-10, threads = 1)
  expect_identical(one$fold.scores, cv$fold.scores)
  # The folds' lasso columns are those of the default start.
  lasso <- cv.varkelt(d$x, d$y, d$group, gamma = 2, nlambda = 15, foldid = foldid, tol = 1e-10)
  expect_identical(dim(lasso$fold.scores), dim(cv$fold.scores))
  expect_identical(lasso$fold.scores[, 1, ], cv$fold.scores[, 1, ])
})
