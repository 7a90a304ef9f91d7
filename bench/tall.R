# Benchmark of a tall linear problem: n = 100000 rows, p = 200 columns in
# 20 groups of 10 (a shared factor per group, so the columns of a group are
# correlated, as in bench/linear.R; 4 true groups, noise sd 2). varkelt's
# l2gmcpga_ (group MCP on each group's 2-norm, kappa = (0, 1/3), 100 lambda
# values down to 0.01 lambda max, tol 1e-4) against
#   oem::oem(x, y, penalty = "grp.mcp", groups = ..., gamma = 3, nlambda = 100,
#            lambda.min.ratio = 0.01, ncores = 1)
# (orthogonalizing EM, made for n >> p: it forms X'X once and iterates on
# p x p quantities; its own tolerance, 1e-7 on its own convergence measure,
# and at most 500 iterations per lambda; one thread, like the others) and
#   grpreg::grpreg(x, y, group, penalty = "grMCP", gamma = 3, nlambda = 100,
#                  lambda.min = 0.01)
# (eps 1e-4 on its own convergence measure).
#
# varkelt fits 100 lambda values x 2 concavity values (kappa = 0 is the
# group lasso, kappa = 1/3 is MCP with gamma = 3): 99 lasso stages and 99
# MCP stages, each MCP stage restarted from the lasso solution at its
# lambda. grpreg and oem fit the MCP path alone, warm-started along lambda.
# grpreg orthonormalizes each group as varkelt does; oem standardizes single
# columns, so its penalty acts on a differently scaled group norm and its
# lambda values are on another scale (each fit's lambda max is printed).
#
# Iterations: oem's and grpreg's own counts; for varkelt, which does not
# count its sweeps, an estimate: the fit's time over the time of one lasso
# sweep at 0.1 lambda max, spread over its 2 x 99 stages.
#
# Every measurement runs in a fresh Rscript so that its peak resident
# memory (VmHWM, reset just before the fit) belongs to that fit alone; the
# data are rebuilt there from the same seed.
#
# Run from the repository root after `make install`:
#   R_LIBS=.lib Rscript bench/tall.R
# VARKELT_BENCH_N and VARKELT_BENCH_GROUPS change the rows and the number of
# groups of 10 (100000, 20).

setting <- function(name, default) {
  value <- Sys.getenv(name)
  if (nzchar(value)) value else default
}
n_rows <- as.integer(setting("VARKELT_BENCH_N", "100000"))
groups <- as.integer(setting("VARKELT_BENCH_GROUPS", "20"))
group_size <- 10L
true_groups <- 4L
nlambda <- 100L
ratio <- 0.01
kappa <- c(0, 1 / 3)
tol <- 1e-4
maxit <- 100000L

make_data <- function(n, groups) {
  set.seed(20240611)
  p <- groups * group_size
  shared <- matrix(rnorm(n * groups), n)
  x <- matrix(rnorm(n * p), n) + 0.5 * shared[, rep(seq_len(groups), each = group_size)]
  active <- rep(seq_len(groups) <= true_groups, each = group_size)
  beta <- ifelse(active, rnorm(p, 0, 0.5), 0)
  y <- as.vector(1 + x %*% beta + rnorm(n, 0, 2))
  list(x = x, y = y, z = matrix(1, n, 1), group = rep(seq_len(groups), each = group_size),
       sizes = rep(group_size, groups))
}

bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(bench_dir, "common.R"))

varkelt_path <- function(d) varkelt_grid("l2gmcpga_", d, kappa, nlambda, ratio, tol, maxit)


