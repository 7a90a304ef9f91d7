# Benchmark of a sparse x: varkelt's 1-norm lasso path (singleton groups,
# kappa = 0, so the grid is the lasso path itself) on a dgCMatrix against
# glmnet on the same matrix at varkelt's lambda values (as many lambdas as
# varkelt fitted: 100, or fewer where the logistic path saturates), for the
# linear and the logistic model. Data: n = 1e5 rows, p = 1e4 columns, 1% of
# the entries nonzero (Matrix::rsparsematrix, normal values), 20 true
# coefficients. Both fit with an intercept and standardized columns, so
# they minimize the same criterion; the largest coefficient difference
# between them is printed beside the times.
#
# Every fit runs in a fresh Rscript that builds the data itself (from the
# same seed) and reports its time and its peak resident memory above the
# data (VmHWM after a reset through /proc/self/clear_refs, less VmRSS
# before the fit). varkelt runs on 1 thread and on the default thread count
# (every core); glmnet has no threads of its own and runs once.
#
# Run from the repository root after `make install`:
#   R_LIBS=.lib Rscript bench/sparse.R
# VARKELT_BENCH_SIZE changes the size ("100000x10000x0.01": n x p x density).

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1])), "common.R"))
bench_libraries("glmnet")

size <- as.numeric(strsplit(bench_setting("VARKELT_BENCH_SIZE", "100000x10000x0.01"), "x")[[1]])
n <- as.integer(size[1])
p <- as.integer(size[2])
density <- size[3]
nlambda <- 100L

make_data <- function(family) {
  set.seed(20261)
  x <- Matrix::rsparsematrix(n, p, density)
  beta <- c(rep(c(0.8, -0.6, 0.5, -0.4), 5), double(p - 20))
  eta <- drop(x %*% beta)
  y <- if (family == "binomial") rbinom(n, 1, plogis(eta)) else eta + rnorm(n)
  list(x = x, y = y)
}

# One fit in this (child) process: what = "varkelt" or "glmnet"; the
# coefficients go to `out` (an .rds), with varkelt's lambdas for glmnet.
child <- function(what, family, threads, out, lambda_file) {
  bench_attach("varkelt", "Matrix")
  d <- make_data(family)
  if (what == "varkelt") {
    m <- measure_fit(function()
      varkelt(d$x, d$y, family = family, norm = "l1", kappa = 0, nlambda = nlambda,
              threads = if (threads == "default") NULL else as.integer(threads)),
      keep_errors = FALSE)
    fit <- m$value
    saveRDS(list(lambda = fit$lambda, beta = fit$beta[, , 1]), out)
  } else {
    bench_attach("glmnet")
    lambda <- readRDS(lambda_file)$lambda
    m <- measure_fit(function()
      glmnet::glmnet(d$x, d$y, family = family, lambda = lambda, standardize = TRUE),
      keep_errors = FALSE)
    saveRDS(list(lambda = lambda, beta = as.matrix(coef(m$value))), out)
  }
  child_result(c(measure_fields(m), list(nlambda = length(readRDS(out)$lambda))))
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 5 && args[1] == "child") {
  child(args[2], args[3], args[4], args[5], args[5])
  quit(save = "no")
}
if (length(args) == 6 && args[1] == "child") {
  child(args[2], args[3], args[4], args[5], args[6])
  quit(save = "no")
}

cores <- parallel::detectCores()
cat(sprintf("sparse x: n = %d, p = %d, %.3g of the entries nonzero; %d cores\n", n, p, density,
            cores))
files <- tempfile(c("vk1-", "vkall-", "glm-"), fileext = ".rds")
for (family in c("gaussian", "binomial")) {
  one <- run_child(c("child", "varkelt", family, "1", files[1]), "varkelt on 1 thread")
  all <- run_child(c("child", "varkelt", family, "default", files[2]), "varkelt on every core")
  glm <- run_child(c("child", "glmnet", family, "1", files[3], files[1]), "glmnet")
  a <- readRDS(files[1])
  b <- readRDS(files[2])
  g <- readRDS(files[3])
  cat(sprintf("\n%s, lasso path of %s lambdas:\n", family, one[["nlambda"]]))
  cat(fit_row("varkelt, 1 thread", 24, one), "\n")
  cat(fit_row(sprintf("varkelt, %d threads", cores), 24, all), "\n")
  cat(fit_row("glmnet", 24, glm), "\n")
  ratio <- function(r) as.numeric(r[["seconds"]]) / as.numeric(glm[["seconds"]])
  added <- function(r) as.numeric(r[["peak_mib"]]) - as.numeric(r[["base_mib"]])
  cat(sprintf("  time varkelt / glmnet: %.2f (1 thread), %.2f (%d threads); memory above the data varkelt / glmnet: %.2f\n",
              ratio(one), ratio(all), cores, added(one) / added(glm)))
  cat(sprintf("  same bits at 1 and %d threads: %s; largest |coefficient difference| varkelt - glmnet: %.3g\n",
              cores, same_text(identical(a, b)), max(abs(a$beta - g$beta))))
}
unlink(files)
