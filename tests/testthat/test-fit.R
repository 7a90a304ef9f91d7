# What varkelt() returns, in the user's layout and on the user's scale:
# shuffled columns and relabelled groups give the same fit in the user's
# order, the unpenalized block (intercept and named columns) is never
# zeroed, the coefficients satisfy the optimality conditions, the library's
# criteria agree with predictions from them, and the concavity grid puts the
# lasso first, from gamma or kappa, each column the fit of that value alone.

d <- ui_fixture()
b <- ui_binary_fixture()

test_that("shuffled columns and relabelled groups give the same fit in the user's order", {
  fit <- varkelt(d$x, d$y, d$group, gamma = c(3, 1.6), nlambda = 25)
  set.seed(9)
  o <- sample(7)
  relabel <- c(u = 1, v = 2, w = 3)[d$group]
  shuffled <- varkelt(d$x[, o], d$y, relabel[o], gamma = c(3, 1.6), nlambda = 25)
  expect_identical(rownames(shuffled$beta), c("(Intercept)", colnames(d$x)[o]))
  expect_identical(shuffled$df, fit$df)
  expect_identical(shuffled$lambda, fit$lambda)
  # Reordering columns inside a group rotates its orthonormal basis: the
  # same solution up to rounding.
  expect_equal(shuffled$beta[rownames(fit$beta), , ], fit$beta, tolerance = 1e-8)
  expect_equal(coef(shuffled, which = 10, gamma = 1.6)[names(coef(fit, which = 10, gamma = 1.6))],
               coef(fit, which = 10, gamma = 1.6), tolerance = 1e-8)

  # 1-norm: the coordinate order inside a group matters, so keep it and
  # move whole groups; then the blocks, hence the fits, are the same.
  o2 <- c(6, 7, 1, 3, 2, 4, 5)
  f1 <- varkelt(d$x, d$y, factor(d$group), norm = "l1", nlambda = 25)
  f2 <- varkelt(d$x[, o2], d$y, factor(d$group[o2]), norm = "l1", nlambda = 25)
  expect_identical(f2$beta[rownames(f1$beta), , ], f1$beta)
  expect_identical(f2$aic, f1$aic)
})

test_that("the unpenalized block takes the intercept and the named columns, never zeroed", {
  fit <- varkelt(d$x, d$y, d$group, unpenalized = c("c5", "c3"), nlambda = 20)
  expect_identical(fit$unpenalized, c("c3", "c5"))
  expect_true(all(fit$beta[c("(Intercept)", "c3", "c5"), 1, ] != 0))
  expect_true(all(fit$beta[c("c1", "c2", "c4", "c6", "c7"), 1, ] == 0))
  # lambda max fits y on the unpenalized block alone: least squares.
  ols <- coef(lm(d$y ~ d$x[, c("c3", "c5")]))
  expect_equal(unname(fit$beta[c("(Intercept)", "c3", "c5"), 1, 1]), unname(ols), tolerance = 1e-10)
  expect_identical(unname(fit$df[1, 1]), 3L)
  none <- varkelt(d$x, d$y, d$group, intercept = FALSE, nlambda = 5)
  expect_false("(Intercept)" %in% rownames(none$beta))
})

test_that("returned coefficients satisfy the optimality conditions on the user's scale", {
  fit <- varkelt(d$x, d$y, d$group, gamma = 2.5, nlambda = 12, tol = 1e-10)
  for (l in c(4, 8, 12)) for (k in 1:2)
    expect_lt(max(kkt_l2(fit, d$x, d$y, d$group, l, k)), 1e-6)

  # 1-norm lasso: every column scaled to unit mean square after centring,
  # penalty lambda * K_g * |s_j b_j|.
  f1 <- varkelt(d$x, d$y, d$group, norm = "l1", gamma = Inf, nlambda = 12, tol = 1e-10)
  expect_identical(f1$kappa, 0)
  n <- d$n
  xc <- scale(d$x, scale = FALSE)
  s <- sqrt(colMeans(xc^2))
  size <- table(d$group)[d$group]
  for (l in c(5, 12)) {
    beta <- f1$beta[, l, 1]
    r <- d$y - cbind(1, d$x) %*% beta
    score <- drop(crossprod(xc, r)) / n / s
    h <- f1$lambda[l] * as.numeric(size)
    active <- beta[-1] != 0
    expect_lt(max(abs(score[active] - h[active] * sign(beta[-1][active]))), 1e-6)
    expect_true(all(abs(score[!active]) <= h[!active] + 1e-6))
  }
})