# One measurement, in its own process: prints "RESULT key=value ...".
measure <- function(method) {
  d <- make_data(n_rows, groups)
  switch(method,
         grpreg = suppressPackageStartupMessages(library(grpreg)),
         oem = suppressPackageStartupMessages(library(oem)),
         library(varkelt))
  invisible(gc())
  reset <- reset_peak()
  before <- current_kib()
  if (method == "grpreg") {
    timed <- timed_quietly(function()
      grpreg(d$x, d$y, d$group, penalty = "grMCP", gamma = 3, nlambda = nlambda,
             lambda.min = ratio))
    fit <- timed$value; seconds <- timed$seconds; warned <- timed$warnings
    peak <- peak_kib()
    extra <- sprintf("iter_total=%d iter_per_lambda=%.1f lmax=%.4g max_groups=%d warnings=%d",
                     as.integer(sum(fit$iter)), mean(fit$iter), max(fit$lambda),
                     max(apply(fit$beta[-1, , drop = FALSE] != 0, 2,
                               function(nz) length(unique(d$group[nz])))), warned)
  } else if (method == "oem") {
    timed <- timed_quietly(function()
      oem(d$x, d$y, penalty = "grp.mcp", groups = d$group, gamma = 3, nlambda = nlambda,
          lambda.min.ratio = ratio, ncores = 1))
    fit <- timed$value; seconds <- timed$seconds; warned <- timed$warnings
    peak <- peak_kib()
    iter <- fit$niter[[1]]
    beta <- as.matrix(fit$beta[[1]])[-1, , drop = FALSE]
    extra <- sprintf("iter_total=%d iter_per_lambda=%.1f lmax=%.4g max_groups=%d at_maxit=%d warnings=%d",
                     as.integer(sum(iter)), mean(iter), max(fit$lambda[[1]]),
                     max(apply(beta != 0, 2, function(nz) length(unique(d$group[nz])))),
                     sum(iter >= 500), warned)
  } else {
    seconds <- system.time(fit <- varkelt_path(d))[["elapsed"]]
    peak <- peak_kib()
    per_sweep <- sweep_seconds(d, 2)
    extra <- sprintf("sweep=%.6f sweeps_per_stage=%.1f lmax=%.4g max_groups=%d", per_sweep,
                     seconds / per_sweep / (2 * (nlambda - 1)), fit$lamout[1], max(fit$ngroups))
  }
  cat(sprintf("RESULT method=%s seconds=%.3f peak_mib=%.1f base_mib=%.1f reset=%s %s\n",
              method, seconds, peak / 1024, before / 1024, reset, extra))
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 2 && args[[1]] == "--one") {
  measure(args[[2]])
  quit(save = "no")
}

for (peer in c("grpreg", "oem"))
  if (!requireNamespace(peer, quietly = TRUE))
    install.packages(peer, repos = "https://cloud.r-project.org")
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
rscript <- file.path(R.home("bin"), "Rscript")
parse_result <- function(line) {
  fields <- strsplit(sub("^RESULT ", "", line), " ")[[1]]
  setNames(sub("^[^=]*=", "", fields), sub("=.*", "", fields))
}
methods <- c("l2", "oem", "grpreg")
results <- list()
for (method in methods) {
  out <- system2(rscript, c(shQuote(script), "--one", method), stdout = TRUE)
  line <- grep("^RESULT ", out, value = TRUE)
  if (length(line) != 1) stop("measurement ", method, " failed:\n", paste(out, collapse = "\n"))
  results[[method]] <- parse_result(line)
}

cat(sprintf("tall linear grid: n = %d, p = %d (%d groups of %d), nlambda = %d, ratio = %g;",
            n_rows, groups * group_size, groups, group_size, nlambda, ratio),
    sprintf("varkelt kappa = (0, 1/3), tol = %g; oem grp.mcp and grpreg grMCP, gamma = 3 (oem %s, grpreg %s)\n\n",
            tol, as.character(packageVersion("oem")), as.character(packageVersion("grpreg"))))
seconds <- function(method) as.numeric(results[[method]][["seconds"]])
for (method in methods) {
  r <- results[[method]]
  label <- c(l2 = "varkelt l2gmcpga_", oem = "oem grp.mcp", grpreg = "grpreg grMCP")[[method]]
  ratio_text <- if (method == "l2")
    sprintf("  ratio to oem %.2f, to grpreg %.2f", seconds("l2") / seconds("oem"),
            seconds("l2") / seconds("grpreg"))
  else ""
  cat(sprintf("  %-18s %8.2f s  peak %7.1f MiB, %7.1f MiB above the data%s%s\n", label,
              seconds(method), as.numeric(r[["peak_mib"]]),
              as.numeric(r[["peak_mib"]]) - as.numeric(r[["base_mib"]]),
              if (r[["reset"]] == "TRUE") "" else " (peak not reset: includes building the data)",
              ratio_text))
  detail <- switch(method,
    l2 = sprintf("%.2f ms per lasso sweep at 0.1 lambda max (most groups screened there), time worth %s such sweeps per stage over %d stages",
                 1000 * as.numeric(r[["sweep"]]), r[["sweeps_per_stage"]], 2L * (nlambda - 1L)),
    oem = sprintf("%s iterations in all, %s per lambda, %s lambdas at its limit of 500, warnings %s",
                  r[["iter_total"]], r[["iter_per_lambda"]], r[["at_maxit"]], r[["warnings"]]),
    grpreg = sprintf("%s iterations in all, %s per lambda, warnings %s", r[["iter_total"]],
                     r[["iter_per_lambda"]], r[["warnings"]]))
  cat(sprintf("    %s; lambda max %s, largest model %s groups\n", detail, r[["lmax"]],
              r[["max_groups"]]))
}
