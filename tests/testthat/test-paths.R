# Linear model summaries (model size, selected groups, AIC and BIC) and the
# linear solution-grid drivers: grid layout, lambda sequence, warm-start
# chains rebuilt from the exported stages, criteria recomputed in plain R
# on the caller's scale, and the stops for blocks that cannot be transformed.

log_two_pi <- 1.8378771543502808  # for log(2 pi): the decimal 1.8378771 in single precision

# AIC and BIC of a linear fit in plain R.
criteria_r <- function(y, fitted, df) {
  n <- length(y)
  deviance <- n * (log(sum((y - fitted)^2)) + log_two_pi - log(n) + 1)
  c(aic = deviance + 2 * df, bic = deviance + log(n) * df)
}

group_df_r <- function(beta, d) {
  d$q + sum(sapply(seq_len(d$G), function(g) {
    cols <- d$first[g]:d$last[g]
    if (isTRUE(sum(abs(beta[cols])) == 0)) 0L else length(cols)
  }))
}
selected_groups_r <- function(beta, d) {
  sum(sapply(seq_len(d$G), function(g) !isTRUE(sum(abs(beta[d$first[g]:d$last[g]])) == 0)))
}

summary_args <- function(coef, d) {
  list(y = d$y, z = d$z, x = d$x, n = d$n, q = d$q, p = d$p, G = d$G, sizes = d$sizes,
       first = d$first, last = d$last)
}
criteria_call <- function(routine, coef, d) {
  r <- do.call(vk, c(list(routine, df = -1L, ngroups = -1L, unread = 0L, aic = 0, bic = 0,
                          coef = vk_dbl(coef)), summary_args(coef, d)))
  r[c("df", "ngroups", "aic", "bic")]
}
size_call <- function(routine, coef, d) {
  if (routine == "fmsev_")
    vk("fmsev_", df = -1L, u2 = 0L, coef = vk_dbl(coef), u4 = 0, u5 = 0, u6 = 0, u7 = 0L,
       q = d$q, p = d$p, G = d$G, u11 = d$sizes, first = d$first, last = d$last)$df
  else
    vk("f1msev_", df = -1L, u2 = 0L, coef = vk_dbl(coef), u4 = 0, u5 = 0, u6 = 0, u7 = 0L,
       q = d$q, p = d$p)$df
}
limit_call <- function(routine, beta, maxdf, d) {
  if (routine == "fmsev2_")
    vk("fmsev2_", flag = -1L, u2 = 0L, u3 = 0L, beta = vk_dbl(beta), u5 = 0, u6 = 0, u7 = 0,
       maxdf = vk_int(maxdf), q = d$q, u10 = 0L, G = d$G, u12 = d$sizes, first = d$first,
       last = d$last)$flag
  else
    vk("f1msev2_", flag = -1L, u2 = 0L, u3 = 0L, beta = vk_dbl(beta), u5 = 0, u6 = 0, u7 = 0,
       maxdf = vk_int(maxdf), q = d$q, p = d$p)$flag
}

# ---- summaries --------------------------------------------------------------

