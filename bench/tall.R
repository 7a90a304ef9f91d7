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
# groups of 10 (100000, 20). `Rscript bench/tall.R --user-table` prints the
# user-level table instead (varkelt() against oem and glmnet, below).

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1])), "common.R"))
bench_libraries(c("grpreg", "oem"))

n_rows <- as.integer(bench_setting("VARKELT_BENCH_N", "100000"))
groups <- as.integer(bench_setting("VARKELT_BENCH_GROUPS", "20"))
group_size <- 10L
true_groups <- 4L
nlambda <- 100L
ratio <- 0.01
kappa <- c(0, 1 / 3)
tol <- 1e-4
maxit <- 100000L
label <- c(l2 = "varkelt l2gmcpga_", oem = "oem grp.mcp", grpreg = "grpreg grMCP")

# The largest number of groups with a nonzero coefficient along a path
# (coefficients in the columns of beta, intercept first).
max_groups <- function(beta, group) {
  max(apply(beta[-1, , drop = FALSE] != 0, 2, function(nz) length(unique(group[nz]))))
}

# One measurement, in its own process: prints a RESULT line.
measure <- function(method) {
  d <- factor_data(n_rows, groups * group_size, group_size, true_groups)
  bench_attach(if (method == "l2") "varkelt" else method)
  fit <- switch(method,
    grpreg = function() grpreg_mcp(d, nlambda = nlambda, ratio = ratio),
    oem = function() oem::oem(d$x, d$y, penalty = "grp.mcp", groups = d$group, gamma = 3,
                              nlambda = nlambda, lambda.min.ratio = ratio, ncores = 1),
    l2 = function() varkelt_grid("l2gmcpga_", d, kappa, nlambda, ratio, tol, maxit))
  m <- measure_fit(fit, keep_errors = FALSE)
  fit <- m$value
  extra <- if (method == "l2") {
    per_sweep <- sweep_seconds(d, 2)
    list(sweep = sprintf("%.6f", per_sweep),
         sweeps_per_stage = sprintf("%.1f", m$seconds / per_sweep / (2 * (nlambda - 1))),
         lmax = sprintf("%.4g", fit$lamout[1]), max_groups = max(fit$ngroups))
  } else {
    iter <- if (method == "oem") fit$niter[[1]] else fit$iter
    list(iter_total = as.integer(sum(iter)), iter_per_lambda = sprintf("%.1f", mean(iter)),
         lmax = sprintf("%.4g", max(unlist(fit$lambda))),
         max_groups = max_groups(if (method == "oem") as.matrix(fit$beta[[1]]) else fit$beta,
                                 d$group),
         at_maxit = sum(iter >= 500), warnings = length(m$warnings))
  }
  child_result(c(list(method = method), measure_fields(m), extra))
}

# ---- user level: varkelt() against oem and glmnet --------------------------
# varkelt() (the R side's grid, which sweeps on the cross products of a
# tall x) on n = 100000, p = 200 in 40 groups of 5, group MCP (2-norm and
# 1-norm, gamma = 3, the lasso column beside it) and the singleton lasso
# (each column its own group, gamma = Inf), and the singleton lasso on
# n = 2000, p = 1000; every fit 100 lambdas down to 0.01 lambda max, at one
# thread and at the default, with options(varkelt.gram = FALSE) beside it
# for the row-wise sweeps. The peers fit their own 100 lambdas down to 0.01
# of their lambda max: oem grp.mcp (gamma = 3) and lasso, glmnet's lasso
# (standardized columns, so its lambdas are varkelt's for the singleton
# lasso); oem and glmnet run on one thread.
user_shapes <- list(tall = c(n = 100000, p = 200, size = 5), square = c(n = 2000, p = 1000, size = 5))
user_rows <- list(
  tall = c("oem grp.mcp", "oem lasso", "glmnet lasso", "vk l2 mcp", "vk l1 mcp", "vk lasso",
           "vk l2 mcp rows", "vk lasso rows"),
  square = c("oem lasso", "glmnet lasso", "vk lasso"))

