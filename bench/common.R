# Shared by the benchmark scripts, which source it from their own folder:
# resident memory readings of the running process (Linux /proc) and one
# call of a linear solution grid.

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
