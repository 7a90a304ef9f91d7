# Shared by the benchmark scripts, each of which sources it from its own
# folder first:
#   source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
#                                                     value = TRUE)[1])), "common.R"))
# It holds the libraries (varkelt's build and the peers'), the settings from
# the environment, the test data, the calls of varkelt's routines and of
# grpreg, the timing and memory readings, the child processes that measure
# one fit each, and the rows of the result tables.

# ---- the running script and its libraries ------------------------------

bench_script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                       value = TRUE)[1]))
bench_dir <- dirname(bench_script)
bench_name <- sub("\\.R$", "", basename(bench_script))

# Puts varkelt's build and this script's own peer library on the library
# path, installs the peers that are not found anywhere on it into that
# library (bench/.peers/<script name>: never the user's library, and the
# package itself never requires them) and exports the path as R_LIBS, so
# that child processes and cluster workers see the same libraries.
# varkelt comes from the library path as given (R_LIBS=.lib after
# `make install`), or else from the repository's .lib.
bench_libraries <- function(peers = character(0)) {
  if (!nzchar(system.file(package = "varkelt"))) {
    built <- file.path(dirname(bench_dir), ".lib")
    if (!dir.exists(file.path(built, "varkelt")))
      stop("varkelt is not installed: run `make install` in the repository root")
    .libPaths(c(built, .libPaths()))
  }
  own <- file.path(bench_dir, ".peers", bench_name)
  if (length(peers)) {
    dir.create(own, recursive = TRUE, showWarnings = FALSE)
    .libPaths(c(own, .libPaths()))
  }
  absent <- function(packages)
    packages[!nzchar(vapply(packages, function(p) system.file(package = p), ""))]
  missing <- absent(peers)
  if (length(missing)) {
    message("installing ", paste(missing, collapse = ", "), " into ", own)
    install.packages(missing, lib = own, repos = "https://cloud.r-project.org", quiet = TRUE,
                     Ncpus = min(8L, parallel::detectCores()))
    still <- absent(missing)
    if (length(still)) stop("could not install ", paste(still, collapse = ", "))
  }
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  invisible(own)
}

# Attaches packages without their start-up messages.
bench_attach <- function(...) {
  for (package in c(...))
    suppressPackageStartupMessages(library(package, character.only = TRUE))
}

# ---- settings ------------------------------------------------------------

# An environment variable, or `default` when it is unset or empty.
bench_setting <- function(name, default) {
  value <- Sys.getenv(name)
  if (nzchar(value)) value else default
}
# A comma-separated list from the environment.
bench_list <- function(name, default) strsplit(bench_setting(name, default), ",")[[1]]
bench_integers <- function(name, default) as.integer(bench_list(name, default))

# ---- data ----------------------------------------------------------------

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

# Linear data with a shared factor per group: p columns in groups of
# `size`, each column its own noise plus half of its group's factor, the
# first `true_groups` groups with N(0, 0.5^2) coefficients, intercept 1 and
# noise sd 2; seed 20240611. `centre` centres the columns before the
# coefficients are drawn.
factor_data <- function(n, p, size, true_groups = 10L, centre = FALSE) {
  set.seed(20240611)
  G <- p %/% size
  group <- rep(seq_len(G), each = size)
  shared <- matrix(rnorm(n * G), n)
  x <- matrix(rnorm(n * p), n) + 0.5 * shared[, group]
  if (centre) x <- sweep(x, 2, colMeans(x))
  beta <- ifelse(group <= true_groups, rnorm(p, 0, 0.5), 0)
  y <- as.vector(1 + x %*% beta + rnorm(n, 0, 2))
  list(x = x, y = y, z = matrix(1, n, 1), group = group, sizes = rep(as.integer(size), G),
       n = n, p = p, G = G)
}

# The cross-validation data: independent columns in `groups` groups of
# `size`, the first five groups carrying 0.5, -0.4, 0.3, -0.3 and 0.2; a
# linear and a logistic response on the same predictor and the same random
# split into `nfolds` folds (seed 20240611). Two data sets sharing x.
crossval_data <- function(n, groups, size = 5L, nfolds = 10L) {
  set.seed(20240611)
  p <- groups * size
  x <- matrix(rnorm(n * p), n)
  group <- rep(seq_len(groups), each = size)
  signal <- numeric(p)
  signal[group <= 5] <- rep(c(0.5, -0.4, 0.3, -0.3, 0.2), each = size)
  eta <- drop(x %*% signal)
  linear <- list(x = x, y = 1 + eta + rnorm(n), z = matrix(1, n, 1), group = group,
                 sizes = rep(as.integer(size), groups), n = n, p = p, G = groups)
  logistic <- linear
  logistic$y <- as.double(rbinom(n, 1, plogis(-0.2 + eta)))
  linear$fold <- logistic$fold <- sample(rep_len(seq_len(nfolds), n))
  list(linear = linear, logistic = logistic)
}

