# Speed of the logistic fits of varkelt() against their peers on the same
# lambdas, in one run: the singleton lasso against glmnet (n = 2000,
# p = 1000 and n = 1e5, p = 200), the bi-level fit (norm = "l1", MCP)
# against grpreg's cMCP and the 2-norm MCP against grpreg's grMCP (2000 x
# 1000 in groups of 5), and the 2-norm MCP on grpreg's Birthwt. grpreg's
# logistic gamma 3 is gamma 12 here (the majorizer weight 1/4). varkelt fits
# its whole grid (the lasso and, at each lambda, the concave fit), each peer
# the path it is asked for, at varkelt's lambdas; both stop where their own
# rules stop them, and the table says how many lambdas each fitted.
# varkelt is timed at one thread and at the default.
#
# glmnet runs at its own convergence threshold (thresh = 1e-7 on the
# weighted squared change of its coefficients, VK_GLMNET_THRESH to change
# it); varkelt at its default tol = 1e-4 on the length of the coefficient
# vector. For the glmnet rows the table also gives each side's largest
# coefficient distance from glmnet's fit at thresh = 1e-13 ("vk err",
# "peer err"), so that the times are read beside how close each got.
# Machines shared with other work time noisily: VK_BENCH_REPS (default 1)
# repeats every timing and keeps the shortest.
#
# Run from the repository root after `make install`:
#   R_LIBS=.lib Rscript bench/logistic-speed.R
# VK_BENCH_ROWS (comma-separated row names) picks rows; the lasso rows alone
# at one thread on one core, before and after a change:
#   VK_BENCH_ROWS=lasso_square,lasso_tall VARKELT_THREADS=1 \
#     R_LIBS=.lib taskset -c 0 Rscript bench/logistic-speed.R

suppressPackageStartupMessages({
  library(varkelt)
  library(glmnet)
  library(grpreg)
})

reps <- max(1L, as.integer(Sys.getenv("VK_BENCH_REPS", "1")))
thresh <- as.numeric(Sys.getenv("VK_GLMNET_THRESH", "1e-7"))

elapsed <- function(expr) {
  expr <- substitute(expr)
  where <- parent.frame()
  t <- Inf
  for (i in seq_len(reps)) {
    gc()
    t <- min(t, system.time(value <- eval(expr, where))[["elapsed"]])
  }
  list(time = t, value = value)
}

logistic_data <- function(n, p, seed, active = 30, scale = 0.5) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  b <- c(rnorm(active), rep(0, p - active))
  list(x = x, y = rbinom(n, 1, plogis(scale * drop(x %*% b))))
}

rows <- list(
  lasso_square = function() {
    d <- logistic_data(2000, 1000, 1)
    list(d = d, group = seq_len(1000), args = list(gamma = Inf), peer = "glmnet")
  },
  lasso_tall = function() {
    d <- logistic_data(1e5, 200, 2)
    list(d = d, group = seq_len(200), args = list(gamma = Inf), peer = "glmnet")
  },
  bilevel = function() {
    d <- logistic_data(2000, 1000, 1)
    list(d = d, group = rep(1:200, each = 5), args = list(norm = "l1", penalty = "mcp", gamma = 12),
         peer = "cMCP")
  },
  group_mcp = function() {
    d <- logistic_data(2000, 1000, 1)
    list(d = d, group = rep(1:200, each = 5), args = list(norm = "l2", penalty = "mcp", gamma = 12),
         peer = "grMCP")
  },
  birthwt = function() {
    e <- new.env()
    data(Birthwt, package = "grpreg", envir = e)
    list(d = list(x = e$Birthwt$X, y = e$Birthwt$low), group = e$Birthwt$group,
         args = list(norm = "l2", penalty = "mcp", gamma = 12), peer = "grMCP")
  })

wanted <- Sys.getenv("VK_BENCH_ROWS", paste(names(rows), collapse = ","))
wanted <- strsplit(wanted, ",")[[1]]
cat(sprintf("varkelt from %s; %s cores\n", dirname(system.file(package = "varkelt")),
            parallel::detectCores()))
cat(sprintf("glmnet thresh %g; shortest of %d timing(s)\n", thresh, reps))
cat(sprintf("%-13s %9s %9s %9s %7s %7s %9s %9s %9s %9s\n", "row", "vk 1 thr", "vk dflt", "peer",
            "ratio1", "ratio", "vk lambdas", "peer lambdas", "vk err", "peer err"))
for (name in wanted) {
  r <- rows[[name]]()
  fit <- function(threads) suppressWarnings(do.call(varkelt, c(list(r$d$x, r$d$y, r$group,
                                                                    family = "binomial",
                                                                    threads = threads), r$args)))
  one <- elapsed(fit(1L))
  default <- elapsed(fit(NULL))
  lambda <- default$value$lambda
  peer <- elapsed(switch(r$peer,
    glmnet = glmnet(r$d$x, r$d$y, family = "binomial", lambda = lambda,
                    control = list(thresh = thresh)),
    grpreg(r$d$x, r$d$y, r$group, penalty = r$peer, family = "binomial", gamma = 3,
           lambda = lambda)))
  err <- c(NA, NA)
  if (r$peer == "glmnet") {
    tight <- as.matrix(coef(glmnet(r$d$x, r$d$y, family = "binomial", lambda = lambda,
                                   control = list(thresh = 1e-13, maxit = 1e7))))
    m <- seq_len(min(ncol(tight), length(peer$value$lambda)))
    err <- c(max(abs(default$value$beta[, m, 1] - tight[, m])),
             max(abs(as.matrix(coef(peer$value))[, m] - tight[, m])))
  }
  cat(sprintf("%-13s %9.3f %9.3f %9.3f %7.2f %7.2f %9d %9d %9.2g %9.2g\n", name, one$time,
              default$time, peer$time, one$time / peer$time, default$time / peer$time,
              length(lambda), length(peer$value$lambda), err[1], err[2]))
}
