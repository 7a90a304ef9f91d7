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

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1])), "common.R"))
bench_libraries("grpreg")

sizes <- list(small = c(n = 2000, p = 1000), large = c(n = 10000, p = 2000))
group_size <- 5
nlambda <- 100
ratio <- 0.01
kappa <- c(0, 1 / 3)
tol <- 1e-4
maxit <- 100000L

make_data <- function(size) factor_data(sizes[[size]][["n"]], sizes[[size]][["p"]], group_size)
label <- c(l2 = "varkelt l2gmcpga_", l1 = "varkelt l1gmcpga_", grpreg = "grpreg grMCP")

# One measurement, in its own process: prints a RESULT line.
measure <- function(method, size) {
  d <- make_data(size)
  bench_attach(if (method == "grpreg") "grpreg" else "varkelt")
  if (method == "grpreg") {
    m <- measure_fit(function() grpreg_mcp(d, nlambda = nlambda, ratio = ratio),
                     keep_errors = FALSE)
    fit <- m$value
    extra <- list(iter_per_lambda = sprintf("%.1f", mean(fit$iter)),
                  max_df = max(colSums(fit$beta[-1, , drop = FALSE] != 0)),
                  warnings = length(m$warnings))
  } else {
    routine <- if (method == "l2") "l2gmcpga_" else "l1gmcpga_"
    m <- measure_fit(function() varkelt_grid(routine, d, kappa, nlambda, ratio, tol, maxit),
                     keep_errors = FALSE)
    per_sweep <- sweep_seconds(d, if (method == "l2") 2 else 1)
    extra <- list(sweep = sprintf("%.6f", per_sweep),
                  sweeps_per_stage = sprintf("%.1f", m$seconds / per_sweep / (2 * (nlambda - 1))),
                  max_df = max(m$value$df) - 1L)
  }
  child_result(c(list(method = method, size = size), measure_fields(m), extra))
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 3 && args[[1]] == "--one") {
  measure(args[[2]], args[[3]])
  quit(save = "no")
}

results <- list()
for (size in names(sizes))
  for (method in names(label))
    results[[paste(method, size)]] <- run_child(c("--one", method, size),
                                                paste("measurement", method, "/", size))

cat(sprintf("linear grids: nlambda = %d, ratio = %g, tol = %g, groups of %d; varkelt kappa = (0, 1/3),",
            nlambda, ratio, tol, group_size),
    "grpreg grMCP gamma = 3\n\n")
for (size in names(sizes)) {
  dims <- sizes[[size]]
  cat(sprintf("n = %d, p = %d (%d groups)\n", dims[["n"]], dims[["p"]], dims[["p"]] / group_size))
  g <- results[[paste("grpreg", size)]]
  for (method in names(label)) {
    r <- results[[paste(method, size)]]
    ratio_text <- if (method == "grpreg") "" else
      sprintf("  ratio to grpreg %.2f", as.numeric(r[["seconds"]]) / as.numeric(g[["seconds"]]))
    detail <- if (method == "grpreg")
      sprintf("  iterations per lambda %s, largest model %s, warnings %s", r[["iter_per_lambda"]],
              r[["max_df"]], r[["warnings"]])
    else
      sprintf("  %.2f ms per lasso sweep at 0.1 lambda max (most groups screened there), time worth %s such sweeps per stage, largest model %s",
              1000 * as.numeric(r[["sweep"]]), r[["sweeps_per_stage"]], r[["max_df"]])
    cat(fit_row(label[[method]], 18, r), ratio_text, "\n", detail, "\n", sep = "")
  }
  cat("\n")
}