# The problem of the cross-validation benchmarks (crossval.R and
# crossval-parallel.R): VARKELT_BENCH_N rows (2000) and VARKELT_BENCH_GROUPS
# groups of 5 (200), 10 folds, 100 lambda values down to 0.01 lambda max,
# tolerance 1e-4, at most 10000 sweeps, and its data.
crossval_problem <- function() {
  n <- as.integer(bench_setting("VARKELT_BENCH_N", "2000"))
  groups <- as.integer(bench_setting("VARKELT_BENCH_GROUPS", "200"))
  group_size <- 5L
  nfolds <- 10L
  list(n = n, groups = groups, group_size = group_size, p = groups * group_size,
       nfolds = nfolds, nlambda = 100L, ratio = 0.01, tol = 1e-4, maxit = 10000L,
       data = crossval_data(n, groups, group_size, nfolds))
}

# ---- the fits --------------------------------------------------------------

# The grid of a path routine (l2gmcpga_, l1gmcpbi_, ...) on d$y, d$z (one
# column; an intercept when d has none) and d$x, groups of the given sizes.
varkelt_grid <- function(routine, d, kappa, nlambda = 100L, ratio = 0.01, tol = 1e-4,
                         maxit = 10000L, sizes = d$sizes) {
  n <- nrow(d$x); p <- ncol(d$x); npoints <- nlambda * length(kappa)
  .C(routine, lamout = double(npoints), kapout = double(npoints),
     coef = double((1 + p) * npoints), aic = double(npoints), bic = double(npoints),
     df = integer(npoints), ngroups = integer(npoints), unwritten = integer(npoints),
     y = d$y, z = if (is.null(d$z)) matrix(1, n, 1) else d$z, x = d$x, n = as.integer(n),
     q = 1L, p = as.integer(p), G = length(sizes), sizes = as.integer(sizes),
     nkappa = length(kappa), kappa = as.double(kappa), nlambda = as.integer(nlambda),
     ratio = as.double(ratio), tol = as.double(tol), maxit = as.integer(maxit),
     PACKAGE = "varkelt")
}

# The cross-validation driver (cvl2gmcpga_, cvl2gmcpbi_, ...) on the folds
# d$fold: the record of the selection, the score grid and the full-data grid.
varkelt_cv <- function(routine, d, kappa, nlambda = 100L, ratio = 0.01, tol = 1e-4,
                       maxit = 10000L) {
  n <- nrow(d$x); p <- ncol(d$x); npoints <- nlambda * length(kappa)
  .C(routine, record = double(3 + 1 + p), score = double(npoints),
     lambda = double(npoints), kappa = double(npoints), coef = double((1 + p) * npoints),
     sizeflag = integer(npoints), df = integer(npoints), spare = integer(npoints),
     foldflag = integer(npoints), spare2 = 0, fold = as.integer(d$fold),
     K = as.integer(max(d$fold)), y = d$y, z = if (is.null(d$z)) matrix(1, n, 1) else d$z,
     x = d$x, n = as.integer(n), q = 1L, p = as.integer(p), G = length(d$sizes),
     sizes = as.integer(d$sizes), nkappa = length(kappa), kappa = as.double(kappa),
     nlambda = as.integer(nlambda), ratio = as.double(ratio), tol = as.double(tol),
     maxit = as.integer(maxit), NAOK = TRUE, PACKAGE = "varkelt")
}

# grpreg's group MCP with gamma = 3 (the concavity 1/3 of varkelt's grids),
# as an argument list, as a fit on d and as its cross-validation on d$fold.
grpreg_settings <- function(family = "gaussian", nlambda = 100L, ratio = 0.01, tol = 1e-4,
                            maxit = 10000L) {
  list(penalty = "grMCP", gamma = 3, family = family, nlambda = nlambda, lambda.min = ratio,
       eps = tol, max.iter = maxit)
}
grpreg_mcp <- function(d, ..., more = list()) {
  do.call(grpreg::grpreg, c(list(d$x, d$y, d$group), grpreg_settings(...), more))
}
grpreg_mcp_cv <- function(d, ...) {
  do.call(grpreg::cv.grpreg, c(list(d$x, d$y, d$group), grpreg_settings(...),
                               list(fold = d$fold)))
}

