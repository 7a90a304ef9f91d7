# Cross-validation: the full-data grid fits against the path drivers, the
# fold evaluators rescored in plain R from the full-data fit of their own
# training rows, and the drivers rebuilt by hand from those two pieces
# (row split, fold means, size and fold flags, selection), which the R
# side's selection entry must reproduce too.

cv_methods <- data.frame(
  cv = c("cvl2gmcpga_", "cvl2gscadga_", "cvl1gmcpga_", "cvl1gscadga_",
         "cvl2gmcpbi_", "cvl2gscadbi_", "cvl1gmcpbi_", "cvl1gscadbi_"),
  full = c("bfl2gmcpga_", "bfl2gscadga_", "bfl1gmcpga_", "bfl1gscadga_",
           "bfl2gmcpbi_", "bfl2gscadbi_", "bfl1gmcpbi_", "bfl1gscadbi_"),
  fold = c("l2cvga_", "l2cvscadga_", "l1cvga_", "l1cvscadga_",
           "l2cvbi_", "l2cvscadbi_", "l1cvbi_", "l1cvscadbi_"),
  path = c("l2gmcpga_", "l2gscadga_", "l1gmcpga_", "l1gscadga_",
           "l2gmcpbi_", "l2gscadbi_", "l1gmcpbi_", "l1gscadbi_"),
  logistic = rep(c(FALSE, TRUE), each = 4), stringsAsFactors = FALSE)

cv_kappa <- function(logistic) if (logistic) c(0, 0.2, 0.1) else c(0, 1/3, 0.2)

# Data as the routines take them, and a subset of its rows in input order.
cv_data <- function(y, z, x, sizes) {
  z <- as.matrix(z)
  x <- as.matrix(x)
  list(y = vk_dbl(as.vector(y)), z = vk_dbl(z), x = vk_dbl(x), n = nrow(x), q = ncol(z),
       p = ncol(x), sizes = vk_int(sizes), G = length(sizes))
}
cv_rows <- function(d, rows) {
  cv_data(d$y[rows], d$z[rows, , drop = FALSE], d$x[rows, , drop = FALSE], d$sizes)
}

# Intercept plus one covariate unpenalized; the first two groups carry signal.
cv_fixture <- function(logistic, n = if (logistic) 120 else 80, sizes = c(3, 3, 3, 3),
                       seed = 1, z = cbind(1, rnorm(n))) {
  set.seed(seed)
  z <- as.matrix(z)
  p <- sum(sizes)
  x <- matrix(rnorm(n * p), n)
  b <- numeric(p)
  b[seq_len(sizes[1])] <- if (logistic) 0.8 else 1
  b[sizes[1] + seq_len(sizes[2])] <- -0.5
  eta <- drop(z %*% c(0.4, 0.7)[seq_len(ncol(z))] + x %*% b)
  y <- if (logistic) rbinom(n, 1, plogis(eta)) else eta + rnorm(n)
  cv_data(y, z, x, sizes)
}

# p near n: one intercept, a group of n0 - 1 columns that enters first and
# three single columns with weaker effects, so that model sizes n0 and n0 + 1
# (and more) appear along the grid of n0 rows.
cv_wide <- function(n, n0 = 12, seed = 3) {
  set.seed(seed)
  sizes <- c(n0 - 1, 1, 1, 1)
  x <- matrix(rnorm(n * sum(sizes)), n)
  y <- 1 + x %*% rep(c(1, 0.6, 0.3, 0.1), sizes) + 0.3 * rnorm(n)
  cv_data(y, matrix(1, n, 1), x, sizes)
}

cv_full <- function(routine, d, kappa, nlambda, ratio, tol = 1e-7, maxit = 10000L) {
  N <- length(kappa) * nlambda
  r <- vk(routine, lamout = double(N), kapout = double(N), coef = double((d$q + d$p) * N),
          df = integer(N), spare = vk_int(-seq_len(N)), y = d$y, z = d$z, x = d$x, n = d$n,
          q = d$q, p = d$p, G = d$G, sizes = d$sizes, nkappa = length(kappa),
          kappa = vk_dbl(kappa), nlambda = vk_int(nlambda), ratio = vk_dbl(ratio),
          tol = vk_dbl(tol), maxit = vk_int(maxit))
  r$coef <- matrix(r$coef, d$q + d$p)
  r
}

