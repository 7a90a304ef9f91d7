# Screening of zero groups and the skipped updates and recomputations are
# shortcuts: with VARKELT_PLAIN set the library computes everything, and
# every output must be the same bit for bit.

with_plain <- function(plain, expr) {
  old <- Sys.getenv("VARKELT_PLAIN", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("VARKELT_PLAIN") else Sys.setenv(VARKELT_PLAIN = old))
  if (plain) Sys.setenv(VARKELT_PLAIN = "1") else Sys.unsetenv("VARKELT_PLAIN")
  force(expr)
}

exact_problem <- function(seed, logistic) {
  set.seed(seed)
  n <- if (logistic) 150 else sample(c(60, 120), 1)
  sizes <- sample(1:4, sample(6:14, 1), replace = TRUE)
  p <- sum(sizes)
  x <- matrix(rnorm(n * p), n)
  z <- if (seed %% 2) cbind(1, rnorm(n)) else matrix(1, n, 1)
  b <- numeric(p)
  b[sample(p, 4)] <- rnorm(4, sd = if (logistic) 0.7 else 1)
  eta <- drop(x %*% b)
  y <- if (logistic) as.double(runif(n) < plogis(eta)) else eta + rnorm(n)
  list(y = y, x = x, z = z, n = n, p = p, q = ncol(z), sizes = sizes,
       first = as.integer(cumsum(sizes) - sizes + 1), last = as.integer(cumsum(sizes)))
}

grid_args <- function(d, kappa, nlambda, ratio) {
  list(y = d$y, z = d$z, x = d$x, n = as.integer(d$n), q = as.integer(d$q),
       p = as.integer(d$p), G = length(d$sizes), sizes = as.integer(d$sizes),
       nkappa = length(kappa), kappa = kappa, nlambda = as.integer(nlambda),
       ratio = ratio, tol = 1e-6, maxit = 100000L)
}

both_ways <- function(name, args) {
  call <- function() do.call(vk, c(list(name), args))
  list(fast = with_plain(FALSE, call()), plain = with_plain(TRUE, call()))
}

methods <- list(
  list(model = "ga", kappa = list(mcp = c(0, 1/3, 0.5), scad = c(0, 1/3.7, 0.4)),
       nlambda = 25, ratio = 0.05),
  list(model = "bi", kappa = list(mcp = c(0, 0.1, 0.2), scad = c(0, 0.1, 0.15)),
       nlambda = 15, ratio = 0.1))

test_that("path drivers and full-data grids give the same bits with and without shortcuts", {
  for (m in methods) for (seed in 1:3) {
    d <- exact_problem(seed, m$model == "bi")
    for (norm in c("l2", "l1")) for (pen in c("mcp", "scad")) {
      a <- grid_args(d, m$kappa[[pen]], m$nlambda, m$ratio)
      N <- m$nlambda * length(m$kappa[[pen]])
      routines <- method_row(m$model, norm, pen)
      path <- routines$path
      r <- both_ways(path, c(list(lam = double(N), kap = double(N),
                                  coef = double((d$q + d$p) * N), aic = double(N),
                                  bic = double(N), df = integer(N), ng = integer(N),
                                  spare = integer(N)), a))
      expect_identical(r$fast, r$plain, label = paste(path, seed))
      full <- routines$full
      r <- both_ways(full, c(list(lam = double(N), kap = double(N),
                                  coef = double((d$q + d$p) * N), df = integer(N),
                                  spare = integer(N)), a))
      expect_identical(r$fast, r$plain, label = paste(full, seed))
    }
  }
  d <- exact_problem(4, FALSE)
  a <- grid_args(d, c(0, 1/3, 0.5), 25, 0.05)
  r <- both_ways("bfl2gmcpgalm_", c(list(lam = double(75), kap = double(75),
                                         coef = double((d$q + d$p) * 75), df = integer(75),
                                         spare = integer(75)), a))
  expect_identical(r$fast, r$plain)
})