test_that("the criteria follow their closed form (n = 10, RSS = 10)", {
  # integer data, so the residuals are exactly +-1 and the two logs cancel
  x <- cbind(c(3, 1, 4, 1, 5, 9, 2, 6, 5, 3), matrix(c(2, 7, 1, 8, 2, 8, 1, 8, 2, 8,
                                                       0, 1, 0, 1, 1, 0, 1, 1, 0, 0), 10))
  e <- rep(c(1, -1), 5)
  d <- lin_data(2 + x[, 2] + e, rep(1, 10), x, c(1, 2))
  deviance <- 10 * (1.8378771543502808 + 1)
  coef <- c(2, 0, 1, 0)  # group 2 selected through one of its two columns
  s2 <- criteria_call("fmsevabic_", coef, d)
  s1 <- criteria_call("f1msevab_", coef, d)
  expect_identical(c(s2$df, s2$ngroups, s1$df, s1$ngroups), c(3L, 1L, 2L, 1L))
  expect_lt(abs(s2$aic - (deviance + 2 * 3)), 1e-11)
  expect_lt(abs(s2$bic - (deviance + log(10) * 3)), 1e-11)
  expect_lt(abs(s1$aic - (deviance + 2 * 2)), 1e-11)
  expect_lt(abs(s1$bic - (deviance + log(10) * 2)), 1e-11)

  # all of beta zero: the unpenalized fit alone
  s <- criteria_call("fmsevabic_", c(mean(d$y), 0, 0, 0), d)
  expect_identical(c(s$df, s$ngroups), c(1L, 0L))
  expect_equal(c(s$aic, s$bic), unname(criteria_r(d$y, mean(d$y), 1)), tolerance = 1e-13)

  # q = 0: only penalized columns count, and the fit is X beta alone
  d0 <- lin_data(d$y, matrix(0, 10, 0), x, c(1, 2))
  beta <- c(0.5, 0.25, -1)
  for (routine in c("fmsevabic_", "f1msevab_")) {
    s <- criteria_call(routine, beta, d0)
    expect_identical(c(s$df, s$ngroups), c(3L, 2L), label = routine)
    expect_equal(c(s$aic, s$bic), unname(criteria_r(d$y, x %*% beta, 3)), tolerance = 1e-13,
                 label = routine)
  }
})

test_that("groups and coefficients are counted as selected by the stated rules", {
  # q = 2, groups of sizes 2, 3 and 1
  set.seed(5)
  d <- lin_data(rnorm(6), cbind(1, 1:6), matrix(rnorm(36), 6), c(2, 3, 1))
  cases <- list(
    list(beta = c(0, 0, 0, 0, 0, 0), df2 = 2L, df1 = 2L, groups = 0L),
    list(beta = c(0.5, -0.5, 0, 0, 0, 0), df2 = 4L, df1 = 4L, groups = 1L),
    list(beta = c(0, 0, 0, 2, 0, 0), df2 = 5L, df1 = 3L, groups = 1L),
    list(beta = c(0, 1e-300, 0, 2, 0, -3), df2 = 8L, df1 = 5L, groups = 3L),
    list(beta = c(0, 0, 0, NaN, 0, 0), df2 = 5L, df1 = 3L, groups = 1L))
  for (case in cases) {
    label <- paste(case$beta, collapse = " ")
    coef <- c(7, -7, case$beta)
    expect_identical(size_call("fmsev_", coef, d), case$df2, label = label)
    expect_identical(size_call("f1msev_", coef, d), case$df1, label = label)
    expect_identical(unlist(criteria_call("fmsevabic_", coef, d)[c("df", "ngroups")]),
                     c(df = case$df2, ngroups = case$groups), label = label)
    expect_identical(unlist(criteria_call("f1msevab_", coef, d)[c("df", "ngroups")]),
                     c(df = case$df1, ngroups = case$groups), label = label)
    # the size limit: df equal to maxdf passes, one over it is flagged
    for (routine in c("fmsev2_", "f1msev2_")) {
      df <- if (routine == "fmsev2_") case$df2 else case$df1
      expect_identical(limit_call(routine, case$beta, df, d), 0L, label = label)
      expect_identical(limit_call(routine, case$beta, df - 1L, d), 1L, label = label)
    }
  }
})

# ---- path drivers -----------------------------------------------------------

drivers <- each_method(method_routines[!method_routines$logistic, ])

fixture <- lin_fixture()
working <- list(`2` = lin_orthonormal(fixture), `1` = lin_scaled(fixture))

# lambda(k + 1) = exp(k * step) * lmax, step computed once.
lambda_r <- function(lmax, ratio, nlambda) {
  if (nlambda == 1) return(lmax)
  step <- log(ratio) / (nlambda - 1)
  c(lmax, exp(seq_len(nlambda - 1) * step) * lmax)
}
as_column <- function(fit, d) c(fit$alpha, lin_back(d, fit$beta))

