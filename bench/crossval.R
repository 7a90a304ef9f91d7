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

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1])), "common.R"))
bench_libraries("grpreg")
bench_attach("varkelt", "grpreg")
parts <- bench_list("VARKELT_BENCH_PARTS", "linear,logistic-third,logistic-fifth,logistic-matched")
# n, groups, group_size, p, nfolds, nlambda, ratio, tol, maxit and data
invisible(list2env(crossval_problem(), environment()))

report <- function(label, ours, peer) {
  rec <- ours$value$record
  cat(sprintf("%s\n", label))
  cat(sprintf("  varkelt  %7.2f s  peak RSS +%6.1f MB  R heap peak %6.1f MB  selected lambda %.4g kappa %.3g score %.4f\n",
              ours$seconds, ours$added, ours$heap, rec[2], rec[3], rec[1]))
  fit <- peer$value
  best <- fit$min
  cat(sprintf("  grpreg   %7.2f s  peak RSS +%6.1f MB  R heap peak %6.1f MB  selected lambda %.4g score %.4f (%d of %d lambdas: the path stops at saturation)\n",
              peer$seconds, peer$added, peer$heap, fit$lambda[best],
              if (fit$fit$family == "binomial") 1 - fit$pe[best] else fit$cve[best],
              length(fit$lambda), nlambda))
  cat(sprintf("  time ratio varkelt / grpreg = %.2f\n", ours$seconds / peer$seconds))
}

cat(sprintf("n = %d, p = %d (%d groups of %d), %d folds, nlambda = %d, ratio = %g, tol = %g\n",
            n, p, groups, group_size, nfolds, nlambda, ratio, tol))
cat(sprintf("grpreg %s; varkelt grid = lasso + MCP at each lambda\n\n",
            as.character(packageVersion("grpreg"))))

run <- function(label, routine, d, kappa, peer, nl = nlambda, r = ratio) {
  ours <- measure_fit(function() varkelt_cv(routine, d, kappa, nl, r, tol, maxit))
  if (inherits(ours$value, "error")) {
    cat(sprintf("%s\n  varkelt stopped: %s\n", label, conditionMessage(ours$value)))
    return(invisible(NULL))
  }
  report(label, ours, peer)
}
peer_cv <- function(d, family) {
  measure_fit(function() grpreg_mcp_cv(d, family, nlambda, ratio, tol, maxit), keep_errors = FALSE)
}

if ("linear" %in% parts) {
  peer_linear <- peer_cv(data$linear, "gaussian")
  run("linear, cvl2gmcpga_, kappa = c(0, 1/3)", "cvl2gmcpga_", data$linear, c(0, 1/3),
      peer_linear)
}
logistic_parts <- c("logistic-third", "logistic-fifth", "logistic-matched")
if (any(logistic_parts %in% parts)) {
  peer_logistic <- peer_cv(data$logistic, "binomial")
  if ("logistic-third" %in% parts)
    run("logistic, cvl2gmcpbi_, kappa = c(0, 1/3)", "cvl2gmcpbi_", data$logistic, c(0, 1/3),
        peer_logistic)
  if ("logistic-fifth" %in% parts)
    run("logistic, cvl2gmcpbi_, kappa = c(0, 0.2) (against the same grpreg gamma = 3 run)",
        "cvl2gmcpbi_", data$logistic, c(0, 0.2), peer_logistic)
  if ("logistic-matched" %in% parts) {
    # The same geometric spacing, stopped where grpreg's path stopped.
    kept <- length(peer_logistic$value$lambda)
    for (kappa in list(c(0, 1/3), c(0, 0.2)))
      run(sprintf("logistic, cvl2gmcpbi_, kappa = c(0, %.3g), first %d of the %d lambdas",
                  kappa[2], kept, nlambda),
          "cvl2gmcpbi_", data$logistic, kappa, peer_logistic, nl = kept,
          r = ratio^((kept - 1) / (nlambda - 1)))
  }
  cat("\n(logistic scores: varkelt mean held-out ROC area; grpreg 1 - misclassification rate)\n")
}
