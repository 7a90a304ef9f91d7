# The shape table: varkelt() and cv.varkelt() at the user level against the
# best peer of each shape, in the same run, on the same lambda values (the
# peer is given varkelt's lambdas; oem, whose columns are standardized on
# another scale, fits its own 100), at one thread and at the default thread
# count. grpreg's logistic gamma 3 is gamma 12 here (the logistic rules
# majorize with the weight 1/4); the linear gamma is the same, 3. varkelt
# fits the lasso column beside every concave one (its concave fits start
# from the lasso at each lambda unless warm = "lambda"); grpreg fits the
# concave path alone, warm-started along lambda.
#
# Rows: wide linear MCP (500 x 20000, groups of 5); tall linear MCP (1e5 x
# 200, groups of 5) against oem grp.mcp and grpreg; the singleton lasso,
# logistic and linear, 2000 x 1000 and 1e5 x 200, against glmnet;
# bi-level logistic (norm = "l1", 2000 x 1000) against grpreg cMCP; logistic
# 2-norm MCP (2000 x 1000) against grpreg grMCP, with both starts; small
# data (grpreg's Birthwt, MASS Boston with cubic polynomials per variable)
# logistic MCP; the square benchmark (2000 x 1000, groups of 5) linear fit
# and logistic 10-fold cross-validation against cv.grpreg; and the peak
# memory of 10-fold cross-validation (2000 x 1000, 60 lambdas, linear) above
# the start of a fresh process, at 1 thread and the default, against
# cv.grpreg. Then the shapes where a peer leads at one thread: the sparse
# logistic lasso (1e5 x 2e4, density 0.005), the Poisson singleton lasso
# (5000 x 1000, 1e5 x 100, and 800 x 600 unweighted and weighted) and a
# weighted logistic lasso (5000 x 1000) against glmnet; logistic SCAD
# singletons (2000 x 1000) against ncvreg (its gamma 3.7 is 14.8 here); wide
# logistic group MCP (300 x 50000) and 10-fold CV of logistic group MCP (1000
# x 500) against grpreg; and the memory of 10-fold CV of a linear lasso (5000
# x 2000) against cv.glmnet. nocv mode leaves out the sparse, 1e5-row, wide,
# CV and lasso-memory rows.
#
# Printed per row: seconds of varkelt at 1 thread and at the default, the
# peer's seconds, the ratios (varkelt / peer), and the lambdas each side
# fitted. Times are the fastest of VK_BENCH_REPS runs (default 1).
#
# Run from the repository root after `make install`:
#   R_LIBS=.lib Rscript bench/shapes.R          # the whole table
#   R_LIBS=.lib Rscript bench/shapes.R quick    # smaller shapes, a minute or two
#   R_LIBS=.lib Rscript bench/shapes.R nocv     # without the CV row (cv.grpreg on a
#                                               # saturating grid takes about ten minutes)

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1])), "common.R"))
bench_libraries(c("grpreg", "glmnet", "oem", "ncvreg", "Matrix"))
bench_attach("varkelt")
args <- commandArgs(trailingOnly = TRUE)
options(width = 200)
quick <- "quick" %in% args
reps <- as.integer(bench_setting("VK_BENCH_REPS", "1"))
cores <- parallel::detectCores()

scale_n <- function(n) if (quick) max(200L, n %/% 10L) else n

grouped <- function(n, p, family, seed = 1, size = 5) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  b <- numeric(p)
  on <- seq_len(min(p, 50))
  b[on] <- rnorm(length(on)) * rep(c(1, 0.5, 0.25, 0, 0), length.out = length(on))
  eta <- drop(x %*% b)
  y <- if (family == "binomial") rbinom(n, 1, plogis(eta)) else eta + rnorm(n, sd = 2)
  list(x = x, y = y, group = rep(seq_len(ceiling(p / size)), each = size)[seq_len(p)],
       family = family)
}

birthwt <- function() {
  e <- new.env()
  utils::data("Birthwt", package = "grpreg", envir = e)
  list(x = e$Birthwt$X, y = e$Birthwt$low, group = e$Birthwt$group, family = "binomial")
}

boston <- function() {
  b <- MASS::Boston
  vars <- setdiff(names(b), c("medv", "chas"))
  x <- do.call(cbind, lapply(vars, function(v) stats::poly(b[[v]], 3)))
  x <- cbind(x, b$chas)
  list(x = x, y = as.numeric(b$medv > stats::median(b$medv)),
       group = c(rep(seq_along(vars), each = 3), length(vars) + 1), family = "binomial")
}

