# Penalty multipliers: a group's penalty level becomes lambda times its
# multiplier in place of the default factor (grpreg's group.multiplier), and
# penalty.factor gives singleton groups glmnet's rescaled factors; 0 leaves
# a group unpenalized.

mp_data <- local({
  set.seed(31)
  n <- 150
  x <- matrix(rnorm(n * 9), n, dimnames = list(NULL, paste0("x", 1:9)))
  list(x = x, y = drop(x[, c(1, 4, 7)] %*% c(1, -0.8, 0.6)) + rnorm(n),
       group = rep(c("a", "b", "c"), each = 3))
})

# The lasso's optimality conditions with factor m_j for singleton columns, on
# the columns scaled to unit (1/n) variance as the fit sees them.
mp_kkt <- function(fit, x, y, m, k) {
  beta <- fit$beta[-1, k, 1]
  r <- y - fitted(fit)[, k, 1]
  xc <- scale(x, scale = FALSE)
  s <- colMeans(xc * r) / sqrt(colMeans(xc^2))
  level <- fit$lambda[k] * m
  ifelse(beta != 0, abs(s - level * sign(beta)), pmax(abs(s) - level, 0))
}

test_that("penalty.factor gives every singleton column its rescaled factor", {
  d <- mp_data
  pf <- c(0.5, 1, 2, 1, 1, 0.25, 3, 1, 1)
  m <- pf * 9 / sum(pf)
  for (norm in c("l2", "l1")) {
    fit <- varkelt(d$x, d$y, penalty.factor = pf, norm = norm, nlambda = 15, tol = 1e-12, maxit = 1e6)
    worst <- max(vapply(seq_along(fit$lambda), function(k) max(mp_kkt(fit, d$x, d$y, m, k)), 0))
    expect_lt(worst, 1e-8, label = norm)
  }
  # A factor of 0 is an unpenalized column (the others rescaled to 9/8).
  free <- varkelt(d$x, d$y, penalty.factor = replace(rep(1, 9), 2, 0), nlambda = 10)
  plain <- varkelt(d$x, d$y, unpenalized = 2, nlambda = 10, group.multiplier = rep(9 / 8, 8))
  expect_identical(free$beta, plain$beta)
  skip_if_not_installed("glmnet")
  fit <- varkelt(d$x, d$y, penalty.factor = pf, nlambda = 15, tol = 1e-12, maxit = 1e6)
  peer <- glmnet::glmnet(d$x, d$y, penalty.factor = pf, lambda = fit$lambda,
                         control = list(thresh = 1e-20, maxit = 1e7))
  expect_lt(max(abs(fitted(fit)[, , 1] - stats::predict(peer, d$x))), 1e-8)
})

test_that("group.multiplier takes the place of the square root of the group size", {
  d <- mp_data
  default <- varkelt(d$x, d$y, d$group, gamma = 3, nlambda = 15)
  same <- varkelt(d$x, d$y, d$group, gamma = 3, nlambda = 15, group.multiplier = sqrt(c(3, 3, 3)))
  expect_equal(same$beta, default$beta, tolerance = 1e-12)
  expect_identical(same$df, default$df)
  # By name, in any order; 0 leaves the group unpenalized.
  named <- varkelt(d$x, d$y, d$group, nlambda = 10, group.multiplier = c(c = 2, a = 0, b = 1))
  free <- varkelt(d$x, d$y, replace(d$group, 1:3, "0"), nlambda = 10, group.multiplier = c(1, 2))
  expect_identical(named$beta, free$beta)
  # The largest lambda is where the first group's score reaches its level.
  scaled <- varkelt(d$x, d$y, d$group, nlambda = 5, group.multiplier = c(1, 4, 0.5))
  expect_true(all(scaled$beta[-1, 1, ] == 0))
  expect_true(any(scaled$beta[-1, 2, 1] != 0))
  skip_if_not_installed("grpreg")
  data(Birthwt, package = "grpreg", envir = environment())
  m <- c(1, 2, 0.5, 1.5, 3, 0, 2, 0.7)
  fit <- varkelt(Birthwt$X, Birthwt$bwt, Birthwt$group, gamma = 3, nlambda = 25, tol = 1e-12,
                 maxit = 1e6, group.multiplier = m)
  for (k in 1:2) {
    peer <- grpreg::grpreg(Birthwt$X, Birthwt$bwt, Birthwt$group, penalty = c("grLasso", "grMCP")[k],
                           gamma = 3, lambda = fit$lambda, eps = 1e-14, max.iter = 1e8,
                           group.multiplier = m)
    expect_lt(max(abs(fitted(fit)[, , k] - stats::predict(peer, Birthwt$X))), 1e-6)
  }
})