test_that("nlambda = 1 returns the unpenalized fit at lambda max", {
  for (dr in drivers) {
    d <- working[[as.character(dr$norm_number)]]
    start <- lin_start(dr$start, d)
    out <- lin_path(dr$path, fixture, kappa = c(0, 0.2, 0.4), nlambda = 1)
    expect_identical(out$lamout, rep(start$lmax, 3), label = dr$path)
    expect_identical(out$kapout, c(0, 0.2, 0.4), label = dr$path)
    ls <- as.vector(qr.coef(qr(fixture$z), fixture$y))
    for (j in 1:3) {
      expect_equal(out$coef[, j], c(ls, double(fixture$p)), tolerance = 1e-12, label = dr$path)
      expect_identical(out$coef[-(1:2), j], double(fixture$p), label = dr$path)
    }
    expect_identical(out$df, rep(2L, 3))
    expect_identical(out$ngroups, rep(0L, 3))
  }
})

test_that("the grid chains the lasso along lambda and the concave stage along kappa", {
  # A loose tolerance makes every stage's answer depend on where it starts,
  # so the columns pin down the chain; each is rebuilt from the exported
  # start and stages on the driver's own working block.
  tol <- 1e-3
  kappa <- c(0.9, 0.2, 0.4)  # entry 1 stands for the lasso whatever its value
  for (dr in drivers) {
    d <- working[[as.character(dr$norm_number)]]
    out <- lin_path(dr$path, fixture, kappa = kappa, nlambda = 2, ratio = 0.2, tol = tol)
    start <- lin_start(dr$start, d)
    lambda <- lambda_r(start$lmax, 0.2, 2)
    expect_identical(out$lamout, rep(lambda, each = 3), label = dr$path)
    expect_identical(out$kapout, rep(kappa, 2), label = dr$path)

    lasso <- lin_stage(dr$lasso, start, d, lambda[2], tol = tol)
    second <- lin_stage(dr$concave, lasso, d, lambda[2], kappa[2], tol = tol)
    third <- lin_stage(dr$concave, second, d, lambda[2], kappa[3], tol = tol)
    expected <- cbind(as_column(start, d), as_column(start, d), as_column(start, d),
                      as_column(lasso, d), as_column(second, d), as_column(third, d))
    expect_equal(out$coef, expected, tolerance = 1e-12, label = dr$path)

    # the fixture is sensitive to the chain: column 6 started from the
    # lasso instead of column 5 comes out elsewhere
    skipped <- lin_stage(dr$concave, lasso, d, lambda[2], kappa[3], tol = tol)
    expect_gt(max(abs(as_column(skipped, d) - out$coef[, 6])), 1e-6, label = dr$path)
  }
})

test_that("nkappa = 1 gives the lasso path on the lambda grid, kapout repeating kappa(1)", {
  for (dr in drivers) {
    d <- working[[as.character(dr$norm_number)]]
    out <- lin_path(dr$path, fixture, kappa = 0.37, nlambda = 4, ratio = 0.05)
    start <- lin_start(dr$start, d)
    lambda <- lambda_r(start$lmax, 0.05, 4)
    expect_identical(out$lamout, lambda, label = dr$path)
    expect_identical(out$kapout, rep(0.37, 4), label = dr$path)
    fit <- start
    expect_equal(out$coef[, 1], as_column(fit, d), tolerance = 1e-12)
    for (k in 2:4) {
      fit <- lin_stage(dr$lasso, fit, d, lambda[k], tol = 1e-8)
      expect_equal(out$coef[, k], as_column(fit, d), tolerance = 1e-12, label = dr$path)
    }
  }

  # ratio 0.01 over three values: lmax (1, 0.1, 0.01)
  for (dr in drivers) {
    out <- lin_path(dr$path, fixture, kappa = 0, nlambda = 3, ratio = 0.01)
    expect_equal(out$lamout, out$lamout[1] * c(1, 0.1, 0.01), tolerance = 1e-14,
                 label = dr$path)
  }
})