best_of <- function(f) fastest(reps, f)

# One row: varkelt's call on d (a function of threads), the peer's call (a
# function of varkelt's fit) and how many lambdas each fitted.
row <- function(label, d, ours, peer, peer_name, peer_lambdas) {
  one <- best_of(function() suppressMessages(suppressWarnings(ours(d, 1L))))
  def <- best_of(function() suppressMessages(suppressWarnings(ours(d, NULL))))
  # A peer that stops (grpreg's cMCP on a saturating grid) is shown as such.
  other <- tryCatch(best_of(function() suppressWarnings(peer(d, def$value))),
                    error = function(e) list(seconds = NA_real_, value = NULL))
  r <- data.frame(shape = label, peer = peer_name, vk.1 = one$seconds, vk.def = def$seconds,
                  peer.s = other$seconds, ratio.1 = one$seconds / other$seconds,
                  ratio.def = def$seconds / other$seconds,
                  lambdas = sprintf("%d / %s", length(def$value$lambda),
                                    if (is.null(other$value)) "failed"
                                    else peer_lambdas(other$value)))
  print(r, digits = 3, row.names = FALSE)
  r
}

mcp_fit <- function(gamma, ...) function(d, threads)
  varkelt(d$x, d$y, d$group, family = d$family, gamma = gamma, threads = threads, ...)
grpreg_on <- function(penalty, gamma) function(d, fit)
  grpreg::grpreg(d$x, d$y, d$group, penalty = penalty, family = d$family, gamma = gamma,
                 lambda = fit$lambda, eps = 1e-4, max.iter = 1e5)
glmnet_on <- function(d, fit)
  glmnet::glmnet(d$x, d$y, family = d$family, lambda = fit$lambda, thresh = 1e-7)
count <- function(f) length(f$lambda)

# Peak memory of 10-fold cross-validation of a linear singleton lasso
# (5000 x 2000) against cv.glmnet, in a fresh process each.
if (length(args) >= 2 && args[[length(args) - 1]] == "memory-lasso") {
  who <- args[[length(args)]]
  d <- grouped(scale_n(5000L), 2000, "gaussian")
  d$fold <- rep_len(1:10, nrow(d$x))
  single <- seq_len(ncol(d$x))
  lambda <- varkelt(d$x, d$y, single, kappa = 0, threads = 1)$lambda
  m <- measure_fit(function() switch(who,
    one = cv.varkelt(d$x, d$y, single, kappa = 0, lambda = lambda, foldid = d$fold, threads = 1),
    default = cv.varkelt(d$x, d$y, single, kappa = 0, lambda = lambda, foldid = d$fold),
    glmnet = glmnet::cv.glmnet(d$x, d$y, lambda = lambda, foldid = d$fold)), keep_errors = FALSE)
  child_result(measure_fields(m))
  quit(save = "no")
}

# Peak memory of 10-fold cross-validation in a fresh process each.
if (length(args) >= 2 && args[[length(args) - 1]] == "memory") {
  who <- args[[length(args)]]
  d <- grouped(scale_n(2000L), 1000, "gaussian")
  d$fold <- rep_len(1:10, nrow(d$x))
  lambda <- varkelt(d$x, d$y, d$group, nlambda = 60, threads = 1)$lambda
  m <- measure_fit(function() switch(who,
    one = cv.varkelt(d$x, d$y, d$group, lambda = lambda, foldid = d$fold, threads = 1),
    default = cv.varkelt(d$x, d$y, d$group, lambda = lambda, foldid = d$fold),
    grpreg = grpreg::cv.grpreg(d$x, d$y, d$group, penalty = "grMCP", gamma = 3, lambda = lambda,
                               fold = d$fold, eps = 1e-4)), keep_errors = FALSE)
  child_result(measure_fields(m))
  quit(save = "no")
}

rows <- list()
add <- function(r) rows[[length(rows) + 1]] <<- r

cat(sprintf("varkelt shapes: %d cores (default threads), %s mode\n\n", cores,
            if (quick) "quick" else "full"))

d <- grouped(500, if (quick) 2000 else 20000, "gaussian")
add(row(sprintf("wide linear MCP %d x %d", nrow(d$x), ncol(d$x)), d, mcp_fit(3),
        grpreg_on("grMCP", 3), "grpreg grMCP", count))

