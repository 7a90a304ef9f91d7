# Where the concave chains start: varkelt(warm = "lasso"), each lambda's
# concave fit restarted from its lasso solution, against warm = "lambda",
# each concavity value's fit continued along lambda (grpreg's path). For a
# table of 2-norm MCP problems (linear and logistic, square, wide and small,
# several seeds) it prints the elapsed seconds of both starts at one thread
# and at the default thread count, the speed-up, how many lambdas each
# fitted, and, on the grid points both fitted, how often each start reaches
# the lower penalized criterion (relative difference above 1e-6; "tie"
# otherwise) and the largest relative difference either way.
#
# The criterion is recomputed here on the user's scale, from the returned
# coefficients alone: (1/(2n)) RSS (linear) or (1/n) sum(log(1 + e^eta) -
# y eta) (logistic), plus sum_g MCP(||X_g b_g|| / sqrt(n); lambda sqrt(K_g),
# kappa) with X_g centred.
#
# Run from the repository root after `make install`:
#   R_LIBS=.lib Rscript bench/warm.R          # the whole table
#   R_LIBS=.lib Rscript bench/warm.R quick    # the smaller problems only

args <- commandArgs(trailingOnly = TRUE)
options(width = 200)
quick <- "quick" %in% args
if (!nzchar(system.file(package = "varkelt"))) .libPaths(c(".lib", .libPaths()))
suppressPackageStartupMessages(library(varkelt))

problem <- function(n, p, family, seed, size = 5, active = 10) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  b <- numeric(p)
  b[seq_len(active * size)] <- rnorm(active * size) * rep(c(1, 0.5, 0.25, 0, 0), length.out = active * size)
  eta <- drop(x %*% b)
  y <- if (family == "binomial") rbinom(n, 1, plogis(eta)) else eta + rnorm(n, sd = 2)
  list(x = x, y = y, group = rep(seq_len(p / size), each = size), family = family,
       label = sprintf("%s %d x %d (seed %d)", if (family == "binomial") "logistic" else "linear",
                       n, p, seed))
}

mcp <- function(t, c, kappa) ifelse(t <= c / kappa, c * t - kappa * t^2 / 2, c^2 / (2 * kappa))

# The penalized criterion of every grid point (l, k) of fit, k > 1.
criterion <- function(fit, d, lambdas) {
  n <- nrow(d$x)
  xc <- scale(d$x, scale = FALSE)
  groups <- split(seq_len(ncol(d$x)), d$group)
  out <- matrix(NA_real_, lambdas, length(fit$kappa) - 1)
  for (k in seq_len(ncol(out))) for (l in seq_len(lambdas)) {
    beta <- fit$beta[, l, k + 1]
    eta <- beta[1] + drop(d$x %*% beta[-1])
    loss <- if (d$family == "binomial") mean(log1p(exp(eta)) - d$y * eta) else
      sum((d$y - eta)^2) / (2 * n)
    pen <- 0
    for (g in groups) {
      bg <- beta[-1][g]
      if (any(bg != 0))
        pen <- pen + mcp(sqrt(sum((xc[, g, drop = FALSE] %*% bg)^2) / n),
                         fit$lambda[l] * sqrt(length(g)), fit$kappa[k + 1])
    }
    out[l, k] <- loss + pen
  }
  out
}

timed <- function(d, warm, threads) {
  gamma <- if (d$family == "binomial") 12 else 3
  t <- system.time(fit <- suppressMessages(suppressWarnings(
    varkelt(d$x, d$y, d$group, family = d$family, gamma = gamma, warm = warm,
            threads = threads))))[["elapsed"]]
  list(fit = fit, seconds = t)
}

table <- list(
  list(n = 200, p = 100), list(n = 500, p = 2000), list(n = 2000, p = 1000))
if (quick) table <- table[1:2]
cores <- parallel::detectCores()
cat(sprintf("varkelt warm starts, %d cores; gamma 3 (linear), 12 (logistic); tol 1e-4\n\n", cores))
rows <- list()
for (shape in table) for (family in c("gaussian", "binomial"))
  for (seed in if (shape$n * shape$p >= 1e6) 1 else 1:3) {
    d <- problem(shape$n, shape$p, family, seed)
    res <- list()
    for (warm in c("lasso", "lambda")) for (threads in c(1L, NA)) {
      r <- timed(d, warm, if (is.na(threads)) NULL else threads)
      res[[paste(warm, if (is.na(threads)) "default" else "1")]] <- r
    }
    a <- res[["lasso default"]]$fit
    b <- res[["lambda default"]]$fit
    common <- min(length(a$lambda), length(b$lambda))
    ca <- criterion(a, d, common)
    cb <- criterion(b, d, common)
    rel <- (ca - cb) / pmax(abs(ca), abs(cb))
    rows[[length(rows) + 1]] <- data.frame(
      problem = d$label,
      lasso.1 = res[["lasso 1"]]$seconds, lambda.1 = res[["lambda 1"]]$seconds,
      lasso.def = res[["lasso default"]]$seconds, lambda.def = res[["lambda default"]]$seconds,
      speedup.1 = res[["lasso 1"]]$seconds / res[["lambda 1"]]$seconds,
      speedup.def = res[["lasso default"]]$seconds / res[["lambda default"]]$seconds,
      fitted = sprintf("%d/%d", length(a$lambda), length(b$lambda)),
      points = length(rel), lasso.lower = sum(rel < -1e-6), lambda.lower = sum(rel > 1e-6),
      tie = sum(abs(rel) <= 1e-6), worst.lasso = max(0, rel), worst.lambda = max(0, -rel))
    print(rows[[length(rows)]], digits = 3, row.names = FALSE)
  }
all <- do.call(rbind, rows)
cat("\nSeconds (1 thread, default threads) for warm = \"lasso\" and \"lambda\"; speed-up =",
    "lasso / lambda; fitted = lambdas fitted (lasso/lambda); on the common grid points, how",
    "often each start has the lower criterion (relative margin 1e-6), and the largest relative",
    "amount by which the other start's criterion is above it (worst.lasso: lambda below lasso).\n\n")
print(all, digits = 3, row.names = FALSE)
cat(sprintf("\nover all %d concave points: lasso start lower %d, along-lambda lower %d, tie %d\n",
            sum(all$points), sum(all$lasso.lower), sum(all$lambda.lower), sum(all$tie)))
