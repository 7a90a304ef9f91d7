# Shared by the benchmark scripts, which source it from their own folder:
# resident memory readings of the running process (Linux /proc), one call
# of a linear solution grid, a timed fit with its warnings counted, the
# time of one sweep, grouped test data and settings from the environment.

peak_kib <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", status, value = TRUE)))
}
current_kib <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmRSS", status, value = TRUE)))
}
# Resets the peak to the current resident size (Linux: clear_refs 5), so
# that the peak read after a fit is the fit's own, not that of building the
# data. Returns FALSE where the kernel does not allow it.
reset_peak <- function() {
  isTRUE(tryCatch({
    writeLines("5", "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE))
}

# The grid of a linear path routine (l2gmcpga_, l1gmcpga_, ...) on d$y, d$z
# (one column) and d$x, groups of the given sizes.
varkelt_grid <- function(routine, d, kappa, nlambda, ratio, tol, maxit, sizes = d$sizes) {
  n <- nrow(d$x); p <- ncol(d$x); npoints <- nlambda * length(kappa)
  .C(routine, lamout = double(npoints), kapout = double(npoints),
     coef = double((1 + p) * npoints), aic = double(npoints), bic = double(npoints),
     df = integer(npoints), ngroups = integer(npoints), unwritten = integer(npoints),
     y = d$y, z = d$z, x = d$x, n = as.integer(n), q = 1L, p = as.integer(p),
     G = length(sizes), sizes = as.integer(sizes), nkappa = length(kappa),
     kappa = as.double(kappa), nlambda = as.integer(nlambda), ratio = ratio, tol = tol,
     maxit = as.integer(maxit), PACKAGE = "varkelt")
}

# Runs fit(), counting and muffling its warnings: the value, the elapsed
# seconds and the number of warnings.
timed_quietly <- function(fit) {
  warned <- 0L
  seconds <- system.time(value <- withCallingHandlers(fit(), warning = function(w) {
    warned <<- warned + 1L
    invokeRestart("muffleWarning")
  }))[["elapsed"]]
  list(value = value, seconds = seconds, warnings = warned)
}

# Seconds per sweep of the lasso stage on the working block (orthonormalised
# groups for norm 2, scaled columns for norm 1), from the difference between
# m sweeps (21 or more, enough to stand above the timer) and 1 sweep: a
# negative tolerance never converges, so each call runs exactly maxit sweeps
# and then stops, and the difference cancels the cost of the call itself.
# Started at 0.1 lambda max, where groups enter and the residual is updated;
# screening skips most zero groups there, so a sweep late in the path,
# with most groups active, costs more.
sweep_seconds <- function(d, norm) {
  n <- nrow(d$x); p <- ncol(d$x); G <- length(d$sizes)
  first <- as.integer(cumsum(d$sizes) - d$sizes + 1L); last <- as.integer(cumsum(d$sizes))
  xw <- d$x
  if (norm == 2) {
    for (g in seq_len(G)) {
      cols <- first[g]:last[g]
      K <- length(cols)
      xw[, cols] <- .C("grpstd_", rinv = double(K^2), xo = double(n * K), x = d$x[, cols],
                       n = as.integer(n), K = as.integer(K), PACKAGE = "varkelt")$xo
    }
  } else {
    xw <- matrix(.C("standard_", scale = double(p), xs = double(n * p), x = d$x,
                    n = as.integer(n), m = as.integer(p), PACKAGE = "varkelt")$xs, n)
  }
  start <- .C(if (norm == 2) "l2maxga_" else "l1maxga_", lmax = 0, alpha = 0, beta = double(p),
              w = double(n), r = double(n), y = d$y, z = d$z, x = xw, n = as.integer(n), q = 1L,
              p = as.integer(p), G = G, sizes = as.integer(d$sizes), first = first, last = last,
              PACKAGE = "varkelt")
  stage <- if (norm == 2) "l2iniga_" else "l1iniga_"
  run <- function(sweeps) {
    system.time(try(.C(stage, alpha = start$alpha, beta = start$beta, r = start$r, w = start$w,
                       lambda = 0.1 * start$lmax, unread = d$y, z = d$z, x = xw,
                       n = as.integer(n), q = 1L, p = as.integer(p), G = G,
                       sizes = as.integer(d$sizes), first = first, last = last, tol = -1,
                       maxit = as.integer(sweeps), PACKAGE = "varkelt"),
                    silent = TRUE))[["elapsed"]]
  }
  sweeps <- 21L
  while (run(sweeps) < 0.2 && sweeps < 100000L) sweeps <- 4L * sweeps
  one <- min(run(1), run(1))
  many <- min(run(sweeps), run(sweeps))
  (many - one) / (sweeps - 1)
}

# Grouped data: p columns in groups of `size`, correlation 0.3 within a
# group, ten groups carrying the signal; a logistic (0/1) or a linear
# response, and a random split into ten folds.
grouped_data <- function(n, p, size, seed, logistic) {
  set.seed(seed)
  G <- p %/% size
  group <- rep(seq_len(G), each = size)
  x <- matrix(rnorm(n * p), n, p) * sqrt(0.7) +
    matrix(rnorm(n * G), n, G)[, group] * sqrt(0.3)
  beta <- double(p)
  active <- seq_len(10 * size)
  beta[active] <- rep(c(0.6, -0.4, 0.3, 0, 0.2), length.out = length(active))
  eta <- drop(x %*% beta)
  y <- if (logistic) as.double(runif(n) < plogis(-0.3 + eta)) else 1 + eta + rnorm(n)
  list(x = x, y = y, group = group, sizes = rep(as.integer(size), G), n = n, p = p, G = G,
       fold = sample(rep_len(1:10, n)))
}

# An environment variable, or `default` when it is unset or empty.
bench_setting <- function(name, default) {
  value <- Sys.getenv(name)
  if (nzchar(value)) value else default
}
