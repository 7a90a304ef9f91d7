# Record of the R side's results: varkelt() and cv.varkelt() objects on a
# table of seeded problems (both families, both norms, both penalties, own
# lambdas, saturation stops, the measures, a formula, one and several
# threads), for refactors that must leave every object identical().
#
# Usage: Rscript tools/record.R save|compare <library dir> <file.rds>

args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 3 || !(args[[1]] %in% c("save", "compare")))
  stop("usage: Rscript tools/record.R save|compare <library dir> <file.rds>")
suppressPackageStartupMessages(library(varkelt, lib.loc = args[[2]]))

problem <- function(n, p, size, family, seed) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  eta <- drop(x[, 1:min(p, 6)] %*% rep(c(0.8, -0.6), length.out = min(p, 6)))
  y <- if (family == "binomial") rbinom(n, 1, plogis(eta)) else eta + rnorm(n)
  list(x = x, y = y, group = rep(seq_len(ceiling(p / size)), each = size)[seq_len(p)],
       family = family)
}

# Environments (formula terms, calls) differ between sessions; the record
# keeps everything else.
strip <- function(o) {
  if (is.environment(o)) return(NULL)
  if (inherits(o, "formula")) return(deparse(o))
  if (is.list(o)) {
    keep <- setdiff(names(o) %||% character(0), c("call", "terms"))
    if (is.null(names(o))) return(lapply(o, strip))
    o <- o[keep]
    return(lapply(o, strip))
  }
  attributes(o)[c(".Environment")] <- NULL
  o
}
`%||%` <- function(a, b) if (is.null(a)) b else a

# Each entry keeps the object and the warnings and messages it gave.
run <- function(expr) {
  said <- character(0)
  out <- tryCatch(withCallingHandlers(strip(expr),
    warning = function(w) { said <<- c(said, conditionMessage(w)); invokeRestart("muffleWarning") },
    message = function(m) { said <<- c(said, conditionMessage(m)); invokeRestart("muffleMessage") }),
    error = function(e) list(stopped = conditionMessage(e)))
  list(out = out, said = said)
}

record <- list()
lin <- problem(120, 30, 3, "gaussian", 1)
log <- problem(200, 24, 4, "binomial", 2)
wide <- problem(60, 150, 5, "gaussian", 3)
widel <- problem(80, 100, 5, "binomial", 4)
sets <- list(lin = lin, log = log, wide = wide, widel = widel)
for (nm in names(sets)) {
  d <- sets[[nm]]
  for (pen in c("mcp", "scad")) for (nrm in c("l2", "l1")) for (th in c(1, 4)) {
    key <- paste(nm, pen, nrm, th)
    record[[paste("fit", key)]] <- run(varkelt(d$x, d$y, d$group, family = d$family,
      penalty = pen, norm = nrm, gamma = if (d$family == "binomial") c(12, 30) else c(3, 6),
      nlambda = 25, threads = th))
    record[[paste("cv", key)]] <- run(cv.varkelt(d$x, d$y, d$group, family = d$family,
      penalty = pen, norm = nrm, nlambda = 15, nfolds = 4, seed = 7, threads = th))
  }
  record[[paste("own", nm)]] <- run(varkelt(d$x, d$y, d$group, family = d$family,
                                            lambda = c(0.5, 0.2, 0.1, 0.05)))
  record[[paste("sat", nm)]] <- run(varkelt(d$x, d$y, d$group, family = d$family,
                                            lambda.min = 1e-4, saturation = TRUE))
  record[[paste("unpen", nm)]] <- run(varkelt(d$x, d$y, d$group, family = d$family,
                                              unpenalized = 1:2, nlambda = 20))
}
for (m in c("deviance", "auc", "class", "mse", "mae", "auc.turned"))
  record[[paste("measure", m)]] <- run(cv.varkelt(log$x, log$y, log$group, family = "binomial",
                                       type.measure = m, nlambda = 12, nfolds = 5, seed = 3))
record[["measure mae lin"]] <- run(cv.varkelt(lin$x, lin$y * 1e-3, lin$group,
                                   type.measure = "mae", nlambda = 12, nfolds = 5, seed = 3))
data(birthwt, package = "MASS")
bw <- transform(birthwt, race = factor(race), smoke = factor(smoke))
record[["formula"]] <- run(varkelt(bwt ~ poly(age, 2) + lwt + race + smoke, data = bw))
record[["formula cv"]] <- run(cv.varkelt(low ~ poly(age, 2) + lwt + race + smoke, data = bw,
                                         family = "binomial", nfolds = 5, seed = 1))
record[["predict"]] <- run({
  f <- varkelt(lin$x, lin$y, lin$group, nlambda = 10)
  list(predict(f, lin$x[1:5, ]), fitted(f)[1:5, ], residuals(f)[1:5, ], coef(f))
})

if (args[[1]] == "save") {
  saveRDS(record, args[[3]])
  cat(length(record), "objects recorded\n")
} else {
  old <- readRDS(args[[3]])
  keys <- union(names(old), names(record))
  differ <- keys[!vapply(keys, function(k) identical(old[[k]], record[[k]]), logical(1))]
  cat(length(keys), "objects,", length(differ), "differ\n")
  if (length(differ)) { cat(" ", differ, sep = "\n  "); quit(status = 1) }
}
