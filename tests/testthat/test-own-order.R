# The R side's fits take another order of updates than the exported path
# drivers: an active set (sweeps of the nonzero groups until they settle,
# then a full sweep), and for the logistic model the probabilities
# recomputed once per sweep with the working residual updated linearly in
# between (with the probabilities' slopes as weights in the 2-norm lasso
# column, the logistic rows' first column here). The criterion, the lambda grid and the starts are the drivers':
# on a table of problems every returned point satisfies the optimality
# conditions, the lasso fits agree with the driver's, and no concave fit's
# criterion lies above the driver's beyond 1e-6, relative.
#
# varkelt() gets the driver's blocks: an intercept column as the unpenalized
# group and no centring (intercept = FALSE), so that both start from the
# same data; both are judged on the working scale of lg_prepare().

oo_problem <- function(family, norm, n, sizes, seed, scale = 0.6) {
  set.seed(seed)
  p <- sum(sizes)
  idx <- lg_group_table(sizes)
  x <- matrix(rnorm(n * p), n, p)
  for (g in seq_along(sizes)) {
    cols <- idx$first[g]:idx$last[g]
    x[, cols] <- x[, cols] + 0.6 * rnorm(n)
  }
  eta <- drop(x[, 1:6] %*% c(1, -0.8, 0.6, 0.5, -0.4, 0.3))
  y <- if (family == "binomial") as.double(runif(n) < plogis(scale * eta)) else eta + rnorm(n)
  f <- list(y = y, z = matrix(1, n, 1), x = x, n = as.integer(n), q = 1L, p = as.integer(p),
            G = length(sizes), sizes = vk_int(sizes), first = idx$first, last = idx$last,
            norm = if (norm == "l2") 2 else 1)
  lg_prepare(f)
}

oo_driver <- function(name, f, kappa, nlambda, ratio, tol) {
  N <- nlambda * length(kappa)
  r <- vk(name, lamout = double(N), kapout = double(N), coef = double((f$q + f$p) * N),
          aic = double(N), bic = double(N), df = integer(N), ngroups = integer(N),
          spare = integer(N), y = vk_dbl(f$y), z = vk_dbl(f$z), x = vk_dbl(f$x),
          n = vk_int(f$n), q = vk_int(f$q), p = vk_int(f$p), G = vk_int(f$G),
          sizes = vk_int(f$sizes), nkappa = vk_int(length(kappa)), kappa = vk_dbl(kappa),
          nlambda = vk_int(nlambda), ratio = vk_dbl(ratio), tol = vk_dbl(tol),
          maxit = vk_int(100000L))
  array(r$coef, c(f$q + f$p, length(kappa), nlambda))
}

# The derivative of one group's penalty (penalty_value) at its norm t.
oo_slope <- function(penalty, t, c, kappa) {
  if (kappa == 0) return(c)
  if (penalty == "mcp") return(max(c - kappa * t, 0))
  a <- 1 / kappa
  if (t <= c) c else max(a * c - t, 0) / (a - 1)
}

# Working-scale fit of one returned column: eta, the residual the
# stationarity conditions read (the logistic one from probabilities clamped
# as the drivers clamp them, or for the R side's fits, which fit the
# likelihood itself, unclamped), the loss and the groups' norms and levels.
oo_working <- function(f, family, col, lambda, clamp = TRUE) {
  alpha <- col[seq_len(f$q)]
  beta <- lg_to_working(f, col[-seq_len(f$q)])
  eta <- drop(f$z %*% alpha + f$xw %*% beta)
  if (family == "binomial") {
    mu <- plogis(eta)
    if (clamp) {
      mu[mu < lg_mu_low] <- 0
      mu[mu > lg_mu_high] <- 1
    }
    loss <- mean(log1p(exp(-abs(eta))) + pmax(eta, 0) - f$y * eta)
  } else {
    mu <- eta
    loss <- sum((f$y - eta)^2) / (2 * f$n)
  }
  res <- f$y - mu
  groups <- lapply(seq_len(f$G), function(g) {
    k <- f$first[g]:f$last[g]
    list(k = k, t = if (f$norm == 2) sqrt(sum(beta[k]^2)) else sum(abs(beta[k])),
         c = lambda * if (f$norm == 2) sqrt(length(k)) else length(k))
  })
  list(beta = beta, score = drop(crossprod(f$xw, res)) / f$n,
       unpenalized = drop(crossprod(f$z, res)) / f$n, loss = loss, groups = groups)
}

# The largest violation of the stationarity conditions: the unpenalized
# scores vanish; a zero group's score norm (2-norm) or each zero
# coefficient's score (1-norm) stays within the penalty's slope at its norm;
# a nonzero group's score is that slope along the group's direction (2-norm)
# or along each nonzero coefficient's sign (1-norm).
oo_kkt <- function(w, norm, penalty, kappa) {
  gap <- max(abs(w$unpenalized))
  for (g in w$groups) {
    s <- w$score[g$k]
    b <- w$beta[g$k]
    slope <- oo_slope(penalty, g$t, g$c, kappa)
    gap <- max(gap, if (g$t == 0) {
      max(0, (if (norm == "l2") sqrt(sum(s^2)) else max(abs(s))) - slope)
    } else if (norm == "l2") {
      max(abs(s - slope * b / g$t))
    } else {
      on <- b != 0
      max(abs(s[on] - slope * sign(b[on])), pmax(abs(s[!on]) - slope, 0))
    })
  }
  gap
}

