# Makes routines stop through the host over and over in one R session and
# reports resident memory (VmRSS) before and after: every stop must release
# all the scratch the routine had allocated, so the figure must not grow.
#
# Usage: Rscript tools/abort-loop.R <library dir> [repetitions] [allowed growth in kB]
# Exits non-zero when a case does not stop as planned, or when resident
# memory grows by more than the allowed amount (default 2048 kB) over the
# repetitions of any case.
#
# The cases stop at different depths: the first lasso stage of a path, the
# hardest stage of a path deep in the grid (one sweep short of what it
# needs), the unpenalized logistic start of a cross-validation driver, and
# a fold's degenerate training block after the full-data grid is fitted.

args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) args[[1]] else ".lib"
reps <- if (length(args) >= 2) as.integer(args[[2]]) else 1000L
allowed_kb <- if (length(args) >= 3) as.numeric(args[[3]]) else 2048
suppressPackageStartupMessages(library(varkelt, lib.loc = lib))

rss_kb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("^VmRSS:\\s+([0-9]+) kB$", "\\1", grep("^VmRSS:", status, value = TRUE)))
}

set.seed(20)
n <- 200L; sizes <- c(4L, 4L, 4L, 4L, 4L); p <- sum(sizes); q <- 1L
x <- matrix(rnorm(n * p), n, p)
z <- matrix(1, n, 1)
eta <- drop(x[, 1:4] %*% c(1, -1, 0.5, 0.5))
y_lin <- eta + rnorm(n)
y_bin <- as.double(runif(n) < plogis(eta + 1))
nlambda <- 10L; kappa <- c(0, 0.3, 0.1); nkappa <- length(kappa); N <- nlambda * nkappa
folds <- rep_len(1:4, n)

path_call <- function(name, y, maxit, ratio = 0.01, xx = x) {
  .C(name, lamout = double(N), kapout = double(N), coef = double((q + p) * N),
     aic = double(N), bic = double(N), df = integer(N), ngroups = integer(N), spare = integer(N),
     y = y, z = z, x = xx, n = n, q = q, p = p, G = length(sizes), sizes = sizes,
     nkappa = nkappa, kappa = kappa, nlambda = nlambda, ratio = ratio, tol = 1e-8,
     maxit = as.integer(maxit), PACKAGE = "varkelt")
}
cv_call <- function(name, y, maxit, xx = x, ratio = 0.05) {
  .C(name, record = double(3 + q + p), cvscore = double(N), lamout = double(N),
     kapout = double(N), coef = double((q + p) * N), sizeflag = integer(N), df = integer(N),
     spare8 = integer(N), foldflag = integer(N), spare10 = double(1), foldid = folds,
     K = 4L, y = y, z = z, x = xx, n = n, q = q, p = p, G = length(sizes), sizes = sizes,
     nkappa = nkappa, kappa = kappa, nlambda = nlambda, ratio = ratio, tol = 1e-8,
     maxit = as.integer(maxit), PACKAGE = "varkelt")
}
message_of <- function(expr) tryCatch({ force(expr); NA_character_ },
                                      error = function(e) conditionMessage(e))

# The sweep limit one short of what the whole grid needs: the stop then
# comes from the grid's hardest stage.
one_short <- function(call) {
  lo <- 1L; hi <- 2L
  while (!is.na(message_of(call(hi)))) { lo <- hi; hi <- hi * 2L }
  while (hi - lo > 1L) {
    mid <- (lo + hi) %/% 2L
    if (is.na(message_of(call(mid)))) hi <- mid else lo <- mid
  }
  lo
}
deep_linear <- one_short(function(m) path_call("l2gmcpga_", y_lin, m))
# Column 5 is zero on every training row of fold 1: that fold's 1-norm
# training block has an all-zero column, while the full-data fit is fine.
x_fold <- x
x_fold[folds != 1, 5] <- 0

cases <- list(
  list(label = "l2gmcpga_, maxit 1 (first lasso stage)",
       call = function() path_call("l2gmcpga_", y_lin, 1L),
       expect = "Lasso solution diverges! \\n"),
  list(label = sprintf("l2gmcpga_, maxit %d (hardest stage of the grid)", deep_linear),
       call = function() path_call("l2gmcpga_", y_lin, deep_linear),
       expect = "solution diverges"),
  list(label = "l1gmcpbi_, maxit 1 (unpenalized logistic start)",
       call = function() path_call("l1gmcpbi_", y_bin, 1L),
       expect = "Diverge of alpha initials!\\n"),
  list(label = "cvl2gscadga_, maxit 1 (full-data grid)",
       call = function() cv_call("cvl2gscadga_", y_lin, 1L),
       expect = "Lasso solution diverges! \\n"),
  list(label = "cvl1gmcpbi_, fold 1 training block with an all-zero column",
       call = function() cv_call("cvl1gmcpbi_", y_bin, 10000L, xx = x_fold),
       expect = "column 5 of the penalized block has no nonzero entry")
)

failed <- FALSE
for (case in cases) {
  got <- message_of(case$call())
  if (is.na(got) || !grepl(case$expect, got, fixed = TRUE)) {
    cat(sprintf("%s: expected a stop with \"%s\", got %s\n", case$label, case$expect,
                if (is.na(got)) "no stop" else sprintf("\"%s\"", got)))
    failed <- TRUE
    next
  }
  # A first round lets R's own heap grow to what the loop needs; a leak
  # shows as growth over the next round. R's heap can still take one more
  # step then, so a round that grew is repeated: a leak grows again.
  round <- function() {
    for (i in seq_len(reps)) message_of(case$call())
    invisible(gc())
    rss_kb()
  }
  before <- round()
  start <- proc.time()[["elapsed"]]
  after <- round()
  seconds <- proc.time()[["elapsed"]] - start
  if (after - before > allowed_kb) {
    before <- after
    after <- round()
  }
  grew <- after - before > allowed_kb
  cat(sprintf("%-62s %5d stops in %5.1f s: VmRSS %7.0f kB -> %7.0f kB (%+.0f kB)%s\n",
              case$label, reps, seconds, before, after, after - before,
              if (grew) "  GREW" else ""))
  failed <- failed || grew
}
cat(sprintf("abort loop: %s\n", if (failed) "FAILED" else "resident memory steady"))
quit(save = "no", status = if (failed) 1L else 0L)
