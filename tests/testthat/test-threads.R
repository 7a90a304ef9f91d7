# Threads: every routine gives the same bits at every thread count, a call
# whose stages fail stops with the message one thread meets first, the
# thread count comes from VARKELT_THREADS / threads = / the option, and a
# long call can be interrupted without leaking.

with_threads <- function(threads, expr) {
  old <- Sys.getenv("VARKELT_THREADS", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("VARKELT_THREADS") else Sys.setenv(VARKELT_THREADS = old))
  if (is.na(threads)) Sys.unsetenv("VARKELT_THREADS") else Sys.setenv(VARKELT_THREADS = threads)
  force(expr)
}

thread_problem <- function(logistic, seed = 11) {
  set.seed(seed)
  n <- if (logistic) 300 else 120
  sizes <- if (logistic) rep(3L, 10) else c(rep(3L, 12), 1L, 2L, 4L)
  p <- sum(sizes)
  x <- matrix(rnorm(n * p), n)
  b <- numeric(p)
  b[c(1:3, 7, 20)] <- c(0.9, -0.6, 0.5, 0.7, -0.8)
  eta <- drop(x %*% b)
  y <- if (logistic) as.double(runif(n) < plogis(eta)) else eta + rnorm(n)
  list(y = y, z = cbind(1, rnorm(n)), x = x, n = n, q = 2L, p = p, sizes = sizes,
       first = as.integer(cumsum(sizes) - sizes + 1L), last = as.integer(cumsum(sizes)),
       fold = as.integer(sample(rep(1:5, length.out = n))))
}

# Every driver kind of one family, norm and penalty, as named results (the
# error message where the call stops).
thread_runs <- function(d, norm, pen, model, kappa, nl, ratio, maxit) {
  N <- nl * length(kappa)
  rows <- d$q + d$p
  a <- list(y = d$y, z = d$z, x = d$x, n = as.integer(d$n), q = d$q, p = as.integer(d$p),
            G = length(d$sizes), sizes = d$sizes, nkappa = length(kappa), kappa = kappa,
            nlambda = as.integer(nl), ratio = ratio, tol = 1e-6, maxit = as.integer(maxit))
  run <- function(.routine, ...) tryCatch(vk(.routine, ...), error = function(e) conditionMessage(e))
  routines <- method_row(model, norm, pen)
  out <- list()
  out$path <- do.call(run, c(list(routines$path, lam = double(N),
    kap = double(N), coef = double(rows * N), aic = double(N), bic = double(N),
    df = integer(N), ng = integer(N), spare = integer(N)), a))
  out$full <- do.call(run, c(list(routines$full, lam = double(N),
    kap = double(N), coef = double(rows * N), df = integer(N), spare = integer(N)), a))
  if (norm == "l2" && pen == "mcp" && model == "ga")
    out$along <- do.call(run, c(list("bfl2gmcpgalm_", lam = double(N), kap = double(N),
      coef = double(rows * N), df = integer(N), spare = integer(N)), a))
  out$cv <- do.call(run, c(list(routines$cv,
    record = double(3 + rows), score = double(N), lam = double(N), kap = double(N),
    coef = double(rows * N), sf = integer(N), df = integer(N), spare = integer(N),
    ff = integer(N), spare2 = double(2), fold = d$fold, K = 5L),
    a[c("y", "z", "x", "n", "q", "p", "G", "sizes", "nkappa", "kappa", "nlambda", "ratio",
        "tol", "maxit")]))
  tr <- d$fold != 2
  lambda <- exp(seq(log(0.9), log(0.9 * ratio), length.out = nl)) *
    if (model == "ga") max(abs(crossprod(d$x, d$y - mean(d$y)))) / d$n else 0.25
  out$fold <- run(routines$fold, score = double(N), flag = integer(N), spare = integer(2),
    lambda = lambda, kappa = kappa, nlambda = as.integer(nl), nkappa = length(kappa),
    ntrain = sum(tr), nheld = sum(!tr), q = d$q, p = as.integer(d$p), G = length(d$sizes),
    sizes = d$sizes, first = d$first, last = d$last, y = d$y[tr], z = d$z[tr, ],
    x = d$x[tr, ], tol = 1e-6, maxit = as.integer(maxit), yheld = d$y[!tr],
    zheld = d$z[!tr, ], xheld = d$x[!tr, ])
  out
}