cv_path <- function(routine, d, kappa, nlambda, ratio, tol = 1e-7, maxit = 10000L) {
  N <- length(kappa) * nlambda
  r <- vk(routine, lamout = double(N), kapout = double(N), coef = double((d$q + d$p) * N),
          aic = double(N), bic = double(N), df = integer(N), ngroups = integer(N),
          spare = integer(N), y = d$y, z = d$z, x = d$x, n = d$n, q = d$q, p = d$p, G = d$G,
          sizes = d$sizes, nkappa = length(kappa), kappa = vk_dbl(kappa),
          nlambda = vk_int(nlambda), ratio = vk_dbl(ratio), tol = vk_dbl(tol),
          maxit = vk_int(maxit))
  r$coef <- matrix(r$coef, d$q + d$p)
  r
}

# One fold evaluator call on a training and a held-out data set.
cv_fold <- function(routine, lambda, kappa, train, held, tol = 1e-7, maxit = 10000L) {
  N <- length(kappa) * length(lambda)
  last <- vk_int(cumsum(train$sizes))
  vk(routine, score = double(N), flag = vk_int(rep(-5L, N)), spare = vk_int(c(11L, 12L)),
     lambda = vk_dbl(lambda), kappa = vk_dbl(kappa), nlambda = length(lambda),
     nkappa = length(kappa), ntrain = train$n, nheld = length(held$y), q = train$q,
     p = train$p, G = train$G, sizes = train$sizes, first = last - train$sizes + 1L,
     last = last, y = train$y, z = train$z, x = train$x, tol = vk_dbl(tol),
     maxit = vk_int(maxit), yheld = held$y, zheld = held$z, xheld = held$x)
}

cv_driver <- function(routine, d, fold, K, kappa, nlambda, ratio, tol = 1e-7, maxit = 10000L) {
  N <- length(kappa) * nlambda
  r <- vk(routine, record = double(3 + d$q + d$p), score = double(N), lamout = double(N),
          kapout = double(N), coef = double((d$q + d$p) * N), sizeflag = integer(N),
          df = integer(N), spare = vk_int(rep(-2L, N)), foldflag = integer(N),
          spare2 = c(-1, -2), fold = vk_int(fold), K = vk_int(K), y = d$y, z = d$z, x = d$x,
          n = d$n, q = d$q, p = d$p, G = d$G, sizes = d$sizes, nkappa = length(kappa),
          kappa = vk_dbl(kappa), nlambda = vk_int(nlambda), ratio = vk_dbl(ratio),
          tol = vk_dbl(tol), maxit = vk_int(maxit))
  r$coef <- matrix(r$coef, d$q + d$p)
  r
}

# Oriented Mann-Whitney area with mid-ranks for ties.
cv_roc <- function(y, score) {
  zero <- y == 0
  d <- sum(zero)
  a <- (sum(rank(score)[zero]) - d * (d + 1) / 2) / (d * (length(y) - d))
  if (is.nan(a) || a >= 0.5) a else 1 - a
}

# Held-out scores of caller-scale coefficient columns: mean squared error
# with divisor nheld, or the ROC area of unclamped probabilities.
cv_score <- function(coef, held, logistic) {
  q <- held$q
  eta <- held$z %*% coef[seq_len(q), , drop = FALSE] + held$x %*% coef[-seq_len(q), , drop = FALSE]
  if (!logistic) return(colMeans((held$y - eta)^2))
  apply(1 / (1 + exp(-eta)), 2, function(prob) cv_roc(held$y, prob))
}

# Selection among candidates in grid order: strictly better only, NaN never
# wins, the first candidate when all are NaN, none when nothing qualifies.
cv_select <- function(score, qualifies, larger) {
  candidates <- which(qualifies)
  best <- NA_integer_
  for (i in candidates) {
    if (is.na(score[i])) next
    if (is.na(best) || (if (larger) score[i] > score[best] else score[i] < score[best])) best <- i
  }
  if (is.na(best) && length(candidates)) candidates[1] else best
}

