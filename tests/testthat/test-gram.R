# The linear model's cross-product form (its sweeps on X'X/n, chosen for
# tall problems) against the residual form, each forced through
# options(varkelt.gram =): the same coefficients and criteria to rounding
# on a table of norms, penalties, unpenalized columns and weights; the
# optimality conditions of the cross-product fits; the same bits at every
# thread count; and which form the shape of x chooses.

gram_fixture <- function(n = 240, seed = 5) {
  set.seed(seed)
  sizes <- c(3, 3, 2, 4, 2)
  group <- rep(seq_along(sizes), sizes)
  shared <- matrix(rnorm(n * length(sizes)), n)[, group]
  x <- 0.6 * shared + matrix(rnorm(n * length(group)), n)
  colnames(x) <- paste0("x", seq_along(group))
  y <- drop(x[, c(1, 2, 7, 8)] %*% c(1.5, -1, 0.8, 0.6)) + rnorm(n)
  extra <- cbind(age = rnorm(n), dose = runif(n))
  y <- y + drop(extra %*% c(0.7, -1.2))
  list(x = x, y = y, group = group, n = n, extra = extra, weight = runif(n, 0.3, 3))
}

gram_fit <- function(gram, ...) {
  old <- options(varkelt.gram = gram)
  on.exit(options(old))
  varkelt(...)
}

# The largest violation of the optimality conditions at lambda index l and
# concavity index k (lasso or MCP): the score of each penalized group (on
# the working scale of the weighted, centred columns) against the slope of
# its penalty, and the unpenalized columns' scores against zero.
gram_gap <- function(fit, x, y, group, weight, l, k) {
  n <- nrow(x)
  w <- if (is.null(weight)) rep(1, n) else weight / mean(weight)
  beta <- fit$beta[, l, k]
  r <- drop(y - cbind(1, x) %*% beta)
  penalized <- group != 0
  xc <- sweep(x, 2, colSums(w * x) / sum(w))
  gap <- max(abs(crossprod(cbind(1, x[, !penalized, drop = FALSE]), w * r))) / n
  lambda <- fit$lambda[l]
  kappa <- fit$kappa[k]
  for (g in unique(group[penalized])) {
    cols <- which(group == g)
    b <- beta[1 + cols]
    if (fit$norm == "l2") {
      U <- chol(crossprod(sqrt(w) * xc[, cols, drop = FALSE]) / n)
      theta <- U %*% b
      score <- backsolve(U, crossprod(xc[, cols, drop = FALSE], w * r) / n, transpose = TRUE)
      c <- lambda * sqrt(length(cols))
      t <- sqrt(sum(theta^2))
      gap <- max(gap, if (t == 0) max(0, sqrt(sum(score^2)) - c) else
        max(abs(score - max(c - kappa * t, 0) * theta / t)))
    } else {
      s <- sqrt(colMeans(w * xc[, cols, drop = FALSE]^2))
      score <- drop(crossprod(xc[, cols, drop = FALSE], w * r)) / n / s
      h <- lambda * length(cols)
      on <- b != 0
      gap <- max(gap, abs(score[on] - h * sign(b[on])), abs(score[!on]) - h)
    }
  }
  gap
}

