# Runs the testthat suite against an installed copy of varkelt and closes
# with one line "N passed, N failed" counted from the expectation results.
# An erroring test counts as failed. Exits non-zero when anything failed or
# when no expectation ran at all.
#
# Usage: Rscript tools/run-tests.R <library dir> <test dir>

args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) args[[1]] else ".lib"
test_dir_path <- if (length(args) >= 2) args[[2]] else "tests/testthat"

.libPaths(c(normalizePath(lib), .libPaths()))
suppressPackageStartupMessages({
  library(testthat)
  library(varkelt, lib.loc = lib)
})
options(testthat.progress.max_fails = Inf)

finish <- function(passed, failed, skipped = 0L) {
  if (skipped > 0) cat(sprintf("(%d skipped)\n", skipped))
  cat(sprintf("%d passed, %d failed\n", passed, failed))
  quit(save = "no", status = if (failed > 0 || passed + failed == 0) 1L else 0L)
}

results <- tryCatch(
  test_dir(test_dir_path, reporter = "summary", stop_on_failure = FALSE,
           stop_on_warning = FALSE),
  error = function(e) {
    cat("test run aborted: ", conditionMessage(e), "\n", sep = "")
    NULL
  }
)
if (is.null(results)) finish(0L, 1L)

table <- as.data.frame(results)
if (nrow(table) == 0) finish(0L, 0L)
finish(passed = sum(table$passed),
       failed = sum(table$failed) + sum(table$error),
       skipped = sum(table$skipped))