# The driver assembled from its full-data grid fit and its fold evaluator,
# called fold by fold on the rows split in input order.
cv_assemble <- function(m, d, fold, K, kappa, nlambda, ratio) {
  full <- cv_full(m$full, d, kappa, nlambda, ratio)
  lambda <- full$lamout[seq(1, length(full$lamout), by = length(kappa))]
  folds <- lapply(seq_len(K), function(k) {
    held <- fold == k
    cv_fold(m$fold, lambda, kappa, cv_rows(d, which(!held)), cv_rows(d, which(held)))
  })
  score <- Reduce(`+`, lapply(folds, `[[`, "score")) / K
  foldflag <- as.integer(Reduce(`+`, lapply(folds, `[[`, "flag")) != 0)
  sizeflag <- as.integer(full$df > d$n)
  chosen <- cv_select(score, sizeflag == 0 & foldflag == 0, m$logistic)
  list(full = full, score = score, sizeflag = sizeflag, foldflag = foldflag, chosen = chosen,
       record = c(score[chosen], full$lamout[chosen], full$kapout[chosen], full$coef[, chosen]),
       fold_scores = vapply(folds, `[[`, numeric(length(score)), "score"),
       fold_flags = vapply(folds, `[[`, integer(length(score)), "flag"))
}

# The R side's selection entry on fold scores and flags (points x folds) and
# a full-data grid of nkappa concavity values; `method` is a path driver's
# name; `direction` 0 is the family's, 1 larger and -1 smaller is better.
cv_select_entry <- function(method, fold_scores, fold_flags, df, n, lamout, kapout, coef,
                            direction = 0L, nkappa = 1L) {
  N <- length(df)
  vk("vkselect_", record = double(3 + nrow(coef)), score = double(N), se = double(N),
     size_flag = integer(N), fold_flag = integer(N), chosen = integer(2), method = method,
     direction = vk_int(direction), K = ncol(fold_scores), points = N, nkappa = vk_int(nkappa),
     rows = nrow(coef), n = vk_int(n), fold_scores = vk_dbl(fold_scores),
     fold_flags = vk_int(fold_flags), df = vk_int(df), lamout = vk_dbl(lamout),
     kapout = vk_dbl(kapout), coef = vk_dbl(coef))
}

expect_inputs_unchanged <- function(r, d) {
  expect_identical(r$y, d$y)
  expect_identical(r$z, d$z)
  expect_identical(r$x, d$x)
  expect_identical(r$sizes, d$sizes)
}

test_that("full-data grid fits return their path driver's grid bit for bit and touch no input", {
  for (i in seq_len(nrow(cv_methods))) {
    m <- cv_methods[i, ]
    d <- cv_fixture(m$logistic)
    kappa <- c(0.7, cv_kappa(m$logistic)[-1])
    for (nk in c(3, 1)) {
      full <- cv_full(m$full, d, kappa[seq_len(nk)], 12, 0.05)
      path <- cv_path(m$path, d, kappa[seq_len(nk)], 12, 0.05)
      label <- paste(m$full, "nkappa", nk)
      expect_identical(full$lamout, path$lamout, label = label)
      expect_identical(full$kapout, path$kapout, label = label)
      expect_identical(full$coef, path$coef, label = label)
      expect_identical(full$df, path$df, label = label)
      expect_identical(full$spare, vk_int(-seq_len(12 * nk)), label = label)
      expect_inputs_unchanged(full, d)
      expect_identical(full$kappa, vk_dbl(kappa[seq_len(nk)]))
      expect_true(any(full$df > d$q) && any(full$df == d$q), label = label)
    }
  }
})

test_that("bfl2gmcpgalm_ keeps the lasso column of bfl2gmcpga_ and equals it with one concavity value", {
  d <- cv_fixture(FALSE)
  kappa <- c(0, 1/3, 0.2)
  along <- cv_full("bfl2gmcpgalm_", d, kappa, 15, 0.02)
  across <- cv_full("bfl2gmcpga_", d, kappa, 15, 0.02)
  lasso <- seq(1, 45, by = 3)
  expect_identical(along$lamout, across$lamout)
  expect_identical(along$kapout, across$kapout)
  expect_identical(along$coef[, lasso], across$coef[, lasso])
  expect_identical(along$df[lasso], across$df[lasso])
  # Every concavity value starts from the unpenalized fit at lambda max.
  expect_identical(along$coef[, 1:3], across$coef[, rep(1, 3)])
  expect_true(all(along$coef[-(1:2), 1:3] == 0))
  expect_identical(along$spare, vk_int(-seq_len(45)))
  expect_inputs_unchanged(along, d)
  # The MCP columns come from another warm start (the previous lambda): here
  # they reach the same solutions to within the tolerance, not bit for bit.
  expect_lt(max(abs(along$coef - across$coef)), 1e3 * 1e-7)
  expect_identical(along$df, across$df)
  expect_false(identical(along$coef[, -lasso], across$coef[, -lasso]))

  one <- cv_full("bfl2gmcpgalm_", d, 5, 15, 0.02)
  expect_identical(one[c("lamout", "kapout", "coef", "df", "spare")],
                   cv_full("bfl2gmcpga_", d, 5, 15, 0.02)[c("lamout", "kapout", "coef", "df", "spare")])
})

