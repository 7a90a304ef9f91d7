# Benchmark of 10-fold cross-validation: cvl2gmcpga_ (linear) and
# cvl2gmcpbi_ (logistic) against grpreg's cv.grpreg with group MCP on the
# same data and the same fold assignment, n = 2000, p = 1000 in 200 groups
# of 5, 100 lambda values down to 0.01 of lambda max, tolerance 1e-4.
#
# The varkelt grid holds the group lasso (concavity entry 1) and MCP at every
# lambda, so it fits two solutions per lambda where cv.grpreg fits one; the
# concavity 1/3 is grpreg's gamma = 3.
#
# The logistic MCP stages restart from the lasso solution at every lambda and
# need thousands of sweeps each at the small lambda values, so the logistic
# parts take far longer than the linear one. Parts and sizes can be chosen:
#   VARKELT_BENCH_PARTS   comma-separated, any of linear, logistic-third,
#                         logistic-fifth, logistic-matched (default: all); the
#                         last stops the lambda sequence where grpreg's
#                         logistic path stops at saturation
#                         (same spacing, fewer lambdas)
#   VARKELT_BENCH_N, VARKELT_BENCH_GROUPS   rows and groups of 5 (2000, 200)
#
# Run from the repository root after `make install`:
#   R_LIBS=.lib Rscript bench/crossval.R

library(varkelt)
if (!requireNamespace("grpreg", quietly = TRUE))
  install.packages("grpreg", repos = "https://cloud.r-project.org")
library(grpreg)

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))[1]
source(file.path(dirname(normalizePath(script)), "common.R"))
setting <- bench_setting
parts <- strsplit(setting("VARKELT_BENCH_PARTS", "linear,logistic-third,logistic-fifth,logistic-matched"), ",")[[1]]
n <- as.integer(setting("VARKELT_BENCH_N", "2000"))
group_size <- 5L
groups <- as.integer(setting("VARKELT_BENCH_GROUPS", "200"))
p <- groups * group_size
nfolds <- 10L
nlambda <- 100L
ratio <- 0.01
tol <- 1e-4
maxit <- 10000L

set.seed(20240611)
x <- matrix(rnorm(n * p), n)
group <- rep(seq_len(groups), each = group_size)
signal <- numeric(p)
signal[group <= 5] <- rep(c(0.5, -0.4, 0.3, -0.3, 0.2), each = group_size)
eta <- drop(x %*% signal)
y_linear <- 1 + eta + rnorm(n)
y_logistic <- as.double(rbinom(n, 1, plogis(-0.2 + eta)))
fold <- sample(rep_len(seq_len(nfolds), n))
z <- matrix(1, n, 1)

# Peak resident memory of this process during expr (Linux: the high-water
# mark is reset first), together with R's own heap peak.
measure <- function(expr) {
  status <- function(key) {
    line <- grep(paste0("^", key, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  gc(reset = TRUE)
  can_reset <- tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE },
                        error = function(e) FALSE, warning = function(w) FALSE)
  before <- status("VmRSS")
  time <- system.time(value <- force(expr))[["elapsed"]]
  heap <- sum(gc()[, 6])
  list(value = value, time = time, rss = if (can_reset) status("VmHWM") - before else NA,
       heap = heap)
}

varkelt_cv <- function(routine, y, kappa, nlambda, ratio) {
  N <- length(kappa) * nlambda
  .C(routine, record = double(3 + 1 + p), score = double(N), lambda = double(N),
     kappa = double(N), coef = double((1 + p) * N), sizeflag = integer(N), df = integer(N),
     spare = integer(N), foldflag = integer(N), spare2 = 0, fold = as.integer(fold),
     K = nfolds, y = y, z = z, x = x, n = n, q = 1L, p = p, G = groups,
     sizes = rep(group_size, groups), nkappa = length(kappa), kappa = as.double(kappa),
     nlambda = as.integer(nlambda), ratio = ratio, tol = tol, maxit = maxit, NAOK = TRUE,
     PACKAGE = "varkelt")
}

grpreg_cv <- function(y, family) {
  cv.grpreg(x, y, group, penalty = "grMCP", gamma = 3, family = family, nfolds = nfolds,
            fold = fold, nlambda = nlambda, lambda.min = ratio, eps = tol, max.iter = maxit)
}

report <- function(label, ours, peer) {
  rec <- ours$value$record
  cat(sprintf("%s\n", label))
  cat(sprintf("  varkelt  %7.2f s  peak RSS +%6.1f MB  R heap peak %6.1f MB  selected lambda %.4g kappa %.3g score %.4f\n",
              ours$time, ours$rss, ours$heap, rec[2], rec[3], rec[1]))
  fit <- peer$value
  best <- fit$min
  cat(sprintf("  grpreg   %7.2f s  peak RSS +%6.1f MB  R heap peak %6.1f MB  selected lambda %.4g score %.4f (%d of %d lambdas: the path stops at saturation)\n",
              peer$time, peer$rss, peer$heap, fit$lambda[best],
              if (fit$fit$family == "binomial") 1 - fit$pe[best] else fit$cve[best],
              length(fit$lambda), nlambda))
  cat(sprintf("  time ratio varkelt / grpreg = %.2f\n", ours$time / peer$time))
}

cat(sprintf("n = %d, p = %d (%d groups of %d), %d folds, nlambda = %d, ratio = %g, tol = %g\n",
            n, p, groups, group_size, nfolds, nlambda, ratio, tol))
cat(sprintf("grpreg %s; varkelt grid = lasso + MCP at each lambda\n\n",
            as.character(packageVersion("grpreg"))))

run <- function(label, routine, y, kappa, peer, nl = nlambda, r = ratio) {
  ours <- tryCatch(measure(varkelt_cv(routine, y, kappa, nl, r)), error = function(e) e)
  if (inherits(ours, "error")) {
    cat(sprintf("%s\n  varkelt stopped: %s\n", label, conditionMessage(ours)))
    return(invisible(NULL))
  }
  report(label, ours, peer)
}

if ("linear" %in% parts) {
  peer_linear <- measure(grpreg_cv(y_linear, "gaussian"))
  run("linear, cvl2gmcpga_, kappa = c(0, 1/3)", "cvl2gmcpga_", y_linear, c(0, 1/3), peer_linear)
}
logistic_parts <- c("logistic-third", "logistic-fifth", "logistic-matched")
if (any(logistic_parts %in% parts)) {
  peer_logistic <- measure(grpreg_cv(y_logistic, "binomial"))
  if ("logistic-third" %in% parts)
    run("logistic, cvl2gmcpbi_, kappa = c(0, 1/3)", "cvl2gmcpbi_", y_logistic, c(0, 1/3),
        peer_logistic)
  if ("logistic-fifth" %in% parts)
    run("logistic, cvl2gmcpbi_, kappa = c(0, 0.2) (against the same grpreg gamma = 3 run)",
        "cvl2gmcpbi_", y_logistic, c(0, 0.2), peer_logistic)
  if ("logistic-matched" %in% parts) {
    # The same geometric spacing, stopped where grpreg's path stopped.
    kept <- length(peer_logistic$value$lambda)
    for (kappa in list(c(0, 1/3), c(0, 0.2)))
      run(sprintf("logistic, cvl2gmcpbi_, kappa = c(0, %.3g), first %d of the %d lambdas",
                  kappa[2], kept, nlambda),
          "cvl2gmcpbi_", y_logistic, kappa, peer_logistic, nl = kept,
          r = ratio^((kept - 1) / (nlambda - 1)))
  }
  cat("\n(logistic scores: varkelt mean held-out ROC area; grpreg 1 - misclassification rate)\n")
}
