# Linear-model solvers: the unpenalized start with lambda max, and the
# lasso, MCP and SCAD descent stages of both norms. Converged stages are
# checked against the stationarity conditions of the penalized criterion,
# single steps against the threshold rules re-written in plain R.

# ---- plain-R reference ------------------------------------------------------

soft_r <- function(z, t) if (t >= abs(z)) 0 else if (z > t) z - t else z + t

# New coefficients of one group (2-norm), given its z vector, c = lambda sqrt(K).
group_rule_r <- function(stage, z, c, kappa) {
  t <- sqrt(Reduce(`+`, z^2))
  v <- 1 / kappa
  switch(stage,
    lasso = if (t <= c) 0 * z else (1 - c / t) * z,
    mcp = if (t <= c) 0 * z else if (t >= c / kappa) z else (1 - c / t) * z / (1 - kappa),
    scad = if (t <= 2 * c) {
      if (t <= c) 0 * z else (1 - c / t) * z
    } else if (t >= v * c) {
      z
    } else if (t <= v * c / (v - 1)) {
      0 * z
    } else {
      ((v - 1) / (v - 2)) * (1 - v * c / ((v - 1) * t)) * z
    })
}

# New value of one coefficient (1-norm), h = lambda K_g, s = rest of the group.
coordinate_rule_r <- function(stage, z, h, s, kappa) {
  v <- 1 / kappa
  switch(stage,
    lasso = soft_r(z, max(h, 0)),
    mcp = {
      m <- h - kappa * s
      if (m / kappa > abs(z)) soft_r(z, max(m, 0)) / (1 - kappa) else z
    },
    scad = if (abs(z) <= 2 * h - s) {
      soft_r(z, max(h, 0))
    } else if (abs(z) < v * h - s) {
      ((v - 1) / (v - 2)) * soft_r(z, max((v * h - s) / (v - 1), 0))
    } else {
      z
    })
}

# The whole stage in R: sweep, refit alpha through w, length test.
stage_r <- function(norm, stage, fit, d, lambda, kappa = 0, tol = 1e-10, maxit = 1000L) {
  alpha <- fit$alpha; beta <- fit$beta; r <- fit$r
  for (it in seq_len(max(maxit, 1L))) {
    alpha0 <- alpha; beta0 <- beta
    for (g in seq_len(d$G)) {
      cols <- d$first[g]:d$last[g]
      if (norm == 2) {
        z <- beta[cols] + as.vector(crossprod(d$x[, cols, drop = FALSE], r)) / d$n
        beta[cols] <- group_rule_r(stage, z, lambda * sqrt(length(cols)), kappa)
        r <- r + as.vector(d$x[, cols, drop = FALSE] %*% (beta0[cols] - beta[cols]))
      } else {
        for (k in cols) {
          z <- beta[k] + sum(d$x[, k] * r) / d$n
          s <- sum(abs(beta[setdiff(cols, k)]))
          beta[k] <- coordinate_rule_r(stage, z, lambda * length(cols), s, kappa)
          r <- r + (beta0[k] - beta[k]) * d$x[, k]
        }
      }
    }
    alpha <- alpha + as.vector(crossprod(fit$w, r))
    r <- r + as.vector(d$z %*% (alpha0 - alpha))
    before <- sqrt(sum(alpha0^2) + sum(beta0^2))
    if (!(abs(sqrt(sum(alpha^2) + sum(beta^2)) - before) / (before + 0.009999999776482582) > tol))
      return(list(alpha = alpha, beta = beta, r = r))
  }
  stop("stage_r: no convergence")
}

# Derivative of the penalty at s >= 0 (lasso, MCP, SCAD at level c).
penalty_slope <- function(stage, s, c, kappa) {
  switch(stage,
    lasso = c,
    mcp = max(c - kappa * s, 0),
    scad = if (s <= c) c else if (s <= c / kappa) (c / kappa - s) / (1 / kappa - 1) else 0)
}