test_that("fold scores are the held-out error or ROC area of the full-data fit on the training rows", {
  for (i in seq_len(nrow(cv_methods))) {
    m <- cv_methods[i, ]
    d <- cv_fixture(m$logistic, seed = 10 + i)
    set.seed(i)
    train_rows <- sort(sample(d$n, round(0.75 * d$n)))
    train <- cv_rows(d, train_rows)
    held <- cv_rows(d, -train_rows)
    for (kappa in list(cv_kappa(m$logistic), 0.5)) {
      full <- cv_full(m$full, train, kappa, 15, 0.05)
      lambda <- full$lamout[seq(1, length(full$lamout), by = length(kappa))]
      # Concavity entry 1 is never read by the evaluator.
      f <- cv_fold(m$fold, lambda, replace(kappa, 1, NaN), train, held)
      label <- paste(m$fold, "nkappa", length(kappa))
      expect_equal(f$score, cv_score(full$coef, held, m$logistic), tolerance = 1e-12,
                   label = label)
      expect_identical(f$flag, as.integer(full$df > train$n), label = label)
      if (m$logistic) expect_true(all(f$score >= 0.5), label = label)
      expect_identical(f$spare, c(11L, 12L))
      expect_identical(f[c("y", "z", "x", "yheld", "zheld", "xheld", "lambda")],
                       list(y = train$y, z = train$z, x = train$x, yheld = held$y,
                            zheld = held$z, xheld = held$x, lambda = vk_dbl(lambda)))
    }
    if (!m$logistic) next

    # Held-out covariates twelve times larger: the probabilities leave the
    # solvers' clamp range, where clamping would change the areas, and some
    # round to exactly 1 and tie although their predictors differ.
    far <- held
    far$z[, 2] <- 12 * far$z[, 2]
    far$x <- 12 * far$x
    eta <- far$z %*% full$coef[1:2, ] + far$x %*% full$coef[-(1:2), ]
    clamped <- pmin(pmax(1 / (1 + exp(-eta)), 9.999999747378752e-05), 0.9998999834060669)
    expected <- cv_score(full$coef, far, TRUE)
    expect_true(any(apply(clamped, 2, function(prob) cv_roc(far$y, prob)) != expected))
    expect_true(any(1 / (1 + exp(-eta)) == 1))
    expect_equal(cv_fold(m$fold, lambda, 0.5, train, far)$score, expected, tolerance = 1e-12,
                 label = m$fold)
  }
})

test_that("lambdas at or above the fold lambda max hold the previous lasso state, at the head the unpenalized fit", {
  for (i in seq_len(nrow(cv_methods))) {
    m <- cv_methods[i, ]
    d <- cv_fixture(m$logistic, seed = 20 + i)
    train <- cv_rows(d, seq_len(round(0.75 * d$n)))
    held <- cv_rows(d, -seq_len(round(0.75 * d$n)))
    kappa <- cv_kappa(m$logistic)
    nk <- length(kappa)
    full <- cv_full(m$full, train, kappa, 10, 0.05)
    lambda <- full$lamout[seq(1, 10 * nk, by = nk)]
    expected <- cv_score(full$coef, held, m$logistic)
    L <- lambda[1]

    # Two lambdas above L at the head: no stage, so beta = 0 and alpha is the
    # unpenalized fit; the grid then continues exactly as the full-data one.
    f <- cv_fold(m$fold, c(3 * L, 2 * L, lambda[-1]), kappa, train, held)
    unpenalized <- if (m$logistic) {
      cv_roc(held$y, held$z[, 2])  # probabilities rank the rows as the covariate does
    } else {
      mean((held$y - held$z %*% lm.fit(train$z, train$y)$coefficients)^2)
    }
    expect_equal(f$score[seq_len(2 * nk)], rep(unpenalized, 2 * nk), tolerance = 1e-10,
                 label = m$fold)
    expect_equal(f$score[-seq_len(2 * nk)], expected[-seq_len(nk)], tolerance = 1e-12,
                 label = m$fold)
    expect_identical(f$flag, c(rep(0L, 2 * nk), as.integer(full$df[-seq_len(nk)] > train$n)))

    # A lambda above L after smaller ones keeps lasso column 3 for all kappa.
    f <- cv_fold(m$fold, c(lambda[1:3], 2 * L, lambda[4:10]), kappa, train, held)
    expect_equal(f$score[3 * nk + seq_len(nk)], rep(expected[2 * nk + 1], nk),
                 tolerance = 1e-12, label = m$fold)
    expect_equal(f$score[-(3 * nk + seq_len(nk))], expected, tolerance = 1e-12, label = m$fold)
  }
})

