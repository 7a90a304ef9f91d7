# Benchmark of the logistic solution grids: l2gmcpbi_ (MCP of each group's
# 2-norm) and l1gmcpbi_ (MCP of each group's 1-norm), 100 lambda values down
# to 0.01 lambda max, tol 1e-4, against grpreg's binomial group MCP with
# gamma = 3 on the same data in the same run. Two data sets: n = 2000,
# p = 1000 in 200 groups of 5, and n = 10000, p = 2000 in 400 groups of 5.
#
# varkelt fits the whole grid: the lasso path plus, at every lambda, the
# concave stage for each concavity value after the first (kappa = 1/gamma).
# kappa = c(0, 1/3) is gamma = 3, grpreg's default; for the logistic model
# kappa >= 0.25 turns the MCP rule into a hard threshold (a group either
# stays at zero or takes the unpenalized step), so kappa = c(0, 0.2) is
# timed as well. grpreg fits the MCP path alone, warm-started along lambda,
# with its own convergence rule (eps = 1e-4).
#
# Every fit runs in a child R process of its own (under `timeout`, and
# under `perf record` when perf is installed), so that its peak memory is
# its own and a fit that runs for too long can be cut off. Printed per fit:
# elapsed seconds, the ratio to grpreg, the resident memory the fit added at
# its peak (VmHWM after a reset through /proc/self/clear_refs, less VmRSS
# before the fit), and, with perf, the share of samples spent in exp and in
# varkelt.so's own loops (dot products, predictor updates and rules, all
# inlined there). Also printed: one sweep's exponentials and one pass of dot
# products over X timed in isolation, and from them the number of
# exponentials and of dot-product passes the fit's time amounts to.
#
# Run from the repository root after `make install`:
#   R_LIBS=.lib Rscript bench/logistic.R           # both data sets
#   R_LIBS=.lib Rscript bench/logistic.R small     # the first one only
#   R_LIBS=.lib Rscript bench/logistic.R large     # the second one only
# VK_BENCH_LIMIT sets the seconds one fit may take (default 3600).
# VK_BENCH_METHODS (comma-separated, default "l2gmcpbi_,l1gmcpbi_") and
# VK_BENCH_KAPPAS ("third,fifth" for (0, 1/3) and (0, 0.2), the default)
# choose the varkelt fits; VK_BENCH_MATCHED_ONLY=1 skips the 100-value grid
# when grpreg stopped its path early, timing only the part it returned.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1])), "common.R"))
bench_libraries("grpreg")
bench_attach("varkelt")

# ---- child: one fit, one line of output --------------------------------
# Rscript bench/logistic.R child <data.rds> <method> <kappa,...> <ratio> <maxit> <nlambda>

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1 && args[[1]] == "child") {
  d <- readRDS(args[[2]])
  method <- args[[3]]
  kappa <- as.numeric(strsplit(args[[4]], ",")[[1]])
  ratio <- as.numeric(args[[5]])
  maxit <- as.integer(args[[6]])
  nlambda <- as.integer(args[[7]])
  fit <- if (method == "grpreg") {
    function() grpreg_mcp(d, family = "binomial")
  } else {
    function() varkelt_grid(method, d, kappa, nlambda, ratio, maxit = maxit)
  }
  m <- measure_fit(fit)
  value <- m$value
  note <- if (inherits(value, "error")) paste("error:", conditionMessage(value)) else
    if (method == "grpreg") sprintf("%d lambda values, max %d nonzero", length(value$lambda),
                                    max(colSums(value$beta[-1, , drop = FALSE] != 0))) else
    sprintf("max df %d", max(value$df))
  if (length(m$warnings)) note <- paste0(note, "; warning: ", unique(m$warnings)[1])
  lambdas <- if (method == "grpreg" && !inherits(value, "error")) length(value$lambda) else nlambda
  child_result(c(measure_fields(m), list(nlambda = lambdas, note = note)))
  quit(save = "no")
}

# ---- parent ------------------------------------------------------------

limit <- as.numeric(bench_setting("VK_BENCH_LIMIT", "3600"))
have_perf <- nzchar(Sys.which("perf")) &&
  system2("perf", c("record", "-q", "-o", tempfile(), "--", "true"), stdout = FALSE,
          stderr = FALSE) == 0

# Shares of perf samples: exp in libm, varkelt.so, BLAS, everything else.
perf_shares <- function(data) {
  rep <- system2("perf", c("report", "-i", data, "--stdio", "--no-children", "--sort", "dso,sym"),
                 stdout = TRUE, stderr = FALSE)
  rows <- grep("^ +[0-9.]+%", rep, value = TRUE)
  pct <- as.numeric(sub("%.*", "", rows))
  is_exp <- grepl("libm", rows) & grepl("exp", rows)
  is_lib <- grepl("varkelt", rows)
  is_blas <- grepl("blas|lapack", rows)
  c(exp = sum(pct[is_exp]), library = sum(pct[is_lib]), blas = sum(pct[is_blas]),
    other = sum(pct[!is_exp & !is_lib & !is_blas]))
}

fit_child <- function(data_file, method, kappa, ratio = 0.01, maxit = 10000L,
                      nlambda = 100L) {
  perf_data <- tempfile("vk-perf-")
  wrap <- c("timeout", format(limit))
  if (have_perf && method != "grpreg")
    wrap <- c("perf", "record", "-q", "-F", "199", "-o", perf_data, "--", wrap)
  f <- run_child(c("child", data_file, method, paste(kappa, collapse = ","),
                   format(ratio, digits = 17), format(maxit), format(nlambda)),
                 wrap = wrap, stderr = FALSE)
  if (is.null(f)) {
    unlink(perf_data)
    return(list(time = NA_real_, peak = NA_real_, nlambda = NA_integer_,
                note = sprintf("did not finish within %g s", limit), shares = NULL))
  }
  shares <- if (file.exists(perf_data)) perf_shares(perf_data) else NULL
  unlink(perf_data)
  list(time = as.numeric(f[["seconds"]]), peak = as.numeric(f[["added_mib"]]),
       nlambda = as.integer(f[["nlambda"]]), note = f[["note"]], shares = shares)
}