# Largest violation of the stationarity conditions of
#   (1/2n) |y - Z alpha - X beta|^2 + sum_g P(|beta_g|; level_g)
# on d's working block: |beta_g| the 2-norm with level lambda sqrt(K_g), or
# the 1-norm with level lambda K_g. Z'r = 0 is part of it.
stationarity_gap <- function(norm, stage, fit, d, lambda, kappa) {
  grad <- as.vector(crossprod(d$x, fit$r)) / d$n
  gap <- max(abs(crossprod(d$z, fit$r))) / d$n
  for (g in seq_len(d$G)) {
    cols <- d$first[g]:d$last[g]
    b <- fit$beta[cols]
    if (norm == 2) {
      level <- lambda * sqrt(length(cols))
      size <- sqrt(sum(b^2))
      slope <- penalty_slope(stage, size, level, kappa)
      gap <- max(gap, if (size > 0) max(abs(grad[cols] - slope * b / size))
                      else sqrt(sum(grad[cols]^2)) - slope)
    } else {
      slope <- penalty_slope(stage, sum(abs(b)), lambda * length(cols), kappa)
      gap <- max(gap, ifelse(b != 0, abs(grad[cols] - slope * sign(b)), abs(grad[cols]) - slope))
    }
  }
  gap
}

stage_names <- list(`2` = c(lasso = "l2iniga_", mcp = "l2lmga_", scad = "l2scadga_"),
                    `1` = c(lasso = "l1iniga_", mcp = "l1lmga_", scad = "l1scadga_"))
start_names <- c(`2` = "l2maxga_", `1` = "l1maxga_")

working_block <- function(norm, d) if (norm == 2) lin_orthonormal(d) else lin_scaled(d)

fixture <- lin_fixture()

# ---- converged stages -------------------------------------------------------

test_that("converged stages satisfy the stationarity conditions of their criterion", {
  for (norm in c("2", "1")) {
    d <- working_block(norm, fixture)
    start <- lin_start(start_names[[norm]], d)
    for (stage in c("lasso", "mcp", "scad")) {
      for (fraction in c(0.6, 0.45, 0.3, 0.05)) {
        lambda <- fraction * start$lmax
        kappa <- if (stage == "lasso") NULL else 1 / 3
        fit <- lin_stage(stage_names[[norm]][[stage]], start, d, lambda, kappa, tol = 1e-13)
        label <- sprintf("%s-norm %s at %.2f lmax", norm, stage, fraction)
        # the residual handed back matches the coefficients handed back
        expect_equal(fit$r, as.vector(d$y - d$z %*% fit$alpha - d$x %*% fit$beta),
                     tolerance = 1e-10, info = label)
        gap <- stationarity_gap(as.integer(norm), stage, fit, d, lambda,
                                if (is.null(kappa)) 0 else kappa)
        expect_lt(gap, 1e-9, label = label)
        # fractions of lmax below 1 must let something in
        expect_true(any(fit$beta != 0), info = label)
      }
    }
  }
})

test_that("MCP with kappa = 0 is the lasso stage, for both norms", {
  for (norm in c("2", "1")) {
    d <- working_block(norm, fixture)
    start <- lin_start(start_names[[norm]], d)
    for (fraction in c(0.5, 0.1)) {
      lasso <- lin_stage(stage_names[[norm]][["lasso"]], start, d, fraction * start$lmax)
      mcp <- lin_stage(stage_names[[norm]][["mcp"]], start, d, fraction * start$lmax, kappa = 0)
      expect_identical(mcp[c("alpha", "beta", "r")], lasso[c("alpha", "beta", "r")],
                       info = paste(norm, "norm"))
    }
  }
})