test_that("the fold flag compares model size, q included, with ntrain", {
  train <- cv_wide(12)
  held <- cv_rows(cv_wide(20, seed = 4), 13:20)
  for (i in c(1, 3)) {
    m <- cv_methods[i, ]
    full <- cv_full(m$full, train, c(0, 1/3), 30, 0.001)
    expect_true(all(c(12L, 13L) %in% full$df), label = m$full)
    f <- cv_fold(m$fold, full$lamout[seq(1, 60, by = 2)], c(0, 1/3), train, held)
    expect_identical(f$flag, as.integer(full$df > 12), label = m$fold)
    expect_identical(f$flag[full$df == 12], rep(0L, sum(full$df == 12)))
    expect_identical(f$flag[full$df == 13], rep(1L, sum(full$df == 13)))
  }
})

test_that("each driver is its full-data fit plus its fold evaluators, averaged and selected", {
  for (i in seq_len(nrow(cv_methods))) {
    m <- cv_methods[i, ]
    d <- cv_fixture(m$logistic, seed = 30 + i)
    set.seed(i)
    # Rows of fold 0 and of fold K + 1 train in every fold.
    fold <- sample(rep_len(0:5, d$n))
    kappa <- cv_kappa(m$logistic)
    r <- cv_driver(m$cv, d, fold, 4L, kappa, 15, 0.03)
    a <- cv_assemble(m, d, fold, 4L, kappa, 15, 0.03)
    expect_equal(r$score, a$score, tolerance = 1e-14, label = m$cv)
    expect_identical(r[c("lamout", "kapout", "coef", "df")], a$full[c("lamout", "kapout", "coef", "df")],
                     label = m$cv)
    expect_identical(r$sizeflag, a$sizeflag)
    expect_identical(r$foldflag, a$foldflag)
    expect_identical(cv_select(r$score, r$sizeflag == 0 & r$foldflag == 0, m$logistic), a$chosen,
                     label = m$cv)
    expect_equal(r$record, a$record, tolerance = 1e-14, label = m$cv)
    expect_identical(r$record[-1], a$record[-1], label = m$cv)
    expect_gt(a$chosen, length(kappa))
    expect_identical(r$spare, vk_int(rep(-2L, length(r$score))))
    expect_identical(r$spare2, c(-1, -2))
    expect_identical(r$fold, vk_int(fold))
    expect_inputs_unchanged(r, d)
  }
})