d <- grouped(scale_n(100000L), 200, "gaussian")
add(row(sprintf("tall linear MCP %d x %d", nrow(d$x), ncol(d$x)), d, mcp_fit(3),
        function(d, fit) oem::oem(d$x, d$y, penalty = "grp.mcp", groups = d$group, gamma = 3,
                                  nlambda = 100, lambda.min.ratio = 0.01, ncores = 1),
        "oem grp.mcp", function(f) length(f$lambda[[1]])))
add(row(sprintf("tall linear MCP %d x %d", nrow(d$x), ncol(d$x)), d, mcp_fit(3),
        grpreg_on("grMCP", 3), "grpreg grMCP", count))

lasso <- function(d, threads)
  varkelt(d$x, d$y, seq_len(ncol(d$x)), family = d$family, kappa = 0, threads = threads)
for (family in c("binomial", "gaussian")) for (shape in list(c(2000, 1000), c(100000, 200))) {
  d <- grouped(scale_n(shape[1]), shape[2], family)
  add(row(sprintf("singleton lasso %s %d x %d", if (family == "binomial") "logistic" else "linear",
                  nrow(d$x), ncol(d$x)), d, lasso, glmnet_on, "glmnet", count))
}

d <- grouped(scale_n(2000L), 1000, "binomial")
add(row(sprintf("bi-level logistic %d x 1000", nrow(d$x)), d, mcp_fit(12, norm = "l1"),
        grpreg_on("cMCP", 3), "grpreg cMCP", count))
add(row(sprintf("logistic l2 MCP %d x 1000", nrow(d$x)), d, mcp_fit(12),
        grpreg_on("grMCP", 3), "grpreg grMCP", count))
add(row(sprintf("logistic l2 MCP %d x 1000, warm = lambda", nrow(d$x)), d,
        mcp_fit(12, warm = "lambda"), grpreg_on("grMCP", 3), "grpreg grMCP", count))

d <- birthwt()
add(row("small: Birthwt logistic MCP", d, mcp_fit(12), grpreg_on("grMCP", 3), "grpreg grMCP", count))
add(row("small: Birthwt, warm = lambda", d, mcp_fit(12, warm = "lambda"), grpreg_on("grMCP", 3),
        "grpreg grMCP", count))
d <- boston()
add(row("small: Boston logistic MCP", d, mcp_fit(12), grpreg_on("grMCP", 3), "grpreg grMCP", count))
add(row("small: Boston, warm = lambda", d, mcp_fit(12, warm = "lambda"), grpreg_on("grMCP", 3),
        "grpreg grMCP", count))

d <- grouped(scale_n(2000L), 1000, "gaussian")
add(row(sprintf("square linear MCP %d x 1000", nrow(d$x)), d, mcp_fit(3), grpreg_on("grMCP", 3),
        "grpreg grMCP", count))
d <- grouped(scale_n(2000L), 1000, "binomial")
d$fold <- rep_len(1:10, nrow(d$x))
if (!"nocv" %in% args) add(row(sprintf("square logistic 10-fold CV %d x 1000", nrow(d$x)), d,
        function(d, threads) cv.varkelt(d$x, d$y, d$group, family = d$family, gamma = 12,
                                        foldid = d$fold, threads = threads),
        function(d, fit) grpreg::cv.grpreg(d$x, d$y, d$group, penalty = "grMCP", gamma = 3,
                                           family = d$family, lambda = fit$lambda, fold = d$fold,
                                           eps = 1e-4, max.iter = 1e5),
        "cv.grpreg", count))

# The shapes where glmnet, ncvreg and grpreg lead at one thread (the lasso
# chains of every family, weighted fits, logistic SCAD singletons, wide
# logistic groups); the long ones are left out in nocv mode.
long <- !"nocv" %in% args
singletons <- function(d, threads, ...)
  varkelt(d$x, d$y, seq_len(ncol(d$x)), family = d$family, norm = "l1", kappa = 0,
          threads = threads, weights = d$weights, ...)
glmnet_weighted <- function(d, fit)
  glmnet::glmnet(d$x, d$y, family = d$family, lambda = fit$lambda, thresh = 1e-7,
                 weights = if (is.null(d$weights)) rep(1, nrow(d$x)) else d$weights)