test_that("multipliers follow the groups into the folds", {
  d <- mp_data
  foldid <- rep_len(1:3, 150)
  x <- d$x
  x[foldid != 2, 5] <- 1          # constant on the training rows of fold 2
  m <- c(a = 1, b = 3, c = 0.5)
  expect_warning(cv <- cv.varkelt(x, d$y, d$group, group.multiplier = m, nlambda = 5,
                                  foldid = foldid), "fold 2: ")
  train <- foldid != 2
  own <- suppressWarnings(varkelt(x[train, ], d$y[train], d$group, group.multiplier = m,
                                  lambda = cv$lambda))
  expect_equal(cv$fold.scores[, , 2],
               apply((d$y[!train] - predict(own, x[!train, ]))^2, 2:3, mean),
               tolerance = 1e-10, ignore_attr = TRUE)
})

test_that("multipliers are checked", {
  d <- mp_data
  cases <- list(
    list(quote(varkelt(d$x, d$y, d$group, group.multiplier = 1:2)),
         "'group.multiplier' has length 2 but there are 3 penalized groups"),
    list(quote(varkelt(d$x, d$y, d$group, group.multiplier = c(a = 1, b = 1, d = 1))),
         "must name each penalized group once .*missing: 'c'; not a penalized group: 'd'"),
    list(quote(varkelt(d$x, d$y, d$group, group.multiplier = c(1, -1, 1))),
         "'group.multiplier' must hold finite numbers >= 0"),
    list(quote(varkelt(d$x, d$y, d$group, group.multiplier = c(0, 0, 0))),
         "every penalized group has a multiplier of 0"),
    list(quote(varkelt(d$x, d$y, d$group, penalty.factor = rep(1, 9))),
         "'penalty.factor' is for singleton groups, but group\\(s\\) 'a', 'b', 'c' have several columns"),
    list(quote(varkelt(d$x, d$y, penalty.factor = rep(1, 8))),
         "'penalty.factor' has length 8 but 'x' has 9 columns"),
    list(quote(varkelt(d$x, d$y, penalty.factor = rep(1, 9), group.multiplier = rep(1, 9))),
         "give either 'group.multiplier' .* or 'penalty.factor'"),
    # Factors so small that a group's score divided by them overflows.
    list(quote(varkelt(d$x, d$y, d$group, group.multiplier = c(1, 1e-310, 1))),
         "'group.multiplier' is positive but below 2.23e-308 \\(subnormal\\) for group\\(s\\) 'b'"),
    list(quote(varkelt(d$x, d$y, penalty.factor = c(1e-309, rep(1, 8)))),
         "'penalty.factor' \\(rescaled .*\\) is positive but below .* for group\\(s\\) '1'"),
    list(quote(varkelt(d$x, d$counts, d$group, family = "poisson", group.multiplier = c(1e-307, 1, 1))),
         "^varkelt: lambda max is not finite: some group's score divided by its 'group.multiplier'"),
    list(quote(cv.varkelt(d$x, d$counts, d$group, family = "poisson", group.multiplier = c(1e-307, 1, 1))),
         "^varkelt: lambda max is not finite"))
  d$counts <- rpois(nrow(d$x), exp(6 + 0.5 * d$x[, 1]))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
  # A factor that is small but leaves lambda max finite fits.
  fit <- varkelt(d$x, d$y, d$group, group.multiplier = c(1, 1e-300, 1), nlambda = 5)
  expect_true(all(is.finite(fit$lambda)) && all(is.finite(fit$beta)))
})
