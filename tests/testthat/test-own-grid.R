# The R side's own grid entry (vkgrid_): the path drivers' grid at the
# caller's lambda values, stopped after the first saturated lasso fit, and
# kept up to the lambda before a stage that reaches its sweep limit; how it
# ended comes back as outcome codes (ending, stage, lambda, concavity) and
# the path driver's stop text, never as a stop of the call.

own_problem <- function(logistic, n = if (logistic) 200 else 100, seed = 3, signal = 1) {
  set.seed(seed)
  sizes <- c(3L, 3L, 2L, 4L, 3L, 1L)
  p <- sum(sizes)
  x <- matrix(rnorm(n * p), n)
  eta <- drop(x[, 1:4] %*% c(1, -0.8, 0.6, 0.5)) * signal
  y <- if (logistic) as.double(runif(n) < plogis(eta)) else eta + rnorm(n)
  list(y = y, z = matrix(1, n, 1), x = x, n = as.integer(n), q = 1L, p = as.integer(p),
       G = length(sizes), sizes = sizes)
}

own_args <- function(d, kappa, nlambda, ratio, maxit) {
  N <- nlambda * length(kappa)
  list(lamout = double(N), kapout = double(N), coef = double((d$q + d$p) * N),
       aic = double(N), bic = double(N), df = integer(N), ngroups = integer(N))
}
own_data <- function(d, kappa, nlambda, ratio, maxit) {
  list(y = d$y, z = d$z, x = d$x, n = d$n, q = d$q, p = d$p, G = d$G, sizes = d$sizes,
       nkappa = length(kappa), kappa = kappa, nlambda = as.integer(nlambda), ratio = ratio,
       tol = 1e-7, maxit = as.integer(maxit))
}
path_run <- function(name, d, kappa, nlambda, ratio = 0.05, maxit = 100000L) {
  do.call(vk, c(list(name), own_args(d, kappa, nlambda), list(spare = integer(nlambda * length(kappa))),
                own_data(d, kappa, nlambda, ratio, maxit)))
}
own_run <- function(name, d, kappa, nlambda, ratio = 0.05, maxit = 100000L, lambda = NULL,
                    saturation = 0) {
  do.call(vk, c(list("vkgrid_"), own_args(d, kappa, nlambda), list(outcome = integer(4), message = strrep(" ", 255)),
                own_data(d, kappa, nlambda, ratio, maxit),
                list(method = name, own = as.integer(!is.null(lambda)),
                     lambda = if (is.null(lambda)) 0 else lambda, saturation = saturation)))
}
outputs <- c("lamout", "kapout", "coef", "aic", "bic", "df", "ngroups")
# The outputs of the first `k` lambdas.
first_lambdas <- function(r, k, nk) {
  rows <- length(r$coef) / length(r$df)
  keep <- seq_len(k * nk)
  list(lamout = r$lamout[keep], kapout = r$kapout[keep],
       coef = r$coef[seq_len(k * nk * rows)], aic = r$aic[keep], bic = r$bic[keep],
       df = r$df[keep], ngroups = r$ngroups[keep])
}

# The own grid cycles an active set (and the logistic stages recompute the
# probabilities once per sweep, from a start by Newton's method that meets
# the driver's fixed-weight start at its optimum, so that the logistic
# lambdas agree to rounding): it has the path driver's grid points, and
# its lasso fits meet the driver's at the fixed point (test-own-order.R
# holds the concave ones to their criterion).
test_that("with no options the own grid has each path driver's grid points and lasso fits", {
  for (name in method_routines$path) {
    logistic <- grepl("bi_$", name)
    d <- own_problem(logistic)
    kappa <- if (logistic) c(0, 1/12, 0.1) else c(0, 1/3, 0.5)
    path <- path_run(name, d, kappa, 12)
    own <- own_run(name, d, kappa, 12)
    if (logistic) {
      expect_equal(own$lamout, path$lamout, tolerance = 1e-12, label = name)
      expect_identical(own$kapout, path$kapout, label = name)
    } else {
      expect_identical(own[c("lamout", "kapout")], path[c("lamout", "kapout")], label = name)
    }
    expect_identical(own[c("outcome", "message")], list(outcome = c(0L, 0L, 0L, 0L), message = ""),
                     label = name)
    lasso <- matrix(own$coef, d$q + d$p)[, seq(1, 36, by = 3)]
    expect_equal(lasso, matrix(path$coef, d$q + d$p)[, seq(1, 36, by = 3)], tolerance = 1e-5,
                 label = name)
    # The caller's lambda values: the grid's own sequence gives the same
    # grid, bit for bit.
    lambda <- own$lamout[seq(1, 36, by = 3)]
    expect_identical(own_run(name, d, kappa, 12, lambda = lambda)[outputs], own[outputs],
                     label = name)
  }
})

