# Benchmark of aucroc_: the sorting implementation on 10^6 rows against a
# plain pairwise count (bench/aucroc_pairwise.c, compiled here with
# R CMD SHLIB) on 10^4 rows, with heavily tied scores. Both must agree.
#
# Run from the repository root after `make install`:
#   R_LIBS=.lib Rscript bench/aucroc.R

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1])), "common.R"))
bench_libraries()
bench_attach("varkelt")

build <- tempfile("aucroc-bench-")
dir.create(build)
src <- file.path(build, "aucroc_pairwise.c")
invisible(file.copy(file.path(bench_dir, "aucroc_pairwise.c"), src))
so <- file.path(build, paste0("aucroc_pairwise", .Platform$dynlib.ext))
status <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", shQuote(so), shQuote(src)),
                  stdout = FALSE, stderr = FALSE)
if (status != 0) stop("could not compile aucroc_pairwise.c")
dll <- dyn.load(so)

varkelt_auc <- function(y, s) {
  .C("aucroc_", auc = 0, y = y, score = s, n = length(y), PACKAGE = "varkelt")$auc
}
pairwise_auc <- function(y, s) {
  .C("aucroc_pairwise", auc = 0, y = y, score = s, n = length(y),
     PACKAGE = "aucroc_pairwise")$auc
}
make_data <- function(n) {
  y <- as.double(rbinom(n, 1, 0.4))
  list(y = y, s = round(runif(n) + 0.4 * y, 3))  # about 1400 distinct scores
}
best_of <- function(reps, f) fastest(reps, f)$seconds

set.seed(2024)
small <- make_data(1e4)
a_sort <- varkelt_auc(small$y, small$s)
a_pair <- pairwise_auc(small$y, small$s)
cat(sprintf("n = 1e4: aucroc_ %.12f, pairwise %.12f, difference %.3g\n",
            a_sort, a_pair, a_sort - a_pair))
if (!isTRUE(all.equal(a_sort, a_pair, tolerance = 1e-13))) stop("the two areas differ")

large <- make_data(1e6)
t_large <- best_of(3, function() varkelt_auc(large$y, large$s))
t_small <- best_of(5, function() varkelt_auc(small$y, small$s))
t_pair <- best_of(3, function() pairwise_auc(small$y, small$s))
cat(sprintf("aucroc_ (sort), n = 1e6: %.3f s (area %.6f)\n", t_large,
            varkelt_auc(large$y, large$s)))
cat(sprintf("aucroc_ (sort), n = 1e4: %.4f s\n", t_small))
cat(sprintf("pairwise count, n = 1e4: %.3f s\n", t_pair))
cat(sprintf("pairwise n = 1e4 takes %.1f times as long as aucroc_ on n = 1e6\n",
            t_pair / t_large))

dyn.unload(so)
unlink(build, recursive = TRUE)