thread_cases <- expand.grid(model = c("ga", "bi"), norm = c("l2", "l1"), pen = c("mcp", "scad"),
                            fails = c(FALSE, TRUE), stringsAsFactors = FALSE)

test_that("every driver gives the same bits, and the same stop, at 1, 2 and 5 threads", {
  problems <- list(ga = thread_problem(FALSE), bi = thread_problem(TRUE))
  for (i in seq_len(nrow(thread_cases))) {
    cs <- thread_cases[i, ]
    logistic <- cs$model == "bi"
    kappa <- if (logistic) c(0, 1/12, 0.1) else if (cs$pen == "mcp") c(0, 1/3, 0.5) else c(0, 1/3.7, 0.4)
    maxit <- if (cs$fails) (if (logistic) 12L else 8L) else 20000L
    runs <- lapply(c(1, 2, 5), function(t) with_threads(t, thread_runs(
      problems[[cs$model]], cs$norm, cs$pen, cs$model, kappa, nl = if (logistic) 15 else 20,
      ratio = if (logistic) 0.1 else 0.02, maxit = maxit)))
    label <- paste(cs$model, cs$norm, cs$pen, if (cs$fails) "failing" else "")
    # The fixture does what the case says: every call fits, or stops.
    stopped <- vapply(runs[[1]], is.character, logical(1))
    expect_true(if (cs$fails) all(stopped) else !any(stopped), label = label)
    expect_identical(runs[[2]], runs[[1]], label = paste(label, "2 threads"))
    expect_identical(runs[[3]], runs[[1]], label = paste(label, "5 threads"))
  }
})

test_that("a cross-validation stops with the failure that comes first in fold order", {
  # The column of group 1 is zero outside fold 3, so fold 3's training block
  # has a zero column: its construction fails at once, while the full-data
  # grid (first in the one-thread order) may run on and fail later.
  set.seed(5)
  n <- 80
  fold <- as.integer(rep(1:5, length.out = n))
  x <- cbind(ifelse(fold == 3, rnorm(n), 0), matrix(rnorm(n * 11), n))
  y <- drop(x[, 2:4] %*% c(1, -1, 0.5)) + rnorm(n)
  sizes <- c(1L, 2L, 3L, 3L, 3L)
  N <- 40 * 2
  cv <- function(maxit) tryCatch(vk("cvl2gmcpga_", record = double(3 + 13), score = double(N),
    lam = double(N), kap = double(N), coef = double(13 * N), sf = integer(N), df = integer(N),
    spare = integer(N), ff = integer(N), spare2 = double(2), fold = fold, K = 5L, y = y,
    z = matrix(1, n, 1), x = x, n = as.integer(n), q = 1L, p = 12L, G = 5L, sizes = sizes,
    nkappa = 2L, kappa = c(0, 0.5), nlambda = 40L, ratio = 0.001, tol = 1e-8,
    maxit = as.integer(maxit)), error = function(e) conditionMessage(e))
  for (maxit in c(3L, 12L, 100000L)) {
    one <- with_threads(1, cv(maxit))
    expect_type(one, "character")
    expect_identical(with_threads(2, cv(maxit)), one)
    expect_identical(with_threads(7, cv(maxit)), one)
  }
  expect_match(with_threads(1, cv(3L)), "^Lasso solution diverges")
  expect_match(with_threads(1, cv(12L)), "^MCP solution diverges")
  expect_match(with_threads(1, cv(100000L)), "linearly dependent")
})