test_that("the caller's lambda values are used as given", {
  d <- own_problem(FALSE)
  kappa <- c(0, 1/3)
  path <- path_run("l2gmcpga_", d, kappa, 12)
  lmax <- path$lamout[1]
  lambda <- c(2 * lmax, lmax, 0.5 * lmax, 0.1 * lmax)
  own <- own_run("l2gmcpga_", d, kappa, 4, lambda = lambda)
  expect_identical(own$lamout, rep(lambda, each = 2))
  expect_identical(own$outcome, c(0L, 0L, 0L, 0L))
  coef <- matrix(own$coef, d$q + d$p)
  # At and above lambda max every group is zero and only the intercept fits.
  expect_true(all(coef[-1, 1:4] == 0))
  expect_equal(coef[1, 1:4], rep(mean(d$y), 4), tolerance = 1e-12)
  # Below lambda max: the group lasso's stationarity conditions at the
  # caller's lambda hold for the returned fit. On the orthonormal scale a
  # group's score is ||X_g' r / n|| in the metric (X_g'X_g / n)^-1: at most
  # lambda sqrt(K_g) for a zero group, equal to it for a selected one.
  b <- coef[, 5]
  r <- drop(d$y - d$z %*% b[1] - d$x %*% b[-1])
  expect_lt(abs(mean(r)), 1e-8)
  first <- cumsum(d$sizes) - d$sizes + 1
  selected <- 0
  for (g in seq_along(d$sizes)) {
    cols <- first[g] - 1 + seq_len(d$sizes[g])
    xg <- d$x[, cols, drop = FALSE]
    v <- crossprod(xg, r) / d$n
    score <- sqrt(drop(crossprod(v, solve(crossprod(xg) / d$n, v))))
    bound <- 0.5 * lmax * sqrt(d$sizes[g])
    if (all(b[1 + cols] == 0)) {
      expect_lte(score, bound * (1 + 1e-9))
    } else {
      selected <- selected + 1
      expect_equal(score, bound, tolerance = 1e-4)
    }
  }
  expect_gt(selected, 0)
})

test_that("the path stops after the first lambda where a fit saturates", {
  # Nearly separable classes: the lasso deviance falls fast along lambda.
  d <- own_problem(TRUE, n = 120, signal = 4)
  kappa <- c(0, 1/12)
  own <- own_run("l2gmcpbi_", d, kappa, 30, ratio = 0.01, saturation = 0.3)
  k <- own$outcome[3]
  expect_identical(own$outcome[c(1, 2, 4)], c(1L, 0L, 0L))
  expect_true(k >= 2 && k < 30)
  # Lambda k is the first where the lasso or the MCP fit has a deviance
  # below 30% of the null deviance (from the returned coefficients).
  coef <- matrix(own$coef, d$q + d$p)
  deviance <- function(j) {
    eta <- drop(d$z %*% coef[1, j] + d$x %*% coef[-1, j])
    -2 * sum(d$y * eta - log1p(exp(eta)))
  }
  mu <- mean(d$y)
  null <- -2 * sum(d$y * log(mu) + (1 - d$y) * log(1 - mu))
  lowest <- vapply(seq_len(k), function(j) min(deviance(2 * j - 1), deviance(2 * j)), 0)
  expect_lt(lowest[k], 0.3 * null)
  expect_true(all(lowest[-k] >= 0.3 * null))
  # The lambdas it fitted are those of the grid without the stop, bit for
  # bit, as far as that grid gets; the linear model saturates by the RSS.
  full <- own_run("l2gmcpbi_", d, kappa, 30, ratio = 0.01)
  kept <- if (full$outcome[1] == 0L) 30L else full$outcome[3] - 1L
  if (kept >= k) expect_identical(first_lambdas(own, k, 2), first_lambdas(full, k, 2))
  lin <- own_problem(FALSE, signal = 5)
  r <- own_run("l1gmcpga_", lin, c(0, 1/3), 25, ratio = 0.01, saturation = 0.05)
  expect_identical(r$outcome[1], 1L)
  expect_identical(first_lambdas(r, r$outcome[3], 2),
                   first_lambdas(own_run("l1gmcpga_", lin, c(0, 1/3), 25, ratio = 0.01),
                                 r$outcome[3], 2))
})

test_that("a stage at its sweep limit keeps the lambdas before it", {
  d <- own_problem(FALSE, n = 80)
  kappa <- c(0, 1/3, 0.5)
  full <- own_run("l2gmcpga_", d, kappa, 30, ratio = 0.001)
  # The path driver's stop texts of the two kinds of stage, at the sweep
  # limits where it stops in each.
  texts <- unique(vapply(c(3L, 6L, 12L, 20L, 40L), function(maxit)
    vk_error(path_run("l2gmcpga_", d, kappa, 30, ratio = 0.001, maxit = maxit)), ""))
  stops <- c(texts[grepl("^Lasso", texts)][1], texts[!grepl("^Lasso", texts)][1])
  expect_false(anyNA(stops))
  for (maxit in c(3L, 6L, 12L)) {
    own <- own_run("l2gmcpga_", d, kappa, 30, ratio = 0.001, maxit = maxit)
    k <- own$outcome[3]
    expect_identical(own$outcome[1], 2L, label = maxit)
    expect_true(own$outcome[2] %in% 1:2, label = maxit)
    # The stage named stops with its kind's text, and the lasso stage is the
    # first of its lambda.
    expect_identical(own$message, stops[[own$outcome[2]]], label = maxit)
    expect_identical(own$outcome[4] == 1L, own$outcome[2] == 1L)
    expect_identical(first_lambdas(own, k - 1, 3), first_lambdas(full, k - 1, 3), label = maxit)
  }
})

