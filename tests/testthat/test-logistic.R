# Logistic model: the unpenalized start and its lambda max, and the lasso,
# MCP and SCAD stages for both norms. Checked against closed forms on small
# hand-built fixtures, the optimality conditions of the penalized criterion
# at converged solutions, and a plain-R re-implementation of one sweep.

# ---- plain-R reference of one sweep ------------------------------------

clamped_mu <- function(eta) {
  mu <- 1 / (exp(-eta) + 1)
  ifelse(mu < lg_mu_low, 0, ifelse(mu > lg_mu_high, 1, mu))
}

soft_r <- function(z, t) if (abs(z) <= t) 0 else if (z > t) z - t else z + t

# Group rules: (new beta, row label), comparisons in the order of the table.
group_rules <- list(
  l2inibi_ = function(zg, v, c, kappa) {
    if (v <= c) list(0 * zg, "zero") else list((1 - c / v) * 4 * zg, "soft")
  },
  l2lmbi_ = function(zg, v, c, kappa) {
    if (v >= c * 0.25 / kappa) list(4 * zg, "flat")
    else if (v <= c) list(0 * zg, "zero")
    else list((1 - c / v) * zg / (0.25 - kappa), "middle")
  },
  l2scadbi_ = function(zg, v, c, kappa) {
    a <- 1 / kappa
    if (v >= c * 0.25 / kappa) list(4 * zg, "flat")
    else if (v <= 1.25 * c && v <= c) list(0 * zg, "zero")
    else if (v <= 1.25 * c) list((1 - c / v) * 4 * zg, "soft")
    else if (v <= a * c / (a - 1)) list(0 * zg, "second zero")
    else list(4 * (a - 1) / (a - 5) * (1 - a * c / ((a - 1) * v)) * zg, "middle")
  }
)
group_rules$l2scadb_ <- group_rules$l2scadbi_

# Coordinate rules: z, the group level L = lambda K and the rest of the
# group S.
coordinate_rules <- list(
  l1inibi_ = function(z, L, S, kappa) {
    b <- 4 * soft_r(z, max(L, 0))
    list(b, if (b == 0) "zero" else "soft")
  },
  l1lmbi_ = function(z, L, S, kappa) {
    m <- L - kappa * S
    if (abs(z) < 0.25 * m / kappa) {
      b <- soft_r(z, max(m, 0)) / (0.25 - kappa)
      list(b, if (b == 0) "zero" else "middle")
    } else {
      list(4 * z, if (m <= 0) "flat, m <= 0" else "flat")
    }
  },
  l1scadbi_ = function(z, L, S, kappa) {
    a <- 1 / kappa
    t <- a * L - S
    if (abs(z) <= 1.25 * L - 0.25 * S) {
      b <- 4 * soft_r(z, max(L, 0))
      list(b, if (b == 0) "zero" else "soft")
    } else if (abs(z) < 0.25 * t) {
      list(4 * (a - 1) * soft_r(z, max(t / (a - 1), 0)) / (a - 5), "middle")
    } else {
      list(4 * z, "flat")
    }
  }
)

# One sweep of stage `name` in plain R; also returns the rule rows taken.
reference_sweep <- function(name, f, s, lambda, kappa = NULL) {
  x <- f$xw
  n <- f$n
  alpha <- s$alpha
  beta <- s$beta
  eta <- s$eta
  alpha0 <- alpha
  beta0 <- beta
  rows <- character(0)
  for (g in seq_len(f$G)) {
    idx <- f$first[g]:f$last[g]
    K <- f$sizes[g]
    if (lg_norm(name) == 2) {
      res <- f$y - clamped_mu(eta)
      zg <- 0.25 * beta[idx] + drop(crossprod(x[, idx, drop = FALSE], res)) / n
      out <- group_rules[[name]](zg, sqrt(sum(zg^2)), lambda * sqrt(K), kappa)
      beta[idx] <- out[[1]]
      rows <- c(rows, out[[2]])
      eta <- eta - drop(x[, idx, drop = FALSE] %*% (beta0[idx] - beta[idx]))
    } else {
      for (k in idx) {
        res <- f$y - clamped_mu(eta)
        zk <- 0.25 * beta[k] + sum(x[, k] * res) / n
        S <- sum(abs(beta[idx])) - abs(beta[k])
        out <- coordinate_rules[[name]](zk, lambda * K, S, kappa)
        beta[k] <- out[[1]]
        rows <- c(rows, out[[2]])
        eta <- eta - (beta0[k] - beta[k]) * x[, k]
      }
    }
  }
  res <- f$y - clamped_mu(eta)
  alpha <- alpha + 4 * drop(crossprod(matrix(s$w, n), res))
  eta <- eta - drop(f$z %*% (alpha0 - alpha))
  list(alpha = alpha, beta = beta, eta = eta, rows = rows)
}