oo_criterion <- function(w, penalty, kappa) {
  w$loss + sum(vapply(w$groups, function(g) penalty_value(penalty, g$t, g$c, kappa), 0))
}

# "many" (linear 2-norm only): p >> n with most groups at zero along the
# whole grid, so that full sweeps are cut into several screening epochs.
# (There the 1-norm lasso is not unique and the logistic fits separate, so
# neither order's points need match the driver's.)
oo_cases <- rbind(expand.grid(family = c("binomial", "gaussian"), norm = c("l2", "l1"),
                              penalty = c("mcp", "scad"), shape = c("tall", "wide"),
                              stringsAsFactors = FALSE),
                  expand.grid(family = "gaussian", norm = "l2",
                              penalty = c("mcp", "scad"), shape = "many",
                              stringsAsFactors = FALSE))
oo_sizes <- list(tall = c(3L, 2L, 4L, 1L, 3L, 2L), wide = rep(c(3L, 2L, 4L, 1L), 8),
                 many = rep(c(3L, 2L, 4L, 1L), 40))
oo_rows <- c(tall = 120L, wide = 60L, many = 50L)

test_that("the R side's order of updates reaches the drivers' fixed points on a table of problems", {
  tol <- 1e-9
  nlambda <- 15L
  lower <- c(own = 0L, driver = 0L, tie = 0L)
  worst <- -Inf
  for (i in seq_len(nrow(oo_cases))) {
    case <- oo_cases[i, ]
    logistic <- case$family == "binomial"
    sizes <- oo_sizes[[case$shape]]
    n <- oo_rows[[case$shape]]
    f <- oo_problem(case$family, case$norm, n, sizes, seed = 10 + i)
    gamma <- if (logistic) c(12, 6) else c(4, 2.5)
    if (case$penalty == "scad") gamma <- gamma + 1
    kappa <- c(0, 1 / gamma)
    # Wide logistic problems separate soon: their grid stops short of it.
    ratio <- if (case$shape == "tall") 0.05 else if (logistic) 0.5 else 0.1
    label <- paste(case, collapse = " ")
    name <- paste0(case$norm, "g", case$penalty, if (logistic) "bi_" else "ga_")
    fit <- varkelt(cbind(1, f$x), f$y, c(0, rep(seq_len(f$G), f$sizes)), family = case$family,
                   norm = case$norm, penalty = case$penalty, gamma = gamma, intercept = FALSE,
                   nlambda = nlambda, lambda.min = ratio, tol = tol, maxit = 100000L, saturation = 0)
    driver <- oo_driver(name, f, kappa, nlambda, ratio, tol)
    expect_identical(fit$kappa, kappa, label = label)
    for (l in seq_len(nlambda)) for (k in seq_along(kappa)) {
      own <- oo_working(f, case$family, fit$beta[, l, k], fit$lambda[l], clamp = FALSE)
      expect_lt(oo_kkt(own, case$norm, case$penalty, kappa[k]), 1e-6, label = paste(label, l, k))
      if (k == 1) {
        expect_equal(unname(fit$beta[, l, 1]), driver[, 1, l], tolerance = 1e-6,
                     label = paste(label, l))
        next
      }
      theirs <- oo_working(f, case$family, driver[, k, l], fit$lambda[l])
      a <- oo_criterion(own, case$penalty, kappa[k])
      b <- oo_criterion(theirs, case$penalty, kappa[k])
      rel <- (a - b) / abs(b)
      worst <- max(worst, rel)
      lower[[if (abs(rel) <= 1e-12) "tie" else if (rel < 0) "own" else "driver"]] <-
        lower[[if (abs(rel) <= 1e-12) "tie" else if (rel < 0) "own" else "driver"]] + 1L
      expect_lt(rel, 1e-6, label = paste(label, l, k))
    }
  }
  # Both orders were compared where they part: some concave point differs.
  expect_gt(lower[["own"]] + lower[["driver"]], 0L)
})