counts <- function(n, p, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  b <- numeric(p)
  b[seq_len(min(p, 20))] <- 0.15
  list(x = x, y = rpois(n, exp(0.2 + drop(x %*% b))), family = "poisson")
}
if (long) {
  # Sparse logistic lasso, 1e5 x 2e4 at density 0.005.
  set.seed(5)
  n <- scale_n(100000L)
  p <- 20000L
  nnz <- round(n * p * 0.005)
  x <- Matrix::sparseMatrix(i = sample.int(n, nnz, TRUE), j = sample.int(p, nnz, TRUE),
                            x = rnorm(nnz), dims = c(n, p))
  beta <- numeric(p)
  beta[1:50] <- rnorm(50)
  d <- list(x = x, y = rbinom(n, 1, plogis(drop(as.matrix(x[, 1:50] %*% beta[1:50])))),
            family = "binomial")
  add(row(sprintf("sparse logistic lasso %d x %d", n, p), d, singletons, glmnet_weighted,
          "glmnet", count))
}
for (shape in list(c(5000, 1000), c(100000, 100))) {
  if (shape[1] > 10000 && !long) next
  d <- counts(scale_n(shape[1]), shape[2])
  add(row(sprintf("Poisson singleton lasso %d x %d", nrow(d$x), ncol(d$x)), d, singletons,
          glmnet_weighted, "glmnet", count))
}
d <- counts(800, 600, seed = 2)
add(row("Poisson singleton lasso 800 x 600", d, singletons, glmnet_weighted, "glmnet", count))
d$weights <- runif(nrow(d$x), 0.5, 2)
add(row("Poisson singleton lasso 800 x 600, weighted", d, singletons, glmnet_weighted, "glmnet",
        count))
d <- grouped(scale_n(5000L), 1000, "binomial")
d$weights <- runif(nrow(d$x), 0.5, 2)
add(row(sprintf("weighted logistic lasso %d x 1000", nrow(d$x)), d, singletons, glmnet_weighted,
        "glmnet", count))
d <- grouped(scale_n(2000L), 1000, "binomial")
add(row(sprintf("logistic SCAD singletons %d x 1000", nrow(d$x)), d,
        function(d, threads) varkelt(d$x, d$y, seq_len(ncol(d$x)), family = d$family,
                                     penalty = "scad", norm = "l1", gamma = 14.8,
                                     threads = threads),
        function(d, fit) ncvreg::ncvreg(d$x, d$y, family = d$family, penalty = "SCAD",
                                        gamma = 3.7, lambda = fit$lambda, eps = 1e-4),
        "ncvreg SCAD", count))
if (long) {
  d <- grouped(300L, 50000L, "binomial")
  add(row("wide logistic group MCP 300 x 50000", d, mcp_fit(12), grpreg_on("grMCP", 3),
          "grpreg grMCP", count))
  d <- grouped(scale_n(1000L), 500, "binomial")
  d$fold <- rep_len(1:10, nrow(d$x))
  add(row(sprintf("logistic group MCP 10-fold CV %d x 500", nrow(d$x)), d,
          function(d, threads) cv.varkelt(d$x, d$y, d$group, family = d$family, gamma = 12,
                                          foldid = d$fold, threads = threads),
          function(d, fit) grpreg::cv.grpreg(d$x, d$y, d$group, penalty = "grMCP", gamma = 3,
                                             family = d$family, lambda = fit$lambda,
                                             fold = d$fold, eps = 1e-4, max.iter = 1e5),
          "cv.grpreg", count))
  lasso_mem <- lapply(c(one = "one", default = "default", glmnet = "glmnet"), function(who)
    as.numeric(run_child(c(if (quick) "quick", "memory-lasso", who),
                         what = paste("memory-lasso", who))[["added_mib"]]))
  cat(sprintf(paste0("\n10-fold CV memory, linear lasso %d x 2000 (MiB above the start): ",
                     "varkelt %.0f (1 thread), %.0f (default); cv.glmnet %.0f; ratios %.2f, %.2f\n"),
              scale_n(5000L), lasso_mem$one, lasso_mem$default, lasso_mem$glmnet,
              lasso_mem$one / lasso_mem$glmnet, lasso_mem$default / lasso_mem$glmnet))
}

# The memory row: each reading in its own process.
mem <- lapply(c(one = "one", default = "default", grpreg = "grpreg"), function(who)
  as.numeric(run_child(c(if (quick) "quick", "memory", who), what = paste("memory", who))[["added_mib"]]))
cat(sprintf(paste0("\n10-fold CV memory, %d x 1000, 60 lambdas (MiB above the start): varkelt %.0f ",
                   "(1 thread), %.0f (default); cv.grpreg %.0f; ratios %.2f, %.2f\n"),
            scale_n(2000L), mem$one, mem$default, mem$grpreg, mem$one / mem$grpreg,
            mem$default / mem$grpreg))

cat("\nThe table (seconds; ratio = varkelt / peer; lambdas = varkelt's / the peer's):\n")
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