test_that("above lambda max every stage keeps beta at zero in one sweep", {
  for (norm in c("2", "1")) {
    d <- working_block(norm, fixture)
    start <- lin_start(start_names[[norm]], d)
    for (stage in c("lasso", "mcp", "scad")) {
      kappa <- if (stage == "lasso") NULL else 0.25
      for (maxit in c(1L, 0L)) {
        label <- sprintf("%s-norm %s, maxit %d", norm, stage, maxit)
        fit <- NULL
        expect_error(fit <- lin_stage(stage_names[[norm]][[stage]], start, d,
                                      start$lmax * (1 + 1e-9), kappa, tol = 1e-8, maxit = maxit),
                     NA, label = label)
        expect_identical(fit$beta, double(d$p), label = label)
        expect_equal(fit$alpha, start$alpha, tolerance = 1e-12, label = label)
        expect_equal(fit$r, start$r, tolerance = 1e-12, label = label)
      }
    }
  }
})

test_that("a stage at its sweep limit stops the call with the stage's message", {
  cases <- data.frame(norm = rep(c("2", "1"), each = 3), stage = c("lasso", "mcp", "scad"))
  messages <- c(lasso = "Lasso solution diverges! \\n", mcp = "MCP solution diverges!",
                scad = "MCP solution diverges!")
  for (i in seq_len(nrow(cases))) {
    norm <- cases$norm[i]; stage <- cases$stage[i]
    d <- working_block(norm, fixture)
    start <- lin_start(start_names[[norm]], d)
    kappa <- if (stage == "lasso") NULL else 0.25
    msg <- vk_error(lin_stage(stage_names[[norm]][[stage]], start, d, 0.3 * start$lmax, kappa,
                              tol = 1e-8, maxit = 1L))
    expect_identical(msg, messages[[stage]], label = paste(norm, "norm", stage))
  }
  expect_identical(nchar(messages), c(lasso = 27L, mcp = 22L, scad = 22L))

  # On an orthogonal design the first sweep lands on the solution and the
  # second confirms it: one sweep allowed stops, two converge.
  x <- cbind(c(1, -1, 1, -1))
  d <- lin_data(3 * x, rep(1, 4), x, 1)
  start <- list(alpha = 0, beta = 0, r = 3 * x[, 1], w = rep(0.25, 4))
  for (i in seq_len(nrow(cases))) {
    routine <- stage_names[[cases$norm[i]]][[cases$stage[i]]]
    kappa <- if (cases$stage[i] == "lasso") NULL else 0.25
    expect_identical(vk_error(lin_stage(routine, start, d, 1, kappa, tol = 1e-8, maxit = 1L)),
                     messages[[cases$stage[i]]], label = routine)
    expect_error(lin_stage(routine, start, d, 1, kappa, tol = 1e-8, maxit = 2L), NA,
                 label = routine)
  }
})

# ---- threshold rules at their boundaries ------------------------------------

# n = 4 with orthogonal +-1 columns (x'x = 4 I, orthogonal to the intercept),
# which are their own orthonormalised and scaled forms. With y = X z_true
# every sweep sees z = z_true exactly, so one group step decides the result;
# the values are chosen so that t or |z| sits exactly on a boundary and the
# two sides of it give different doubles.
hadamard <- cbind(c(1, -1, 1, -1), c(1, 1, -1, -1), c(1, -1, -1, 1))

boundary_case <- function(norm, stage, kappa, lambda, z, expected, start = 0 * z) {
  list(norm = norm, stage = stage, kappa = kappa, lambda = lambda, z = z, expected = expected,
       start = start)
}

