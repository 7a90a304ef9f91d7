# Benchmark of the lasso path with every group of size 1: varkelt's lasso
# alone (nkappa = 1, kappa = 0) through l2gmcpga_ (2-norm grid) and
# l1gmcpga_ (1-norm grid), which with size-1 groups fit the same lasso,
# against glmnet(x, y, nlambda = 100, lambda.min.ratio = 0.01,
# standardize = TRUE), on n = 2000, p = 1000 and n = 10000, p = 2000.
# Columns are correlated in blocks of 5 (a shared factor per block, as in
# bench/linear.R), 20 true nonzero coefficients, noise sd 2.
#
# The columns are centred before anything is fitted, so that varkelt's
# column scale (sum of squares n, not centred) equals glmnet's standardized
# scale; both then minimize (1/(2n)) RSS + lambda * sum |b_j| on that scale
# with the same lambda max, and glmnet's own lambda sequence coincides with
# varkelt's (the largest relative difference is printed). glmnet is run with
# fdev = 0 so that it fits all 100 lambda values instead of stopping the path
# early when the deviance stops changing.
#
# The two use different convergence measures: varkelt stops a stage when
# the Euclidean length of its whole coefficient vector (intercept included)
# changes by at most tol = 1e-4 relative to the previous length; glmnet
# stops when the largest weighted squared coefficient change is below thresh
# times the null deviance. To time fits of comparable accuracy, a first
# child process fits a reference path (glmnet with thresh 1e-14), measures
# the largest coefficient error of each fit on the caller's scale against
# it, at every lambda and at a few lambda numbers, and picks the loosest
# glmnet thresh among 1e-5 .. 1e-10 whose largest error is no larger than
# varkelt's; glmnet is timed at that thresh and at its default 1e-7. The
# error table is printed, so the reader can judge.
#
# Every timed fit runs in a fresh Rscript so that its peak resident memory
# (VmHWM, reset just before the fit) is that fit's own.
#
# Run from the repository root after `make install`:
#   R_LIBS=.lib Rscript bench/singleton.R
# Sizes can be chosen with VARKELT_BENCH_SIZES, comma-separated n x p pairs
# (default "2000x1000,10000x2000"); p must be a multiple of 5.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1])), "common.R"))
bench_libraries("glmnet")

size_text <- bench_list("VARKELT_BENCH_SIZES", "2000x1000,10000x2000")
sizes <- lapply(strsplit(size_text, "x"), function(v) c(n = as.integer(v[1]), p = as.integer(v[2])))
names(sizes) <- size_text
block <- 5L
nlambda <- 100L
ratio <- 0.01
tol <- 1e-4
maxit <- 100000L
thresh_choices <- c(1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10)
thresh_default <- 1e-7
checked <- c(10L, 25L, 50L, 75L, 100L)

# Four true blocks of 5: 20 nonzero coefficients.
make_data <- function(size) {
  factor_data(sizes[[size]][["n"]], sizes[[size]][["p"]], block, true_groups = 4L,
              centre = TRUE)
}

# The lasso path: one concavity value (0), so no concave stage runs and the
# grid is the lasso path itself, one column per lambda.
varkelt_lasso <- function(routine, d)
  varkelt_grid(routine, d, 0, nlambda, ratio, tol, maxit, sizes = rep(1L, ncol(d$x)))

glmnet_lasso <- function(d, thresh) {
  glmnet::glmnet(d$x, d$y, nlambda = nlambda, lambda.min.ratio = ratio, standardize = TRUE,
                 control = list(thresh = thresh, fdev = 0))
}

# Accuracy against a tight reference, in its own process: prints a RESULT
# line with the errors and the chosen thresh.
accuracy <- function(size) {
  d <- make_data(size)
  bench_attach("varkelt", "glmnet")
  p <- ncol(d$x)
  ref <- glmnet_lasso(d, 1e-14)
  R <- as.matrix(coef(ref))
  if (ncol(R) != nlambda) stop("the reference path has ", ncol(R), " lambda values")
  l2 <- varkelt_lasso("l2gmcpga_", d)
  l1 <- varkelt_lasso("l1gmcpga_", d)
  stopifnot(all(l2$kapout == 0), all(l1$kapout == 0))
  err <- function(B) apply(abs(B - R), 2, max)
  e2 <- err(matrix(l2$coef, 1 + p))
  e1 <- err(matrix(l1$coef, 1 + p))
  eg <- lapply(thresh_choices, function(t) err(as.matrix(coef(glmnet_lasso(d, t)))))
  target <- max(e2, e1)
  worst <- vapply(eg, max, 0)
  ok <- which(worst <= target)
  chosen <- if (length(ok)) thresh_choices[min(ok)] else min(thresh_choices)
  at <- function(e) paste(sprintf("%.2e", e[checked]), collapse = ",")
  child_result(c(
    list(lambda_diff = sprintf("%.2e", max(abs(ref$lambda / l2$lamout - 1))),
         l2l1 = sprintf("%.2e", max(abs(l2$coef - l1$coef))),
         coef_scale = sprintf("%.3g", max(abs(R[-1, ]))), l2_max = sprintf("%.2e", max(e2)),
         l1_max = sprintf("%.2e", max(e1)), l2_at = at(e2), l1_at = at(e1)),
    setNames(as.list(sprintf("%.2e", worst)), sprintf("g%g_max", thresh_choices)),
    setNames(lapply(eg, at), sprintf("g%g_at", thresh_choices)),
    list(vs_default = sprintf("%.2e", max(abs(matrix(l2$coef, 1 + p) -
                                              as.matrix(coef(glmnet_lasso(d, thresh_default)))))),
         chosen = chosen)))
}

