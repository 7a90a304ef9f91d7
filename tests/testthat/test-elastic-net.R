# The elastic net's ridge part (alpha < 1): the optimality conditions of the
# penalized criterion with the ridge part, the ridge as extra rows of the
# data, glmnet's and ncvreg's alpha, the lambda max, the storages and the
# folds, and the argument's errors.

# Centred groups with X_g'X_g / n = I: the working scale is the user's, so
# that the ridge part acts on the coefficients as given.
en_orthonormal <- function(n, sizes, seed) {
  set.seed(seed)
  do.call(cbind, lapply(sizes, function(k) {
    m <- scale(matrix(rnorm(n * k), n, k), scale = FALSE)
    qr.Q(qr(m)) * sqrt(n)
  }))
}

en_data <- local({
  n <- 120
  sizes <- c(3, 2, 4, 1, 3)
  x <- en_orthonormal(n, sizes, 31)
  colnames(x) <- paste0("v", seq_len(ncol(x)))
  group <- rep(seq_along(sizes), sizes)
  eta <- drop(x[, c(1, 4, 9)] %*% c(0.8, -0.6, 0.5))
  set.seed(32)
  list(x = x, group = group, n = n,
       y = list(gaussian = eta + rnorm(n), binomial = rbinom(n, 1, plogis(eta)),
                poisson = rpois(n, exp(0.3 + 0.5 * eta))))
})

en_mean <- function(family, eta)
  switch(family, gaussian = eta, binomial = plogis(eta), poisson = exp(eta))

# The largest violation, over the grid points of columns `columns`, of the
# stationarity of the 2-norm criterion L + lambda alpha sum_g P(||b_g||) +
# lambda (1 - alpha) / 2 ||b||^2 (L the mean negative log-likelihood, the
# residual sum of squares over 2n for the linear model), P the lasso's
# sqrt(K) t or, at c = sqrt(K) lambda alpha, MCP's derivative (c - kappa t)_+
# or SCAD's (c up to t = c, then (a c - t)_+ / (a - 1), a = 1 / kappa),
# relative to lambda alpha.
en_kkt_gap <- function(fit, x, y, family, group, columns = seq_len(dim(fit$beta)[3]),
                       multiplier = sqrt(table(group))) {
  n <- nrow(x)
  a <- fit$alpha
  gap <- 0
  for (k in columns) for (l in seq_along(fit$lambda)) {
    b <- fit$beta[, l, k]
    lam <- fit$lambda[l]
    mu <- en_mean(family, b[1] + drop(x %*% b[-1]))
    score <- drop(crossprod(x, y - mu)) / n
    gap <- max(gap, abs(mean(y - mu)) / lam)
    for (g in unique(group)) {
      j <- which(group == g)
      bg <- b[-1][j]
      t <- sqrt(sum(bg^2))
      level <- multiplier[[g]] * lam * a
      ridge <- lam * (1 - a) * multiplier[[g]] / sqrt(length(j))
      if (t == 0) {
        gap <- max(gap, (sqrt(sum(score[j]^2)) - level) / (lam * a))
      } else {
        a_scad <- 1 / fit$kappa[k]
        slope <- if (k == 1 || (fit$penalty == "scad" && t <= level)) level else
          if (fit$penalty == "mcp") max(level - fit$kappa[k] * t, 0) else
            max(a_scad * level - t, 0) / (a_scad - 1)
        residual <- score[j] - ridge * bg - slope * bg / t
        gap <- max(gap, sqrt(sum(residual^2)) / (lam * a))
      }
    }
  }
  gap
}

test_that("every grid point meets the optimality conditions with the ridge part", {
  d <- en_data
  cases <- list(list(family = "gaussian", penalty = "mcp", gamma = 3, alpha = 0.3),
                list(family = "gaussian", penalty = "scad", gamma = 3, alpha = 0.3),
                list(family = "binomial", penalty = "mcp", gamma = 8, alpha = 0.5),
                list(family = "binomial", penalty = "scad", gamma = 8, alpha = 0.5),
                list(family = "poisson", penalty = "mcp", gamma = 3, alpha = 0.2),
                list(family = "poisson", penalty = "scad", gamma = 4, alpha = 0.2))
  for (case in cases) {
    y <- d$y[[case$family]]
    fit <- varkelt(d$x, y, d$group, family = case$family, penalty = case$penalty,
                   gamma = case$gamma, alpha = case$alpha, nlambda = 25, lambda.min = 0.05,
                   tol = 1e-10, saturation = 0)
    expect_lt(en_kkt_gap(fit, d$x, y, case$family, d$group), 1e-6,
              label = paste(case$family, case$penalty))
    # Without the ridge term the same coefficients are off their conditions.
    plain <- fit
    plain$alpha <- 1
    plain$lambda <- fit$lambda * case$alpha
    expect_gt(en_kkt_gap(plain, d$x, y, case$family, d$group, 1), 0.01, label = case$family)
  }
  # A group's multiplier scales both parts of its penalty (relative to the
  # default sqrt(K_g) for the ridge part).
  multiplier <- c(2, 0.5, 1, 3, 1.5)
  for (family in c("gaussian", "binomial")) {
    y <- d$y[[family]]
    fit <- varkelt(d$x, y, d$group, family = family, gamma = 8, alpha = 0.4, nlambda = 20,
                   lambda.min = 0.05, tol = 1e-10, saturation = 0, group.multiplier = multiplier)
    expect_lt(en_kkt_gap(fit, d$x, y, family, d$group, multiplier = multiplier), 1e-6,
              label = family)
  }
})