test_that("the cross-product form agrees with the residual form to rounding", {
  d <- gram_fixture()
  cases <- expand.grid(norm = c("l2", "l1"), penalty = c("mcp", "scad"), extra = c(FALSE, TRUE),
                       weighted = c(FALSE, TRUE), stringsAsFactors = FALSE)
  worst <- c(beta = 0, criteria = 0)
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    x <- if (case$extra) cbind(d$x, d$extra) else d$x
    group <- if (case$extra) c(d$group, 0, 0) else d$group
    weight <- if (case$weighted) d$weight else NULL
    args <- list(x = x, y = d$y, group = group, norm = case$norm, penalty = case$penalty,
                 nlambda = 25, tol = 1e-10, weights = weight)
    residual <- do.call(gram_fit, c(list(FALSE), args))
    cross <- do.call(gram_fit, c(list(TRUE), args))
    label <- paste(case, collapse = " ")
    expect_identical(dim(cross$beta), dim(residual$beta), label = label)
    expect_identical(cross$df, residual$df, label = label)
    expect_identical(cross$lambda, residual$lambda, label = label)
    worst <- pmax(worst, c(max(abs(cross$beta - residual$beta)),
                           max(abs(c(cross$aic - residual$aic, cross$bic - residual$bic)))))
    expect_lt(max(abs(cross$beta - residual$beta)), 1e-11, label = label)
    expect_lt(max(abs(cross$aic - residual$aic)), 1e-9, label = label)
    expect_lt(max(abs(cross$bic - residual$bic)), 1e-9, label = label)
    if (case$penalty == "mcp")
      for (l in c(6, 15, 25)) for (k in seq_along(cross$kappa))
        if (case$norm == "l2" || k == 1)
          expect_lt(gram_gap(cross, x, d$y, group, weight, l, k), 1e-7, label = label)
  }
})

test_that("the cross-product form gives the same bits at every thread count", {
  # 20000 rows are summed in two parts of rows, 600 in one.
  for (n in c(600, 20000)) {
    d <- gram_fixture(n = n)
    fits <- lapply(c(1, 2, 4), function(threads)
      gram_fit(TRUE, d$x, d$y, d$group, nlambda = 30, threads = threads))
    expect_identical(fits[[2]], fits[[1]], label = n)
    expect_identical(fits[[3]], fits[[1]], label = n)
    residual <- gram_fit(FALSE, d$x, d$y, d$group, nlambda = 30, tol = 1e-10)
    cross <- gram_fit(TRUE, d$x, d$y, d$group, nlambda = 30, tol = 1e-10, threads = 3)
    expect_lt(max(abs(cross$beta - residual$beta)), 1e-11, label = n)
  }
})

test_that("the shape of x chooses the form, and the option is checked", {
  d <- gram_fixture(n = 240)
  # 14 columns: 240 rows is at least 10 p (the cross-product form).
  expect_identical(gram_fit(NULL, d$x, d$y, d$group, nlambda = 10)$beta,
                   gram_fit(TRUE, d$x, d$y, d$group, nlambda = 10)$beta)
  short <- 1:100
  expect_identical(gram_fit(NULL, d$x[short, ], d$y[short], d$group, nlambda = 10)$beta,
                   gram_fit(FALSE, d$x[short, ], d$y[short], d$group, nlambda = 10)$beta)
  expect_error(gram_fit("yes", d$x, d$y, d$group),
               "options(varkelt.gram =) must be TRUE, FALSE or NULL", fixed = TRUE)
})

test_that("cross-validation's folds take the full-data grid's form, and score as the residual form", {
  d <- gram_fixture()
  for (weight in list(NULL, d$weight)) {
    run <- function(gram) {
      old <- options(varkelt.gram = gram)
      on.exit(options(old))
      cv.varkelt(d$x, d$y, d$group, weights = weight, nlambda = 20, nfolds = 4, seed = 2,
                 tol = 1e-10)
    }
    cross <- run(TRUE)
    residual <- run(FALSE)
    expect_lt(max(abs(cross$cve - residual$cve) / residual$cve), 1e-9)
    expect_identical(cross$selected[c("lambda.index", "kappa.index")],
                     residual$selected[c("lambda.index", "kappa.index")])
  }
  settings <- list(method = "l2gmcpga_", measure = 0L, maxit = 100L, tol = 1e-4, chain = 0L,
                   lambda = 0.1, kappa = 0, cross = 1L)
  expect_error(.Call("vkfolds_call", d$x, list(), settings, PACKAGE = "varkelt"),
               "vkfolds_call: settings entry 'cross' must be TRUE or FALSE", fixed = TRUE)
})
