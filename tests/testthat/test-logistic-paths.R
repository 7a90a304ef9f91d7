# Logistic model summaries (model size, nonzero groups, AIC, BIC and the
# size flags) and the logistic solution-grid drivers for both norms: closed
# forms, criteria recomputed in plain R, and the grid rebuilt from the
# exported start and stage routines on a block prepared here.

# ---- summaries ---------------------------------------------------------

summary_call <- function(name, coef, y, z, x, sizes) {
  q <- ncol(z)
  idx <- lg_group_table(sizes)
  vk(name, df = -1L, ngroups = -1L, unread = 77L, aic = -1, bic = -1, coef = vk_dbl(coef),
     y = vk_dbl(y), z = vk_dbl(z), x = vk_dbl(x), n = vk_int(length(y)), q = vk_int(q),
     p = vk_int(ncol(x)), G = vk_int(length(sizes)), sizes = vk_int(sizes),
     first = idx$first, last = idx$last, kappa = 0.1, lambda = 0.2)
}

# The same summary in plain R.
summary_r <- function(norm, coef, y, z, x, sizes) {
  q <- ncol(z)
  alpha <- coef[seq_len(q)]
  beta <- coef[-seq_len(q)]
  idx <- lg_group_table(sizes)
  nonzero <- sapply(seq_along(sizes), function(g) {
    s <- sum(abs(beta[idx$first[g]:idx$last[g]]))
    is.na(s) || s != 0
  })
  df <- q + if (norm == 2) sum(sizes[nonzero]) else sum(is.na(beta) | beta != 0)
  eta <- drop(z %*% alpha + x %*% beta)
  ll <- sum(eta * y - log(exp(eta) + 1))
  n <- length(y)
  list(df = as.integer(df), ngroups = sum(nonzero), aic = 2 * df - 2 * ll,
       bic = log(n) * df - 2 * ll)
}

summary_names <- c("2" = "bimsevab_", "1" = "bi1msevab_")

test_that("bimsevab_/bi1msevab_ give the closed forms of small cases", {
  for (norm in 1:2) {
    name <- summary_names[[as.character(norm)]]
    # n = 2, an intercept at 0, all beta zero: ll = -2 log 2.
    r <- summary_call(name, c(0, 0, 0), y = c(0, 1), z = matrix(1, 2, 1),
                      x = matrix(c(0.3, -1, 2, 0.5), 2), sizes = 2L)
    expect_identical(c(r$df, r$ngroups), c(1L, 0L), info = name)
    expect_equal(r$aic, 2 + 4 * log(2), tolerance = 1e-15, info = name)
    expect_equal(r$bic, 5 * log(2), tolerance = 1e-15, info = name)
    expect_identical(r$unread, 77L)

    # One group of size 3 holding (0, 0.5, 0): the whole group counts for
    # the 2-norm, one coefficient for the 1-norm.
    set.seed(5)
    x <- matrix(rnorm(15), 5, 3)
    y <- c(1, 0, 0, 1, 1)
    z <- matrix(1, 5, 1)
    coef <- c(-0.2, 0, 0.5, 0)
    r <- summary_call(name, coef, y, z, x, sizes = 3L)
    expect_identical(r$df, if (norm == 2) 4L else 2L, info = name)
    expect_identical(r$ngroups, 1L)
    eta <- -0.2 + 0.5 * x[, 2]
    ll <- sum(eta * y - log(exp(eta) + 1))
    expect_equal(c(r$aic, r$bic), c(2 * r$df - 2 * ll, log(5) * r$df - 2 * ll),
                 tolerance = 1e-14, info = name)
  }
})