# The ridge part as p extra rows sqrt(n c) I with response 0, c = lambda (1 -
# alpha): on the n + p rows the loss is (n / (n + p)) times the linear
# criterion's, and each working column has the mean square (n + n c) / (n +
# p), the factor s by which the working scale of the augmented fit (at alpha
# = 1, one lambda) exceeds the user's. Its lambda is then (n / (n + p))
# lambda alpha / s and its MCP concavity kappa n / (n + n c).
test_that("the linear elastic net is the penalty alone on the data with the ridge as rows", {
  d <- en_data
  y <- d$y$gaussian - mean(d$y$gaussian)
  n <- d$n
  p <- ncol(d$x)
  for (norm in c("l2", "l1")) {
    fit <- varkelt(d$x, y, d$group, norm = norm, gamma = 3, alpha = 0.4, nlambda = 12,
                   lambda.min = 0.05, intercept = FALSE, tol = 1e-11)
    for (l in c(2, 6, 12)) {
      c <- fit$lambda[l] * (1 - fit$alpha)
      xa <- rbind(d$x, sqrt(n * c) * diag(p))
      s <- sqrt((n + n * c) / (n + p))
      aug <- varkelt(xa, c(y, rep(0, p)), d$group, norm = norm, kappa = c(0, fit$kappa[2] * n / (n + n * c)),
                     lambda = n / (n + p) * fit$lambda[l] * fit$alpha / s, intercept = FALSE, tol = 1e-11)
      expect_equal(unname(aug$beta[, 1, ]), unname(fit$beta[, l, ]), tolerance = 1e-8,
                   label = paste(norm, "lambda", l))
    }
  }
})

test_that("glmnet's lasso with alpha agrees on singleton groups for every family", {
  skip_if_not_installed("glmnet")
  set.seed(41)
  n <- 150
  x <- matrix(rnorm(n * 8), n, 8)
  eta <- drop(x[, 1:3] %*% c(0.6, -0.5, 0.4))
  # glmnet brings a linear response to unit spread before its ridge part,
  # which moves its criterion unless y already has it.
  yg <- eta + rnorm(n)
  yg <- (yg - mean(yg)) / sqrt(mean((yg - mean(yg))^2))
  ys <- list(gaussian = yg, binomial = rbinom(n, 1, plogis(eta)), poisson = rpois(n, exp(eta)))
  for (family in names(ys)) for (alpha in c(0.7, 0.25)) {
    fit <- varkelt(x, ys[[family]], seq_len(8), family = family, alpha = alpha, nlambda = 20,
                   lambda.min = 0.05, tol = 1e-11, saturation = 0)
    peer <- glmnet::glmnet(x, ys[[family]], family = family, alpha = alpha, lambda = fit$lambda,
                           control = list(thresh = 1e-15))
    expect_equal(max(fit$lambda), max(glmnet::glmnet(x, ys[[family]], family = family,
                                                     alpha = alpha)$lambda), tolerance = 1e-10)
    expect_equal(unname(fit$beta[, , 1]), unname(as.matrix(coef(peer))), tolerance = 1e-6,
                 label = paste(family, alpha))
  }
  # glmnet's penalty.factor scales the ridge part too; a factor of 0 leaves a
  # column out of both.
  factor <- c(1, 0, 2, 1, 0.5, 1, 3, 1)
  for (family in c("gaussian", "binomial")) {
    fit <- varkelt(x, ys[[family]], seq_len(8), family = family, alpha = 0.5, nlambda = 15,
                   lambda.min = 0.05, tol = 1e-11, saturation = 0, penalty.factor = factor)
    peer <- glmnet::glmnet(x, ys[[family]], family = family, alpha = 0.5, lambda = fit$lambda,
                           penalty.factor = factor, control = list(thresh = 1e-15))
    expect_equal(unname(fit$beta[, , 1]), unname(as.matrix(coef(peer))), tolerance = 1e-6,
                 label = paste(family, "penalty.factor"))
  }
  # Row weights (both rescale them to sum to n) and an offset.
  w <- runif(n, 0.5, 2)
  offset <- rnorm(n, sd = 0.3)
  for (family in c("binomial", "poisson")) {
    fit <- varkelt(x, ys[[family]], seq_len(8), family = family, alpha = 0.5, nlambda = 15,
                   lambda.min = 0.05, tol = 1e-11, saturation = 0, weights = w, offset = offset)
    peer <- glmnet::glmnet(x, ys[[family]], family = family, alpha = 0.5, lambda = fit$lambda,
                           weights = w, offset = offset, control = list(thresh = 1e-15))
    expect_equal(unname(fit$beta[, , 1]), unname(as.matrix(coef(peer))), tolerance = 1e-6,
                 label = paste(family, "weights and offset"))
  }
})

