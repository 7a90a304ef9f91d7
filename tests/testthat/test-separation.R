# The logistic fits near separation: the R side's own models fit the log
# likelihood itself (no clamp on the probabilities), so that where glmnet
# converges the singleton lasso converges here too and gives glmnet's
# coefficients, the group lasso gives grpreg's criterion on Lung, and
# linear predictors of hundreds stay finite. A fit that leaves the doubles
# stops with a message instead of returning NaN.

test_that("the singleton lasso near separation converges and gives glmnet's fit", {
  skip_if_not_installed("glmnet")
  e <- new.env()
  utils::data("BinomialExample", package = "glmnet", envir = e)
  x <- e$BinomialExample$x
  y <- drop(e$BinomialExample$y)
  fold <- rep(1:10, 10)
  # The whole data and the training rows of folds 7 and 10 (whose lasso
  # stages do not converge with clamped probabilities), in both norms.
  for (held in c(0, 7, 10)) for (norm in c("l1", "l2")) {
    rows <- fold != held
    label <- paste("fold", held, norm)
    fit <- expect_silent(varkelt(x[rows, ], y[rows], seq_len(ncol(x)), family = "binomial",
                                 gamma = Inf, norm = norm, tol = 1e-10, maxit = 1e5))
    expect_length(fit$lambda, 100)
    # glmnet standardizes with the same 1/n spread: the same lambdas fit
    # the same criterion. (At thresh = 1e-14 glmnet itself is 6e-7 from
    # its own limit on fold 10.)
    peer <- glmnet::glmnet(x[rows, ], y[rows], family = "binomial", lambda = fit$lambda,
                           control = list(thresh = 1e-20, maxit = 1e8))
    expect_gt(max(peer$dev.ratio), 0.9)
    expect_lt(max(abs(fit$beta[, , 1] - as.matrix(stats::coef(peer)))), 1e-6, label = label)
  }
})

test_that("the logistic group lasso on Lung gives grpreg's criterion", {
  skip_if_not_installed("grpreg")
  e <- new.env()
  utils::data("Lung", package = "grpreg", envir = e)
  # Status: 128 deaths of 137, nearly separated at the small lambdas. One
  # cell type column is left out, so that every group has full rank.
  keep <- colnames(e$Lung$X) != "large"
  x <- e$Lung$X[, keep]
  group <- e$Lung$group[keep]
  y <- e$Lung$y[, 2]
  peer <- grpreg::grpreg(x, y, group, penalty = "grLasso", family = "binomial", eps = 1e-12,
                         max.iter = 1e6)
  fit <- varkelt(x, y, group, family = "binomial", gamma = Inf, lambda = peer$lambda,
                 tol = 1e-10, maxit = 1e6)
  expect_length(fit$lambda, length(peer$lambda))
  n <- nrow(x)
  xc <- scale(x, scale = FALSE)
  criterion <- function(b, lambda) {
    eta <- drop(cbind(1, x) %*% b)
    penalty <- sum(vapply(unique(group), function(g) {
      cols <- which(group == g)
      sqrt(length(cols)) * sqrt(sum((xc[, cols, drop = FALSE] %*% b[1 + cols])^2) / n)
    }, 0))
    mean(log1p(exp(-abs(eta))) + pmax(eta, 0) - y * eta) + lambda * penalty
  }
  ours <- vapply(seq_along(peer$lambda), function(l) criterion(fit$beta[, l, 1], peer$lambda[l]), 0)
  theirs <- vapply(seq_along(peer$lambda), function(l) criterion(peer$beta[, l], peer$lambda[l]), 0)
  # The criterion is flat there (coefficients 1e-2 apart give the same
  # value to 1e-9): varkelt's is never above grpreg's beyond 1e-10 and
  # within 1e-6 relative of it everywhere.
  expect_lt(max(ours - theirs), 1e-10)
  expect_lt(max(abs(ours - theirs) / theirs), 1e-6)
})

test_that("linear predictors of 700 and 800 keep the logistic fits finite", {
  set.seed(4)
  n <- 60
  x <- matrix(rnorm(n * 6), n)
  y <- as.double(runif(n) < plogis(x[, 1]))
  # Rows pushed far past the boundary by their offset, on the side their
  # label is: they add nothing to the score, and the fit stays finite.
  offset <- c(rep(c(700, -800), 5), rep(0, n - 10))
  y[1:10] <- rep(c(1, 0), 5)
  for (norm in c("l2", "l1")) {
    fit <- varkelt(x, y, rep(1:3, each = 2), family = "binomial", norm = norm, offset = offset,
                   nlambda = 20, saturation = 0)
    expect_true(all(is.finite(fit$beta)), label = norm)
    eta <- drop(cbind(1, x) %*% fit$beta[, 20, 1]) + offset
    mu <- 1 / (1 + exp(-eta))
    # The unpenalized score vanishes at the intercept.
    expect_lt(abs(sum(y - mu)) / n, 1e-6, label = norm)
  }
})

test_that("a fit that leaves the doubles is never returned as converged", {
  # Counts of exp(710) overflow: the call either fits finite coefficients
  # or stops with a message naming the offset, never NaN.
  set.seed(3)
  x <- matrix(rnorm(150), 50)
  y <- rpois(50, 3)
  for (offset in c(710, 800)) {
    got <- tryCatch(varkelt(x, y, 1:3, family = "poisson", offset = rep(offset, 50), nlambda = 5),
                    error = conditionMessage)
    if (is.character(got)) expect_match(got, "offset", label = offset)
    else expect_true(all(is.finite(got$beta)), label = offset)
  }
})