test_that("VARKELT_THREADS must be a whole number from 1 to 256", {
  d <- thread_problem(FALSE)
  call <- function() vk("fseinx_", first = integer(2), last = integer(2), sizes = c(1L, 2L), G = 2L)
  grid <- function() vk("l2gmcpga_", lam = double(2), kap = double(2), coef = double(47 * 2),
    aic = double(2), bic = double(2), df = integer(2), ng = integer(2), spare = integer(2),
    y = d$y, z = d$z, x = d$x, n = as.integer(d$n), q = d$q, p = as.integer(d$p),
    G = length(d$sizes), sizes = d$sizes, nkappa = 1L, kappa = 0, nlambda = 2L, ratio = 0.1,
    tol = 1e-6, maxit = 100L)
  for (bad in c("0", "-3", "abc", "2.5", "257", "4x")) {
    expect_identical(vk_error(with_threads(bad, grid())),
                     sprintf("VARKELT_THREADS must be a whole number from 1 to 256 (it is \"%s\")", bad),
                     label = bad)
  }
  expect_identical(with_threads(" 3", grid()), with_threads(NA, grid()))
  expect_silent(with_threads("abc", call()))  # routines without threads never read it
})

test_that("threads = and the option set the count for the call only, with the same fit", {
  set.seed(2)
  x <- matrix(rnorm(150 * 30), 150)
  y <- drop(x[, 1:3] %*% c(1, -1, 1)) + rnorm(150)
  group <- rep(1:10, each = 3)
  Sys.setenv(VARKELT_THREADS = "1")
  on.exit(Sys.unsetenv("VARKELT_THREADS"))
  one <- varkelt(x, y, group, gamma = 3, nlambda = 30)
  three <- varkelt(x, y, group, gamma = 3, nlambda = 30, threads = 3)
  expect_identical(three$beta, one$beta)
  expect_identical(Sys.getenv("VARKELT_THREADS"), "1")
  old_options <- options(varkelt.threads = 4)
  on.exit(options(old_options), add = TRUE)
  cv1 <- cv.varkelt(x, y, group, gamma = 3, nlambda = 30, seed = 1, threads = 1)
  cv4 <- cv.varkelt(x, y, group, gamma = 3, nlambda = 30, seed = 1)
  expect_identical(cv4[setdiff(names(cv4), "call")], cv1[setdiff(names(cv1), "call")])
  for (bad in list(0, 2.5, "2", NA, c(1, 2), 300))
    expect_error(varkelt(x, y, group, threads = bad),
                 "'threads' (or the option varkelt.threads) must be a whole number from 1 to 256",
                 fixed = TRUE)
})

# ---- interrupt ----------------------------------------------------------------
# A child R process runs long fits; each is interrupted with SIGINT once it
# has entered the library. The child catches the interrupt, records its resident memory
# and goes on; at the end it checks that the session still fits correctly.
# With handler "resume", a calling handler resumes the first interrupt of
# each fit: the call must then stop (or the interrupt come again), never
# return outputs it has not written.

interrupt_child <- '
args <- commandArgs(TRUE)
library(varkelt, lib.loc = args[1])
dir <- args[2]; rounds <- as.integer(args[3]); what <- args[4]; handler <- args[5]
set.seed(1)
n <- 2000; p <- 1000; G <- 200
x <- matrix(rnorm(n * p), n)
y <- as.double(runif(n) < plogis(drop(x[, 1:10] %*% rep(1, 10))))
N <- 200
rss <- function() {
  gc()
  as.numeric(gsub("[^0-9]", "", grep("^VmRSS", readLines("/proc/self/status"), value = TRUE)))
}
fit <- function() switch(what,
  grid = .C("l2gmcpbi_", double(N), double(N), double((1 + p) * N), double(N), double(N),
            integer(N), integer(N), integer(N), y, matrix(1, n, 1), x, as.integer(n), 1L,
            as.integer(p), as.integer(G), rep(5L, G), 2L, c(0, 1/12), 100L, 0.01, 1e-4,
            10000L, PACKAGE = "varkelt"),
  cv = .C("cvl2gmcpbi_", double(3 + 1 + p), double(N), double(N), double(N),
          double((1 + p) * N), integer(N), integer(N), integer(N), integer(N), double(2),
          rep(1:10, length.out = n), 10L, y, matrix(1, n, 1), x, as.integer(n), 1L,
          as.integer(p), as.integer(G), rep(5L, G), 2L, c(0, 1/12), 100L, 0.01, 1e-4, 10000L,
          PACKAGE = "varkelt"),
  varkelt = varkelt(x, y, rep(1:G, each = 5), family = "binomial", gamma = 12),
  cv.varkelt = cv.varkelt(x, y, rep(1:G, each = 5), family = "binomial", gamma = 12, seed = 1))