# ---- unpenalized start -------------------------------------------------

test_that("l2maxbi_/l1maxbi_ with an intercept alone reach log(m / (n - m))", {
  n <- 40L
  m <- 13L
  y <- c(rep(1, m), rep(0, n - m))
  set.seed(1)
  x <- matrix(rnorm(n * 3), n, 3)
  for (norm in 1:2) {
    f <- list(y = y, z = matrix(1, n, 1), xw = x, n = n, q = 1L, p = 3L, G = 1L,
              sizes = 3L, first = 1L, last = 3L, norm = norm)
    s <- lg_start(f, tol = 1e-12)
    expect_equal(s$alpha, log(m / (n - m)), tolerance = 1e-9, info = norm)
    expect_equal(s$eta, rep(s$alpha, n), tolerance = 0, info = norm)
    expect_equal(s$w, rep(1 / n, n), tolerance = 1e-14, info = norm)
    expect_identical(s$beta, double(3))
    # res is y - m/n up to the convergence error; lambda max from it.
    score <- drop(crossprod(x, y - m / n)) / n
    want <- if (norm == 2) sqrt(sum(score^2) / 3) else max(abs(score)) / 3
    expect_equal(s$lmax, want, tolerance = 1e-8, info = norm)
  }
})

test_that("lambda max is the largest group score of the unclamped residual", {
  cases <- expand.grid(norm = 1:2, spread = c(1, 8))
  for (i in seq_len(nrow(cases))) {
    norm <- cases$norm[i]
    spread <- cases$spread[i]
    f <- lg_fixture(31, norm, spread = spread)
    s <- lg_start(f)
    expect_equal(s$w, as.vector(f$z %*% solve(crossprod(f$z))), tolerance = 1e-12)
    res <- f$y - 1 / (1 + exp(-s$eta))
    # The unpenalized fit: the score of the unpenalized block vanishes.
    expect_lt(max(abs(crossprod(f$z, res))) / f$n, 1e-8)
    expect_equal(s$eta, drop(f$z %*% s$alpha), tolerance = 1e-14)
    c_k <- drop(crossprod(f$xw, res)) / f$n
    scores <- sapply(seq_len(f$G), function(g) {
      ck <- c_k[f$first[g]:f$last[g]]
      if (norm == 2) sqrt(sum(ck^2) / f$sizes[g]) else max(abs(ck)) / f$sizes[g]
    })
    expect_equal(s$lmax, max(scores), tolerance = 1e-12, info = norm)
    if (spread > 1) {
      # The start does not clamp: a clamped residual would move lambda max.
      expect_gt(max(abs(s$eta)), 10)
      clamped <- drop(crossprod(f$xw, f$y - clamped_mu(s$eta))) / f$n
      expect_gt(max(abs(clamped - c_k)), 1e-7)
    }
  }
})

test_that("a lasso stage at lambda above lambda max keeps every coefficient at zero", {
  for (norm in 1:2) {
    f <- lg_fixture(32, norm)
    s <- lg_start(f)
    stage <- if (norm == 2) "l2inibi_" else "l1inibi_"
    above <- lg_sweep(stage, f, s, s$lmax * (1 + 1e-9))
    expect_identical(above$beta, double(f$p), info = norm)
    # Just below, the group with the largest score enters.
    below <- lg_sweep(stage, f, s, s$lmax * (1 - 1e-3))
    expect_gt(sum(below$beta != 0), 0)
  }
})

test_that("an empty group is skipped; no group over penalized columns stops, none without them gives -DBL_MAX", {
  f <- lg_fixture(33, 2)
  s <- lg_start(f)
  for (norm in 1:2) {
    f$norm <- norm
    expect_identical(
      vk_error(lg_start(modifyList(f, list(G = 0L, sizes = 0L, first = 0L, last = 0L)))),
      paste("the group sizes add up to 0 but the penalized block has 12 columns:",
            "every penalized column must belong to a group"))
    r <- lg_start(modifyList(f, list(G = 0L, sizes = 0L, first = 0L, last = 0L, p = 0L,
                                     xw = f$xw[, 0, drop = FALSE])))
    expect_identical(r$lmax, -.Machine$double.xmax)
  }
  # The same table with an empty group (first 4, last 3) after group 1.
  holed <- modifyList(f, list(G = f$G + 1L, sizes = c(f$sizes[1], 0L, f$sizes[-1]),
                              first = c(f$first[1], 4L, f$first[-1]),
                              last = c(f$last[1], 3L, f$last[-1])))
  for (name in c("l2inibi_", "l2lmbi_", "l2scadbi_", "l1inibi_", "l1lmbi_", "l1scadbi_")) {
    kappa <- if (lg_is_lasso(name)) NULL else 0.1
    expect_identical(lg_stage(name, holed, s, 0.3 * s$lmax, kappa),
                     lg_stage(name, f, s, 0.3 * s$lmax, kappa), info = name)
  }
})