# ncvreg's alpha is the same criterion for the linear model (its logistic and
# Poisson fits do not meet that criterion's conditions, so only the linear
# model is compared).
test_that("ncvreg's linear lasso, MCP and SCAD with alpha agree at the same lambdas", {
  skip_if_not_installed("ncvreg")
  set.seed(42)
  n <- 150
  x <- matrix(rnorm(n * 10), n, 10)
  y <- drop(x[, 1:3] %*% c(1, -1, 0.5)) + rnorm(n)
  for (penalty in c("mcp", "scad")) {
    gamma <- if (penalty == "mcp") 3 else 4
    fit <- varkelt(x, y, seq_len(10), penalty = penalty, gamma = gamma, alpha = 0.4,
                   nlambda = 20, tol = 1e-11)
    for (k in 1:2) {
      peer <- ncvreg::ncvreg(x, y, penalty = if (k == 1) "lasso" else toupper(penalty),
                             gamma = gamma, alpha = 0.4, lambda = fit$lambda, eps = 1e-12,
                             max.iter = 1e6)
      expect_equal(unname(fit$beta[, , k]), unname(coef(peer)), tolerance = 1e-8,
                   label = paste(penalty, k))
    }
  }
})

test_that("lambda max is the penalty's lambda max over alpha", {
  d <- en_data
  for (family in c("gaussian", "binomial", "poisson")) {
    one <- varkelt(d$x, d$y[[family]], d$group, family = family, nlambda = 3)
    half <- varkelt(d$x, d$y[[family]], d$group, family = family, alpha = 0.25, nlambda = 3)
    expect_equal(max(half$lambda), max(one$lambda) / 0.25, tolerance = 1e-12)
    expect_true(all(half$beta[-1, 1, ] == 0))
    expect_true(any(half$beta[-1, 2, ] != 0))
  }
})

test_that("alpha = 1 is the fit without a ridge part, bit for bit", {
  d <- en_data
  a <- varkelt(d$x, d$y$gaussian, d$group, nlambda = 10)
  b <- varkelt(d$x, d$y$gaussian, d$group, nlambda = 10, alpha = 1)
  expect_identical(a$beta, b$beta)
  expect_identical(a$lambda, b$lambda)
})

test_that("a sparse x and the cross products give the dense rows' elastic net", {
  skip_if_not_installed("Matrix")
  set.seed(43)
  n <- 300
  x <- matrix(rnorm(n * 12) * rbinom(n * 12, 1, 0.3), n, 12)
  group <- rep(1:4, each = 3)
  y <- list(gaussian = drop(x[, 1:2] %*% c(1, -1)) + rnorm(n), binomial = rbinom(n, 1, 0.4))
  for (family in names(y)) for (norm in c("l2", "l1")) {
    dense <- varkelt(x, y[[family]], group, family = family, norm = norm, gamma = 9,
                     alpha = 0.5, nlambda = 15, tol = 1e-10)
    sparse <- varkelt(Matrix::Matrix(x, sparse = TRUE), y[[family]], group, family = family,
                      norm = norm, gamma = 9, alpha = 0.5, nlambda = 15, tol = 1e-10)
    expect_equal(sparse$beta, dense$beta, tolerance = 1e-7, label = paste(family, norm))
  }
  # n >= 10 p: the linear model runs on its cross products unless told not to.
  rows <- withr::with_options(list(varkelt.gram = FALSE),
                              varkelt(x, y$gaussian, group, alpha = 0.3, nlambda = 15, tol = 1e-10))
  cross <- withr::with_options(list(varkelt.gram = TRUE),
                               varkelt(x, y$gaussian, group, alpha = 0.3, nlambda = 15, tol = 1e-10))
  expect_equal(cross$beta, rows$beta, tolerance = 1e-7)
})

