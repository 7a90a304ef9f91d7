# Benchmark of 10-fold linear cross-validation run sequentially and on 4
# workers: varkelt's cv.varkelt() (group MCP on each group's 2-norm,
# gamma = 3, so the grid is the group lasso and MCP at every lambda) with
# parallel = FALSE (the full-data grid, then one fold evaluator call per
# fold on blocks built from its training rows, each call on the library's
# threads) and with parallel = TRUE under
# future::plan(future::multisession, workers = 4) (the full-data grid on the
# main process, then the folds through future.apply::future_lapply, one
# thread each), against grpreg's group MCP cross-validation
# with gamma = 3 on the same data and the same folds, n = 2000, p = 1000 in
# 200 groups of 5, 100 lambda values down to 0.01 of lambda max, tolerance
# 1e-4 (different convergence measures).
#
# grpreg 3.6 has no parallel option: cv.grpreg() passes an unknown
# `cluster` argument on to grpreg(), which ignores it, and runs its folds
# one after the other. The parallel grpreg run therefore does what its old
# `cluster` option did: the full-data grpreg() fit on the main process, then
# grpreg's own fold function (grpreg:::cvf, the one cv.grpreg() calls) for
# each fold through parallel::parLapply on a parallel::makeCluster(4)
# cluster, and the held-out squared errors averaged over all rows as
# cv.grpreg() does. Its curve is checked against the sequential cv.grpreg().
#
# Starting the workers (plan() and makeCluster()) is not timed. The first
# parallel call of each also loads the package on the workers and ships the
# data to them, so every parallel run is timed twice: the first call and a
# second one on warm workers. Elapsed seconds of the main process only.
#
# Also checked: the selected lambda and concavity of varkelt's sequential
# and parallel runs are identical (as are their whole score grids), and the
# two grpreg runs select the same lambda.
#
# Run from the repository root after `make install`:
#   R_LIBS=.lib Rscript bench/crossval-parallel.R
# VARKELT_BENCH_N, VARKELT_BENCH_GROUPS (rows and groups of 5; 2000, 200)
# and VARKELT_BENCH_WORKERS (4) change the sizes.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1])), "common.R"))
bench_libraries(c("grpreg", "future", "future.apply"))
bench_attach("varkelt", "grpreg")

# n, groups, group_size, p, nfolds, nlambda, ratio, tol, maxit, and the
# data and folds of bench/crossval.R's linear part
invisible(list2env(crossval_problem(), environment()))
d <- data$linear
workers <- as.integer(bench_setting("VARKELT_BENCH_WORKERS", "4"))

varkelt_cv <- function(parallel) {
  cv.varkelt(d$x, d$y, d$group, penalty = "mcp", gamma = 3, nlambda = nlambda,
             lambda.min = ratio, tol = tol, maxit = maxit, foldid = d$fold, parallel = parallel)
}
grpreg_cv <- function() grpreg_mcp_cv(d, nlambda = nlambda, ratio = ratio, tol = tol, maxit = maxit)

# grpreg's cross-validation with its folds on a cluster: the full-data fit
# gives the lambda sequence and grpreg's transformed design, every fold is
# fitted and predicted by grpreg's own fold function, and the score of a
# lambda is the mean squared held-out error over all rows.
run_fold <- function(k, design, response, fold, fold_args)
  grpreg:::cvf(k, design, response, fold, fold_args)
grpreg_cv_cluster <- function(cl) {
  fit <- grpreg_mcp(d, nlambda = nlambda, ratio = ratio, tol = tol, maxit = maxit,
                    more = list(returnX = TRUE))
  X <- fit$XG$X
  yc <- fit$y - attr(fit$y, "mean")
  fold_args <- c(grpreg_settings(nlambda = nlambda, ratio = ratio, tol = tol, maxit = maxit),
                 list(lambda = fit$lambda, group = fit$XG$g, group.multiplier = fit$XG$m,
                      warn = FALSE))
  folds <- parallel::parLapply(cl, seq_len(nfolds), run_fold, design = X, response = yc,
                               fold = d$fold, fold_args = fold_args)
  err <- matrix(NA_real_, n, length(fit$lambda))
  for (k in seq_len(nfolds)) err[d$fold == k, seq_len(folds[[k]]$nl)] <- folds[[k]]$deviance
  kept <- which(colSums(!is.finite(err)) == 0)
  cve <- colMeans(err[, kept, drop = FALSE])
  list(cve = cve, lambda = fit$lambda[kept], lambda.min = fit$lambda[kept][which.min(cve)])
}

