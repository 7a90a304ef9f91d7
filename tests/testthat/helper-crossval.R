# Fixtures and calls of the routine-level cross-validation tests
# (test-crossval-grids.R, -evaluators.R, -drivers.R, -selection.R): data as
# the routines take them, the full-data grid, path driver, fold evaluator,
# driver and selection entry called by name (the methods from
# method_routines, helper-catalogue.R), and the pieces of a driver rebuilt
# in plain R: the held-out scores, the selection rule and the whole driver
# assembled from its full-data fit and its fold evaluators.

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
     kapout = vk_dbl(kapout), coef = vk_dbl(coef), given = c(0L, 0L), fold_weight = double(0),
     usable = integer(0))
}

expect_inputs_unchanged <- function(r, d) {
  expect_identical(r$y, d$y)
  expect_identical(r$z, d$z)
  expect_identical(r$x, d$x)
  expect_identical(r$sizes, d$sizes)
}
