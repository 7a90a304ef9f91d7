# Input checks and the blocks handed to the compiled routines: every check
# runs before any routine is called, so a bad input stops with a message that
# names the argument and nothing has been computed or changed.
#
# Layout of a design: the unpenalized block Z (intercept first, then the
# user's unpenalized columns), the penalized block X with its columns sorted
# so that every group is a contiguous run (groups in label order, columns in
# the user's order within a group), centred when there is an intercept, the
# maps that bring coefficients back to the user's column order, and the
# checked x itself, from which cross-validation builds each fold's blocks.

vk_stop <- function(...) stop(paste0(...), call. = FALSE)

vk_quote <- function(x, max = 5) {
  x <- as.character(x)
  more <- if (length(x) > max) sprintf(" and %d more", length(x) - max) else ""
  paste0(paste0("'", utils::head(x, max), "'", collapse = ", "), more)
}

vk_check_x <- function(x, what = "x") {
  if (is.data.frame(x)) {
    bad <- !vapply(x, is.numeric, logical(1))
    if (any(bad))
      vk_stop("'", what, "' must be numeric; column(s) ", vk_quote(names(x)[bad]),
              " are not (use the formula interface for factors)")
    x <- as.matrix(x)
  }
  if (is.null(dim(x)) && is.numeric(x)) x <- matrix(x, ncol = 1)
  if (!is.matrix(x) || !is.numeric(x) || length(dim(x)) != 2)
    vk_stop("'", what, "' must be a numeric matrix (got ", class(x)[1], ")")
  if (nrow(x) == 0 || ncol(x) == 0)
    vk_stop("'", what, "' is empty (", nrow(x), " rows, ", ncol(x), " columns)")
  bad <- !is.finite(x)
  if (any(bad)) {
    where <- which(bad, arr.ind = TRUE)[1, ]
    vk_stop("'", what, "' has ", sum(bad), " missing or infinite value(s) (NA, NaN or Inf); ",
            "the first is at row ", where[1], ", column ", where[2],
            "; remove or impute them before fitting")
  }
  storage.mode(x) <- "double"
  if (is.null(colnames(x))) colnames(x) <- paste0("V", seq_len(ncol(x)))
  x
}

# The response as doubles (0/1 for the logistic model) and, for a factor or
# logical response, the labels of class 0 and class 1: the checks common to
# every family, then the family's own.
vk_check_y <- function(y, n, family) {
  if (is.matrix(y) || is.data.frame(y)) {
    if (NCOL(y) != 1) vk_stop("'y' must be a vector (got ", NCOL(y), " columns)")
    y <- if (is.data.frame(y)) y[[1]] else y[, 1]
  }
  if (length(y) != n)
    vk_stop("'y' has length ", length(y), " but 'x' has ", n, " rows")
  if (anyNA(y) || (is.numeric(y) && any(!is.finite(y))))
    vk_stop("'y' has ", sum(is.na(y) | (is.numeric(y) & !is.finite(y))),
            " missing or infinite value(s) (NA, NaN or Inf); remove those rows before fitting")
  vk_family(family)$response(y)
}

# Columns named or numbered by `which` (names, positive indices or a logical
# vector over the columns).
vk_columns <- function(which, names, what) {
  if (is.null(which) || length(which) == 0) return(integer(0))
  p <- length(names)
  if (is.logical(which)) {
    if (length(which) != p) vk_stop("'", what, "' as a logical vector must have length ", p)
    return(which(which))
  }
  if (is.character(which)) {
    at <- match(which, names)
    if (anyNA(at)) vk_stop("'", what, "' names column(s) not in 'x': ", vk_quote(which[is.na(at)]))
    return(sort(unique(at)))
  }
  if (is.numeric(which)) {
    if (any(which != round(which)) || any(which < 1 | which > p))
      vk_stop("'", what, "' must hold column numbers between 1 and ", p)
    return(sort(unique(as.integer(which))))
  }
  vk_stop("'", what, "' must be column names or column numbers of 'x'")
}

# The concavity array: the lasso entry 0 first, then the concave values in
# increasing order (from the one closest to the lasso), so that each concave
# stage starts from its nearest neighbour.
vk_concavity <- function(gamma, kappa, family, penalty) {
  fam <- vk_family(family)
  upper <- fam$bound[[penalty]]
  if (!is.null(gamma) && !is.null(kappa)) vk_stop("give either 'gamma' or 'kappa', not both")
  if (is.null(gamma) && is.null(kappa)) gamma <- fam$gamma[[penalty]]
  if (!is.null(gamma)) {
    if (!is.numeric(gamma) || length(gamma) == 0 || anyNA(gamma))
      vk_stop("'gamma' must be a numeric vector without NA")
    what <- "gamma"
    kappa <- 1 / gamma
  } else {
    if (!is.numeric(kappa) || length(kappa) == 0 || anyNA(kappa) || any(!is.finite(kappa)))
      vk_stop("'kappa' must be a numeric vector of finite values")
    what <- "kappa"
  }
  concave <- kappa[kappa != 0]
  bad <- concave < 0 | concave >= upper | (penalty == "scad" & concave <= 0)
  if (any(bad)) {
    shown <- if (what == "gamma") gamma[kappa != 0][bad] else concave[bad]
    vk_stop("'", what, "' = ", paste(format(shown), collapse = ", "), " is outside the range where the ",
            "penalty is defined: ", fam$why[[penalty]])
  }
  c(0, sort(unique(concave)))
}

