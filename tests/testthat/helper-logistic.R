# Logistic-model fixtures and calls shared by test-logistic.R and
# test-logistic-paths.R: a small grouped data set with its penalized block
# prepared for each norm, and the start and stage routines as R functions.

lg_mu_low <- 9.999999747378752e-05   # 0.0001 as a single-precision constant
lg_mu_high <- 0.9998999834060669     # 0.9999 as a single-precision constant

lg_group_table <- function(sizes) {
  list(first = as.integer(cumsum(sizes) - sizes + 1L), last = as.integer(cumsum(sizes)))
}

# A 0/1 response on an intercept plus one covariate (z) and grouped
# penalized columns (x), correlated within groups; xw is x prepared for the
# norm: orthonormalised group by group with grpstd_ (2-norm) or scaled to
# sum of squares n with standard_ (1-norm). A large spread of the covariate
# puts some linear predictors beyond the probability clamp.
lg_fixture <- function(seed, norm, n = 80L, sizes = c(3L, 2L, 4L, 1L, 2L), spread = 1) {
  set.seed(seed)
  p <- sum(sizes)
  x <- matrix(rnorm(n * p), n, p)
  idx <- lg_group_table(sizes)
  for (g in seq_along(sizes)) {
    cols <- idx$first[g]:idx$last[g]
    x[, cols] <- x[, cols] + 0.5 * rnorm(n)
  }
  z <- cbind(1, spread * rnorm(n))
  eta <- -0.4 + 0.5 * z[, 2] + x[, 1] - 0.8 * x[, 2] + 0.6 * x[, 7] + 0.7 * x[, 10]
  y <- as.numeric(runif(n) < 1 / (1 + exp(-eta)))
  f <- list(y = y, z = z, x = x, n = n, q = 2L, p = p, G = length(sizes),
            sizes = vk_int(sizes), first = idx$first, last = idx$last, norm = norm)
  lg_prepare(f)
}

# Adds xw and the back-transform: the column scales (1-norm) or each group's
# inverse factor, upper triangle only (2-norm).
lg_prepare <- function(f) {
  if (f$norm == 1) {
    r <- vk("standard_", scale = double(f$p), xs = double(f$n * f$p), x = vk_dbl(f$x),
            n = vk_int(f$n), m = vk_int(f$p))
    f$xw <- matrix(r$xs, f$n)
    f$scale <- r$scale
    return(f)
  }
  f$xw <- f$x
  f$rinv <- list()
  for (g in seq_len(f$G)) {
    cols <- f$first[g]:f$last[g]
    k <- length(cols)
    r <- vk("grpstd_", rinv = double(k * k), xo = double(f$n * k), x = vk_dbl(f$x[, cols]),
            n = vk_int(f$n), K = vk_int(k))
    f$xw[, cols] <- r$xo
    f$rinv[[g]] <- matrix(r$rinv, k)
    f$rinv[[g]][lower.tri(f$rinv[[g]])] <- 0
  }
  f
}

# Penalized coefficients between the working scale and the caller's scale.
lg_to_caller <- function(f, beta) {
  if (f$norm == 1) return(beta * f$scale)
  for (g in seq_len(f$G)) {
    idx <- f$first[g]:f$last[g]
    beta[idx] <- f$rinv[[g]] %*% beta[idx]
  }
  beta
}
lg_to_working <- function(f, beta) {
  if (f$norm == 1) return(beta / f$scale)
  for (g in seq_len(f$G)) {
    idx <- f$first[g]:f$last[g]
    beta[idx] <- backsolve(f$rinv[[g]], beta[idx])
  }
  beta
}

# The unpenalized start of the fixture's norm; returns the fit state.
lg_start <- function(f, tol = 1e-10, maxit = 10000L) {
  name <- if (f$norm == 2) "l2maxbi_" else "l1maxbi_"
  r <- vk(name, lmax = 0, alpha = double(f$q), beta = double(f$p), w = double(f$n * f$q),
          eta = double(f$n), y = vk_dbl(f$y), z = vk_dbl(f$z), x = vk_dbl(f$xw),
          n = vk_int(f$n), q = vk_int(f$q), p = vk_int(f$p), G = vk_int(f$G),
          sizes = f$sizes, first = f$first, last = f$last, tol = vk_dbl(tol),
          maxit = vk_int(maxit))
  r[c("lmax", "alpha", "beta", "w", "eta")]
}

# One stage call from state s; kappa = NULL for the lasso stages.
lg_stage <- function(name, f, s, lambda, kappa = NULL, tol = 1e-10, maxit = 10000L) {
  args <- c(list(name, alpha = vk_dbl(s$alpha), beta = vk_dbl(s$beta), eta = vk_dbl(s$eta),
                 w = vk_dbl(s$w), lambda = vk_dbl(lambda)),
            if (!is.null(kappa)) list(kappa = vk_dbl(kappa)),
            list(y = vk_dbl(f$y), z = vk_dbl(f$z), x = vk_dbl(f$xw), n = vk_int(f$n),
                 q = vk_int(f$q), p = vk_int(f$p), G = vk_int(f$G), sizes = vk_int(f$sizes),
                 first = vk_int(f$first), last = vk_int(f$last), tol = vk_dbl(tol),
                 maxit = vk_int(maxit)))
  r <- do.call(vk, args)
  list(alpha = r$alpha, beta = r$beta, eta = r$eta, w = s$w)
}

# A state on the fixture's working block with eta consistent with it.
lg_state <- function(f, alpha, beta, w) {
  list(alpha = alpha, beta = beta, eta = drop(f$z %*% alpha + f$xw %*% beta), w = w)
}

# Exactly one sweep: a huge tolerance accepts the first sweep.
lg_sweep <- function(name, f, s, lambda, kappa = NULL) {
  lg_stage(name, f, s, lambda, kappa, tol = 1e10, maxit = 1L)
}

lg_norm <- function(name) if (startsWith(name, "l2")) 2 else 1
lg_is_lasso <- function(name) grepl("ini", name)