test_that("the driver flags full-data sizes above n, excludes flagged points, and fills the record with NaN when none qualifies", {
  kappa <- c(0, 1/3)
  # Twelve rows with full-data sizes 12 and 13 along the grid; one row held
  # out per fold.
  d <- cv_wide(12)
  fold <- c(1L, 2L, rep(0L, 10))
  for (i in c(1, 3)) {
    m <- cv_methods[i, ]
    r <- cv_driver(m$cv, d, fold, 2L, kappa, 30, 0.001)
    a <- cv_assemble(m, d, fold, 2L, kappa, 30, 0.001)
    expect_true(all(c(12L, 13L) %in% r$df), label = m$cv)
    expect_identical(r$sizeflag[r$df == 12], rep(0L, sum(r$df == 12)))
    expect_identical(r$sizeflag[r$df == 13], rep(1L, sum(r$df == 13)))
    expect_identical(r$sizeflag, as.integer(r$df > 12))
    expect_identical(r$foldflag, a$foldflag, label = m$cv)
    expect_equal(r$record, a$record, tolerance = 1e-14, label = m$cv)
  }

  # Fourteen rows, two held out per fold: both flags exclude grid points,
  # and for the 2-norm the smallest mean score belongs to a flagged one.
  d <- cv_rows(cv_wide(20), 1:14)
  fold <- c(1L, 1L, 2L, 2L, rep(0L, 10))
  for (i in c(1, 3)) {
    m <- cv_methods[i, ]
    r <- cv_driver(m$cv, d, fold, 2L, kappa, 30, 0.001)
    a <- cv_assemble(m, d, fold, 2L, kappa, 30, 0.001)
    expect_identical(r$sizeflag, a$sizeflag)
    expect_identical(r$foldflag, a$foldflag)
    expect_true(any(r$sizeflag == 1) && any(r$foldflag == 1 & r$sizeflag == 0), label = m$cv)
    expect_equal(r$record, a$record, tolerance = 1e-14, label = m$cv)
    if (i == 1) {
      flagged_best <- which.min(r$score)
      expect_true(r$sizeflag[flagged_best] == 1 || r$foldflag[flagged_best] == 1)
      expect_gt(r$record[1], r$score[flagged_best])
    }
  }

  # Twelve rows again (another draw): every fold fit of 11 rows is already
  # oversized at lambda(1), so no grid point qualifies.
  d <- cv_rows(cv_wide(20), 1:12)
  r <- cv_driver("cvl2gmcpga_", d, c(1L, 2L, rep(0L, 10)), 2L, kappa, 30, 0.001)
  expect_true(all(r$sizeflag == 1 | r$foldflag == 1))
  expect_true(any(r$sizeflag == 0))
  expect_identical(r$record, rep(NaN, 3 + d$q + d$p))

  # An empty grid has no grid point to select: the driver stops, naming the
  # count.
  for (i in seq_len(nrow(cv_methods))) {
    m <- cv_methods[i, ]
    d <- cv_fixture(m$logistic)
    fold <- rep_len(1:3, d$n)
    expect_identical(vk_error(cv_driver(m$cv, d, fold, 3L, cv_kappa(m$logistic), 0, 0.05)),
                     "nlambda must be at least 1 (it is 0)", label = m$cv)
    expect_identical(vk_error(cv_driver(m$cv, d, fold, 3L, double(0), 10, 0.05)),
                     "nkappa must be at least 1 (it is 0)", label = m$cv)
  }
})

test_that("ties go to the earlier grid point", {
  # Linear: the held-out rows are zero in both blocks, so every grid point
  # predicts 0 there and all scores are equal.
  base <- cv_fixture(FALSE, n = 80)
  d <- cv_data(c(base$y, rnorm(6)), rbind(base$z, matrix(0, 6, 2)),
               rbind(base$x, matrix(0, 6, base$p)), base$sizes)
  fold <- c(rep(0L, 80), rep(1:3, 2))
  for (i in 1:4) {
    m <- cv_methods[i, ]
    r <- cv_driver(m$cv, d, fold, 3L, cv_kappa(FALSE), 10, 0.05)
    expect_true(all(r$score == r$score[1]), label = m$cv)
    expect_identical(r$record, c(r$score[1], r$lamout[1], 0, r$coef[, 1]), label = m$cv)
  }

  # Logistic, intercept only: two held-out rows per fold, one of each class,
  # so a fold scores 0.5 while its two probabilities are equal (beta = 0)
  # and 1 once they differ: the maximum is tied over many grid points.
  d <- cv_fixture(TRUE, n = 120, z = matrix(1, 120, 1), seed = 5)
  fold <- integer(120)
  fold[which(d$y == 0)[1:3]] <- 1:3
  fold[which(d$y == 1)[1:3]] <- 1:3
  for (i in 5:8) {
    m <- cv_methods[i, ]
    r <- cv_driver(m$cv, d, fold, 3L, cv_kappa(TRUE), 10, 0.05)
    best <- which(r$score == max(r$score))
    expect_identical(r$score[1:3], rep(r$score[1], 3), label = m$cv)
    expect_lt(r$score[1], 1)
    expect_identical(max(r$score), 1, label = m$cv)
    expect_gt(length(best), 1)
    expect_identical(r$record, c(1, r$lamout[best[1]], r$kapout[best[1]], r$coef[, best[1]]),
                     label = m$cv)
  }
})

