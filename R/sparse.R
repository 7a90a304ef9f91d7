# A sparse x (a Matrix "dgCMatrix", or any sparse Matrix that converts to
# one). The 1-norm models keep it sparse: the library reads its columns
# where they lie, centring and scaling them implicitly, and never forms the
# dense n x p block; the column checks read it in place too. The 2-norm
# orthonormalises each group into dense columns anyway, so for it x is made
# dense once (as.matrix) and fitted as a dense x. Cross-validation's fold
# entry reads the same sparse matrix for every fold (its training rows'
# sparse block, and its held-out rows' predictors from their stored
# entries), all folds together on the library's threads as for a dense x.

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