# "ready-i" tells the parent that round i is inside the library: at once
# for a direct call, at the first compiled call of varkelt() and
# cv.varkelt() (whose checks and blocks in R come first).
marker <- ""
if (what %in% c("varkelt", "cv.varkelt"))
  for (entry in c("vk_call", "vk_dotcall"))
    trace(entry, where = asNamespace("varkelt"), print = FALSE,
          tracer = quote(if (!file.exists(marker)) writeLines("", marker)))
res <- character(rounds)
mem <- numeric(rounds)
for (i in seq_len(rounds)) {
  marker <- file.path(dir, sprintf("ready-%d", i))
  if (!(what %in% c("varkelt", "cv.varkelt"))) writeLines("", marker)
  res[i] <- if (handler == "resume") {
    resumed <- 0
    tryCatch(withCallingHandlers({ fit(); "completed" }, interrupt = function(e) {
      resumed <<- resumed + 1
      if (resumed == 1) invokeRestart("resume")
    }), interrupt = function(e) "signalled again", error = function(e) conditionMessage(e))
  } else {
    tryCatch({ fit(); "completed" }, interrupt = function(e) "interrupted")
  }
  mem[i] <- rss()
  writeLines(res[i], file.path(dir, sprintf("done-%d", i)))
}
small <- varkelt(x[1:200, 1:20], x[1:200, 1] + rnorm(200), rep(1:4, each = 5), gamma = 3,
                 nlambda = 10)
# Written under another name first: the parent reads it once it exists.
saveRDS(list(res = res, mem = mem, usable = all(is.finite(small$beta)) && small$df[10, 1] > 1),
        file.path(dir, "result.tmp"))
file.rename(file.path(dir, "result.tmp"), file.path(dir, "result.rds"))
'

# Runs `rounds` interrupted fits of kind `what` in a child process; returns
# the child result and the seconds each interrupt took to return.
interrupt_rounds <- function(what, rounds, delay, handler = "catch") {
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  script <- file.path(dir, "child.R")
  writeLines(interrupt_child, script)
  lib <- dirname(find.package("varkelt"))
  cmd <- sprintf("'%s' --vanilla '%s' '%s' '%s' %d %s %s > '%s' 2>&1 & echo $!",
                 file.path(R.home("bin"), "Rscript"), script, lib, dir, rounds, what, handler,
                 file.path(dir, "log"))
  pid <- as.integer(system(cmd, intern = TRUE))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE, after = FALSE)
  # Generous waits: a fit that is not interrupted runs for minutes.
  wait_for <- function(file, seconds = 120) {
    start <- Sys.time()
    while (!file.exists(file)) {
      if (as.numeric(Sys.time() - start, units = "secs") > seconds) return(FALSE)
      Sys.sleep(0.01)
    }
    TRUE
  }
  latency <- rep(NA_real_, rounds)
  for (i in seq_len(rounds)) {
    if (!wait_for(file.path(dir, sprintf("ready-%d", i)))) break
    Sys.sleep(delay)
    sent <- Sys.time()
    tools::pskill(pid, tools::SIGINT)
    if (!wait_for(file.path(dir, sprintf("done-%d", i)))) break
    latency[i] <- as.numeric(Sys.time() - sent, units = "secs")
  }
  result <- if (wait_for(file.path(dir, "result.rds"), 60)) readRDS(file.path(dir, "result.rds"))
  list(result = result, latency = latency, log = readLines(file.path(dir, "log")))
}