vk_check_count <- function(value, what, lower = 1) {
  if (!is.numeric(value) || length(value) != 1 || is.na(value) || value != round(value) ||
      value < lower || value > .Machine$integer.max)
    vk_stop("'", what, "' must be a whole number >= ", lower)
  as.integer(value)
}

# Everything the compiled routines need, checked. `group` may be any labels
# (numbers, strings, factor); a factor keeps its level order, other labels
# are sorted. The label 0 is the unpenalized block.
vk_design <- function(x, y, group, family, penalty, norm, gamma = NULL, kappa = NULL,
                      nlambda = 100, lambda.min = NULL, unpenalized = NULL, intercept = TRUE,
                      tol = 1e-4, maxit = 10000) {
  x <- vk_check_x(x)
  n <- nrow(x)
  p <- ncol(x)
  names <- colnames(x)
  response <- vk_check_y(y, n, family)
  if (missing(group) || is.null(group)) group <- seq_len(p)
  if (is.list(group) && !is.factor(group)) vk_stop("'group' must be a vector, not a list")
  if (length(group) != p)
    vk_stop("'group' has length ", length(group), " but 'x' has ", p, " columns")
  if (anyNA(group)) vk_stop("'group' has missing labels (NA) at column(s) ", vk_quote(names[is.na(group)]))
  if (!is.logical(intercept) || length(intercept) != 1 || is.na(intercept))
    vk_stop("'intercept' must be TRUE or FALSE")

  # Group 0 (the number, or the label "0" of a factor or string) marks
  # unpenalized columns, as does `unpenalized`; a column may be marked both
  # ways.
  unpen <- sort(unique(c(vk_columns(unpenalized, names, "unpenalized"),
                         which(as.character(group) == "0"))))
  pen <- setdiff(seq_len(p), unpen)
  if (length(pen) == 0)
    vk_stop("every column of 'x' is unpenalized (group 0 or 'unpenalized'); nothing is left to select")

  labels <- group[pen]
  levels <- if (is.factor(labels)) levels(droplevels(labels)) else as.character(sort(unique(labels)))
  index <- match(as.character(labels), levels)
  order <- pen[order(index)]
  sizes <- tabulate(index, length(levels))

  blocks <- vk_blocks(x, list(order = order, sizes = sizes, group.levels = levels,
                              unpenalized = unpen, intercept = intercept))

  kappa <- vk_concavity(gamma, kappa, family, penalty)
  nlambda <- vk_check_count(nlambda, "nlambda")
  if (is.null(lambda.min)) lambda.min <- if (n > length(pen)) 0.01 else 0.05
  if (!is.numeric(lambda.min) || length(lambda.min) != 1 || is.na(lambda.min) ||
      lambda.min <= 0 || lambda.min >= 1)
    vk_stop("'lambda.min' (the ratio of the smallest to the largest lambda) must lie in (0, 1)")
  if (!is.numeric(tol) || length(tol) != 1 || is.na(tol) || tol <= 0 || !is.finite(tol))
    vk_stop("'tol' must be a positive number")
  maxit <- vk_check_count(maxit, "maxit")

  list(family = family, penalty = penalty, norm = norm, routines = vk_routines(family, penalty, norm),
       y = response$y, levels = response$levels, Z = blocks$Z, X = blocks$X, n = n,
       sizes = as.integer(sizes), group.levels = levels, kappa = kappa, nlambda = nlambda,
       lambda.min = lambda.min, tol = tol, maxit = maxit, intercept = intercept,
       names = names, unpenalized = unpen, order = order, center = blocks$center,
       group = stats::setNames(as.character(group), names), x = x)
}