test_that("fold evaluators and cross-validation drivers give the same bits both ways", {
  for (m in methods) for (seed in 5:6) {
    d <- exact_problem(seed, m$model == "bi")
    fold <- rep_len(1:3, d$n)
    for (norm in c("l2", "l1")) for (pen in c("mcp", "scad")) {
      kappa <- m$kappa[[pen]]
      N <- m$nlambda * length(kappa)
      a <- grid_args(d, kappa, m$nlambda, m$ratio)
      routines <- method_row(m$model, norm, pen)
      cv <- routines$cv
      r <- both_ways(cv, c(list(rec = double(3 + d$q + d$p), cvs = double(N), lam = double(N),
                                kap = double(N), coef = double((d$q + d$p) * N),
                                sf = integer(N), df = integer(N), sp = integer(N),
                                ff = integer(N), sp2 = 0L, fold = as.integer(fold), K = 3L),
                           a))
      expect_identical(r$fast, r$plain, label = paste(cv, seed))

      train <- fold != 1
      lambda <- r$fast$lam[seq(1, N, by = length(kappa))]
      ev <- routines$fold
      r2 <- both_ways(ev, list(score = double(N), flag = integer(N), spare = integer(N),
                               lambda = lambda, kappa = kappa, nlambda = as.integer(m$nlambda),
                               nkappa = length(kappa), ntrain = sum(train), nheld = sum(!train),
                               q = as.integer(d$q), p = as.integer(d$p), G = length(d$sizes),
                               sizes = as.integer(d$sizes), first = d$first, last = d$last,
                               y = d$y[train], z = d$z[train, , drop = FALSE],
                               x = d$x[train, , drop = FALSE], tol = 1e-6, maxit = 100000L,
                               yheld = d$y[!train], zheld = d$z[!train, , drop = FALSE],
                               xheld = d$x[!train, , drop = FALSE]))
      expect_identical(r2$fast, r2$plain, label = paste(ev, seed))
    }
  }
})

test_that("saturated logistic fits give the same bits both ways", {
  # Strong signal, odd n: many rows end past the clamp-certain linear
  # predictors, so the recomputation mixes rows with and without an
  # exponential, and every loop has a tail.
  set.seed(11)
  n <- 151L
  sizes <- rep(3L, 8)
  p <- sum(sizes)
  x <- matrix(rnorm(n * p), n)
  b <- c(rnorm(6, sd = 2), rep(0, p - 6))
  y <- as.double(runif(n) < plogis(drop(x %*% b)))
  d <- list(y = y, x = x, z = matrix(1, n, 1), n = n, p = p, q = 1L, sizes = sizes)
  kappa <- c(0, 0.1, 0.2)
  N <- 15L * 3L
  a <- grid_args(d, kappa, 15L, 0.1)
  for (path in method_routines$path[method_routines$logistic]) {
    r <- both_ways(path, c(list(lam = double(N), kap = double(N), coef = double((1 + p) * N),
                                aic = double(N), bic = double(N), df = integer(N),
                                ng = integer(N), spare = integer(N)), a))
    expect_identical(r$fast, r$plain, label = path)
    if (path == "l2gmcpbi_") {
      eta <- cbind(1, x) %*% matrix(r$fast$coef, 1 + p)
      expect_gt(sum(abs(eta[, N]) > 9.21), 10)
    }
  }
  # The training folds separate sooner: a shorter path keeps the stages
  # within their sweep limit.
  a <- grid_args(d, kappa, 15L, 0.2)
  r <- both_ways("cvl2gmcpbi_", c(list(rec = double(1 + 3 + p), cvs = double(N), lam = double(N),
                                       kap = double(N), coef = double((1 + p) * N),
                                       sf = integer(N), df = integer(N), sp = integer(N),
                                       ff = integer(N), sp2 = 0L,
                                       fold = as.integer(rep_len(1:3, n)), K = 3L), a))
  expect_identical(r$fast, r$plain)
})