test_that("a NaN mean score never wins", {
  # A NaN ratio makes every lambda after the first NaN; the folds run their
  # solvers there, and where that yields NaN coefficients the mean scores
  # are NaN next to the finite ones of lambda(1). (The fold evaluators
  # refuse a caller's NaN lambda, so the driver is checked on its own.)
  mixed <- logical(0)
  for (i in seq_len(nrow(cv_methods))) {
    m <- cv_methods[i, ]
    d <- cv_fixture(m$logistic)
    fold <- rep_len(1:3, d$n)
    r <- cv_driver(m$cv, d, fold, 3L, cv_kappa(m$logistic), 4, NaN)
    chosen <- cv_select(r$score, r$sizeflag == 0 & r$foldflag == 0, m$logistic)
    expect_identical(r$record[1:3], c(r$score[chosen], r$lamout[chosen], r$kapout[chosen]),
                     label = m$cv)
    expect_false(is.nan(r$record[1]), label = m$cv)
    mixed[m$cv] <- anyNA(r$score) && !all(is.na(r$score))
  }
  expect_true(any(mixed))
})

test_that("a fold with no held-out rows, or with one class only, scores NaN", {
  for (i in c(1, 3, 5, 7)) {
    m <- cv_methods[i, ]
    d <- cv_fixture(m$logistic, seed = 40 + i)
    kappa <- cv_kappa(m$logistic)
    train <- cv_rows(d, 1:70)
    held <- cv_rows(d, 71:d$n)
    full <- cv_full(m$full, train, kappa, 8, 0.05)
    lambda <- full$lamout[seq(1, 8 * length(kappa), by = length(kappa))]
    flag <- as.integer(full$df > 70)
    helds <- list(cv_rows(d, integer(0)))
    if (m$logistic) {
      helds <- c(helds, list(cv_rows(d, 70 + which(held$y == 1)),
                             cv_rows(d, 70 + which(held$y == 0))))
    }
    for (h in helds) {
      f <- cv_fold(m$fold, lambda, kappa, train, h)
      expect_true(all(is.nan(f$score)), label = m$fold)
      expect_identical(f$flag, flag, label = m$fold)
    }

    # Driver: fold 3 holds no row, so every mean is NaN and the first
    # candidate is selected with its NaN score.
    fold <- rep_len(1:2, d$n)
    r <- cv_driver(m$cv, d, fold, 3L, kappa, 8, 0.05)
    expect_true(all(is.nan(r$score)), label = m$cv)
    expect_identical(r$record, c(NaN, r$lamout[1], kappa[1], r$coef[, 1]), label = m$cv)
    if (m$logistic) {
      # Fold 1 holds ten class-1 rows only; every training block keeps both
      # classes.
      fold <- rep_len(c(2L, 0L, 0L), d$n)
      fold[which(d$y == 1)[1:10]] <- 1L
      r <- cv_driver(m$cv, d, fold, 2L, kappa, 8, 0.05)
      expect_true(all(is.nan(r$score)), label = m$cv)
    }
  }
})

test_that("the selection entry is the drivers' last step: fold means in fold order, flags, choice", {
  for (i in seq_len(nrow(cv_methods))) {
    m <- cv_methods[i, ]
    d <- cv_fixture(m$logistic, seed = 60 + i)
    set.seed(i)
    fold <- sample(rep_len(0:4, d$n))
    a <- cv_assemble(m, d, fold, 3L, cv_kappa(m$logistic), 12, 0.03)
    s <- cv_select_entry(m$path, a$fold_scores, a$fold_flags, a$full$df, d$n, a$full$lamout,
                         a$full$kapout, a$full$coef, nkappa = length(cv_kappa(m$logistic)))
    expect_identical(s$score, a$score, label = m$cv)
    expect_identical(s$size_flag, a$sizeflag, label = m$cv)
    expect_identical(s$fold_flag, a$foldflag, label = m$cv)
    expect_identical(s$record, a$record, label = m$cv)
    expect_identical(s$chosen[1], if (is.na(a$chosen)) 0L else as.integer(a$chosen), label = m$cv)
    expect_identical(s$fold_scores, vk_dbl(a$fold_scores))
  }
})

