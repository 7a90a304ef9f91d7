# Benchmark of the Cox model against its peers in the same run: the 1-norm
# lasso with singleton groups against glmnet's Cox lasso, and the group MCP
# (gamma = 3) against grpreg's grpsurv, on grpreg's Lung data and on a
# simulated design of n = 5000 rows and p = 1000 columns (200 groups of 5,
# censoring about 30%). Each side fits the same 100 lambda values (the
# peer at varkelt's), tol 1e-4 for varkelt; glmnet at its default
# threshold, grpsurv at eps = 1e-4. varkelt's lasso is its lasso column
# alone (kappa = 0); its group MCP grid holds the lasso column beside the
# MCP one (each MCP fit starts from the lasso at its lambda), where grpsurv
# fits the MCP path alone. varkelt is timed on one thread and on
# every core; printed are the seconds (best of VK_BENCH_REPEATS, default 3)
# and the core count.
#
# Run from the repository root after `make install`:
#   R_LIBS=.lib Rscript bench/cox.R

suppressPackageStartupMessages({
  library(varkelt)
  library(survival)
  library(glmnet)
  library(grpreg)
})

repeats <- as.integer(Sys.getenv("VK_BENCH_REPEATS", "3"))
cores <- parallel::detectCores()
best <- function(f) min(vapply(seq_len(repeats), function(i) system.time(f())[["elapsed"]], 0))

data(Lung, package = "grpreg")
set.seed(2024)
n <- 5000L
p <- 1000L
x <- matrix(rnorm(n * p), n)
group <- rep(seq_len(p / 5), each = 5)
eta <- drop(x[, 1:10] %*% rep(c(0.4, -0.3), 5))
y <- Surv(rexp(n, exp(eta)), rbinom(n, 1, 0.7))
problems <- list(Lung = list(x = Lung$X, y = Lung$y, group = Lung$group),
                 simulated = list(x = x, y = y, group = group))

for (name in names(problems)) {
  d <- problems[[name]]
  lasso <- function(threads) varkelt(d$x, d$y, family = "cox", norm = "l1", kappa = 0, saturation = 0,
                                     threads = threads)
  mcp <- function(threads) suppressWarnings(varkelt(d$x, d$y, d$group, family = "cox",
                                                    gamma = 3, saturation = 0, threads = threads))
  lambda1 <- lasso(1)$lambda
  lambda2 <- mcp(1)$lambda
  times <- c(
    lasso.varkelt.1 = best(function() lasso(1)),
    lasso.varkelt.all = best(function() lasso(NULL)),
    lasso.glmnet = best(function() glmnet(d$x, d$y, family = "cox", lambda = lambda1,
                                          cox.ties = "breslow")),
    mcp.varkelt.1 = best(function() mcp(1)),
    mcp.varkelt.all = best(function() mcp(NULL)),
    mcp.grpsurv = best(function() suppressWarnings(grpsurv(d$x, d$y, d$group, penalty = "grMCP",
                                                           gamma = 3, lambda = lambda2,
                                                           eps = 1e-4))))
  cat(sprintf("%s (n = %d, p = %d, %d cores): %s\n", name, nrow(d$x), ncol(d$x), cores,
              paste(sprintf("%s %.3fs", names(times), times), collapse = ", ")))
}