# The blocks of a design from the rows `rows` (all when NULL) of the checked
# matrix x (columns in the user's order) that `layout` (order, sizes,
# group.levels, unpenalized, intercept of a design) lays out: the penalized
# columns in group order, centred by their means over these rows when there
# is an intercept, and the unpenalized block. Stops when a penalized column
# is zero or constant on these rows, a group is wider than the rows or
# dependent after centring, or the unpenalized block is rank-deficient.
vk_blocks <- function(x, layout, rows = NULL) {
  X <- if (is.null(rows)) x[, layout$order, drop = FALSE] else x[rows, layout$order, drop = FALSE]
  n <- nrow(X)
  sizes <- layout$sizes
  intercept <- layout$intercept
  zero <- vk_all_equal(X, 0)
  if (any(zero))
    vk_stop("penalized column(s) ", vk_quote(colnames(X)[zero]), " of 'x' are all zero; remove them")
  center <- rep(0, ncol(X))
  if (intercept) {
    constant <- vk_all_equal(X, X[1, ])
    if (any(constant))
      vk_stop("penalized column(s) ", vk_quote(colnames(X)[constant]), " of 'x' are constant, ",
              "which the unpenalized intercept already covers; remove them (or set intercept = FALSE)")
    center <- colMeans(X)
    X <- X - rep(center, each = n)
  }
  last <- cumsum(sizes)
  first <- last - sizes + 1
  for (g in seq_along(sizes)) {
    if (sizes[g] > n)
      vk_stop("group '", layout$group.levels[g], "' of 'group' has ", sizes[g],
              " columns but 'x' has only ", n, " rows; a group cannot have more columns than rows")
    block <- X[, first[g]:last[g], drop = FALSE]
    rank <- qr(block)$rank
    if (rank < sizes[g])
      vk_stop("group '", layout$group.levels[g], "' of 'group' has linearly dependent columns (",
              vk_quote(colnames(block)), ": rank ", rank, " of ", sizes[g],
              if (intercept) ", after centring for the intercept" else "",
              "); drop a column or split the group")
  }
  Z <- vk_unpenalized_block(x, layout, rows)
  if (ncol(Z) > 0) {
    qz <- qr(Z)
    if (qz$rank < ncol(Z))
      vk_stop("the unpenalized block (", vk_quote(colnames(Z)), ") is rank-deficient: rank ",
              qz$rank, " of ", ncol(Z), "; column(s) ",
              vk_quote(colnames(Z)[qz$pivot[(qz$rank + 1):ncol(Z)]]),
              " depend on the others", if (intercept) " (a constant column duplicates the intercept)" else "")
  }
  list(Z = Z, X = X, center = center)
}

# Which columns of X hold value[j] in every row: decided on the first rows
# for all columns, and on every row only for the columns still in question.
vk_all_equal <- function(X, value) {
  value <- rep_len(value, ncol(X))
  head <- seq_len(min(nrow(X), 4))
  same <- colSums(X[head, , drop = FALSE] != rep(value, each = length(head))) == 0
  open <- which(same)
  if (length(open))
    same[open] <- colSums(X[, open, drop = FALSE] != rep(value[open], each = nrow(X))) == 0
  same
}

# The unpenalized block of the rows `rows` (all when NULL) of x: the
# intercept column (when there is one), then the unpenalized columns as they
# are.
vk_unpenalized_block <- function(x, layout, rows = NULL) {
  if (is.null(rows)) rows <- seq_len(nrow(x))
  U <- x[rows, layout$unpenalized, drop = FALSE]
  Z <- cbind(if (layout$intercept) matrix(1, nrow(U), 1, dimnames = list(NULL, "(Intercept)")), U)
  if (is.null(Z)) Z <- matrix(0, nrow(U), 0)
  Z
}

# The blocks of one cross-validation fold: the training rows (`train`, a
# logical over the rows) laid out and checked exactly as a design of those
# rows alone, and the held-out rows put on the same footing, their penalized
# columns shifted by the training means. A check that fails on the training
# rows stops with the fold named.
vk_fold_blocks <- function(x, layout, train, fold) {
  blocks <- tryCatch(vk_blocks(x, layout, train), error = function(e)
    vk_stop("cv.varkelt: the training rows of fold ", fold, " (the rows outside it) do not give ",
            "a design that can be fitted: ", conditionMessage(e),
            "; or choose other folds ('foldid', 'nfolds' or 'seed')"))
  blocks$Zheld <- vk_unpenalized_block(x, layout, !train)
  blocks$Xheld <- x[!train, layout$order, drop = FALSE] - rep(blocks$center, each = sum(!train))
  blocks
}

# Coefficients of the blocks (alpha then beta, one column per grid point) in
# the user's layout: "(Intercept)" first when there is one, then every column
# of x in its original position. Centring moves into the intercept.
vk_user_coef <- function(design, block) {
  block <- matrix(block, ncol(design$Z) + ncol(design$X))
  q <- ncol(design$Z)
  alpha <- block[seq_len(q), , drop = FALSE]
  beta <- block[q + seq_len(ncol(design$X)), , drop = FALSE]
  names <- c(if (design$intercept) "(Intercept)", design$names)
  out <- matrix(0, length(names), ncol(block), dimnames = list(names, NULL))
  shift <- as.integer(design$intercept)
  out[shift + design$order, ] <- beta
  if (length(design$unpenalized)) out[shift + design$unpenalized, ] <- alpha[shift + seq_along(design$unpenalized), ]
  if (design$intercept) out[1, ] <- alpha[1, ] - colSums(design$center * beta)
  out
}