test_that("a stop that leaves nothing to keep comes back as its ending and the driver's text", {
  kappa <- c(0, 1/3, 0.5)
  outcome <- function(r) r[c("outcome", "message")]
  # An input error (6) with the path driver's message.
  bad <- own_problem(FALSE, n = 80)
  bad$x[, 2] <- bad$x[, 1]
  stopped <- vk_error(path_run("l2gmcpga_", bad, kappa, 10))
  expect_match(stopped, "linearly dependent")
  expect_identical(outcome(own_run("l2gmcpga_", bad, kappa, 10)),
                   list(outcome = c(6L, 0L, 0L, 0L), message = stopped))
  # An unpenalized logistic fit without a finite optimum (a column of the
  # unpenalized block that separates y): ending 7, its message naming y.
  d <- own_problem(TRUE)
  d$z <- cbind(1, d$y - 0.5)
  d$q <- 2L
  stopped <- outcome(own_run("l2gmcpbi_", d, c(0, 1/12), 5))
  expect_identical(stopped$outcome, c(7L, 0L, 0L, 0L))
  expect_match(stopped$message, "no finite optimum for these 'y'")
  # VARKELT_THREADS that the library refuses (5), read at the call.
  old <- Sys.getenv("VARKELT_THREADS", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("VARKELT_THREADS") else Sys.setenv(VARKELT_THREADS = old))
  Sys.setenv(VARKELT_THREADS = "x")
  expect_identical(outcome(own_run("l2gmcpga_", own_problem(FALSE), kappa, 5)),
                   list(outcome = c(5L, 0L, 0L, 0L),
                        message = "VARKELT_THREADS must be a whole number from 1 to 256 (it is \"x\")"))
})

test_that("the R side's own entries take a path driver by its name and refuse any other", {
  # The exported path drivers' names, then the Poisson model's, which only
  # these entries take.
  internal <- c(outer(c("l2gmcp", "l2gscad", "l1gmcp", "l1gscad"), c("po_", "co_", "ce_"), paste0))
  drivers <- paste(c(method_routines$path, internal), collapse = ", ")
  # A stop's text is cut to 255 bytes.
  unknown <- function(name) substr(paste0("unknown method \"", substr(name, 1, 40), "\": the method is ",
                                          "the name of a path driver (", drivers, ")"), 1, 255)
  d <- own_problem(FALSE, n = 30)
  criteria <- function(method) vk("vkcriteria_", aic = 0, bic = 0, method = method, n = 1L,
                                  points = 1L, y = 1, eta = 0, df = 0L)
  grid_call <- function(method) {
    .Call("vkgrid_call", matrix(d$x, d$n),
          list(method = method, y = d$y, z = d$z, column = seq_len(d$p), sizes = d$sizes,
               kappa = 0, nlambda = 3L, ratio = 0.1, tol = 1e-7, maxit = 1000L, saturation = 0,
               cross = FALSE, chain = 0L), PACKAGE = "varkelt")
  }
  # The grids report it as an input error (ending 6); the criteria stop.
  refused <- function(r) list(outcome = r$outcome, message = trimws(r$message))
  for (name in c("l2gmcpga", "cvl2gmcpga_", "bfl2gmcpga_", "L2GMCPGA_", "", strrep("l2", 30))) {
    expect_identical(refused(own_run(name, d, 0, 3)),
                     list(outcome = c(6L, 0L, 0L, 0L), message = trimws(unknown(name))), label = name)
    expect_identical(vk_error(criteria(name)), unknown(name), label = name)
    expect_identical(refused(grid_call(name)),
                     list(outcome = c(6L, 0L, 0L, 0L), message = trimws(unknown(name))), label = name)
  }
  # The grid on the caller's x takes one name, and then is the own grid's.
  expect_error(grid_call(0L), "vkgrid_call: settings entry 'method' must be one string")
  expect_error(grid_call(c("l2gmcpga_", "l2gmcpga_")),
               "vkgrid_call: settings entry 'method' must be one string")
  for (name in c("l2gscadga_", "l1gmcpga_")) {
    own <- own_run(name, d, 0, 3, ratio = 0.1, maxit = 1000L)
    expect_identical(grid_call(name)[outputs], own[outputs], label = name)
  }
})