# ---- optimality at convergence -----------------------------------------

# Largest violation of the subgradient conditions of
#   (1/n) sum[log(1 + exp(eta)) - y eta] + sum_g P(beta_g)
# at a fit state, with the probabilities clamped as the stages clamp them.
# derivative(t, level) is P' of the group's norm t at the level c_g / L_g.
optimality_gap <- function(f, fit, lambda, derivative) {
  res <- f$y - clamped_mu(fit$eta)
  grad <- drop(crossprod(f$xw, res)) / f$n  # minus the loss gradient
  gap <- max(abs(crossprod(f$z, res))) / f$n
  for (g in seq_len(f$G)) {
    idx <- f$first[g]:f$last[g]
    b <- fit$beta[idx]
    if (f$norm == 2) {
      t <- sqrt(sum(b^2))
      d <- derivative(t, lambda * sqrt(f$sizes[g]))
      gap <- max(gap, if (t == 0) sqrt(sum(grad[idx]^2)) - d else
        max(abs(grad[idx] - d * b / t)))
    } else {
      d <- derivative(sum(abs(b)), lambda * f$sizes[g])
      gap <- max(gap, ifelse(b == 0, abs(grad[idx]) - d, abs(grad[idx] - d * sign(b))))
    }
  }
  gap
}

test_that("converged lasso and MCP stages satisfy the optimality conditions", {
  tol <- 1e-9
  kappa <- 0.1
  cases <- list(
    list(name = "l2inibi_", kappa = NULL, d = function(t, c) c),
    list(name = "l2lmbi_", kappa = kappa, d = function(t, c) max(c - kappa * t, 0)),
    list(name = "l1inibi_", kappa = NULL, d = function(t, L) L),
    list(name = "l1lmbi_", kappa = kappa, d = function(t, L) max(L - kappa * t, 0))
  )
  for (case in cases) {
    f <- lg_fixture(41, lg_norm(case$name))
    s <- lg_start(f)
    for (ratio in c(0.5, 0.15)) {
      lambda <- ratio * s$lmax
      fit <- lg_stage(case$name, f, s, lambda, case$kappa, tol = tol)
      info <- paste(case$name, ratio)
      expect_equal(fit$eta, drop(f$z %*% fit$alpha + f$xw %*% fit$beta), tolerance = 1e-12,
                   info = info)
      expect_gt(sum(fit$beta != 0), 0)
      expect_gt(sum(fit$beta == 0), 0)
      expect_lt(optimality_gap(f, fit, lambda, case$d), 1e3 * tol)
    }
  }
})

test_that("the MCP stages with kappa = 0 are the lasso stages", {
  for (norm in 1:2) {
    f <- lg_fixture(42, norm)
    s <- lg_start(f)
    lasso <- if (norm == 2) "l2inibi_" else "l1inibi_"
    mcp <- if (norm == 2) "l2lmbi_" else "l1lmbi_"
    for (ratio in c(0.6, 0.2)) {
      expect_identical(lg_stage(mcp, f, s, ratio * s$lmax, kappa = 0),
                       lg_stage(lasso, f, s, ratio * s$lmax), info = paste(norm, ratio))
    }
  }
})

# ---- rule tables -------------------------------------------------------

# n = 2, y = (1, 0), an intercept and eta = 0, so res = (0.5, -0.5). Group 1
# holds the target column (d, -d), whose z is exactly 0.25 beta + d / 2, and
# K - 1 partner columns (1, 1) whose coefficients (partner, 0, ...) the
# intercept offsets. The target is the first coefficient a sweep updates.
controlled <- function(name, d, K = 1L, partner = 0, lambda, kappa = NULL) {
  x <- cbind(c(d, -d), matrix(1, 2, K - 1))
  beta <- c(0, partner, double(max(K - 2, 0)))[seq_len(K)]
  f <- list(y = c(1, 0), z = matrix(1, 2, 1), xw = x, n = 2L, q = 1L, p = K, G = 1L,
            sizes = K, first = 1L, last = K, norm = lg_norm(name))
  s <- list(alpha = -sum(beta), beta = beta, eta = c(0, 0), w = c(0.5, 0.5))
  lg_sweep(name, f, s, lambda, kappa)$beta[1]
}

