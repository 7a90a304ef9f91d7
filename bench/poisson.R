# Benchmark of the Poisson model: varkelt(family = "poisson") against
# grpreg's Poisson group MCP on the same data in the same run. n = 2000,
# p = 1000 in 200 groups of 5; 100 lambda values down to 0.01 lambda max,
# tol 1e-4 (grpreg: eps 1e-4), gamma = 3.
#
# varkelt fits its whole grid (the lasso path and, at every lambda, the MCP
# stage at gamma = 3 restarted from the lasso there), once on one thread and
# once on every core; grpreg fits the MCP path alone, warm-started along
# lambda, at varkelt's lambda values (the ones varkelt fitted: its path
# stops after the first lambda where a fit saturates). Printed: the seconds
# of each fit (the best of `VK_BENCH_REPEATS` runs, default 3), how many
# lambda values each side fitted, the ratios to grpreg and the core count.
#
# Run from the repository root after `make install`:
#   R_LIBS=.lib Rscript bench/poisson.R
# VK_BENCH_NORM = "l1" times varkelt's 1-norm instead of its 2-norm (grpreg
# is timed with grMCP either way, as the reference).

suppressPackageStartupMessages({
  library(varkelt)
  library(grpreg)
})

repeats <- as.integer(Sys.getenv("VK_BENCH_REPEATS", "3"))
norm <- Sys.getenv("VK_BENCH_NORM", "l2")
cores <- parallel::detectCores()

set.seed(2024)
n <- 2000L
p <- 1000L
group <- rep(seq_len(p / 5), each = 5)
x <- matrix(rnorm(n * p), n, p)
# Correlation within groups, and 10 groups with an effect.
x <- x + 0.5 * matrix(rnorm(n * p / 5), n, p / 5)[, group]
beta <- numeric(p)
beta[1:50] <- rep(c(0.15, -0.1, 0.1, 0.05, -0.05), 10)
eta <- 0.5 + drop(x %*% beta)
y <- rpois(n, exp(eta))
cat(sprintf("n = %d, p = %d in %d groups of 5; y: mean %.2f, max %d, %.0f%% zeros\n",
            n, p, p / 5, mean(y), max(y), 100 * mean(y == 0)))

best <- function(f) {
  times <- numeric(repeats)
  for (r in seq_len(repeats)) {
    gc()
    times[r] <- system.time(value <- f())[["elapsed"]]
  }
  list(time = min(times), value = value)
}

with_threads <- function(threads, f) {
  old <- Sys.getenv("VARKELT_THREADS", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("VARKELT_THREADS") else Sys.setenv(VARKELT_THREADS = old))
  if (is.na(threads)) Sys.unsetenv("VARKELT_THREADS") else Sys.setenv(VARKELT_THREADS = threads)
  f()
}

fit_varkelt <- function() suppressMessages(
  varkelt(x, y, group, family = "poisson", penalty = "mcp", norm = norm, gamma = 3,
          nlambda = 100, lambda.min = 0.01, tol = 1e-4))
one <- with_threads(1, function() best(fit_varkelt))
all <- with_threads(NA, function() best(fit_varkelt))
stopifnot(identical(one$value$beta, all$value$beta))
lambda <- one$value$lambda
gr <- best(function() grpreg(x, y, group, family = "poisson", penalty = "grMCP", gamma = 3,
                             lambda = lambda, eps = 1e-4, max.iter = 1e5))

cat(sprintf("varkelt (%s, lasso + MCP gamma = 3 at each of %d lambdas, %d grid points):\n",
            norm, length(lambda), 2 * length(lambda)))
cat(sprintf("  1 thread:       %7.2f s\n", one$time))
cat(sprintf("  %2d threads:     %7.2f s\n", cores, all$time))
cat(sprintf("grpreg grMCP gamma = 3 at varkelt's %d lambdas (it returned %d): %7.2f s\n",
            length(lambda), length(gr$value$lambda), gr$time))
cat(sprintf("ratio varkelt / grpreg: %.2f on 1 thread, %.2f on %d threads\n",
            one$time / gr$time, all$time / gr$time, cores))