cat(sprintf("n = %d, p = %d (%d groups of %d), %d folds, nlambda = %d, ratio = %g, tol = %g, %d workers\n",
            n, p, groups, group_size, nfolds, nlambda, ratio, tol, workers))
cat(sprintf("grpreg %s, future %s; varkelt grid = group lasso + MCP (gamma = 3) at each lambda, grpreg MCP alone\n\n",
            as.character(packageVersion("grpreg")), as.character(packageVersion("future"))))

elapsed <- function(fit) measure_fit(fit, keep_errors = FALSE)
vk_seq <- elapsed(function() varkelt_cv(FALSE))
gr_seq <- elapsed(grpreg_cv)

future::plan(future::multisession, workers = workers)
vk_par <- elapsed(function() varkelt_cv(TRUE))
vk_par2 <- elapsed(function() varkelt_cv(TRUE))
future::plan(future::sequential)

cl <- parallel::makeCluster(workers)
gr_par <- elapsed(function() grpreg_cv_cluster(cl))
gr_par2 <- elapsed(function() grpreg_cv_cluster(cl))
parallel::stopCluster(cl)

# A sequential run and two parallel ones (the first call and again), with
# the speed-up of each parallel one.
runs_table <- function(title, labels, seq, par, par2) {
  cat(title, "\n", sep = "")
  cat(sprintf("  %-40s %7.2f s\n", labels[1], seq$seconds))
  for (i in 1:2) {
    run <- list(par, par2)[[i]]
    cat(sprintf("  %-40s %7.2f s  speed-up %.2f\n",
                sprintf("%s, %s", labels[2], c("first call", "again")[i]), run$seconds,
                seq$seconds / run$seconds))
  }
}
runs_table("varkelt cv.varkelt", c("sequential (parallel = FALSE)",
                                   sprintf("%d future workers", workers)), vk_seq, vk_par, vk_par2)
runs_table("grpreg", c("cv.grpreg sequential", sprintf("folds on makeCluster(%d)", workers)),
           gr_seq, gr_par, gr_par2)
cat("time ratios varkelt / grpreg\n")
cat(sprintf("  sequential %.2f, parallel first call %.2f, parallel again %.2f\n\n",
            vk_seq$seconds / gr_seq$seconds, vk_par$seconds / gr_par$seconds,
            vk_par2$seconds / gr_par2$seconds))

s <- vk_seq$value$selected
sp <- vk_par$value$selected
same <- identical(s$lambda, sp$lambda) && identical(s$kappa, sp$kappa) &&
  identical(vk_par$value$selected, vk_par2$value$selected)
cat(sprintf("varkelt selected lambda %.6g (number %d), kappa %.4g, MSE %.5f sequential\n",
            s$lambda, s$lambda.index, s$kappa, s$score))
cat(sprintf("        selected lambda %.6g (number %d), kappa %.4g, MSE %.5f parallel: %s; score grids %s\n",
            sp$lambda, sp$lambda.index, sp$kappa, sp$score, same_text(same),
            same_text(identical(vk_seq$value$cve, vk_par$value$cve))))
g <- gr_seq$value
gp <- gr_par$value
cat(sprintf("grpreg  selected lambda %.6g sequential, %.6g on the cluster (%s); largest curve difference %.2g\n",
            g$lambda.min, gp$lambda.min, same_text(identical(g$lambda.min, gp$lambda.min)),
            if (length(g$cve) == length(gp$cve)) max(abs(g$cve - gp$cve)) else NaN))