test_that("the logistic summaries agree with plain R over zero, cancelling and NaN groups", {
  set.seed(6)
  n <- 30
  sizes <- c(2L, 3L, 1L, 2L)
  x <- matrix(rnorm(n * 8), n, 8)
  z <- cbind(1, rnorm(n))
  y <- rbinom(n, 1, 0.4)
  betas <- list(
    "all zero" = double(8),
    "mixed" = c(0.4, 0, 0, 0, 0, -0.7, 0, 0.2),
    "cancelling group" = c(1, -1, 0, 0, 0, 0, 0, 0),
    "every coefficient" = rnorm(8),
    "not a number" = c(0, 0, NaN, 0, 0, 0.3, 0, 0)
  )
  idx <- lg_group_table(sizes)
  for (case in names(betas)) {
    coef <- c(0.3, -0.5, betas[[case]])
    beta <- betas[[case]]
    for (norm in 1:2) {
      info <- paste(case, norm)
      want <- summary_r(norm, coef, y, z, x, sizes)
      r <- summary_call(summary_names[[as.character(norm)]], coef, y, z, x, sizes)
      expect_identical(r$df, want$df, info = info)
      expect_identical(r$ngroups, want$ngroups, info = info)
      expect_equal(c(r$aic, r$bic), c(want$aic, want$bic), tolerance = 1e-13, info = info)

      # The size routines read only q, p and the group table (dummies in
      # the unread slots).
      size <- if (norm == 2) {
        vk("bimsev_", df = -1L, unread = 0L, coef = vk_dbl(coef), y = NaN, z = NaN, x = NaN,
           n = -1L, q = 2L, p = 8L, G = 4L, sizes = 0L, first = idx$first, last = idx$last,
           kappa = 0, lambda = 0)$df
      } else {
        vk("bi1msev_", df = -1L, unread = 0L, coef = vk_dbl(coef), y = NaN, z = NaN,
           x = NaN, n = -1L, q = 2L, p = 8L)$df
      }
      expect_identical(size, want$df, info = info)

      # The flag routines: 1 exactly when df exceeds n.
      for (limit in want$df + c(-1L, 0L, 1L)) {
        flag <- if (norm == 2) {
          vk("bimsev2_", flag = -1L, u2 = 0L, u3 = 0L, beta = vk_dbl(beta), u5 = NaN,
             u6 = NaN, u7 = NaN, n = vk_int(limit), q = 2L, u10 = -1L, G = 4L, u12 = 0L,
             first = idx$first, last = idx$last)$flag
        } else {
          vk("bi1msev2_", flag = -1L, u2 = 0L, u3 = 0L, beta = vk_dbl(beta), u5 = NaN,
             u6 = NaN, u7 = NaN, n = vk_int(limit), q = 2L, p = 8L)$flag
        }
        expect_identical(flag, as.integer(want$df > limit), info = paste(info, limit))
      }
    }
  }
  # The NaN case makes the criteria NaN but still counts.
  r <- summary_call("bimsevab_", c(0.3, -0.5, betas[["not a number"]]), y, z, x, sizes)
  expect_true(is.nan(r$aic) && is.nan(r$bic))
  expect_identical(c(r$df, r$ngroups), c(2L + 3L + 1L, 2L))
})

# ---- solution grids ----------------------------------------------------

path_drivers <- method_routines[method_routines$logistic, ]

run_path <- function(name, f, kappa, nlambda, ratio = 0.05, tol = 1e-8, maxit = 10000L,
                     spare = -3L * seq_len(nlambda * length(kappa))) {
  N <- nlambda * length(kappa)
  r <- vk(name, lamout = double(N), kapout = double(N), coef = double((f$q + f$p) * N),
          aic = double(N), bic = double(N), df = integer(N), ngroups = integer(N),
          spare = vk_int(spare), y = vk_dbl(f$y), z = vk_dbl(f$z), x = vk_dbl(f$x),
          n = vk_int(f$n), q = vk_int(f$q), p = vk_int(f$p), G = vk_int(f$G),
          sizes = vk_int(f$sizes), nkappa = vk_int(length(kappa)), kappa = vk_dbl(kappa),
          nlambda = vk_int(nlambda), ratio = vk_dbl(ratio), tol = vk_dbl(tol),
          maxit = vk_int(maxit))
  r$coef <- matrix(r$coef, f$q + f$p)
  r
}

# A returned coefficient column as a fit state on the working block.
state_from_column <- function(f, col, w) {
  lg_state(f, col[seq_len(f$q)], lg_to_working(f, col[-seq_len(f$q)]), w)
}
column_from_state <- function(f, s) c(s$alpha, lg_to_caller(f, s$beta))

test_that("nlambda = 1 returns the unpenalized fit at lambda max for every kappa", {
  for (name in path_drivers$path) {
    f <- lg_fixture(81, lg_norm(name), n = 100L)
    s <- lg_start(f, tol = 1e-10)
    r <- run_path(name, f, kappa = c(0, 0.1), nlambda = 1L, tol = 1e-10)
    expect_equal(r$lamout, rep(s$lmax, 2), tolerance = 1e-12, info = name)
    expect_identical(r$kapout, c(0, 0.1))
    for (j in 1:2) {
      expect_equal(r$coef[1:2, j], s$alpha, tolerance = 1e-12, info = name)
      expect_identical(r$coef[-(1:2), j], double(f$p), info = name)
    }
    expect_identical(r$df, c(2L, 2L))
    expect_identical(r$ngroups, c(0L, 0L))
    ll <- sum(s$eta * f$y - log(exp(s$eta) + 1))
    expect_equal(r$aic, rep(4 - 2 * ll, 2), tolerance = 1e-12, info = name)
    expect_equal(r$bic, rep(2 * log(f$n) - 2 * ll, 2), tolerance = 1e-12, info = name)
  }
})

test_that("nkappa = 1 is the lasso path along the geometric lambda grid", {
  # A loose tolerance, so that each stage's end point depends on its warm
  # start; rebuilt with the same exported stages, the path agrees to rounding.
  tol <- 1e-4
  for (name in path_drivers$path) {
    f <- lg_fixture(82, lg_norm(name), n = 100L)
    r <- run_path(name, f, kappa = 0.37, nlambda = 5L, ratio = 0.1, tol = tol)
    expect_identical(r$kapout, rep(0.37, 5))
    expect_identical(r$lamout, exp((0:4) * (log(0.1) / 4)) * r$lamout[1])
    s <- lg_start(f, tol = tol)
    expect_equal(r$lamout[1], s$lmax, tolerance = 1e-12, info = name)
    for (k in 1:5) {
      if (k > 1) s <- lg_stage(path_drivers[name, "lasso"], f, s, r$lamout[k], tol = tol)
      expect_equal(r$coef[, k], column_from_state(f, s), tolerance = 1e-9,
                   info = paste(name, k))
    }
    expect_gt(max(r$df), 6L)
  }
})

