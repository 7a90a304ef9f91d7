# Speed-up of the compiled grids and cross-validation drivers with the
# thread count, against grpreg / cv.grpreg (one thread) in the same run.
#
#   linear    l2gmcpga_, l1gmcpga_ at n = 2000, p = 1000 and n = 10000, p = 2000
#             (groups of 5), kappa = c(0, 1/3) against grpreg's gamma = 3
#   logistic  l2gmcpbi_, l1gmcpbi_ at n = 2000, p = 1000, kappa = c(0, 1/12),
#             the same penalty as grpreg's logistic gamma = 3 (grpreg's flat
#             point is gamma * lambda on the scale of z with weight 1/4)
#   cv        cvl2gmcpga_ and cvl2gmcpbi_ with 10 folds at n = 2000, p = 1000,
#             against cv.grpreg on the same folds
#
# 100 lambda values down to 0.01 lambda max, tol 1e-4. varkelt fits every
# lambda (lasso and MCP at each); grpreg stops a logistic path at saturation,
# so the number of lambdas it fitted is printed. Every varkelt fit is checked
# to give the same bits at every thread count. Peak memory is the resident
# high-water mark the fit added (Linux).
#
# Run from the repository root after `make install`:
#   R_LIBS=.lib Rscript bench/threads.R
# VARKELT_BENCH_THREADS  thread counts (default "1,2,4,8,<cores>")
# VARKELT_BENCH_PARTS    any of linear,logistic,cv-linear,cv-logistic (default all)
# VARKELT_BENCH_CV_LOGISTIC_THREADS  thread counts for the logistic
#                        cross-validation, by default the same (its one-thread
#                        run takes about half an hour on the machine where
#                        this was written)

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1])), "common.R"))
bench_libraries("grpreg")
bench_attach("varkelt", "grpreg")
cores <- parallel::detectCores()
threads <- bench_integers("VARKELT_BENCH_THREADS", paste(unique(c(1, 2, 4, 8, cores)), collapse = ","))
cv_logistic_threads <- bench_integers("VARKELT_BENCH_CV_LOGISTIC_THREADS",
                                      paste(threads, collapse = ","))
parts <- bench_list("VARKELT_BENCH_PARTS", "linear,logistic,cv-linear,cv-logistic")

make_data <- function(n, p, logistic) grouped_data(n, p, 5, 1, logistic)
grid_call <- function(routine, d, kappa) varkelt_grid(routine, d, kappa)[c("coef", "aic", "df")]
cv_call <- function(routine, d, kappa) varkelt_cv(routine, d, kappa)[c("record", "score", "coef")]

# varkelt at every thread count against one grpreg run.
compare <- function(label, call, peer, counts) {
  peer_run <- measure_fit(peer, keep_errors = FALSE)
  fitted <- length(peer_run$value$lambda)
  cat(sprintf("\n%s\n  grpreg          %8.2f s  peak +%7.1f MB  (%d of 100 lambdas)\n",
              label, peer_run$seconds, peer_run$added, fitted))
  first <- NULL
  base <- NA
  for (t in counts) {
    Sys.setenv(VARKELT_THREADS = t)
    run <- measure_fit(call)
    Sys.unsetenv("VARKELT_THREADS")
    if (inherits(run$value, "error")) {
      cat(sprintf("  varkelt %2d thr  stopped: %s\n", t, conditionMessage(run$value)))
      next
    }
    if (is.null(first)) {
      first <- run$value
      base <- c(t, run$seconds)
    }
    cat(sprintf("  varkelt %2d thr  %8.2f s  peak +%7.1f MB  speed-up over %d thr %5.2f  / grpreg %6.2f  same bits: %s\n",
                t, run$seconds, run$added, base[1], base[2] / run$seconds,
                run$seconds / peer_run$seconds, identical(run$value, first)))
  }
}

cat(sprintf("%d cores; grpreg %s; thread counts %s\n", cores, packageVersion("grpreg"),
            paste(threads, collapse = ", ")))

if ("linear" %in% parts) {
  for (size in list(c(2000, 1000), c(10000, 2000))) {
    d <- make_data(size[1], size[2], FALSE)
    for (routine in c("l2gmcpga_", "l1gmcpga_"))
      compare(sprintf("%s n = %d, p = %d, kappa = c(0, 1/3)", routine, d$n, d$p),
              function() grid_call(routine, d, c(0, 1/3)), function() grpreg_mcp(d), threads)
  }
}
if ("logistic" %in% parts) {
  d <- make_data(2000, 1000, TRUE)
  for (routine in c("l2gmcpbi_", "l1gmcpbi_"))
    compare(sprintf("%s n = 2000, p = 1000, kappa = c(0, 1/12)", routine),
            function() grid_call(routine, d, c(0, 1/12)),
            function() grpreg_mcp(d, family = "binomial"), threads)
}
if ("cv-linear" %in% parts) {
  d <- make_data(2000, 1000, FALSE)
  compare("cvl2gmcpga_ 10 folds, n = 2000, p = 1000, kappa = c(0, 1/3)",
          function() cv_call("cvl2gmcpga_", d, c(0, 1/3)), function() grpreg_mcp_cv(d), threads)
}
if ("cv-logistic" %in% parts) {
  d <- make_data(2000, 1000, TRUE)
  compare("cvl2gmcpbi_ 10 folds, n = 2000, p = 1000, kappa = c(0, 1/12)",
          function() cv_call("cvl2gmcpbi_", d, c(0, 1/12)),
          function() grpreg_mcp_cv(d, family = "binomial"), cv_logistic_threads)
}