test_that("the rules give their worked values on a fixture with a known z", {
  cases <- read.table(header = TRUE, text = "
    name      d      K partner lambda kappa want
    l1inibi_  1      1 0       0.1    NA    1.6
    l1inibi_  1      3 0       0.1    NA    0.8
    l1lmbi_   2      2 3       0.5    0.1   2
    l1lmbi_   4      2 3       0.5    0.1   8
    l1lmbi_   3.4    2 3       0.5    0.1   6.666666666666667
    l1lmbi_   3.6    2 3       0.5    0.1   7.2
    l1lmbi_   2      2 20      0.5    0.1   4
    l1lmbi_   0.5    1 0       0.5    0.5   1
    l1lmbi_   0.4999 1 0       0.5    0.5   0
    l1scadbi_ 1      1 0       0.5    0.1   0
    l2inibi_  1      1 0       0.5    NA    0
    l2inibi_  1      1 0       0.1    NA    1.6
    l2inibi_  -1     1 0       0.1    NA    -1.6
    l2lmbi_   1      1 0       0.5    0.1   0
    l2lmbi_   0.5    1 0       0.5    0.5   1
    l2lmbi_   0.4999 1 0       0.5    0.5   0
    l2scadbi_ 1      1 0       0.5    0.1   0
    l2scadbi_ 1      1 0       0.5    0.19  0
    l2scadb_  1      1 0       0.5    0.1   0
  ")
  # Rows: the lasso examples with z = 0.5 (group of 1 and of 3); the coupled
  # MCP group (m = 0.7, bound 1.75) below and above the bound and with a
  # partner so large that m <= 0; the hard threshold of MCP at kappa >= 0.25
  # exactly at its bound (inclusive for the 2-norm, the strict < failing for
  # the 1-norm) and just below it; v exactly c staying zero.
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    kappa <- if (is.na(cs$kappa)) NULL else cs$kappa
    trace <- capture.output(got <- controlled(cs$name, cs$d, cs$K, cs$partner, cs$lambda, kappa))
    expect_equal(got, cs$want, tolerance = 1e-12, info = paste("row", i, cs$name))
  }
})

test_that("one sweep of every stage matches the plain-R sweep, over every rule row", {
  stages <- list(
    l2inibi_ = NA, l2lmbi_ = c(0.05, 0.15, 0.5), l2scadbi_ = c(0.05, 0.125, 0.3),
    l1inibi_ = NA, l1lmbi_ = c(0.05, 0.15, 0.5), l1scadbi_ = c(0.05, 0.125, 0.3)
  )
  reachable <- list(
    l2inibi_ = c("zero", "soft"), l2lmbi_ = c("flat", "zero", "middle"),
    l2scadbi_ = c("flat", "zero", "soft", "middle"),
    l1inibi_ = c("zero", "soft"), l1lmbi_ = c("zero", "middle", "flat", "flat, m <= 0"),
    l1scadbi_ = c("zero", "soft", "middle", "flat")
  )
  for (name in names(stages)) {
    rows <- character(0)
    for (seed in 1:4) {
      f <- lg_fixture(100 + seed, lg_norm(name))
      s0 <- lg_start(f)
      set.seed(seed)
      # Warm starts with some groups at zero, some coefficients large.
      beta <- rnorm(f$p, sd = c(0.2, 1, 3, 0.5)[seed]) * rbinom(f$p, 1, 0.7)
      s <- lg_state(f, s0$alpha, beta, s0$w)
      for (ratio in c(0.02, 0.1, 0.3, 0.7)) {
        for (kappa in stages[[name]]) {
          if (is.na(kappa)) kappa <- NULL
          lambda <- ratio * s0$lmax
          want <- reference_sweep(name, f, s, lambda, kappa)
          got <- lg_sweep(name, f, s, lambda, kappa)
          info <- paste(name, seed, ratio, kappa)
          expect_equal(got$beta, want$beta, tolerance = 1e-10, info = info)
          expect_equal(got$alpha, want$alpha, tolerance = 1e-10, info = info)
          expect_equal(got$eta, want$eta, tolerance = 1e-10, info = info)
          rows <- c(rows, want$rows)
        }
      }
    }
    expect_setequal(unique(rows), reachable[[name]])
  }
})

