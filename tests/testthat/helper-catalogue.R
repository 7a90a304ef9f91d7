# The library's eight methods (model x norm x penalty) and the exported
# routines of each, one row per method named by its path driver, in the
# order the tests walk them: the linear model first, within a model the
# 2-norm first, MCP before SCAD.
#
#   path     the path driver; its name is the method's name (the method
#            argument of the R side's entries)
#   full     the full-data grid fit (the path driver's grid without criteria)
#   cv       the cross-validation driver
#   fold     the fold evaluator
#   start    the unpenalized start, with lambda max
#   lasso    the lasso stage
#   concave  the concave stage (MCP or SCAD)
#   model    "ga" (linear) or "bi" (logistic); logistic: model == "bi"
#   norm     "l2" or "l1"; norm_number: 2 or 1 (as an integer)
#   penalty  "mcp" or "scad"
#   family   the family of varkelt()
# (the start and lasso stage of a model and norm serve both penalties.)
#
# This file sorts before helper-contracts.R, which builds its routine table
# from it; a script that sources the helpers by name must source this one
# first too.
method_routines <- local({
  m <- expand.grid(penalty = c("mcp", "scad"), norm = c("l2", "l1"), model = c("ga", "bi"),
                   stringsAsFactors = FALSE)
  path <- paste0(m$norm, "g", m$penalty, m$model, "_")
  data.frame(
    path = path,
    full = paste0("bf", path),
    cv = paste0("cv", path),
    fold = paste0(m$norm, "cv", ifelse(m$penalty == "scad", "scad", ""), m$model, "_"),
    start = paste0(m$norm, "max", m$model, "_"),
    lasso = paste0(m$norm, "ini", m$model, "_"),
    concave = paste0(m$norm, ifelse(m$penalty == "mcp", "lm", "scad"), m$model, "_"),
    model = m$model, logistic = m$model == "bi", norm = m$norm,
    norm_number = ifelse(m$norm == "l2", 2L, 1L), penalty = m$penalty,
    family = ifelse(m$model == "bi", "binomial", "gaussian"),
    row.names = path, stringsAsFactors = FALSE)
})

# The rows of a table of methods as a list, one row each, for loops.
each_method <- function(table = method_routines) split(table, seq_len(nrow(table)))

# The row of one method, by its model, norm and penalty.
method_row <- function(model, norm, penalty) {
  method_routines[paste0(norm, "g", penalty, model, "_"), ]
}