test_that("each fold fits the elastic net at the full grid's lambdas", {
  d <- en_data
  y <- d$y$gaussian
  foldid <- rep(1:3, length.out = d$n)
  cv <- cv.varkelt(d$x, y, d$group, alpha = 0.3, nlambda = 8, foldid = foldid, tol = 1e-10)
  held <- matrix(0, d$n, 8 * 2)
  for (f in 1:3) {
    train <- foldid != f
    fit <- varkelt(d$x[train, ], y[train], d$group, alpha = 0.3, lambda = cv$fit$lambda,
                   tol = 1e-10)
    eta <- cbind(1, d$x[!train, ]) %*% matrix(fit$beta, nrow = dim(fit$beta)[1])
    held[!train, ] <- (y[!train] - eta)^2
  }
  expect_equal(as.vector(cv$cve), colMeans(held), tolerance = 1e-6)
})

test_that("alpha outside (0, 1], NA or repeated is refused naming the argument", {
  d <- en_data
  for (bad in list(0, 1.5, -0.2, NA, NA_real_, c(0.5, NA), c(0.5, 2), "0.5", numeric(0)))
    expect_error(varkelt(d$x, d$y$gaussian, d$group, alpha = bad),
                 "'alpha' must be one number in (0, 1], or several", fixed = TRUE)
  expect_error(cv.varkelt(d$x, d$y$gaussian, d$group, alpha = 2),
               "'alpha' must be one number in (0, 1], or several", fixed = TRUE)
  expect_error(varkelt(d$x, d$y$gaussian, d$group, alpha = c(0.5, 0.5)),
               "'alpha' must not repeat a value", fixed = TRUE)
})

test_that("several alpha values give one grid each, reached by alpha =", {
  d <- en_data
  fits <- varkelt(d$x, d$y$binomial, d$group, family = "binomial", alpha = c(1, 0.4),
                  nlambda = 10)
  expect_s3_class(fits, "varkelt.alphas")
  for (a in c(1, 0.4)) {
    one <- varkelt(d$x, d$y$binomial, d$group, family = "binomial", alpha = a, nlambda = 10)
    expect_identical(coef(fits, alpha = a), coef(one))
    expect_identical(predict(fits, alpha = a, d$x[1:3, ], type = "response"),
                     predict(one, d$x[1:3, ], type = "response"))
  }
  expect_error(coef(fits), "give 'alpha =' one of the fitted values 1, 0.4", fixed = TRUE)
  expect_error(coef(fits, alpha = 0.5), "got 0.5", fixed = TRUE)
  expect_output(print(fits), "alpha = 0.4")
})

# The choice over lambda x gamma x alpha is the best of each alpha's own
# cross-validation on the same folds.
test_that("cross-validation over several alpha values chooses the best of all three", {
  d <- en_data
  alphas <- c(1, 0.5, 0.1)
  cv <- cv.varkelt(d$x, d$y$gaussian, d$group, alpha = alphas, nlambda = 15, nfolds = 4,
                   seed = 3)
  each <- lapply(alphas, function(a)
    cv.varkelt(d$x, d$y$gaussian, d$group, alpha = a, nlambda = 15, foldid = cv$foldid))
  scores <- vapply(each, function(r) r$best$score, 0)
  expect_equal(cv$alpha.table$score, scores)
  expect_identical(cv$alpha, alphas[which.min(scores)])
  chosen <- each[[which.min(scores)]]
  expect_identical(cv$selected, chosen$selected)
  expect_identical(coef(cv), coef(chosen))
  expect_output(print(cv), "Best point of each alpha")
})

test_that("the elastic net's fits and folds are the same bits at every thread count", {
  d <- en_data
  fit <- function(threads, family) {
    y <- d$y[[family]]
    list(varkelt(d$x, y, d$group, family = family, alpha = 0.5, nlambda = 12,
                 threads = threads)$beta,
         cv.varkelt(d$x, y, d$group, family = family, alpha = c(1, 0.5), nlambda = 12,
                    nfolds = 4, seed = 2, threads = threads)$fold.scores)
  }
  for (family in c("gaussian", "binomial")) {
    one <- fit(1, family)
    expect_identical(fit(2, family), one, label = family)
    expect_identical(fit(3, family), one, label = family)
  }
})
