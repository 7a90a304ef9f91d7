# A sparse x (a Matrix "dgCMatrix", or any sparse Matrix that converts to
# one). The 1-norm models keep it sparse: the library reads its columns
# where they lie, centring and scaling them implicitly, and never forms the
# dense n x p block; the column checks read it in place too. The 2-norm
# orthonormalises each group into dense columns anyway, so for it x is made
# dense once (as.matrix) and fitted as a dense x. Cross-validation fits each
# fold through the same sparse grid on the fold's training rows and scores
# the held-out rows' predictors (formed by sparse products) with the
# library's held-out measures, as its fold entry scores a dense fold.

vk_is_sparse <- function(x) isS4(x) && methods::is(x, "sparseMatrix")

# A sparse x checked, as a "dgCMatrix" (dense when `dense`, for the 2-norm).
vk_check_sparse_x <- function(x, what = "x", dense = FALSE) {
  if (!requireNamespace("Matrix", quietly = TRUE))
    vk_stop("'", what, "' is a sparse matrix, which needs the Matrix package")
  if (nrow(x) == 0 || ncol(x) == 0)
    vk_stop("'", what, "' is empty (", nrow(x), " rows, ", ncol(x), " columns)")
  x <- methods::as(methods::as(methods::as(x, "CsparseMatrix"), "generalMatrix"), "dMatrix")
  if (!is.finite(sum(x@x))) {
    bad <- which(!is.finite(x@x))
    if (length(bad)) {
      column <- findInterval(bad[1] - 1, x@p, rightmost.closed = FALSE)
      vk_stop("'", what, "' has ", length(bad), " missing or infinite value(s) (NA, NaN or Inf); ",
              "the first is at row ", x@i[bad[1]] + 1L, ", column ", column,
              "; remove or impute them before fitting")
    }
  }
  if (dense) return(as.matrix(x))
  x
}

# The column checks of vkcolumns_call for the 1-norm (no cross products),
# read from a sparse x where it lies; with `weight` (one per row of `rows`)
# the means are weighted.
vk_sparse_columns <- function(x, columns, rows, weight = NULL) {
  cols <- .Call("vksparse_columns_call", x@x, x@i, x@p, nrow(x), as.integer(columns),
                if (is.null(rows)) integer(0) else if (is.logical(rows)) which(rows) else as.integer(rows),
                if (is.null(weight)) double(0) else as.double(weight), PACKAGE = "varkelt")
  c(cols, list(cross = list(), shift = integer(length(columns))))
}

# The grid of vkgrid_call's settings list on a sparse x (its rows
# settings$rows; none: every row), weights and offset included.
vk_sparse_grid <- function(settings, x, design) {
  vk_dotcall("vksparse_grid_call", list(x, settings), design)
}

# Folds `which` of a cross-validation on a sparse x (vk_folds_run's
# result): each fold's grid fitted on its training rows at the full-data
# lambdas, with the blocks vk_fold_blocks gives a dense x (its rows,
# weights, offset and centres), its held-out rows' predictors formed on the
# same footing and scored by the library's measure (weighted by the
# held-out weights); size flags against the training rows. A fold whose
# grid stopped early keeps the lambdas before its stop (vk_fold_reach); its
# later points score NaN.
vk_sparse_folds_run <- function(common, which) {
  layout <- common$layout
  x <- common$x
  nk <- length(common$kappa)
  nl <- length(common$lambda)
  N <- nl * nk
  folds <- list()
  stops <- list()
  for (k in which) {
    b <- vk_fold_blocks(x, layout, common$id != k, common$data)
    center <- b$center
    q <- ncol(b$Z)
    p <- length(b$columns)
    settings <- list(
      method = common$method, y = as.double(b$y), z = b$Z, column = as.integer(b$columns),
      centre = if (layout$intercept) as.double(center), sizes = as.integer(b$sizes),
      kappa = common$kappa, nlambda = length(common$lambda), lambda = common$lambda,
      ratio = 0.5, tol = common$tol, maxit = common$maxit, saturation = 0, cross = FALSE,
      chain = as.integer(common$chain), multiplier = if (!is.null(b$multiplier)) as.double(b$multiplier),
      rows = as.integer(b$rows), weight = if (!is.null(b$weight)) as.double(b$weight),
      offset = if (!is.null(b$offset)) as.double(b$offset))
    out <- vk_sparse_grid(settings, x, list(threads = common$threads))
    reach <- nl
    if (out$outcome[1] != vk_ending[["converged"]]) {
      reach <- vk_fold_reach(out$outcome)
      if (is.na(reach))
        return(list(folds = folds, stops = stops, outcome = out$outcome, message = out$message,
                    fold = k))
      stops[[length(stops) + 1]] <- list(fold = k, lambda = out$outcome[3],
                                         kappa = out$outcome[4], stage = out$outcome[2])
    }
    coef <- matrix(out$coef, q + p)[, seq_len(reach * nk), drop = FALSE]
    alpha <- coef[seq_len(q), , drop = FALSE]
    beta <- coef[q + seq_len(p), , drop = FALSE]
    eta <- b$Zheld %*% alpha
    active <- which(rowSums(beta != 0) > 0)
    if (length(active)) {
      a <- beta[active, , drop = FALSE]
      eta <- eta + as.matrix(x[b$held, b$columns[active], drop = FALSE] %*% a)
      if (layout$intercept) eta <- eta - rep(colSums(center[active] * a), each = nrow(eta))
    }
    if (!is.null(b$oheld)) eta <- eta + b$oheld
    scored <- .Call("vkscore_call", common$method, as.integer(common$measure), as.double(b$yheld),
                    eta, if (is.null(b$wheld)) double(0) else as.double(b$wheld),
                    PACKAGE = "varkelt")
    pad <- integer(N - reach * nk)
    folds[[length(folds) + 1]] <- list(
      score = c(scored$score, rep(NaN, N - reach * nk)),
      flag = c(as.integer(out$df[seq_len(reach * nk)] > b$ntrain), pad),
      flipped = c(scored$flipped, pad), reach = as.integer(reach))
  }
  list(folds = folds, stops = stops, outcome = integer(4), message = "", fold = 0L)
}