# A varkelt grid that stops with "MCP solution diverges!" is retried with a
# larger sweep limit, then with ratio 0.05; every retry is printed.
# With nlambda < 100 the grid is the first nlambda values of the 100-value
# grid down to 0.01 (grpreg stops its path early once the fit saturates).
varkelt_fit <- function(data_file, method, kappa, nlambda = 100L) {
  for (a in list(c(0.01, 10000), c(0.01, 100000), c(0.05, 100000))) {
    ratio <- a[1]^((nlambda - 1) / 99)
    r <- fit_child(data_file, method, kappa, ratio = ratio, maxit = as.integer(a[2]),
                   nlambda = nlambda)
    r$setting <- sprintf("%d lambda to %.3g lmax, maxit %d", nlambda, ratio, as.integer(a[2]))
    if (!grepl("MCP solution diverges", r$note)) return(r)
    cat(sprintf("    %s kappa = (%s) with %s: %s -- retrying\n", method,
                paste(format(kappa, digits = 3), collapse = ", "), r$setting, r$note))
  }
  r
}

# (G + 1) n exponentials: the probabilities a 2-norm sweep recomputes when
# every group moves (a 1-norm sweep needs p + 1 sets); p dot products of
# length n: one pass over X, the scores of one sweep.
isolation <- function(d, reps = 10L) {
  eta <- rnorm(d$n)
  r <- rnorm(d$n)
  t_exp <- system.time(for (i in seq_len(reps * (d$G + 1))) e <- exp(eta))[["elapsed"]]
  t_dot <- system.time(for (i in seq_len(reps)) s <- crossprod(d$x, r))[["elapsed"]]
  list(exp_each = t_exp / (reps * (d$G + 1) * d$n), dot_pass = t_dot / reps)
}

sets <- list(list(n = 2000L, p = 1000L), list(n = 10000L, p = 2000L))
if (length(args) && args[[1]] == "small") sets <- sets[1]
if (length(args) && args[[1]] == "large") sets <- sets[2]
kappas <- list("0, 1/3" = c(0, 1 / 3), "0, 0.2" = c(0, 0.2))
kappas <- kappas[c(third = "0, 1/3", fifth = "0, 0.2")[
  bench_list("VK_BENCH_KAPPAS", "third,fifth")]]
methods <- bench_list("VK_BENCH_METHODS", "l2gmcpbi_,l1gmcpbi_")
matched_only <- identical(Sys.getenv("VK_BENCH_MATCHED_ONLY"), "1")

cat(sprintf("varkelt logistic grids vs grpreg %s (binomial grMCP, gamma 3); BLAS %s\n",
            as.character(packageVersion("grpreg")), extSoftVersion()[["BLAS"]]))
cat(sprintf("one fit per child process, cut off after %g s%s\n", limit,
            if (have_perf) "; perf sampling on" else ""))
for (set in sets) {
  d <- grouped_data(set$n, set$p, 5L, seed = 20240L + set$n, logistic = TRUE)
  data_file <- tempfile("vk-bench-", fileext = ".rds")
  saveRDS(d, data_file)
  iso <- isolation(d)
  cat(sprintf("\nn = %d, p = %d, %d groups of 5, %d ones\n", d$n, d$p, d$G, sum(d$y)))
  cat(sprintf("  in isolation: one exponential %.1f ns, so (G + 1) n = %d of them %.4f s; ",
              1e9 * iso$exp_each, (d$G + 1) * d$n, iso$exp_each * (d$G + 1) * d$n))
  cat(sprintf("one pass of p dot products of length n %.4f s\n", iso$dot_pass))

  g <- fit_child(data_file, "grpreg", 0)
  cat(sprintf("  %-30s %9.2f s            peak +%7.1f MB  %s\n", "grpreg grMCP", g$time, g$peak,
              g$note))
  flush(stdout())
  grids <- list(100L)
  if (!is.na(g$nlambda) && g$nlambda < 100L)
    grids <- if (matched_only) list(g$nlambda) else c(grids, g$nlambda)
  for (nl in grids) {
    cat(sprintf("  varkelt on %d lambda values%s:\n", nl,
                if (nl < 100L) " (the part of the grid grpreg returned)" else ""))
    for (kname in names(kappas)) {
      for (method in methods) {
        r <- varkelt_fit(data_file, method, kappas[[kname]], nlambda = nl)
        cat(sprintf("  %-30s %9.2f s %6.2fx  peak +%7.1f MB  %s; %s\n",
                    sprintf("%s kappa = (%s)", method, kname), r$time, r$time / g$time, r$peak,
                    r$setting, r$note))
        if (!is.null(r$shares) && !is.na(r$time)) {
          s <- r$shares
          cat(sprintf(paste0("      perf: exp %.1f%%, varkelt.so %.1f%%, BLAS %.1f%%, other %.1f%%",
                             " -> about %.2g exponentials and %.0f dot-product passes' worth\n"),
                      s[["exp"]], s[["library"]], s[["blas"]], s[["other"]],
                      r$time * s[["exp"]] / 100 / iso$exp_each,
                      r$time * s[["library"]] / 100 / iso$dot_pass))
        }
        flush(stdout())
      }
    }
  }
  unlink(data_file)
}