# One timed fit, in its own process: prints a RESULT line.
measure <- function(method, size, thresh) {
  d <- make_data(size)
  bench_attach(if (method == "glmnet") "glmnet" else "varkelt")
  if (method == "glmnet") {
    m <- measure_fit(function() glmnet_lasso(d, thresh), keep_errors = FALSE)
    extra <- list(passes = m$value$npasses, nlambda_fitted = length(m$value$lambda),
                  max_df = max(m$value$df))
  } else {
    routine <- if (method == "l2") "l2gmcpga_" else "l1gmcpga_"
    m <- measure_fit(function() varkelt_lasso(routine, d), keep_errors = FALSE)
    extra <- list(max_df = max(m$value$df) - 1L)
  }
  child_result(c(list(method = method, size = size), measure_fields(m), extra))
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 2 && args[[1]] == "--accuracy") {
  accuracy(args[[2]])
  quit(save = "no")
}
if (length(args) == 4 && args[[1]] == "--one") {
  measure(args[[2]], args[[3]], as.numeric(args[[4]]))
  quit(save = "no")
}

cat(sprintf("lasso path, singleton groups: nlambda = %d, ratio = %g; varkelt nkappa = 1, kappa = 0, tol = %g;",
            nlambda, ratio, tol),
    "glmnet standardize = TRUE, fdev = 0\n\n")
for (size in names(sizes)) {
  dims <- sizes[[size]]
  acc <- run_child(c("--accuracy", size), paste("accuracy", size))
  chosen <- as.numeric(acc[["chosen"]])
  runs <- list(l2 = c("l2", 0), l1 = c("l1", 0), glmnet = c("glmnet", chosen))
  if (chosen != thresh_default) runs$glmnet_default <- c("glmnet", thresh_default)
  res <- lapply(runs, function(r) run_child(c("--one", r[1], size, r[2]), paste(r[1], size)))
  seconds <- function(key) as.numeric(res[[key]][["seconds"]])

  cat(sprintf("n = %d, p = %d\n", dims[["n"]], dims[["p"]]))
  for (key in names(runs)) {
    r <- res[[key]]
    label <- switch(key, l2 = "varkelt l2gmcpga_", l1 = "varkelt l1gmcpga_",
                    glmnet = sprintf("glmnet thresh %g", chosen),
                    glmnet_default = sprintf("glmnet thresh %g", thresh_default))
    vs <- if (startsWith(key, "glmnet")) sprintf("  %d passes, %s lambdas fitted",
                                                 as.integer(r[["passes"]]), r[["nlambda_fitted"]])
          else sprintf("  ratio to glmnet (thresh %g) %.2f", chosen, seconds(key) / seconds("glmnet"))
    cat(fit_row(label, 22, r, digits = 3), sprintf(", largest model %s%s\n", r[["max_df"]], vs),
        sep = "")
  }
  cat(sprintf("  accuracy (largest |coefficient - reference| on the caller's scale, intercept included; reference = glmnet thresh 1e-14;\n   largest |coefficient| %s; lambda sequences agree to %s relative; l2 and l1 grids differ by %s):\n",
              acc[["coef_scale"]], acc[["lambda_diff"]], acc[["l2l1"]]))
  cat(sprintf("    %-22s %9s   at lambda number %s\n", "", "all", paste(checked, collapse = ", ")))
  cat(sprintf("    %-22s %9s   %s\n", "varkelt l2gmcpga_", acc[["l2_max"]], acc[["l2_at"]]))
  cat(sprintf("    %-22s %9s   %s\n", "varkelt l1gmcpga_", acc[["l1_max"]], acc[["l1_at"]]))
  for (t in thresh_choices)
    cat(sprintf("    %-22s %9s   %s%s\n", sprintf("glmnet thresh %g", t), acc[[sprintf("g%g_max", t)]],
                acc[[sprintf("g%g_at", t)]], if (t == chosen) "   <- timed" else ""))
  cat(sprintf("    varkelt l2gmcpga_ against glmnet at its default thresh %g: %s\n\n", thresh_default,
              acc[["vs_default"]]))
}
