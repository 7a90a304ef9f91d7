# How the cost of the linear solution grids grows: time of l2gmcpga_ (group
# MCP on each group's 2-norm) and l1gmcpga_ (MCP on each group's 1-norm)
# with kappa = (0, 1/3), ratio 0.01, tol 1e-4, groups of 5, against
#   n        1000, 2000, 5000, 10000, 20000   at p = 200, nlambda = 100
#   p        100, 200, 500, 1000, 2000        at n = 10000, nlambda = 100
#   nlambda  10, 20, 50, 100, 200             at n = 2000, p = 500
# Each series spans a 20x range. The data come from bench/linear.R's
# generator (a shared factor per group, 10 true groups, noise sd 2) with the
# seed fixed, so a longer series changes the problem only by its size.
#
# The rows always outnumber the columns at least five times: near p = n the
# small-lambda stages are nearly singular and need many more sweeps
# (n = 500, p = 500 takes about twenty times as long as n = 2000, p = 500),
# which would measure conditioning rather than size.
#
# Printed per fit: seconds (the fastest of VARKELT_BENCH_REPEATS runs), the
# seconds per unit of the varied quantity and the largest model. Below each
# series, the log-log slope of the time between the series' two ends: 1
# means the cost grows in proportion, below 1 less than in proportion (fixed
# costs, or fewer sweeps per stage, as with closer warm starts along a finer
# lambda grid), above 1 more.
#
# Run from the repository root after `make install`:
#   R_LIBS=.lib Rscript bench/scaling.R
# The whole script takes a few minutes. Sizes can be changed, as
# comma-separated lists or single values:
#   VARKELT_BENCH_N_VALUES, VARKELT_BENCH_N_P              (the n series and its p)
#   VARKELT_BENCH_P_VALUES, VARKELT_BENCH_P_N              (the p series and its n)
#   VARKELT_BENCH_NLAMBDA_VALUES, VARKELT_BENCH_NLAMBDA_N, VARKELT_BENCH_NLAMBDA_P
#   VARKELT_BENCH_REPEATS   timed runs per fit, the fastest is kept (default 3)
# p values must be multiples of 5.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1])), "common.R"))
bench_libraries()
bench_attach("varkelt")

values <- bench_integers
group_size <- 5L
ratio <- 0.01
kappa <- c(0, 1 / 3)
tol <- 1e-4
maxit <- 100000L
default_nlambda <- 100L
repeats <- as.integer(bench_setting("VARKELT_BENCH_REPEATS", "3"))

series <- list(
  n = list(values = values("VARKELT_BENCH_N_VALUES", "1000,2000,5000,10000,20000"),
           fixed = c(p = values("VARKELT_BENCH_N_P", "200"), nlambda = default_nlambda)),
  p = list(values = values("VARKELT_BENCH_P_VALUES", "100,200,500,1000,2000"),
           fixed = c(n = values("VARKELT_BENCH_P_N", "10000"), nlambda = default_nlambda)),
  nlambda = list(values = values("VARKELT_BENCH_NLAMBDA_VALUES", "10,20,50,100,200"),
                 fixed = c(n = values("VARKELT_BENCH_NLAMBDA_N", "2000"),
                           p = values("VARKELT_BENCH_NLAMBDA_P", "500"))))

slope <- function(x, y) log(y[length(y)] / y[1]) / log(x[length(x)] / x[1])

cat(sprintf("linear grids, kappa = (0, 1/3), ratio = %g, tol = %g, groups of %d; fastest of %d runs\n",
            ratio, tol, group_size, repeats))
total <- system.time({
  for (axis in names(series)) {
    s <- series[[axis]]
    fixed_text <- paste(sprintf("%s = %d", names(s$fixed), s$fixed), collapse = ", ")
    cat(sprintf("\nagainst %s (%s)\n", axis, fixed_text))
    cat(sprintf("  %-9s %-10s %9s %13s %8s\n", axis, "routine", "seconds",
                sprintf("s / %s", axis), "largest"))
    rows <- list()
    for (v in s$values) {
      dims <- c(s$fixed, setNames(v, axis))
      d <- factor_data(as.integer(dims[["n"]]), as.integer(dims[["p"]]), group_size)
      for (routine in c("l2gmcpga_", "l1gmcpga_")) {
        run <- fastest(repeats, function()
          varkelt_grid(routine, d, kappa, as.integer(dims[["nlambda"]]), ratio, tol, maxit))
        fit <- run$value
        seconds <- max(run$seconds, 1e-3)
        rows[[length(rows) + 1]] <- data.frame(routine = routine, value = v, seconds = seconds)
        cat(sprintf("  %-9d %-10s %9.3f %13.3g %8d\n", v, routine, seconds, seconds / v,
                    max(fit$df) - 1L))
      }
    }
    rows <- do.call(rbind, rows)
    for (routine in c("l2gmcpga_", "l1gmcpga_")) {
      r <- rows[rows$routine == routine, ]
      cat(sprintf("  log-log slope of the time, %s, %s %d to %d: %.2f\n", routine, axis,
                  r$value[1], r$value[nrow(r)], slope(r$value, r$seconds)))
    }
  }
})[["elapsed"]]
cat(sprintf("\n(whole script %.0f s; 'largest' is the largest model: penalized coefficients, all those of the selected groups for l2gmcpga_)\n",
            total))
