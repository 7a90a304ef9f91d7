# Bit-for-bit record of every registered routine on every problem shape of
# the contract tests, plus a larger shape: for refactors that must not move
# a single bit. Save the outputs of one build, then compare another build's
# outputs against them (stop messages included).
#
# Usage: Rscript tools/battery.R save|compare <library dir> <file.rds>

args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 3 || !(args[[1]] %in% c("save", "compare")))
  stop("usage: Rscript tools/battery.R save|compare <library dir> <file.rds>")
mode <- args[[1]]
suppressPackageStartupMessages(library(varkelt, lib.loc = args[[2]]))
for (f in c("helper-varkelt.R", "helper-catalogue.R", "helper-contracts.R"))
  sys.source(file.path("tests", "testthat", f), envir = globalenv())

ct_shapes$medium <- list(n = 150L, q = 2L, sizes = c(3L, 2L, 1L, 4L, 2L, 3L), nkappa = 3L,
                         nlambda = 10L, K = 3L)
ct_shape_families$medium <- ct_shape_families$typical

cases <- ct_cases()
record <- list()
for (i in seq_len(nrow(cases))) {
  key <- paste(cases$routine[i], cases$shape[i])
  run <- tryCatch(ct_run(cases$routine[i], cases$shape[i]),
                  error = function(e) list(stopped = conditionMessage(e)))
  record[[key]] <- list(stopped = run$stopped, out = run$out)
}

if (mode == "save") {
  saveRDS(record, args[[3]])
  cat(length(record), "calls saved to", args[[3]], "\n")
} else {
  before <- readRDS(args[[3]])
  keys <- union(names(before), names(record))
  differ <- keys[!vapply(keys, function(k) identical(before[[k]], record[[k]]), NA)]
  cat(length(keys), "calls compared,", length(differ), "differ\n")
  if (length(differ)) {
    cat(paste(" ", differ), sep = "\n")
    quit(status = 1)
  }
}
