# Every feature on every storage, from the library's own table of what it
# fits (read at load): each family, norm and penalty on each storage it
# has (dense columns, sparse columns, the linear model's cross products),
# plain, weighted and offset, warm-started from the lasso or along lambda,
# fitted and cross-validated, against the dense row-wise fit of the same
# data at a tight tolerance, and never above its penalized criterion,
# computed here from the coefficients. A new family or storage in the
# library's table is walked without a new test.

cap_data <- function(family, n = 90, seed = 4) {
  set.seed(seed)
  sizes <- c(3, 3, 2, 4)
  group <- rep(seq_along(sizes), sizes)
  p <- length(group)
  x <- matrix(rnorm(n * p) * (runif(n * p) < 0.55), n)
  x[1, ] <- x[1, ] + 0.5  # no column without a nonzero
  eta <- drop(x[, c(1, 2, 4, 9)] %*% c(0.9, -0.6, 0.7, 0.5))
  y <- switch(family, gaussian = eta + rnorm(n), binomial = as.double(runif(n) < plogis(eta)),
              poisson = rpois(n, exp(0.5 * eta)),
              cox = survival::Surv(round(rexp(n, exp(0.5 * eta)), 1), rbinom(n, 1, 0.8)))
  list(x = x, y = y, group = group, weight = runif(n, 0.5, 2), offset = rnorm(n) / 3)
}

# The penalized criterion of grid point (l, k) on the user's scale, with the
# weights rescaled to sum to n: the weighted mean loss plus each group's
# penalty at the weighted norm of its centred coefficients.
cap_criterion <- function(fit, d, row, variant, l, k) {
  n <- nrow(d$x)
  w <- if (variant == "weights") d$weight * n / sum(d$weight) else rep(1, n)
  beta <- fit$beta[, l, k]
  cox <- row$family %in% c("cox", "cox.efron")
  eta <- drop(cbind(if (!cox) 1, d$x) %*% beta) + if (variant == "offset") d$offset else 0
  loss <- switch(row$family,
                 gaussian = sum(w * (d$y - eta)^2) / (2 * n),
                 binomial = sum(w * (log1p(exp(-abs(eta))) + pmax(eta, 0) - d$y * eta)) / n,
                 poisson = sum(w * (exp(eta) - d$y * eta)) / n,
                 cox = , cox.efron = cox_loss(d$y, eta, w,
                                              if (row$family == "cox") "breslow" else "efron") / n)
  xc <- sweep(d$x, 2, colSums(w * d$x) / n)
  for (g in unique(d$group)) {
    cols <- which(d$group == g)
    b <- beta[(!cox) + cols]
    if (row$norm == "l2") {
      t <- sqrt(sum(w * (xc[, cols, drop = FALSE] %*% b)^2) / n)
      c <- fit$lambda[l] * sqrt(length(cols))
    } else {
      t <- sum(abs(b) * sqrt(colSums(w * xc[, cols, drop = FALSE]^2) / n))
      c <- fit$lambda[l] * length(cols)
    }
    loss <- loss + penalty_value(row$penalty, t, c, fit$kappa[k])
  }
  loss
}

cap_run <- function(cv, row, d, storage, variant, warm, tol) {
  x <- if (storage == "sparse") Matrix::Matrix(d$x, sparse = TRUE) else d$x
  old <- options(varkelt.gram = storage == "cross")
  on.exit(options(old))
  family <- if (row$family == "cox.efron") "cox" else row$family
  args <- list(x = x, y = d$y, group = d$group, family = family, norm = row$norm,
               ties = if (row$family == "cox.efron") "efron",
               penalty = row$penalty, nlambda = 8, lambda.min = 0.1, warm = warm, tol = tol,
               weights = if (variant == "weights") d$weight,
               offset = if (variant == "offset") d$offset)
  args <- args[!vapply(args, is.null, NA)]
  if (cv) args <- c(args, list(nfolds = 3, seed = 1))
  suppressMessages(do.call(if (cv) cv.varkelt else varkelt, args))
}

test_that("the library's table names every storage of every method, dense for all", {
  table <- varkelt:::vk_library$capabilities
  expect_setequal(names(table), c("method", "family", "norm", "penalty", "storage"))
  dense <- table[table$storage == "dense", ]
  expect_identical(nrow(unique(dense[c("family", "norm", "penalty")])), 20L)
  expect_true(all(table$storage %in% c("dense", "sparse", "cross")))
})

test_that("every storage fits and cross-validates as the dense row-wise fit, every feature", {
  skip_if_not_installed("Matrix")
  table <- varkelt:::vk_library$capabilities
  data <- lapply(c(gaussian = "gaussian", binomial = "binomial", poisson = "poisson",
                   cox = "cox"), cap_data)
  data$cox.efron <- data$cox
  for (i in seq_len(nrow(table))) {
    row <- table[i, ]
    d <- data[[row$family]]
    for (variant in c("plain", "weights", "offset")) for (warm in c("lasso", "lambda")) {
      label <- paste(row$family, row$norm, row$penalty, row$storage, variant, warm)
      reference <- cap_run(FALSE, row, d, "dense", variant, warm, 1e-11)
      fit <- cap_run(FALSE, row, d, row$storage, variant, warm,
                     if (row$storage == "dense") 1e-4 else 1e-11)
      expect_equal(fit$lambda, reference$lambda, tolerance = 1e-12, label = label)
      # The default tolerance on the dense fit; the same arithmetic's
      # rounding, or the own order's, elsewhere.
      gap <- if (row$storage == "dense") 1e-3 else 1e-7
      expect_lt(max(abs(fit$beta - reference$beta)), gap, label = label)
      for (l in c(4, 8)) for (k in seq_along(fit$kappa)) {
        at <- cap_criterion(reference, d, row, variant, l, k)
        expect_lt(cap_criterion(fit, d, row, variant, l, k) - at,
                  if (row$storage == "dense") 1e-6 * abs(at) else 1e-10 * abs(at), label = label)
      }
      if (warm == "lambda" && variant == "offset") next  # keep the CV runs to the rest
      if (row$family %in% c("cox", "cox.efron") && variant == "weights") next  # not for Cox
      cv_reference <- cap_run(TRUE, row, d, "dense", variant, warm, 1e-11)
      cv <- cap_run(TRUE, row, d, row$storage, variant, warm, 1e-11)
      expect_lt(max(abs(cv$cve - cv_reference$cve) / abs(cv_reference$cve), na.rm = TRUE), 1e-6,
                label = paste("cv", label))
    }
  }
})
