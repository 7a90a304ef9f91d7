# The tall rows of bench/shapes.R alone, each measurement in a fresh Rscript
# so that its peak resident memory (VmHWM, reset just before the fit) is the
# fit's own: n = 100000, p = 200 (the shape table's data), varkelt() group
# MCP (groups of 5, gamma = 3, the lasso column beside it, 100 lambdas)
# against oem grp.mcp (its own 100 lambdas, one thread) and grpreg grMCP on
# varkelt's lambdas; and the singleton linear lasso (kappa = 0) against
# glmnet on varkelt's lambdas. varkelt runs at one thread and at each count
# of VK_BENCH_THREADS (default: the cores this process may use). Times are
# the fastest of VK_BENCH_REPS runs (default 3); memory is that of the
# first, above the process's resident size before the fit.
#
# Run from the repository root after `make install`:
#   R_LIBS=.lib Rscript bench/tall-row.R
#   VK_BENCH_THREADS=3 taskset -c 6-8 env R_LIBS=.lib Rscript bench/tall-row.R

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1])), "common.R"))
bench_libraries(c("grpreg", "glmnet", "oem"))
reps <- as.integer(bench_setting("VK_BENCH_REPS", "3"))

tall_data <- function() {
  set.seed(1)
  n <- 100000L
  p <- 200L
  x <- matrix(rnorm(n * p), n, p)
  b <- numeric(p)
  on <- seq_len(50)
  b[on] <- rnorm(length(on)) * rep(c(1, 0.5, 0.25, 0, 0), length.out = length(on))
  list(x = x, y = drop(x %*% b) + rnorm(n, sd = 2), group = rep(seq_len(p / 5), each = 5))
}

# One measurement in this process: method, threads, and (for a peer on
# varkelt's lambdas) the file that holds them.
measure_one <- function(method, threads, lambda_file) {
  d <- tall_data()
  bench_attach(switch(method, mcp = , lasso = "varkelt", method))
  lambda <- if (method %in% c("grpreg", "glmnet")) readRDS(lambda_file)
  fit <- switch(method,
    mcp = function() varkelt::varkelt(d$x, d$y, d$group, gamma = 3, threads = threads),
    lasso = function() varkelt::varkelt(d$x, d$y, seq_len(ncol(d$x)), kappa = 0, threads = threads),
    oem = function() oem::oem(d$x, d$y, penalty = "grp.mcp", groups = d$group, gamma = 3,
                              nlambda = 100, lambda.min.ratio = 0.01, ncores = 1),
    grpreg = function() grpreg::grpreg(d$x, d$y, d$group, penalty = "grMCP", gamma = 3,
                                       lambda = lambda, eps = 1e-4, max.iter = 1e5),
    glmnet = function() glmnet::glmnet(d$x, d$y, lambda = lambda, thresh = 1e-7))
  m <- measure_fit(fit, keep_errors = FALSE)
  seconds <- min(c(m$seconds, vapply(seq_len(max(0L, reps - 1L)), function(i)
    system.time(fit())[["elapsed"]], 0)))
  m$seconds <- seconds
  value <- m$value
  lambdas <- if (method == "oem") length(value$lambda[[1]]) else length(value$lambda)
  if (method %in% c("mcp", "lasso") && threads == 1) saveRDS(value$lambda, lambda_file)
  child_result(c(list(lambdas = lambdas), measure_fields(m)))
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 3 && args[[1]] == "--one") {
  measure_one(args[[2]], as.integer(args[[3]]), if (length(args) >= 4) args[[4]] else "")
  quit(save = "no")
}

cores <- length(tryCatch(parallel::mcaffinity(), error = function(e) NULL))
if (cores == 0) cores <- parallel::detectCores()
counts <- unique(c(1L, bench_integers("VK_BENCH_THREADS", as.character(cores))))
mcp_lambda <- tempfile(fileext = ".rds")
lasso_lambda <- tempfile(fileext = ".rds")
cat(sprintf("tall rows: n = 100000, p = 200; fastest of %d runs; memory above the start\n", reps))
one <- function(label, method, threads = 1L, lambda_file = "") {
  r <- run_child(c("--one", method, threads, lambda_file), label)
  cat(fit_row(label, 26, r), sprintf("  (%s lambdas)\n", r[["lambdas"]]), sep = "")
  as.numeric(r[["seconds"]])
}
cat("\ngroup MCP, groups of 5\n")
vk <- vapply(counts, function(t) one(sprintf("varkelt, %d thread%s", t, if (t == 1) "" else "s"),
                                     "mcp", t, mcp_lambda), 0)
peer <- one("oem grp.mcp", "oem")
invisible(one("grpreg grMCP", "grpreg", 1L, mcp_lambda))
cat(sprintf("  varkelt / oem: %s\n", paste(sprintf("%.2f at %d", vk / peer, counts), collapse = ", ")))
cat("\nsingleton lasso\n")
vk <- vapply(counts, function(t) one(sprintf("varkelt, %d thread%s", t, if (t == 1) "" else "s"),
                                     "lasso", t, lasso_lambda), 0)
peer <- one("glmnet", "glmnet", 1L, lasso_lambda)
cat(sprintf("  varkelt / glmnet: %s\n", paste(sprintf("%.2f at %d", vk / peer, counts), collapse = ", ")))