test_that("the selection entry's rule on hand-made scores", {
  # Four grid points, three folds, one coefficient per point; n = 10 rows.
  lamout <- c(4, 4, 2, 2)
  kapout <- c(0, 0.2, 0, 0.2)
  coef <- matrix(c(11, 12, 13, 14), 1)
  # `mean` is given as three equal fold scores (whose mean is exact), or the
  # fold scores as `folds`; `flag` marks points flagged in the last fold only.
  cases <- list(
    list(label = "a tie goes to the earlier point", mean = c(2, 1, 1, 3), chosen = 2),
    list(label = "larger is better for the logistic methods", mean = c(2, 1, 3, 3),
         method = "l2gmcpbi_", chosen = 3),
    list(label = "NaN never wins", mean = c(NaN, 5, 4, NaN), chosen = 3),
    list(label = "NaN never wins, larger is better", mean = c(NaN, 5, 4, NaN), method = "l1gmcpbi_",
         chosen = 2),
    list(label = "direction 1: larger is better for a linear method", mean = c(2, 1, 3, 3),
         direction = 1L, chosen = 3),
    list(label = "direction -1: smaller is better for a logistic method", mean = c(2, 1, 1, 3),
         method = "l2gmcpbi_", direction = -1L, chosen = 2),
    list(label = "size n qualifies, above n does not", mean = c(1, 2, 3, 4),
         df = c(11, 10, 3, 3), chosen = 2),
    list(label = "every candidate NaN: the first candidate", mean = rep(NaN, 4),
         df = c(11, 10, 3, 3), chosen = 2),
    list(label = "a flag in one fold excludes the point", mean = c(1, 2, 3, 4),
         flag = c(1, 0, 0, 0), chosen = 2),
    list(label = "nothing qualifies", mean = c(1, 2, 3, 4), df = c(11, 11, 3, 3),
         flag = c(0, 0, 1, 1), chosen = NA),
    # Summed in fold order, 1e16 + 1 - 1e16 is 0; any other order (or a
    # wider accumulator) gives 1/3 for the first point, which would win.
    list(label = "fold scores summed in fold order", folds = cbind(c(1e16, 1, 1, 1),
         c(1, 1, 1, 1), c(-1e16, 1, 1, 1)), score = c(0, 1, 1, 1), chosen = 1)
  )
  for (case in cases) {
    folds <- if (is.null(case$folds)) cbind(case$mean, case$mean, case$mean) else case$folds
    score <- if (is.null(case$score)) case$mean else case$score
    flags <- matrix(0L, 4, 3)
    if (!is.null(case$flag)) flags[, 3] <- vk_int(case$flag)
    df <- if (is.null(case$df)) c(3, 3, 3, 3) else case$df
    method <- if (is.null(case$method)) "l2gmcpga_" else case$method
    direction <- if (is.null(case$direction)) 0L else case$direction
    s <- cv_select_entry(method, folds, flags, df, 10L, lamout, kapout, coef, direction, 2L)
    expect_identical(s$score, score, label = case$label)
    expect_identical(s$size_flag, as.integer(df > 10), label = case$label)
    expect_identical(s$fold_flag, flags[, 3], label = case$label)
    j <- case$chosen
    expected <- if (is.na(j)) rep(NaN, 4) else c(score[j], lamout[j], kapout[j], coef[, j])
    expect_identical(s$record, expected, label = case$label)
    expect_identical(s$chosen[1], if (is.na(j)) 0L else as.integer(j), label = case$label)
    if (is.na(j)) expect_identical(s$chosen[2], 0L, label = case$label)
  }
})

test_that("held-out predictions use every column, including those whose coefficient is zero", {
  # Inf times a zero coefficient is NaN, so the grid points that leave the
  # last group out score NaN and those that use it score Inf.
  d <- cv_fixture(FALSE, seed = 50)
  train <- cv_rows(d, 1:60)
  held <- cv_rows(d, 61:80)
  held$x[1, 12] <- Inf
  full <- cv_full("bfl2gmcpga_", train, c(0, 1/3), 6, 0.05)
  f <- cv_fold("l2cvga_", full$lamout[seq(1, 12, by = 2)], c(0, 1/3), train, held)
  zero <- full$coef[2 + 12, ] == 0
  expect_true(any(zero) && any(!zero))
  expect_identical(is.nan(f$score), zero)
  expect_equal(f$score, cv_score(full$coef, held, FALSE))
})