test_that("criteria and sizes hold for the caller-scale coefficients on the caller's x", {
  kappa <- c(0, 1 / 3, 0.45)
  npoints <- 5 * length(kappa)
  eighth <- seq_len(npoints) * 7L - 100L
  for (dr in drivers) {
    out <- lin_path(dr$path, fixture, kappa = kappa, nlambda = 5, ratio = 0.02, eighth = eighth)
    expect_identical(out$eighth, eighth, label = dr$path)
    beta <- out$coef[-(1:2), , drop = FALSE]
    fitted <- fixture$z %*% out$coef[1:2, ] + fixture$x %*% beta
    df <- if (dr$norm_number == 2) apply(beta, 2, group_df_r, d = fixture)
          else 2L + colSums(beta != 0)
    expect_identical(out$df, as.integer(df), label = dr$path)
    expect_identical(out$ngroups, as.integer(apply(beta, 2, selected_groups_r, d = fixture)),
                     label = dr$path)
    expected <- sapply(seq_len(npoints), function(k) criteria_r(fixture$y, fitted[, k], df[k]))
    expect_equal(out$aic, expected["aic", ], tolerance = 1e-10, label = dr$path)
    expect_equal(out$bic, expected["bic", ], tolerance = 1e-10, label = dr$path)
    # the grid does span sizes, not just the empty model
    expect_gt(length(unique(out$df)), 3)
  }
})

test_that("with groups of one column the 1-norm and 2-norm grids coincide", {
  set.seed(21)
  n <- 50
  x <- matrix(rnorm(n * 6), n) %*% diag(c(1, 3, 0.5, 2, 1, 4))
  d <- lin_data(1 + x %*% c(0.8, 0, -0.3, 0, 0.2, 0.1) + rnorm(n), cbind(1, rnorm(n)), x,
                rep(1, 6))
  tol <- 1e-8
  for (pair in list(c("l2gmcpga_", "l1gmcpga_"), c("l2gscadga_", "l1gscadga_"))) {
    two <- lin_path(pair[1], d, kappa = c(0, 0.2, 0.4), nlambda = 6, ratio = 0.01, tol = tol)
    one <- lin_path(pair[2], d, kappa = c(0, 0.2, 0.4), nlambda = 6, ratio = 0.01, tol = tol)
    expect_equal(one$lamout, two$lamout, tolerance = 1e-13, label = pair[2])
    expect_equal(one$coef, two$coef, tolerance = 1e3 * tol, label = pair[2])
    expect_identical(one$df, two$df, label = pair[2])
    expect_identical(one$ngroups, two$ngroups, label = pair[2])
    expect_equal(one$aic, two$aic, tolerance = 1e-6, label = pair[2])
  }
})

test_that("a block that cannot be transformed stops the driver with a message naming it", {
  x <- fixture$x
  x[, 5] <- 2 * x[, 4]  # group 2 is columns 4 and 5
  dependent <- lin_data(fixture$y, fixture$z, x, fixture$sizes)
  x <- fixture$x
  x[, 3] <- 0
  zero <- lin_data(fixture$y, fixture$z, x, fixture$sizes)
  for (routine in c("l2gmcpga_", "l2gscadga_")) {
    msg <- vk_error(lin_path(routine, dependent, kappa = c(0, 0.3), nlambda = 3))
    expect_match(msg, "group 2\\b", label = routine)
    expect_match(msg, "dependent", label = routine)
  }
  for (routine in c("l1gmcpga_", "l1gscadga_")) {
    msg <- vk_error(lin_path(routine, zero, kappa = c(0, 0.3), nlambda = 3))
    expect_match(msg, "column 3\\b", label = routine)
  }
})
