# Benchmark of the linear solution grids: l2gmcpga_ (group MCP on each
# group's 2-norm) and l1gmcpga_ (MCP on each group's 1-norm) against
# grpreg's group MCP, on n = 2000, p = 1000 and n = 10000, p = 2000, groups
# of 5. Every measurement runs in a fresh Rscript so that its peak resident
# memory (VmHWM) belongs to that fit alone; the data are rebuilt there from
# the same seed.
#
# Run from the repository root after `make install`:
#   R_LIBS=.lib Rscript bench/linear.R
#
# varkelt fits 100 lambda values x 2 concavity values (kappa = 0 is the
# group lasso, kappa = 1/3 is MCP with gamma = 3): 99 lasso stages and 99
# MCP stages. grpreg fits its 100 lambda values with MCP alone. Both stop
# at a relative tolerance of 1e-4 (different convergence measures).

sizes <- list(small = c(n = 2000, p = 1000), large = c(n = 10000, p = 2000))
group_size <- 5
nlambda <- 100
ratio <- 0.01
kappa <- c(0, 1 / 3)
tol <- 1e-4
maxit <- 100000L

make_data <- function(n, p) {
  set.seed(20240611)
  groups <- p / group_size
  shared <- matrix(rnorm(n * groups), n)
  x <- matrix(rnorm(n * p), n) + 0.5 * shared[, rep(seq_len(groups), each = group_size)]
  active <- rep(seq_len(groups) <= 10, each = group_size)
  beta <- ifelse(active, rnorm(p, 0, 0.5), 0)
  y <- as.vector(1 + x %*% beta + rnorm(n, 0, 2))
  list(x = x, y = y, z = matrix(1, n, 1), group = rep(seq_len(groups), each = group_size),
       sizes = rep(as.integer(group_size), groups))
}

bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(bench_dir, "common.R"))

varkelt_path <- function(routine, d) varkelt_grid(routine, d, kappa, nlambda, ratio, tol, maxit)


# One measurement, in its own process: prints "RESULT key=value ...".
measure <- function(method, size) {
  dims <- sizes[[size]]
  d <- make_data(dims[["n"]], dims[["p"]])
  if (method == "grpreg") suppressPackageStartupMessages(library(grpreg)) else library(varkelt)
  invisible(gc())
  reset <- reset_peak()
  before <- current_kib()
  if (method == "grpreg") {
    timed <- timed_quietly(function()
      grpreg(d$x, d$y, d$group, penalty = "grMCP", gamma = 3, nlambda = nlambda,
             lambda.min = ratio))
    fit <- timed$value; seconds <- timed$seconds; warned <- timed$warnings
    peak <- peak_kib()
    extra <- sprintf("iter_per_lambda=%.1f max_df=%d warnings=%d", mean(fit$iter),
                     max(colSums(fit$beta[-1, , drop = FALSE] != 0)), warned)
  } else {
    routine <- if (method == "l2") "l2gmcpga_" else "l1gmcpga_"
    seconds <- system.time(fit <- varkelt_path(routine, d))[["elapsed"]]
    peak <- peak_kib()
    per_sweep <- sweep_seconds(d, if (method == "l2") 2 else 1)
    extra <- sprintf("sweep=%.6f sweeps_per_stage=%.1f max_df=%d", per_sweep,
                     seconds / per_sweep / (2 * (nlambda - 1)), max(fit$df) - 1L)
  }
  cat(sprintf("RESULT method=%s size=%s seconds=%.3f peak_mib=%.1f base_mib=%.1f reset=%s %s\n",
              method, size, seconds, peak / 1024, before / 1024, reset, extra))
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 3 && args[[1]] == "--one") {
  measure(args[[2]], args[[3]])
  quit(save = "no")
}

if (!requireNamespace("grpreg", quietly = TRUE)) install.packages("grpreg")
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
rscript <- file.path(R.home("bin"), "Rscript")
parse_result <- function(line) {
  fields <- strsplit(sub("^RESULT ", "", line), " ")[[1]]
  setNames(sub("^[^=]*=", "", fields), sub("=.*", "", fields))
}
results <- list()
for (size in names(sizes)) {
  for (method in c("l2", "l1", "grpreg")) {
    out <- system2(rscript, c(shQuote(script), "--one", method, size), stdout = TRUE)
    line <- grep("^RESULT ", out, value = TRUE)
    if (length(line) != 1) stop("measurement ", method, "/", size, " failed:\n",
                                paste(out, collapse = "\n"))
    results[[paste(method, size)]] <- parse_result(line)
  }
}

cat(sprintf("linear grids: nlambda = %d, ratio = %g, tol = %g, groups of %d; varkelt kappa = (0, 1/3),",
            nlambda, ratio, tol, group_size),
    "grpreg grMCP gamma = 3\n\n")
for (size in names(sizes)) {
  dims <- sizes[[size]]
  cat(sprintf("n = %d, p = %d (%d groups)\n", dims[["n"]], dims[["p"]], dims[["p"]] / group_size))
  g <- results[[paste("grpreg", size)]]
  for (method in c("l2", "l1", "grpreg")) {
    r <- results[[paste(method, size)]]
    label <- c(l2 = "varkelt l2gmcpga_", l1 = "varkelt l1gmcpga_", grpreg = "grpreg grMCP")[[method]]
    ratio_text <- if (method == "grpreg") "" else
      sprintf("  ratio to grpreg %.2f", as.numeric(r[["seconds"]]) / as.numeric(g[["seconds"]]))
    detail <- if (method == "grpreg")
      sprintf("  iterations per lambda %s, largest model %s, warnings %s", r[["iter_per_lambda"]],
              r[["max_df"]], r[["warnings"]])
    else
      sprintf("  %.2f ms per lasso sweep at 0.1 lambda max (most groups screened there), time worth %s such sweeps per stage, largest model %s",
              1000 * as.numeric(r[["sweep"]]), r[["sweeps_per_stage"]], r[["max_df"]])
    cat(sprintf("  %-18s %8.2f s  peak %7.1f MiB, %7.1f MiB above the data%s%s\n", label,
                as.numeric(r[["seconds"]]), as.numeric(r[["peak_mib"]]),
                as.numeric(r[["peak_mib"]]) - as.numeric(r[["base_mib"]]),
                if (r[["reset"]] == "TRUE") "" else " (peak not reset: includes building the data)",
                ratio_text))
    cat(detail, "\n", sep = "")
  }
  cat("\n")
}