test_that("nkappa = 3, nlambda = 2: start, lasso, then a concave chain along kappa", {
  tol <- 1e-6
  kappa <- c(0.7, 0.15, 0.03)  # the first entry only labels the lasso column
  for (name in path_drivers$path) {
    f <- lg_fixture(71, lg_norm(name), n = 100L)
    r <- run_path(name, f, kappa, nlambda = 2L, ratio = 0.2, tol = tol)
    s <- lg_start(f, tol = tol)
    expect_equal(r$lamout, rep(s$lmax * c(1, 0.2), each = 3), tolerance = 1e-12, info = name)
    expect_identical(r$kapout, rep(kappa, 2))
    start <- c(s$alpha, double(f$p))
    for (j in 1:3) expect_equal(r$coef[, j], start, tolerance = 1e-12, info = name)

    # Column 4 from the start, 5 from 4 and 6 from 5, each state rebuilt from
    # the returned column on the block prepared here. The stages are the
    # driver's own, so this agrees to rounding, far inside tol.
    lasso <- lg_stage(path_drivers[name, "lasso"], f, s, r$lamout[4], tol = tol)
    expect_equal(r$coef[, 4], column_from_state(f, lasso), tolerance = 1e-9, info = name)
    concave <- path_drivers[name, "concave"]
    for (j in 5:6) {
      from <- state_from_column(f, r$coef[, j - 1], s$w)
      fit <- lg_stage(concave, f, from, r$lamout[j], kappa[j - 3], tol = tol)
      expect_equal(r$coef[, j], column_from_state(f, fit), tolerance = 1e-9,
                   info = paste(name, j))
    }
    # The fixture tells the chain apart: from the lasso column instead of
    # column 5 the last stage ends elsewhere.
    from_lasso <- lg_stage(concave, f, state_from_column(f, r$coef[, 4], s$w), r$lamout[6],
                            kappa[3], tol = tol)
    expect_gt(max(abs(column_from_state(f, from_lasso) - r$coef[, 6])), 1e-6)
  }
})

test_that("the grid's criteria are those of the returned coefficients on the caller's x", {
  for (name in path_drivers$path) {
    norm <- lg_norm(name)
    f <- lg_fixture(83, norm, n = 100L)
    kappa <- c(0, 0.1, 0.15)
    spare <- c(5L, -9L, .Machine$integer.max, rep(0L, 21))
    r <- run_path(name, f, kappa, nlambda = 8L, ratio = 0.05, spare = spare)
    expect_identical(r$spare, spare, info = name)
    for (k in seq_len(ncol(r$coef))) {
      want <- summary_r(norm, r$coef[, k], f$y, f$z, f$x, f$sizes)
      info <- paste(name, k)
      expect_identical(r$df[k], want$df, info = info)
      expect_identical(r$ngroups[k], want$ngroups, info = info)
      expect_equal(c(r$aic[k], r$bic[k]), c(want$aic, want$bic), tolerance = 1e-9, info = info)
    }
    expect_gt(length(unique(r$df)), 3)
  }
})

test_that("a 1-norm column with sum of squares 4n comes back with its coefficient halved", {
  for (name in c("l1gmcpbi_", "l1gscadbi_")) {
    f <- lg_fixture(84, 1, n = 100L)
    f$x[, 1] <- sign(f$x[, 1])  # sum of squares n exactly
    doubled <- f
    doubled$x[, 1] <- 2 * f$x[, 1]  # sum of squares 4n: scale 0.5
    kappa <- c(0, 0.1)
    a <- run_path(name, f, kappa, nlambda = 6L)
    b <- run_path(name, doubled, kappa, nlambda = 6L)
    row <- f$q + 1
    expect_gt(sum(a$coef[row, ] != 0), 3)
    expect_identical(b$coef[row, ], a$coef[row, ] / 2, info = name)
    expect_identical(b$coef[-row, ], a$coef[-row, ], info = name)
    expect_identical(b[c("lamout", "aic", "bic", "df", "ngroups")],
                     a[c("lamout", "aic", "bic", "df", "ngroups")], info = name)
  }
})

test_that("a driver stops with the message of the routine that did not converge", {
  for (name in path_drivers$path) {
    f <- lg_fixture(85, lg_norm(name), n = 100L)
    expect_identical(vk_error(run_path(name, f, c(0, 0.1), 3L, tol = 1e-12, maxit = 1L)),
                     "Diverge of alpha initials!\\n", info = name)
  }
})
