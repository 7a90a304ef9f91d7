# Degenerate columns are data: zero and constant penalized columns get
# coefficient 0, a group with dependent columns is fitted on the space they
# span (penalized as a group of its rank) with the shortest coefficients
# that give the fit, and each case gives the fit of the same data recoded
# without the degeneracy.

dg_data <- local({
  set.seed(21)
  n <- 90
  level <- factor(sample(c("a", "b", "c", "d"), n, TRUE))
  full <- model.matrix(~ 0 + level)            # every level: rank 3 next to the intercept
  z <- matrix(rnorm(n * 4), n, dimnames = list(NULL, paste0("z", 1:4)))
  eta <- drop(full %*% c(1, -1, 0.5, 0)) + z[, 1] - 0.5 * z[, 3]
  list(full = full, z = z, y = eta + rnorm(n), b = rbinom(n, 1, plogis(eta)))
})

# The null space of a group's columns (centred when there is an intercept).
dg_null <- function(X, intercept = TRUE) {
  if (intercept) X <- scale(X, scale = FALSE)
  s <- svd(X, nv = ncol(X))
  s$v[, s$d <= 1e-9 * s$d[1], drop = FALSE]
}

test_that("a degenerate design gives the fit of the same data recoded without it", {
  d <- dg_data
  dependent <- cbind(d$z[, 1:2], w = d$z[, 1] - 2 * d$z[, 2])
  cases <- list(
    list(label = "every level of a factor coded",
         x = cbind(d$full, d$z), group = c(1, 1, 1, 1, 2, 2, 3, 3),
         reference = cbind(d$full[, 1:3], d$z), ref.group = c(1, 1, 1, 2, 2, 3, 3), group.cols = 1:4),
    list(label = "a column the others in its group explain",
         x = cbind(dependent, d$z[, 3:4]), group = c(1, 1, 1, 2, 2),
         reference = cbind(dependent[, 1:2], d$z[, 3:4]), ref.group = c(1, 1, 2, 2), group.cols = 1:3),
    list(label = "zero and constant columns, alone and in a group",
         x = cbind(d$z, zero = 0, const = 3, d$full[, 1:2], k = 7), group = c(1, 1, 2, 2, 3, 4, 5, 5, 5),
         reference = cbind(d$z, d$full[, 1:2]), ref.group = c(1, 1, 2, 2, 5, 5), dropped = c(5, 6, 9)))
  for (case in cases) for (family in c("gaussian", "binomial")) {
    y <- if (family == "gaussian") d$y else d$b
    gamma <- if (family == "gaussian") c(3, 2) else c(12, 6)
    expect_warning(fit <- varkelt(case$x, y, case$group, family = family, gamma = gamma, nlambda = 15),
                   "varkelt: ", label = case$label)
    ref <- varkelt(case$reference, y, case$ref.group, family = family, gamma = gamma, nlambda = 15)
    label <- paste(case$label, family)
    expect_equal(fit$lambda, ref$lambda, tolerance = 1e-12, label = label)
    expect_equal(fitted(fit, type = "link"), fitted(ref, type = "link"), tolerance = 1e-10, label = label)
    expect_identical(fit$df, ref$df, label = label)
    if (!is.null(case$dropped))
      expect_true(all(fit$beta[1 + case$dropped, , ] == 0), label = label)
    if (!is.null(case$group.cols)) {
      # The shortest coefficients: nothing along the group's null space.
      N <- dg_null(case$x[, case$group.cols])
      along <- apply(fit$beta[1 + case$group.cols, , , drop = FALSE], 2:3, function(b) crossprod(N, b))
      expect_lt(max(abs(along)), 1e-10, label = label)
    }
  }
})

test_that("the message names the degenerate columns once", {
  d <- dg_data
  x <- cbind(d$full, d$z, zero = 0)
  said <- character(0)
  withCallingHandlers(varkelt(x, d$y, c(1, 1, 1, 1, 2, 2, 3, 3, 4), nlambda = 5),
                      warning = function(w) { said <<- c(said, conditionMessage(w)); invokeRestart("muffleWarning") })
  expect_length(said, 1)
  expect_match(said, "penalized column(s) 'zero' are all zero", fixed = TRUE)
  expect_match(said, "group '1' ('levela', 'levelb', 'levelc', 'leveld': rank 3 of 4", fixed = TRUE)
  expect_error(suppressWarnings(varkelt(cbind(a = rep(1, 20), b = 0), rnorm(20))),
               "no penalized column of 'x' is left to select: every one is all zero or constant")
})

test_that("a group wider than the rows is fitted on its rank; the 1-norm keeps dependent columns", {
  set.seed(5)
  x <- matrix(rnorm(5 * 6), 5, 6)
  y <- rnorm(5)
  expect_warning(wide <- varkelt(x, y, rep(1, 6), nlambda = 5, lambda.min = 0.05), "rank 4 of 6")
  ref <- varkelt(x[, 1:4], y, rep(1, 4), nlambda = 5, lambda.min = 0.05)
  expect_equal(fitted(wide), fitted(ref), tolerance = 1e-10)
  # Each coefficient of the 1-norm penalty is penalized on its own: a
  # duplicated column is no degeneracy there.
  d <- dg_data
  x <- cbind(d$z, dup = d$z[, 1])
  expect_silent(bilevel <- varkelt(x, d$y, c(1, 1, 2, 2, 1), norm = "l1", nlambda = 10))
  expect_true(all(is.finite(bilevel$beta)))
})

test_that("grpreg's Lung data (every cell type coded) gives grpreg's fitted values", {
  skip_if_not_installed("grpreg")
  data(Lung, package = "grpreg", envir = environment())
  X <- Lung$X
  y <- log(Lung$y[, 1])
  fit <- suppressWarnings(varkelt(X, y, Lung$group, gamma = 3, nlambda = 30, tol = 1e-10, maxit = 1e6))
  peer <- function(y, family, penalty, lambda)
    grpreg::grpreg(X, y, Lung$group, family = family, penalty = penalty, gamma = 3,
                   lambda = lambda, eps = 1e-12, max.iter = 1e8)
  expect_lt(max(abs(fitted(fit)[, , 1] - predict(peer(y, "gaussian", "grLasso", fit$lambda), X))), 1e-6)
  expect_lt(max(abs(fitted(fit)[, , 2] - predict(peer(y, "gaussian", "grMCP", fit$lambda), X))), 1e-6)
})