# ---- timing and memory -----------------------------------------------------

# A field of /proc/self/status (Linux) in MiB: VmRSS (resident now), VmHWM
# (its peak).
status_mib <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  if (length(line) == 0) NA_real_ else as.numeric(gsub("[^0-9]", "", line)) / 1024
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

# Runs fit() once, after a garbage collection and a reset of the resident
# peak: its value (the error it stopped with, if it did), the elapsed
# seconds, the messages of its warnings (muffled), the resident MiB before
# and at the peak, whether the peak was reset, the MiB the fit added at its
# peak (NA without a reset) and R's heap peak (MB). With keep_errors =
# FALSE an error stops the caller.
measure_fit <- function(fit, keep_errors = TRUE) {
  gc(reset = TRUE)
  reset <- reset_peak()
  before <- status_mib("VmRSS")
  warned <- character(0)
  seconds <- system.time(value <- tryCatch(withCallingHandlers(fit(), warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) e))[["elapsed"]]
  peak <- status_mib("VmHWM")
  if (!keep_errors && inherits(value, "error")) stop(value)
  list(value = value, seconds = seconds, warnings = warned, before = before, peak = peak,
       reset = reset, added = if (reset) peak - before else NA_real_, heap = sum(gc()[, 6]))
}

# The fastest of `reps` runs of fit(): seconds and the last value.
fastest <- function(reps, fit) {
  times <- numeric(reps)
  for (i in seq_len(reps)) times[i] <- system.time(value <- fit())[["elapsed"]]
  list(value = value, seconds = min(times))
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

# ---- one fit per child process ----------------------------------------------

# A child's answer: one line "RESULT<tab>key=value<tab>...", numbers as
# given (format them with sprintf for a fixed number of digits).
child_result <- function(fields) {
  text <- vapply(fields, function(v) gsub("[\t\n]", " ", format(v, digits = 15)), "")
  cat("RESULT", paste0(names(fields), "=", text), sep = "\t")
  cat("\n")
}
# The time and memory fields of a measure_fit() reading.
measure_fields <- function(m) {
  list(seconds = sprintf("%.3f", m$seconds), peak_mib = sprintf("%.1f", m$peak),
       base_mib = sprintf("%.1f", m$before), added_mib = sprintf("%.1f", m$added),
       reset = m$reset)
}

# Runs this script again in a fresh Rscript with `args` (under the command
# prefix `wrap`, such as timeout or perf record), so that its peak memory
# is the fit's alone, and returns the fields of the RESULT line it printed
# as a named character vector. Without that line: NULL, or with `what` an
# error naming what failed, with the child's output.
run_child <- function(args, what = NULL, wrap = character(0), stderr = "") {
  cmd <- c(wrap, file.path(R.home("bin"), "Rscript"), bench_script, args)
  out <- suppressWarnings(system2(cmd[1], shQuote(cmd[-1]), stdout = TRUE, stderr = stderr))
  line <- grep("^RESULT\t", out, value = TRUE)
  if (length(line) != 1) {
    if (is.null(what)) return(NULL)
    stop(what, " failed:\n", paste(out, collapse = "\n"))
  }
  fields <- strsplit(line, "\t")[[1]][-1]
  setNames(sub("^[^=]*=", "", fields), sub("=.*", "", fields))
}

# ---- result tables ---------------------------------------------------------

# A table row of one child's fit: label, seconds, its peak resident memory
# and how far that stands above the data (no newline).
fit_row <- function(label, width, r, digits = 2L) {
  peak <- as.numeric(r[["peak_mib"]])
  sprintf("  %-*s %8.*f s  peak %7.1f MiB, %7.1f MiB above the data%s", width, label, digits,
          as.numeric(r[["seconds"]]), peak, peak - as.numeric(r[["base_mib"]]),
          if (r[["reset"]] == "TRUE") "" else " (peak not reset: includes building the data)")
}

# Yes or no for an output check.
same_text <- function(same) if (same) "identical" else "DIFFERENT"