measure_user <- function(shape, method, threads) {
  s <- user_shapes[[shape]]
  d <- factor_data(s[["n"]], s[["p"]], s[["size"]], 4L)
  lasso <- grepl("lasso", method)
  group <- if (lasso) seq_len(d$p) else d$group
  peer <- sub(" .*", "", method)
  bench_attach(if (peer == "vk") "varkelt" else peer)
  if (peer == "vk") options(varkelt.gram = if (grepl("rows", method)) FALSE else NULL)
  fit <- switch(peer,
    vk = function() varkelt::varkelt(d$x, d$y, group, norm = if (grepl("l1", method)) "l1" else "l2",
                                     gamma = if (lasso) Inf else 3, nlambda = 100, lambda.min = 0.01,
                                     threads = threads),
    oem = function() oem::oem(d$x, d$y, penalty = if (lasso) "lasso" else "grp.mcp",
                              groups = group, gamma = 3, nlambda = 100,
                              lambda.min.ratio = 0.01, ncores = 1),
    glmnet = function() glmnet::glmnet(d$x, d$y, nlambda = 100, lambda.min.ratio = 0.01))
  m <- measure_fit(fit, keep_errors = FALSE)
  child_result(c(list(method = method), measure_fields(m)))
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 2 && args[[1]] == "--one") {
  measure(args[[2]])
  quit(save = "no")
}
if (length(args) == 4 && args[[1]] == "--user") {
  measure_user(args[[2]], args[[3]], as.integer(args[[4]]))
  quit(save = "no")
}
if (length(args) == 1 && args[[1]] == "--user-table") {
  bench_libraries(c("oem", "glmnet"))
  cores <- parallel::detectCores()
  cat(sprintf("user level, nproc = %d; 100 lambdas each, down to 0.01 lambda max\n", cores))
  for (shape in names(user_shapes)) {
    s <- user_shapes[[shape]]
    cat(sprintf("\n%s: n = %d, p = %d\n", shape, s[["n"]], s[["p"]]))
    timed <- list()
    for (method in user_rows[[shape]]) for (threads in if (grepl("^vk", method)) c(1, cores) else 1) {
      r <- run_child(c("--user", shape, method, threads), paste("measurement", method))
      key <- paste(method, threads)
      timed[[key]] <- as.numeric(r[["seconds"]])
      best <- if (grepl("lasso", method)) "glmnet lasso 1" else "oem grp.mcp 1"
      ratio <- if (!is.null(timed[[best]]) && grepl("^vk", method))
        sprintf("  %.2f x %s", timed[[key]] / timed[[best]], sub(" 1$", "", best)) else ""
      cat(fit_row(sprintf("%s, %d thread%s", method, threads, if (threads == 1) "" else "s"), 28, r),
          ratio, "\n", sep = "")
    }
  }
  quit(save = "no")
}

results <- lapply(setNames(nm = names(label)),
                  function(method) run_child(c("--one", method), paste("measurement", method)))

cat(sprintf("tall linear grid: n = %d, p = %d (%d groups of %d), nlambda = %d, ratio = %g;",
            n_rows, groups * group_size, groups, group_size, nlambda, ratio),
    sprintf("varkelt kappa = (0, 1/3), tol = %g; oem grp.mcp and grpreg grMCP, gamma = 3 (oem %s, grpreg %s)\n\n",
            tol, as.character(packageVersion("oem")), as.character(packageVersion("grpreg"))))
seconds <- function(method) as.numeric(results[[method]][["seconds"]])
for (method in names(label)) {
  r <- results[[method]]
  ratio_text <- if (method == "l2")
    sprintf("  ratio to oem %.2f, to grpreg %.2f", seconds("l2") / seconds("oem"),
            seconds("l2") / seconds("grpreg"))
  else ""
  cat(fit_row(label[[method]], 18, r), ratio_text, "\n", sep = "")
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