test_that("an interrupted call returns to the prompt, releases its memory and leaves R usable", {
  skip_on_os("windows")
  preload <- Sys.getenv("LD_PRELOAD")
  skip_if(grepl("vgpreload", preload), "too slow under valgrind")
  skip_if(grepl("tsan", preload), "a child R process does not start under ThreadSanitizer")
  sanitized <- grepl("asan", preload)
  plan <- list(list(what = "grid", rounds = if (sanitized) 10 else 100, delay = 0.2),
               list(what = "cv", rounds = 3, delay = 0.5),
               list(what = "varkelt", rounds = 3, delay = 1),
               list(what = "cv.varkelt", rounds = 3, delay = 1))
  for (step in plan) {
    r <- interrupt_rounds(step$what, step$rounds, step$delay)
    expect_false(is.null(r$result), label = paste(step$what, "child finished:",
                                                  paste(tail(r$log, 5), collapse = " | ")))
    if (is.null(r$result)) next
    expect_identical(r$result$res, rep("interrupted", step$rounds), label = step$what)
    expect_true(r$result$usable, label = step$what)
    if (step$what == "grid" && !sanitized) {
      # Resident memory after the 100th interrupt against after the 10th:
      # one leaked grid would be 1.6 MB, one leaked copy of x 16 MB.
      growth_mb <- (r$result$mem[100] - r$result$mem[10]) / 1024
      expect_lt(growth_mb, 8)
    }
    message(sprintf("interrupt %s: %d rounds, slowest return %.3f s", step$what, step$rounds,
                    max(r$latency, na.rm = TRUE)))
  }
})

test_that("an interrupt that a handler resumes still ends the call, with \"interrupted\"", {
  skip_on_os("windows")
  preload <- Sys.getenv("LD_PRELOAD")
  skip_if(grepl("vgpreload", preload), "too slow under valgrind")
  skip_if(grepl("tsan", preload), "a child R process does not start under ThreadSanitizer")
  plan <- list(list(what = "grid", rounds = 3, delay = 0.2),
               list(what = "varkelt", rounds = 2, delay = 1),
               list(what = "cv.varkelt", rounds = 2, delay = 1))
  for (step in plan) {
    r <- interrupt_rounds(step$what, step$rounds, step$delay, handler = "resume")
    expect_false(is.null(r$result), label = paste(step$what, "child finished:",
                                                  paste(tail(r$log, 5), collapse = " | ")))
    if (is.null(r$result)) next
    expect_true(all(r$result$res %in% c("interrupted", "signalled again")),
                label = paste(step$what, paste(r$result$res, collapse = ", ")))
    expect_true(r$result$usable, label = step$what)
  }
})

test_that("folds fitted together give each fold evaluator's bits, at any thread count", {
  # Without a progress bar the folds go to the library in one call; with
  # one, fold by fold through the fold evaluators.
  for (family in c("gaussian", "binomial")) {
    d <- thread_problem(family == "binomial")
    y <- if (family == "binomial") d$y else d$y + 3
    group <- rep(seq_along(d$sizes), d$sizes)
    utils::capture.output(one_by_one <- with_threads(1, suppressMessages(cv.varkelt(d$x, y,
      group, family = family, nlambda = 15, nfolds = 4, seed = 3, trace = TRUE))))
    for (t in c(1, 3)) {
      together <- with_threads(t, suppressMessages(cv.varkelt(d$x, y, group, family = family,
        nlambda = 15, nfolds = 4, seed = 3)))
      expect_identical(together$fold.scores, one_by_one$fold.scores, label = paste(family, t))
      expect_identical(together$record, one_by_one$record, label = paste(family, t))
    }
  }
})