test_that("the library's criteria agree with predictions from the returned coefficients", {
  # The criteria are computed inside the library on its own blocks; the
  # predictions use the user-scale coefficients and the user's columns.
  n <- d$n
  for (norm in c("l2", "l1")) {
    fit <- varkelt(d$x, d$y, d$group, norm = norm, penalty = "scad", nlambda = 15)
    eta <- predict(fit, d$x, gamma = 3.7)
    expect_equal(eta, cbind(1, d$x) %*% coef(fit, gamma = 3.7), ignore_attr = TRUE)
    rss <- colSums((d$y - eta)^2)
    aic <- n * (log(rss) + 1.8378771543502808 - log(n) + 1) + 2 * fit$df[, 2]
    expect_equal(unname(aic), unname(fit$aic[, 2]), tolerance = 1e-10)
  }
  fb <- varkelt(b$x, b$y, b$group, family = "binomial", norm = "l1", nlambda = 15)
  eta <- predict(fb, b$x, gamma = 8)
  ll <- colSums(eta * b$y - log(exp(eta) + 1))
  expect_equal(unname(-2 * ll + log(b$n) * fb$df[, 2]), unname(fb$bic[, 2]), tolerance = 1e-10)
  expect_equal(predict(fb, b$x, gamma = 8, type = "response"), plogis(eta))
  ll_method <- logLik(fb, which = 7, gamma = 8)
  expect_equal(as.numeric(ll_method), unname(ll[7]), tolerance = 1e-10)
  expect_identical(attr(ll_method, "df"), unname(fb$df[7, 2]))
  expect_equal(as.numeric(BIC(fb, which = 7, gamma = 8)), unname(fb$bic[7, 2]))
})

test_that("the concavity grid: lasso first, gamma or kappa, concavity index fastest", {
  fit <- varkelt(d$x, d$y, d$group, gamma = c(1.5, 4), nlambda = 20)
  expect_equal(fit$kappa, c(0, 1 / 4, 1 / 1.5))
  expect_identical(dimnames(fit$beta)[[3]], c("lasso", "gamma=4", "gamma=1.5"))
  by_kappa <- varkelt(d$x, d$y, d$group, kappa = c(2 / 3, 0.25, 0), nlambda = 20)
  expect_identical(by_kappa$beta, fit$beta)
  # The lasso column does not depend on the concave values fitted beside it,
  # and each concave column is the one fitted alone with that value.
  lasso <- varkelt(d$x, d$y, d$group, gamma = Inf, nlambda = 20)
  expect_identical(lasso$beta[, , 1], fit$beta[, , 1])
  alone <- varkelt(d$x, d$y, d$group, gamma = 4, nlambda = 20)
  expect_identical(alone$beta[, , 2], fit$beta[, , 2])
  expect_identical(alone$df[, 2], fit$df[, 2])
  expect_true(all(fit$beta[-1, 1, ] == 0))
  expect_true(all(diff(fit$lambda) < 0))
  expect_equal(fit$lambda[20] / fit$lambda[1], 0.01)
  # Default gammas per model.
  expect_equal(varkelt(d$x, d$y, d$group, nlambda = 2)$gamma, c(Inf, 3))
  expect_equal(varkelt(d$x, d$y, d$group, penalty = "scad", nlambda = 2)$gamma, c(Inf, 3.7))
  expect_equal(varkelt(b$x, b$y, b$group, family = "binomial", nlambda = 2)$gamma, c(Inf, 8))
})