boundary_cases <- list(
  # 2-norm, one column: t = |z|, c = lambda
  boundary_case(2, "lasso", 0, 2, 2, 0),                      # t = c
  boundary_case(2, "lasso", 0, 1.5, -2, -0.5),
  boundary_case(2, "mcp", 0.3, 1, 1, 0),                      # t = c
  boundary_case(2, "mcp", 0.3, 3 * 0.3, 3, 3),                # t = c / kappa keeps z
  boundary_case(2, "mcp", 0.5, 1, 1.5, 1),                    # between the knots
  boundary_case(2, "mcp", 1, 1, 1, 0),                        # kappa = 1: hard threshold at c
  boundary_case(2, "mcp", 1, 1, 1.25, 1.25),
  boundary_case(2, "scad", 0.15, 1, 1, 0),                    # t = c
  boundary_case(2, "scad", 0.15, 2.5, 5, 2.5),                # t = 2c takes the soft rule
  boundary_case(2, "scad", 0.15, 0.75, 5, 5),                 # t = v c keeps z
  boundary_case(2, "scad", 0.25, 1, 3, 2.5),                  # middle formula
  boundary_case(2, "scad", 0.5, 1, 2, 1),                     # v = 2: soft up to 2c ...
  boundary_case(2, "scad", 0.5, 1, 2.25, 2.25),               # ... and z just above
  # 2-norm, a group of two columns: t = sqrt(2) * 2 = 2c, c = sqrt(2)
  boundary_case(2, "lasso", 0, 2, c(2, 2), c(0, 0)),          # t = c
  boundary_case(2, "scad", 0.25, 1, c(2, 2), c(1, 1)),        # t = 2c
  boundary_case(2, "mcp", 0.5, 1, c(2, -2), c(2, -2)),        # t = c / kappa
  # 1-norm, one column: S = 0, h = lambda
  boundary_case(1, "lasso", 0, 2, 2, 0),                      # |z| = h
  boundary_case(1, "lasso", 0, 1, -3, -2),
  boundary_case(1, "mcp", 0.3, 1, 1, 0),
  boundary_case(1, "mcp", 0.3, 3 * 0.3, 3, 3),                # |z| = m / kappa keeps z
  boundary_case(1, "mcp", 0.5, 1, -1.5, -1),
  boundary_case(1, "scad", 0.15, 2.5, 5, 2.5),                # |z| = 2h - S: soft rule
  boundary_case(1, "scad", 0.15, 0.75, 5, 5),                 # |z| = v h - S keeps z
  boundary_case(1, "scad", 0.25, 1, -3, -2.5),                # middle formula
  boundary_case(1, "scad", 0.5, 1, 2, 1),                     # v = 2: soft at 2h ...
  boundary_case(1, "scad", 0.5, 1, 2.25, 2.25),               # ... z above
  # 1-norm, a group of two columns, h = 2 * 2 = 4: the large coefficient
  # makes m = h - kappa S negative, so the small one keeps z where the
  # lasso would set it to zero
  boundary_case(1, "lasso", 0, 2, c(20, 3), c(16, 0)),
  boundary_case(1, "mcp", 0.25, 2, c(20, 3), c(20, 3)),
  boundary_case(1, "scad", 0.25, 2, c(20, 3), c(20, 3)),
  # both coefficients exactly on the MCP knot |z| = m / kappa (S = 8, m = 2)
  boundary_case(1, "mcp", 0.25, 2, c(8, -8), c(8, -8), start = c(8, -8)),
  # both exactly on the SCAD knot |z| = v h - S (16 - 6 and 16 - 10)
  boundary_case(1, "scad", 0.25, 2, c(10, 6), c(10, 6), start = c(10, 6))
)

test_that("the threshold tables put every boundary on its stated side", {
  for (case in boundary_cases) {
    k <- length(case$z)
    x <- hadamard[, seq_len(k), drop = FALSE]
    y <- as.vector(x %*% case$z)
    d <- lin_data(y, rep(1, 4), x, k)
    fit <- list(alpha = 0, beta = case$start, r = y - as.vector(x %*% case$start),
                w = rep(0.25, 4))
    kappa <- if (case$stage == "lasso") NULL else case$kappa
    got <- lin_stage(stage_names[[as.character(case$norm)]][[case$stage]], fit, d, case$lambda,
                     kappa, tol = 1e-12, maxit = 50L)
    label <- sprintf("%d-norm %s kappa %g lambda %.17g z (%s)", case$norm, case$stage,
                     case$kappa, case$lambda, paste(case$z, collapse = ", "))
    reference <- stage_r(case$norm, case$stage, fit, d, case$lambda, case$kappa, tol = 1e-12)
    expect_identical(got$beta, reference$beta, label = label)
    expect_equal(got$beta, case$expected, tolerance = 1e-14, label = label)
    expect_equal(got$alpha, 0, label = label)
  }
})

