# Fixtures for the linear-model tests: working blocks built through the
# exported transforms (grpstd_ per group, standard_ per column), the
# unpenalized start, one descent stage or one path driver called by name.

# A data set as the routines take it; x is the penalized block on whatever
# scale the caller is about to use (caller's, orthonormalised or scaled).
lin_data <- function(y, z, x, sizes) {
  z <- as.matrix(z)
  x <- as.matrix(x)
  sizes <- vk_int(sizes)
  list(y = vk_dbl(as.vector(y)), z = vk_dbl(z), x = vk_dbl(x), n = nrow(x), q = ncol(z),
       p = ncol(x), G = length(sizes), sizes = sizes,
       first = as.integer(cumsum(sizes) - sizes + 1L), last = as.integer(cumsum(sizes)))
}

# Orthonormalises every group of d$x with grpstd_; returns the data on the
# orthonormal scale and the inverse factors (upper triangles).
lin_orthonormal <- function(d) {
  xo <- d$x
  factors <- vector("list", d$G)
  for (g in seq_len(d$G)) {
    cols <- d$first[g]:d$last[g]
    k <- length(cols)
    r <- vk("grpstd_", rinv = double(k * k), xo = double(d$n * k), x = vk_dbl(d$x[, cols]),
            n = d$n, K = k)
    rinv <- matrix(r$rinv, k)
    rinv[lower.tri(rinv)] <- 0
    factors[[g]] <- rinv
    xo[, cols] <- r$xo
  }
  d$x <- xo
  d$factors <- factors
  d
}

# Scales every column of d$x to sum of squares n with standard_.
lin_scaled <- function(d) {
  r <- vk("standard_", scale = double(d$p), xs = double(d$n * d$p), x = d$x, n = d$n, m = d$p)
  d$x <- matrix(r$xs, d$n)
  d$scale <- r$scale
  d
}

# Caller-scale coefficients of beta fitted on a working block.
lin_back <- function(d, beta) {
  if (!is.null(d$scale)) return(d$scale * beta)
  out <- beta
  for (g in seq_len(d$G)) {
    cols <- d$first[g]:d$last[g]
    out[cols] <- d$factors[[g]] %*% beta[cols]
  }
  out
}

# The unpenalized start (l2maxga_ or l1maxga_) on d's working block.
lin_start <- function(routine, d) {
  r <- vk(routine, lmax = 0, alpha = double(d$q), beta = double(d$p), w = double(d$n * d$q),
          r = double(d$n), y = d$y, z = d$z, x = d$x, n = d$n, q = d$q, p = d$p, G = d$G,
          sizes = d$sizes, first = d$first, last = d$last)
  r[c("lmax", "alpha", "beta", "w", "r")]
}

# One descent stage by name from the fit state `fit` (alpha, beta, r, w);
# kappa = NULL for the lasso stages, which have no kappa slot.
lin_stage <- function(routine, fit, d, lambda, kappa = NULL, tol = 1e-10, maxit = 10000L) {
  head <- list(routine, alpha = vk_dbl(fit$alpha), beta = vk_dbl(fit$beta), r = vk_dbl(fit$r),
               w = vk_dbl(fit$w), lambda = vk_dbl(lambda))
  if (!is.null(kappa)) head$kappa <- vk_dbl(kappa)
  tail <- list(unread = d$y, z = d$z, x = d$x, n = d$n, q = d$q, p = d$p, G = d$G,
               sizes = d$sizes, first = d$first, last = d$last, tol = vk_dbl(tol),
               maxit = vk_int(maxit))
  r <- do.call(vk, c(head, tail))
  list(alpha = r$alpha, beta = r$beta, r = r$r, w = fit$w)
}

# One path driver (l2gmcpga_, l2gscadga_, l1gmcpga_, l1gscadga_) on the
# caller's blocks; coef comes back as a (q + p) x N matrix.
lin_path <- function(routine, d, kappa, nlambda, ratio = 0.1, tol = 1e-8, maxit = 10000L,
                     eighth = integer(nlambda * length(kappa))) {
  npoints <- nlambda * length(kappa)
  r <- vk(routine, lamout = double(npoints), kapout = double(npoints),
          coef = double((d$q + d$p) * npoints), aic = double(npoints), bic = double(npoints),
          df = integer(npoints), ngroups = integer(npoints), eighth = vk_int(eighth),
          y = d$y, z = d$z, x = d$x, n = d$n, q = d$q, p = d$p, G = d$G, sizes = d$sizes,
          nkappa = length(kappa), kappa = vk_dbl(kappa), nlambda = vk_int(nlambda),
          ratio = vk_dbl(ratio), tol = vk_dbl(tol), maxit = vk_int(maxit))
  r$coef <- matrix(r$coef, d$q + d$p)
  r
}

# A small grouped design with correlated columns inside each group, an
# intercept and one covariate in the unpenalized block, and a response
# driven by some of the groups.
lin_fixture <- function(n = 60, sizes = c(3, 2, 4, 1, 3), seed = 7) {
  set.seed(seed)
  p <- sum(sizes)
  shared <- matrix(rnorm(n * length(sizes)), n)
  x <- matrix(rnorm(n * p), n) + shared[, rep(seq_along(sizes), sizes)]
  z <- cbind(1, rnorm(n))
  truth <- rep(c(1, 0, -0.6, 0, 0.8), length.out = length(sizes))[rep(seq_along(sizes), sizes)]
  y <- 2 + 0.5 * z[, 2] + x %*% (truth * rnorm(p, 1, 0.3)) + rnorm(n)
  lin_data(y, z, x, sizes)
}