test_that("fitted probabilities are clamped to exactly 0 and 1 at the single-precision bounds", {
  # eta = (e1, -e2) through z = (e1, -e2), alpha = 1; y = (0, 1) and the
  # column (-1, 1) give z = (mu(e1) + 1 - mu(-e2)) / 2 with clamped mu.
  between_high <- mean(c(qlogis(lg_mu_high), qlogis(0.9999)))
  between_low <- -mean(c(qlogis(lg_mu_low), qlogis(0.0001)))
  stopifnot(1 / (exp(-between_high) + 1) > lg_mu_high, 1 / (exp(-between_high) + 1) < 0.9999,
            1 / (exp(between_low) + 1) > lg_mu_low, 1 / (exp(between_low) + 1) < 0.0001)
  cases <- list(
    # eta = +-10: res = (-1, 1) exactly, z = 1 and beta = 4 (1 - 0.1).
    list(e = c(10, 10), clamped = c(TRUE, TRUE), want = 3.6),
    list(e = c(9, 9), clamped = c(FALSE, FALSE)),
    # Beyond the widened bound but short of 0.9999 itself: clamped.
    list(e = c(between_high, 9), clamped = c(TRUE, FALSE)),
    # Above the widened 0.0001 bound but below 0.0001 itself: not clamped.
    list(e = c(9, between_low), clamped = c(FALSE, FALSE))
  )
  for (name in c("l2inibi_", "l1inibi_")) {
    for (case in cases) {
      f <- list(y = c(0, 1), z = matrix(c(case$e[1], -case$e[2]), 2), xw = cbind(c(-1, 1)),
                n = 2L, q = 1L, p = 1L, G = 1L, sizes = 1L, first = 1L, last = 1L,
                norm = lg_norm(name))
      s <- list(alpha = 1, beta = 0, eta = c(case$e[1], -case$e[2]),
                w = as.vector(f$z / sum(f$z^2)))
      mu <- 1 / (exp(-s$eta) + 1)
      mu[case$clamped] <- c(1, 0)[case$clamped]
      want <- 4 * ((mu[1] + 1 - mu[2]) / 2 - 0.1)
      got <- lg_sweep(name, f, s, lambda = 0.1)
      if (!is.null(case$want)) expect_identical(want, case$want)
      expect_equal(got$beta, want, tolerance = 1e-14, info = paste(name, case$e[1], case$e[2]))
      expect_equal(got$beta, reference_sweep(name, f, s, 0.1)$beta, tolerance = 1e-14)
    }
  }
})

# ---- console trace and failures ----------------------------------------

test_that("l2scadb_ prints lmda and ka through the host and then fits as l2scadbi_", {
  f <- lg_fixture(51, 2)
  s <- lg_start(f)
  lambda <- 0.3 * s$lmax
  out <- capture.output(traced <- lg_stage("l2scadb_", f, s, lambda, kappa = 0.125))
  expect_identical(out[c(1, 3)], c("lmda", "ka"))
  expect_equal(as.numeric(sub("^\\[1\\] ", "", out[c(2, 4)])), c(lambda, 0.125),
               tolerance = 1e-6)
  expect_length(capture.output(plain <- lg_stage("l2scadbi_", f, s, lambda, kappa = 0.125)), 0)
  expect_identical(traced, plain)
})

test_that("non-convergence stops the host call with the routine's message", {
  alpha_msg <- "Diverge of alpha initials!\\n"
  lasso_msg <- "Lasso solution diverges! \\n"
  mcp_msg <- "MCP solution diverges!"
  expect_identical(nchar(c(alpha_msg, lasso_msg, mcp_msg)), c(28L, 27L, 22L))
  for (norm in 1:2) {
    f <- lg_fixture(61, norm)
    expect_identical(vk_error(lg_start(f, tol = 1e-12, maxit = 1L)), alpha_msg)
    s <- lg_start(f)
    stages <- if (norm == 2) c("l2inibi_", "l2lmbi_", "l2scadbi_", "l2scadb_") else
      c("l1inibi_", "l1lmbi_", "l1scadbi_")
    for (name in stages) {
      kappa <- if (lg_is_lasso(name)) NULL else 0.1
      msg <- vk_error(capture.output(lg_stage(name, f, s, 0.2 * s$lmax, kappa, tol = 0,
                                               maxit = 1L)))
      expect_identical(msg, if (lg_is_lasso(name)) lasso_msg else mcp_msg, info = name)
      # The same call with a sweep limit it can meet returns normally.
      expect_true(is.na(vk_error(capture.output(lg_stage(name, f, s, 0.2 * s$lmax, kappa)))),
                  info = name)
    }
  }
})