test_that("near separation the 2-norm logistic lasso still reaches the likelihood's fixed points", {
  # Singleton groups, 30 columns, 40 rows, nearly separated: some of the
  # Newton-weighted steps raise the criterion there and are taken back,
  # and those stages end with the weight 1/4. The R side fits the
  # likelihood itself: it meets the drivers' clamped fixed points only
  # where no fitted probability reaches a clamp bound.
  tol <- 1e-9
  for (scale in c(3, 20)) {
    f <- oo_problem("binomial", "l2", 40L, rep(1L, 30), seed = 7, scale = scale)
    fit <- varkelt(cbind(1, f$x), f$y, 0:30, family = "binomial", gamma = Inf, intercept = FALSE,
                   nlambda = 15, lambda.min = 0.03, tol = tol, maxit = 1000000L, saturation = 0)
    driver <- oo_driver("l2gmcpbi_", f, 0, 15L, 0.03, tol)
    inside <- 0
    for (l in seq_len(15)) {
      own <- oo_working(f, "binomial", fit$beta[, l, 1], fit$lambda[l], clamp = FALSE)
      expect_lt(oo_kkt(own, "l2", "mcp", 0), 1e-6, label = paste(scale, l))
      mu <- plogis(drop(f$z %*% driver[1, 1, l] + f$xw %*% lg_to_working(f, driver[-1, 1, l])))
      if (all(mu > lg_mu_low & mu < lg_mu_high)) {
        inside <- inside + 1
        expect_equal(unname(fit$beta[, l, 1]), driver[, 1, l], tolerance = 1e-6,
                     label = paste(scale, l))
      }
    }
    expect_gt(inside, 5)
    # The fit separates: the largest coefficient is far from the start.
    expect_gt(max(abs(fit$beta[-1, 15, 1])), 1)
  }
})

test_that("the R side's order gives the same fit at 1 and 4 threads", {
  for (norm in c("l2", "l1")) {
    f <- oo_problem("binomial", norm, 150L, rep(c(3L, 2L, 4L), 6), seed = 3)
    # The MCP stages separate at the 11th lambda and reach their sweep
    # limit there (the same at every thread count).
    fits <- lapply(c(1L, 4L), function(threads)
      suppressWarnings(varkelt(f$x, f$y, rep(seq_len(f$G), f$sizes), family = "binomial",
                               norm = norm, gamma = c(12, 6), nlambda = 30, threads = threads)))
    expect_identical(fits[[1]][c("beta", "lambda", "df", "aic")],
                     fits[[2]][c("beta", "lambda", "df", "aic")], label = norm)
  }
  f <- oo_problem("binomial", "l2", 150L, rep(1L, 40), seed = 4)
  lasso <- lapply(c(1L, 4L), function(threads)
    cv.varkelt(f$x, f$y, seq_len(40), family = "binomial", gamma = Inf, nlambda = 30, nfolds = 4,
               seed = 2, threads = threads))
  expect_identical(lasso[[1]][c("cve", "fold.scores")], lasso[[2]][c("cve", "fold.scores")])
  expect_identical(lasso[[1]]$fit$beta, lasso[[2]]$fit$beta)
})

test_that("the R side's screening changes no bit on wide linear fits with many zero groups", {
  f <- oo_problem("gaussian", "l2", 60L, rep(c(3L, 2L, 4L, 1L), 50), seed = 7)
  fits <- function() lapply(c("l2", "l1"), function(norm)
    varkelt(f$x, f$y, rep(seq_len(f$G), f$sizes), norm = norm, gamma = c(4, 2.5),
            nlambda = 40, lambda.min = 0.05)[c("beta", "lambda", "df")])
  screened <- fits()
  old <- Sys.getenv("VARKELT_PLAIN", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("VARKELT_PLAIN") else Sys.setenv(VARKELT_PLAIN = old))
  Sys.setenv(VARKELT_PLAIN = "1")
  expect_identical(fits(), screened)
})

test_that("the R side's screening changes no bit along a grid of many more lambdas than groups", {
  # The lasso chain's screening records outlive hundreds of stages here, so
  # its bounds rest on epochs kept across all of them.
  f <- oo_problem("gaussian", "l2", 50L, rep(2L, 5), seed = 3)
  fits <- function() lapply(c("l2", "l1"), function(norm) lapply(c("lasso", "lambda"), function(warm)
    varkelt(f$x, f$y, rep(seq_len(f$G), f$sizes), norm = norm, gamma = 3, nlambda = 600,
            lambda.min = 1e-3, warm = warm)$beta))
  screened <- fits()
  old <- Sys.getenv("VARKELT_PLAIN", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("VARKELT_PLAIN") else Sys.setenv(VARKELT_PLAIN = old))
  Sys.setenv(VARKELT_PLAIN = "1")
  expect_identical(fits(), screened)
})

test_that("the R side's screening changes no bit, weighted logistic fits and the 1-norm included", {
  f <- oo_problem("binomial", "l2", 200L, rep(c(3L, 2L, 4L, 1L), 5), seed = 5)
  set.seed(6)
  w <- runif(f$n, 0.5, 2)
  offset <- rnorm(f$n, sd = 0.3)
  fits <- function() lapply(c("l2", "l1"), function(norm) lapply(list(NULL, w), function(weights)
    varkelt(f$x, f$y, rep(seq_len(f$G), f$sizes), family = "binomial", norm = norm,
            gamma = c(12, 6), nlambda = 30, weights = weights,
            offset = if (is.null(weights)) NULL else offset)$beta))
  screened <- fits()
  old <- Sys.getenv("VARKELT_PLAIN", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("VARKELT_PLAIN") else Sys.setenv(VARKELT_PLAIN = old))
  Sys.setenv(VARKELT_PLAIN = "1")
  expect_identical(fits(), screened)
})