test_that("the 1-norm concave steps see this sweep's values of earlier coefficients", {
  # z = (12, 3) in one group at h = 4: the two coefficients pull on each
  # other's threshold, so the iterates depend on which values S uses; a
  # loose tolerance stops both loops after the same few sweeps.
  x <- hadamard[, 1:2]
  y <- as.vector(x %*% c(12, 3))
  d <- lin_data(y, rep(1, 4), x, 2)
  fit <- list(alpha = 0, beta = c(0, 0), r = y, w = rep(0.25, 4))
  for (stage in c("mcp", "scad")) {
    for (tol in c(1e-2, 1e-12)) {
      got <- lin_stage(stage_names[["1"]][[stage]], fit, d, 2, 0.25, tol = tol)
      reference <- stage_r(1, stage, fit, d, 2, 0.25, tol = tol)
      expect_equal(got$beta, reference$beta, tolerance = 1e-12, label = paste(stage, tol))
    }
  }
})

# ---- unpenalized start and lambda max ---------------------------------------

test_that("the unpenalized start fits Z alone and scores every group", {
  for (norm in c("2", "1")) {
    d <- working_block(norm, fixture)
    s <- lin_start(start_names[[norm]], d)
    expect_equal(s$alpha, as.vector(qr.coef(qr(d$z), d$y)), tolerance = 1e-12)
    expect_identical(s$beta, double(d$p))
    expect_equal(s$r, as.vector(d$y - d$z %*% s$alpha), tolerance = 1e-12)
    expect_equal(matrix(s$w, d$n), d$z %*% solve(crossprod(d$z)), tolerance = 1e-12)
    cross <- as.vector(crossprod(d$x, s$r)) / d$n
    score <- sapply(seq_len(d$G), function(g) {
      cols <- d$first[g]:d$last[g]
      if (norm == "2") sqrt(sum(cross[cols]^2) / length(cols))
      else max(abs(cross[cols])) / length(cols)
    })
    expect_equal(s$lmax, max(score), tolerance = 1e-12, label = paste(norm, "norm lmax"))
  }

  # an intercept alone: alpha is the mean and r the centred response
  d <- lin_data(c(3, 1, 4, 1, 5, 9), rep(1, 6), matrix(c(1, 0, 2, 0, 1, 1), 6), 1)
  for (routine in start_names) {
    s <- lin_start(routine, d)
    expect_equal(s$alpha, mean(d$y), tolerance = 1e-15)
    expect_equal(s$r, d$y - mean(d$y), tolerance = 1e-15)
  }
})

test_that("the 1-norm group score is the largest cross product over the group size", {
  # scaled cross products (0.3, -0.8) in a group of two, (0.1) in a group of one
  x <- hadamard
  d <- lin_data(as.vector(5 + x %*% c(0.3, -0.8, 0.1)), rep(1, 4), x, c(2, 1))
  expect_equal(lin_start("l1maxga_", d)$lmax, 0.4, tolerance = 1e-15)
  expect_equal(lin_start("l2maxga_", d)$lmax, sqrt((0.3^2 + 0.8^2) / 2), tolerance = 1e-15)
  # a group of one scores |x'r/n| under both norms
  d <- lin_data(as.vector(5 + x %*% c(0.3, -0.8, 0.1)), rep(1, 4), x, c(1, 1, 1))
  expect_equal(lin_start("l1maxga_", d)$lmax, 0.8, tolerance = 1e-15)
  expect_equal(lin_start("l2maxga_", d)$lmax, 0.8, tolerance = 1e-15)
})

test_that("a rank-deficient unpenalized block stops the start with a message", {
  d <- working_block("2", fixture)
  d$z <- cbind(d$z, 3 * d$z[, 2] - d$z[, 1])
  d$q <- ncol(d$z)
  for (routine in start_names)
    expect_match(vk_error(lin_start(routine, d)), "rank-deficient", label = routine)
})
