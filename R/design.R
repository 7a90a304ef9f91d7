# Input checks and the blocks handed to the compiled routines: every check
# runs before any routine is called, so a bad input stops with a message that
# names the argument and nothing has been computed or changed.
#
# Layout of a design: the unpenalized block Z (intercept first, then the
# user's unpenalized columns), the order of the penalized columns that makes
# every group a contiguous run (groups in label order, columns in the user's
# order within a group) with their means when there is an intercept (the
# library gathers and centres the columns of x where they lie, so no
# penalized block is copied here), the maps that bring coefficients back to
# the user's column order, and the checked x itself, from which
# cross-validation builds each fold's blocks.

vk_stop <- function(...) stop(paste0(...), call. = FALSE)

# Whether `value` is one value, not missing, of a kind: "logical" (TRUE or
# FALSE), "number", "whole" (a number equal to its rounding; infinities
# pass, for the caller's range to refuse) or "string". Every check of a
# single argument starts here and adds its range and its message.
vk_is_scalar <- function(value, kind = c("logical", "number", "whole", "string")) {
  kind <- match.arg(kind)
  typed <- switch(kind, logical = is.logical(value), number = , whole = is.numeric(value),
                  string = is.character(value))
  typed && length(value) == 1 && !is.na(value) && (kind != "whole" || value == round(value))
}

vk_quote <- function(x, max = 5) {
  x <- as.character(x)
  more <- if (length(x) > max) sprintf(" and %d more", length(x) - max) else ""
  paste0(paste0("'", utils::head(x, max), "'", collapse = ", "), more)
}

# x as a numeric matrix, checked. A double matrix without missing values is
# returned as it is (not copied: R shares it with the caller); the column
# names are vk_x_names()'s business, so x keeps its own.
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
  if (!is.double(x)) storage.mode(x) <- "double"
  # Only a matrix with a NaN or an infinite entry is searched.
  if (!.Call("vkfinite_call", x, PACKAGE = "varkelt")) {
    bad <- !is.finite(x)
    if (any(bad)) {
      where <- which(bad, arr.ind = TRUE)[1, ]
      vk_stop("'", what, "' has ", sum(bad), " missing or infinite value(s) (NA, NaN or Inf); ",
              "the first is at row ", where[1], ", column ", where[2],
              "; remove or impute them before fitting")
    }
  }
  x
}

# The column names of a fit's x: its own when they are all there and
# distinct, else V1, V2, ... for unnamed columns, and duplicated names made
# distinct, with a warning that says what the fit calls them (predict() finds
# columns of new data by these names).
vk_x_names <- function(x) {
  names <- colnames(x)
  if (is.null(names)) return(list(names = paste0("V", seq_len(ncol(x))), given = FALSE))
  empty <- is.na(names) | names == ""
  if (any(empty)) {
    names[empty] <- paste0("V", which(empty))
    warning("varkelt: column(s) ", paste(which(empty), collapse = ", "), " of 'x' have no name; ",
            "the fit calls them ", vk_quote(names[empty]), call. = FALSE)
  }
  if (anyDuplicated(names)) {
    dup <- unique(names[duplicated(names)])
    unique_names <- make.unique(names)
    renamed <- unique_names != names
    names <- unique_names
    warning("varkelt: 'x' has duplicated column names (", vk_quote(dup), "); the fit calls the ",
            "later copies ", vk_quote(names[renamed]), ", and new data for predict() must use ",
            "those names", call. = FALSE)
  }
  list(names = names, given = TRUE)
}

# The response as doubles (0/1 for the logistic model) and, for a factor or
# logical response, the labels of class 0 and class 1: the checks common to
# every family, then the family's own.
vk_check_y <- function(y, n, family) {
  if (family == "cox") {
    if (NROW(y) != n) vk_stop("'y' has ", NROW(y), " rows but 'x' has ", n)
    return(vk_family(family)$response(y))
  }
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

# Observation weights: NULL, or n finite numbers >= 0, not all 0. Rows of
# weight 0 are left out of the fit (`rows`: the others, or NULL when every
# row is kept); the weights of the fit's rows are rescaled to sum to their
# number, so that the criterion is (1/sum(w)) sum(w * loss). Equal weights
# are no weights (NULL).
vk_check_weights <- function(weights, n) {
  if (is.null(weights)) return(list())
  if (!is.numeric(weights) || (is.matrix(weights) && ncol(weights) != 1))
    vk_stop("'weights' must be a numeric vector (one weight per row)")
  weights <- as.double(weights)
  if (length(weights) != n)
    vk_stop("'weights' has length ", length(weights), " but 'x' has ", n, " rows")
  if (anyNA(weights) || any(!is.finite(weights)) || any(weights < 0))
    vk_stop("'weights' must be finite numbers >= 0 (", sum(is.na(weights) | !is.finite(weights) |
            weights < 0, na.rm = TRUE), " are not)")
  if (all(weights == 0)) vk_stop("'weights' are 0 for every row: there is nothing to fit")
  rows <- if (any(weights == 0)) which(weights > 0)
  list(user = weights, rows = rows, weights = vk_rescaled(if (is.null(rows)) weights else weights[rows]))
}

# Positive weights rescaled to sum to their number; equal weights are no
# weights (NULL).
vk_rescaled <- function(w) if (all(w == w[1])) NULL else w * (length(w) / sum(w))

# An offset of the linear predictor: NULL, or n finite numbers.
vk_check_offset <- function(offset, n, what = "offset") {
  if (is.null(offset)) return(NULL)
  if (is.matrix(offset) && ncol(offset) == 1) offset <- offset[, 1]
  if (!is.numeric(offset) || !is.null(dim(offset)))
    vk_stop("'", what, "' must be a numeric vector (one value per row)")
  if (length(offset) != n)
    vk_stop("'", what, "' has length ", length(offset), " but ", if (what == "offset") "'x'" else
            "'newx'", " has ", n, " rows")
  if (anyNA(offset) || any(!is.finite(offset)))
    vk_stop("'", what, "' has missing or infinite values")
  as.double(offset)
}

# The constant an offset is centred by before a fit with an intercept, which
# takes it back (vk_user_coef): the fit's intercept is then near its
# offset-free value, and a constant offset becomes 0 exactly, so that it moves
# the intercept only. The Poisson offset is centred at the log of its mean
# exposure, log(sum w e^o / sum w) (formed against its maximum): the fit's
# intercept starts at the offset-free log(sum w y / sum w), and no row's
# exposure e^(o - c) exceeds sum w / w_i, so no fitted count overflows that
# a finite answer does not overflow too. The logistic offset (whose loss has
# no overflow to fear) is centred at its weighted mean. `offset` and `w` are
# those of the fitted rows (w NULL: equal weights); 0 without an intercept.
vk_offset_shift <- function(offset, w, family, intercept) {
  if (!intercept || is.null(offset)) return(0)
  if (is.null(w)) w <- rep(1, length(offset))
  shift <- if (all(offset == offset[1])) offset[1] else if (family == "poisson") {
    top <- max(offset)
    top + log(sum(w * exp(offset - top)) / sum(w))
  } else sum(w * offset) / sum(w)
  # Beyond 2^32 the user's intercept, the fit's less the shift, would keep
  # less than 1e-6 of the fit's own.
  if (abs(shift) > 2^32)
    vk_stop("'offset' is too large: its centre (", format(shift, digits = 4), ") would carry the ",
            "intercept to less than 1e-6; subtract a constant from 'offset' (the intercept takes ",
            "it up)")
  shift
}

# Columns named or numbered by `which` (names, positive indices or a logical
# vector over the columns).
vk_columns <- function(which, names, what) {
  if (is.null(which) || length(which) == 0) return(integer(0))
  p <- length(names)
  if (anyNA(which)) vk_stop("'", what, "' has missing values (NA)")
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
vk_concavity <- function(gamma, kappa, family, penalty, norm) {
  fam <- vk_family(family)
  range <- vk_concavity_range(vk_method(family, penalty, norm))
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
  bad <- concave <= range[["lower"]] | concave >= range[["upper"]]
  if (any(bad)) {
    shown <- if (what == "gamma") gamma[kappa != 0][bad] else concave[bad]
    vk_stop("'", what, "' = ", paste(format(shown), collapse = ", "), " is outside the range where the ",
            "penalty is defined: ", fam$why[[penalty]])
  }
  c(0, sort(unique(concave)))
}

vk_check_count <- function(value, what, lower = 1) {
  if (!vk_is_scalar(value, "whole") || value < lower || value > .Machine$integer.max)
    vk_stop("'", what, "' must be a whole number >= ", lower)
  as.integer(value)
}

# Everything the compiled routines need, checked. `group` may be any labels
# (numbers, strings, factor); a factor keeps its level order, other labels
# are sorted. The label 0 is the unpenalized block.
vk_design <- function(x, y, group, family, penalty, norm, gamma = NULL, kappa = NULL,
                      nlambda = 100, lambda.min = NULL, unpenalized = NULL, intercept = TRUE,
                      tol = 1e-4, maxit = 10000, group.multiplier = NULL, penalty.factor = NULL,
                      weights = NULL, offset = NULL, ties = "breslow") {
  # The Cox model has no intercept; Efron's ties are methods of their own.
  if (family == "cox") intercept <- FALSE
  method <- vk_method(if (family == "cox" && ties == "efron") "cox.efron" else family, penalty, norm)
  # A method without a sparse form in the library fits a sparse x made dense.
  x <- if (vk_is_sparse(x))
    vk_check_sparse_x(x, dense = !vk_stores(method, "sparse"))
  else vk_check_x(x)
  n <- nrow(x)
  p <- ncol(x)
  named <- vk_x_names(x)
  names <- named$names
  response <- vk_check_y(y, n, family)
  weighting <- vk_check_weights(weights, n)
  offset <- vk_check_offset(offset, n)
  if (missing(group) || is.null(group)) group <- seq_len(p)
  if (is.list(group) && !is.factor(group)) vk_stop("'group' must be a vector, not a list")
  if (length(group) != p)
    vk_stop("'group' has length ", length(group), " but 'x' has ", p, " columns")
  if (anyNA(group)) vk_stop("'group' has missing labels (NA) at column(s) ", vk_quote(names[is.na(group)]))
  if (!vk_is_scalar(intercept, "logical"))
    vk_stop("'intercept' must be TRUE or FALSE")

  # Group 0 (the number, or the label "0" of a factor or string) marks
  # unpenalized columns, as does `unpenalized`; a column may be marked both
  # ways.
  unpen <- sort(unique(c(vk_columns(unpenalized, names, "unpenalized"),
                         which(as.character(group) == "0"))))
  factors <- vk_multipliers(group, unpen, names, group.multiplier, penalty.factor)
  unpen <- sort(unique(c(unpen, factors$unpenalized)))
  pen <- setdiff(seq_len(p), unpen)
  if (length(pen) == 0)
    vk_stop("every column of 'x' is unpenalized (group 0 or 'unpenalized'); nothing is left to select")

  labels <- group[pen]
  levels <- if (is.factor(labels)) levels(droplevels(labels)) else as.character(sort(unique(labels)))
  index <- match(as.character(labels), levels)
  order <- pen[order(index)]
  sizes <- tabulate(index, length(levels))
  layout <- list(order = order, sizes = sizes, group.levels = levels, unpenalized = unpen,
                 intercept = intercept, names = names, norm = norm,
                 centre = intercept || isTRUE(vk_family(family)$centred),
                 multiplier = if (!is.null(factors$multiplier)) unname(factors$multiplier[levels]))
  rows <- weighting$rows
  weight <- weighting$weights
  checked <- vk_check_blocks(x, layout, rows, weight)
  if (length(checked$notes))
    warning("varkelt: ", paste(checked$notes, collapse = "; "), call. = FALSE)
  fitted <- vk_fitted_layout(layout, checked)
  if (length(fitted$order) == 0)
    vk_stop("no penalized column of 'x' is left to select: every one is all zero",
            if (layout$centre) " or constant" else "")
  Z <- checked$Z

  kappa <- vk_concavity(gamma, kappa, family, penalty, norm)
  nlambda <- vk_check_count(nlambda, "nlambda")
  if (is.null(lambda.min)) lambda.min <- if (n > length(pen)) 0.01 else 0.05
  if (!vk_is_scalar(lambda.min, "number") || lambda.min <= 0 || lambda.min >= 1)
    vk_stop("'lambda.min' (the ratio of the smallest to the largest lambda) must lie in (0, 1)")
  if (!vk_is_scalar(tol, "number") || tol <= 0 || tol >= 1)
    vk_stop("'tol' must be a number in (0, 1): it bounds the relative change of a coefficient ",
            "between sweeps (the default is 1e-4)")
  maxit <- vk_check_count(maxit, "maxit")
  # The linear model fits y less its offset; a fit's rows are those of
  # positive weight.
  unit <- vk_family(family)$unit.scale
  target <- if (unit && !is.null(offset)) response$y - offset else response$y
  # The other families fit the offset less its centre (0: none left).
  shift <- if (unit) 0 else vk_offset_shift(if (is.null(rows)) offset else offset[rows], weight,
                                            family, intercept)
  centred <- if (!unit && !is.null(offset)) offset - shift
  if (!is.null(centred) && all(centred == 0)) centred <- NULL
  scale <- vk_y_scale(if (is.null(rows)) target else target[rows], family, intercept)
  y.all <- vk_to_unit(target, scale)
  y.fit <- if (is.null(rows)) y.all else y.all[rows]
  if (unit && !is.null(weight)) y.fit <- sqrt(weight) * y.fit

  list(family = family, penalty = penalty, norm = norm, method = method, ties = ties,
       time = response$time, status = response$status, y = y.fit, y.all = y.all, y.user = response$y, scale = scale,
       weights = weighting$user, weight = weight, rows = rows,
       nfit = if (is.null(rows)) n else length(rows),
       offset = offset, offset.shift = shift,
       offset.fit = if (is.null(centred)) NULL else if (is.null(rows)) centred else centred[rows],
       levels = response$levels, Z = Z, n = n, p = length(fitted$order),
       sizes = fitted$sizes, group.levels = levels, kappa = kappa, nlambda = nlambda,
       lambda.min.ratio = lambda.min, tol = tol, maxit = maxit, intercept = intercept,
       names = names, names.given = named$given, unpenalized = unpen, order = fitted$order,
       center = checked$center[checked$kept], group = stats::setNames(as.character(group), names),
       x = x, layout = layout, fitted.layout = fitted, blocks = checked,
       group.multiplier = layout$multiplier)
}

# The layout of the columns the library fits, from a layout and its checked
# blocks: the kept penalized columns in group order, the groups with any
# left (their sizes and labels), and the kept unpenalized columns.
vk_fitted_layout <- function(layout, checked) {
  some <- checked$sizes > 0
  list(order = layout$order[checked$kept], sizes = checked$sizes[some],
       group.levels = layout$group.levels[some], unpenalized = checked$unpenalized,
       intercept = layout$intercept, names = layout$names, norm = layout$norm,
       centre = layout$centre, multiplier = layout$multiplier[some])
}

# The penalty multipliers: each penalized group's factor of lambda in place
# of the default (the square root of its size under the 2-norm, its size
# under the 1-norm), as grpreg's group.multiplier, or glmnet's penalty.factor
# for singleton groups (one per column of x, rescaled to sum to the number of
# columns as glmnet rescales it). A factor of 0 leaves its group or column
# unpenalized. Returns the factors by group label (NULL: the defaults) and
# the columns that a factor of 0 leaves unpenalized.
vk_multipliers <- function(group, unpen, names, group.multiplier, penalty.factor) {
  if (is.null(group.multiplier) && is.null(penalty.factor)) return(list())
  if (!is.null(group.multiplier) && !is.null(penalty.factor))
    vk_stop("give either 'group.multiplier' (one factor per group) or 'penalty.factor' ",
            "(one per column, for singleton groups), not both")
  check <- function(v, what) {
    if (!is.numeric(v) || anyNA(v) || any(!is.finite(v)) || any(v < 0))
      vk_stop("'", what, "' must hold finite numbers >= 0")
  }
  pen <- setdiff(seq_along(group), unpen)
  labels <- group[pen]
  levels <- if (is.factor(labels)) levels(droplevels(labels)) else as.character(sort(unique(labels)))
  if (!is.null(penalty.factor)) {
    check(penalty.factor, "penalty.factor")
    if (length(penalty.factor) != length(group))
      vk_stop("'penalty.factor' has length ", length(penalty.factor), " but 'x' has ",
              length(group), " columns (one factor per column)")
    if (all(penalty.factor == 0)) vk_stop("'penalty.factor' is 0 for every column: nothing is penalized")
    factor <- penalty.factor * length(penalty.factor) / sum(penalty.factor)
    counts <- table(as.character(labels))
    shared <- names(counts)[counts > 1]
    if (length(shared))
      vk_stop("'penalty.factor' is for singleton groups, but group(s) ", vk_quote(shared),
              " have several columns; use 'group.multiplier' (one factor per group)")
    at <- pen[match(levels, as.character(labels))]
    multiplier <- stats::setNames(factor[at], levels)
  } else {
    check(group.multiplier, "group.multiplier")
    given <- names(group.multiplier)
    if (!is.null(given)) {
      missing <- setdiff(levels, given)
      extra <- setdiff(given, levels)
      if (length(missing) || length(extra) || anyDuplicated(given))
        vk_stop("'group.multiplier' must name each penalized group once (",
                vk_quote(levels), ")",
                if (length(missing)) paste0("; missing: ", vk_quote(missing)) else "",
                if (length(extra)) paste0("; not a penalized group: ", vk_quote(extra)) else "")
      multiplier <- group.multiplier[levels]
    } else {
      if (length(group.multiplier) != length(levels))
        vk_stop("'group.multiplier' has length ", length(group.multiplier), " but there are ",
                length(levels), " penalized groups (", vk_quote(levels), ")")
      multiplier <- stats::setNames(as.double(group.multiplier), levels)
    }
  }
  # A factor below the smallest normal number divides a group's score into
  # an overflow (lambda max) or a penalty that underflows: 0 is the way to
  # leave a group unpenalized.
  tiny <- multiplier > 0 & multiplier < .Machine$double.xmin
  if (any(tiny)) {
    what <- if (is.null(penalty.factor)) "'group.multiplier'" else "'penalty.factor' (rescaled to sum to the number of columns)"
    vk_stop(what, " is positive but below ", format(.Machine$double.xmin, digits = 3),
            " (subnormal) for group(s) ", vk_quote(names(multiplier)[tiny]), ": lambda max, ",
            "a group's score divided by its factor, would overflow; give 0 to leave a group ",
            "unpenalized, or a larger factor")
  }
  free <- names(multiplier)[multiplier == 0]
  if (length(free) == length(levels))
    vk_stop("every penalized group has a multiplier of 0: nothing is left to select")
  list(multiplier = multiplier[multiplier > 0],
       unpenalized = pen[as.character(labels) %in% free])
}

# The power of two by which the linear model's response is brought to unit
# spread for the fit (its standard deviation, or with no intercept its root
# mean square, in [1, 2)), as two exponents c(e1, e2): the fit sees
# (y * 2^-e1) * 2^-e2 and its coefficients, lambdas and scores are scaled
# back by the same factors. A power of two changes no rounding, so the fit is
# equivariant in the units of y: the same model at every scale, its numbers
# scaled exactly, and no sum of squares overflows or underflows. The
# logistic model's 0/1 response is left alone (c(0, 0)).
vk_y_scale <- function(y, family, intercept) {
  if (!vk_family(family)$unit.scale) return(c(0, 0))
  largest <- max(abs(y))
  if (largest == 0)
    vk_stop("'y' is 0 in every row: there is nothing to fit")
  if (intercept && all(y == y[1]))
    vk_stop("'y' has no spread (every value is ", format(y[1], digits = 6), "): with the ",
            "intercept there is nothing left to fit")
  e1 <- floor(log2(largest))
  y1 <- y * 2^-e1
  spread <- if (intercept) sqrt(mean((y1 - mean(y1))^2)) else sqrt(mean(y1^2))
  c(e1, floor(log2(spread)))
}

vk_to_unit <- function(v, scale, power = 1) {
  for (i in seq_len(power)) v <- (v * 2^-scale[1]) * 2^-scale[2]
  v
}
vk_from_unit <- function(v, scale, power = 1) {
  for (i in seq_len(power)) v <- (v * 2^scale[2]) * 2^scale[1]
  v
}

# The blocks the library fits, from the rows `rows` (all when NULL; a
# logical over the rows, or row numbers) of the checked matrix x (columns in the user's
# order) that `layout` (order, sizes, group.levels, unpenalized, intercept,
# names, norm of a design) lays out. Degenerate columns are data, not
# errors:
# - a penalized column that is zero, or constant when there is an
#   intercept, has coefficient 0 and is left out of the fit;
# - under the 2-norm, a group whose columns (centred for the intercept) are
#   linearly dependent is fitted on the space they span, through the first
#   of its columns that span it (in column order, found as qr() finds a
#   rank); its penalty is that of a group of its rank, and its coefficients
#   are mapped back to all its columns as the shortest vector that gives the
#   same fit (the group's orthonormal coordinates do not depend on which
#   spanning columns are used). Under the 1-norm each coefficient is
#   penalized on its own and dependent columns stay;
# - an unpenalized column that the intercept and the unpenalized columns
#   before it already explain has coefficient 0, as glm() leaves it out.
# The library reads the columns where they lie (means, zero and constant
# columns, each group's centred cross product), so no copy of the block is
# made. With row weights (`weight`, one per row of `rows`) the means are
# weighted and the rows of Z come multiplied by the roots of the weights.
# Returns the means of every penalized column (layout order), the
# unpenalized block of the kept columns Z, `kept` (logical over
# layout$order), the reduced group sizes (0 for a group with nothing left),
# `maps` (per group: NULL, or the matrix from its kept coefficients to all
# of its coefficients), the kept unpenalized columns, and `notes`, the
# sentences that say what was left out.
vk_check_blocks <- function(x, layout, rows = NULL, weight = NULL) {
  sizes <- layout$sizes
  intercept <- layout$intercept
  # The columns are centred with an intercept, and for the Cox model.
  centre <- intercept || isTRUE(layout$centre)
  names <- layout$names
  last <- cumsum(sizes)
  first <- last - sizes + 1
  if (is.logical(rows)) rows <- which(rows)
  cols <- if (vk_is_sparse(x)) vk_sparse_columns(x, layout$order, rows, weight) else
    .Call("vkcolumns_call", x, as.integer(layout$order),
          if (is.null(rows)) integer(0) else as.integer(rows), as.integer(sizes), centre,
          if (is.null(weight)) double(0) else as.double(weight), PACKAGE = "varkelt")
  void <- cols$zero | (centre & cols$constant)
  kept <- !void
  # No group spans more than the rows do (less one for the centring): on a
  # few rows the cross product's rounding could pass a column past that.
  rank.limit <- (if (is.null(rows)) nrow(x) else length(rows)) - centre
  maps <- vector("list", length(sizes))
  deficient <- character(0)
  if (!identical(layout$norm, "l1")) {
    for (g in which(sizes > 0)) {
      at <- first[g]:last[g]
      usable <- which(!void[at])
      span <- vk_cross_span(cols$cross[[g]], usable, rank.limit)
      if (length(span) < length(usable)) {
        kept[at] <- seq_along(at) %in% span
        maps[[g]] <- vk_shortest_map(cols$cross[[g]], cols$shift[at], span)
        deficient <- c(deficient, sprintf("group '%s' (%s: rank %d of %d%s)", layout$group.levels[g],
          vk_quote(names[layout$order[at]]), length(span), sizes[g],
          if (centre) ", after centring" else ""))
      }
    }
  }
  reduced <- diff(c(0L, cumsum(kept)[last]))  # kept columns per group

  Z <- vk_unpenalized_block(x, layout, rows)
  if (!is.null(weight)) Z <- Z * sqrt(weight)
  unpenalized <- layout$unpenalized
  aliased <- character(0)
  if (ncol(Z) > 0) {
    qz <- qr(Z)
    if (qz$rank < ncol(Z)) {
      drop <- sort(qz$pivot[(qz$rank + 1):ncol(Z)])
      aliased <- colnames(Z)[drop]
      Z <- Z[, -drop, drop = FALSE]
      unpenalized <- setdiff(unpenalized, unpenalized[drop - intercept])
    }
  }
  notes <- c(
    if (any(cols$zero)) paste0("penalized column(s) ", vk_quote(names[sort(layout$order[cols$zero])]),
                               " are all zero"),
    if (centre && any(cols$constant & !cols$zero))
      paste0("penalized column(s) ", vk_quote(names[sort(layout$order[cols$constant & !cols$zero])]),
             if (intercept) " are constant (the intercept covers them)" else
               " are constant (they do not change the partial likelihood)"),
    if (length(deficient))
      paste0("these groups have linearly dependent columns and are fitted on the space their ",
             "columns span, penalized as a group of its rank, with the shortest coefficients that ",
             "give the fit: ", paste(deficient, collapse = ", ")),
    if (length(aliased))
      paste0("unpenalized column(s) ", vk_quote(aliased), " depend on the intercept or the ",
             "unpenalized columns before them"))
  if (length(notes) && (any(cols$zero) || any(centre & cols$constant) || length(aliased)))
    notes <- c(notes, "the coefficients of columns left out are 0")
  list(center = if (centre) cols$mean else numeric(length(layout$order)), Z = Z, kept = kept,
       sizes = reduced, maps = maps, unpenalized = unpenalized, notes = notes)
}

# The columns `usable` of a group (positions in it) whose span the group's
# columns span, from their cross product C, as qr() with its tolerance 1e-7
# finds them on the columns themselves: in column order, a column counts
# when the part of it that the counted columns before it do not explain
# keeps more than (1e-7)^2 of its sum of squares, until `limit` columns
# (the rank the rows allow) are counted.
vk_cross_span <- function(C, usable = seq_len(nrow(C)), limit = Inf) {
  kept <- integer(0)
  for (j in usable) {
    if (length(kept) >= limit) break
    rest <- C[j, j]
    if (length(kept)) {
      v <- C[kept, j]
      rest <- tryCatch(rest - sum(v * solve(C[kept, kept, drop = FALSE], v)),
                       error = function(e) 0)
    }
    if (C[j, j] > 0 && rest > 1e-14 * C[j, j]) kept <- c(kept, j)
  }
  kept
}

# For a group whose columns `span` span all its columns, the matrix M with
# beta = M b: of all coefficient vectors beta of the group's columns that
# give the fitted values of b on the columns `span`, the shortest. That is
# beta = V V'[, span] b, V the orthonormal basis of the row space of the
# group's columns, the leading eigenvectors of their cross product. `C` is
# the cross product of the columns scaled by 2^shift (as the library reads
# them); undoing the scaling up to one common factor keeps every entry
# finite.
vk_shortest_map <- function(C, shift, span) {
  r <- length(span)
  if (r == 0) return(matrix(0, nrow(C), 0))
  exponent <- -outer(shift, shift, "+")
  C <- C * 2^(exponent - max(exponent))
  V <- eigen(C, symmetric = TRUE)$vectors[, seq_len(r), drop = FALSE]
  V %*% t(V[span, , drop = FALSE])
}

# The unpenalized block of the rows `rows` (all when NULL) of x: the
# intercept column (when there is one), then the unpenalized columns as they
# are.
vk_unpenalized_block <- function(x, layout, rows = NULL) {
  if (is.null(rows)) rows <- seq_len(nrow(x))
  U <- x[rows, layout$unpenalized, drop = FALSE]
  if (vk_is_sparse(U)) U <- as.matrix(U)
  colnames(U) <- layout$names[layout$unpenalized]
  Z <- cbind(if (layout$intercept) matrix(1, nrow(U), 1, dimnames = list(NULL, "(Intercept)")), U)
  if (is.null(Z)) Z <- matrix(0, nrow(U), 0)
  Z
}

# The blocks of one cross-validation fold: the training rows (`train`, a
# logical over the rows) laid out and checked exactly as a design of those
# rows alone (penalized columns in group order, centred by their means over
# these rows when there is an intercept; columns that are degenerate on
# these rows left out or, in a dependent group, fitted through the columns
# that span it), and the held-out rows put on the same footing, their
# penalized columns shifted by the training means. `data` holds the response
# on every row (y.all of a design), the user's row weights and the offset
# (NULL: none) and whether the response is fitted less its offset (`unit`):
# training rows of weight 0 are left out, the others' weights rescaled to sum
# to their number and their rows multiplied by the roots, as varkelt() on the
# training rows does; the held-out rows keep their weights for the weighted
# measures (the Cox model's on the training rows' scale). The penalized
# blocks are not laid out here: the fold entry gathers them from x
# (`columns`, centred by `center`, at the training rows `rows` multiplied by
# the roots of `weight`, and at the held-out rows `held`); only a fold that fits a dependent group through the columns that
# span it carries its held-out penalized block (`Xheld`; else NULL). `notes`
# says what the training rows left out.
vk_fold_blocks <- function(x, layout, train, data = NULL) {
  heldout <- which(!train)
  weights <- data$weights
  if (!is.null(weights)) train <- train & weights > 0
  rows <- which(train)
  # Every fold of a weighted fit carries weights, equal or not.
  weight <- if (!is.null(weights)) weights[rows] * (length(rows) / sum(weights[rows]))
  checked <- vk_check_blocks(x, layout, rows, weight)
  columns <- layout$order[checked$kept]
  center <- checked$center[checked$kept]
  held <- layout
  held$unpenalized <- checked$unpenalized
  y <- data$y[rows]
  if (!is.null(weight) && isTRUE(data$unit)) y <- y * sqrt(weight)
  Xheld <- if (any(!vapply(checked$maps, is.null, logical(1)))) {
    X <- x[heldout, columns, drop = FALSE]
    if (layout$intercept || isTRUE(layout$centre)) X <- X - rep(center, each = nrow(X))
    vk_held_span(x, layout, checked, X, heldout)
  }
  # The Cox model's grouped score is the deviance of all rows less the
  # training rows': the held-out weights take the training rows' scale.
  held_scale <- if (identical(data$family, "cox") && !is.null(weight))
    length(rows) / sum(weights[rows]) else 1
  # The other families' offset goes to the library, centred on the training
  # rows as varkelt() on them centres it (vk_offset_shift; the held-out rows
  # take the same shift); the linear model's is in y.
  offset <- if (!isTRUE(data$unit)) data$offset
  if (!is.null(offset)) {
    offset <- offset - vk_offset_shift(offset[rows], weight, data$family, layout$intercept)
    if (all(offset[c(rows, heldout)] == 0)) offset <- NULL
  }
  list(Z = checked$Z, Zheld = vk_unpenalized_block(x, held, heldout), Xheld = Xheld,
       rows = rows, held = heldout, columns = columns,
       y = y, yheld = data$y[heldout], ntrain = length(rows), nheld = length(heldout),
       weight = weight, wheld = if (!is.null(weights)) weights[heldout] * held_scale,
       offset = if (!is.null(offset)) offset[rows], oheld = if (!is.null(offset)) offset[heldout],
       center = center, sizes = checked$sizes[checked$sizes > 0],
       multiplier = layout$multiplier[checked$sizes > 0], notes = checked$notes)
}

# The held-out block of a fold whose training rows fit a dependent group
# through the columns that span it there: the held-out rows predict with the
# coefficients mapped back to all the group's columns (as varkelt() on the
# training rows returns them), so the group's held-out columns become its
# centred held-out columns times the map.
vk_held_span <- function(x, layout, checked, Xheld, rows) {
  mapped <- which(!vapply(checked$maps, is.null, logical(1)))
  if (length(mapped) == 0) return(Xheld)
  last <- cumsum(layout$sizes)
  at_fit <- cumsum(checked$kept)
  for (g in mapped) {
    at <- (last[g] - layout$sizes[g] + 1):last[g]
    X <- x[rows, layout$order[at], drop = FALSE]
    if (layout$intercept || isTRUE(layout$centre)) X <- X - rep(checked$center[at], each = nrow(X))
    Xheld[, at_fit[at[checked$kept[at]]]] <- X %*% checked$maps[[g]]
  }
  Xheld
}

# Coefficients of the blocks (alpha then beta, one column per grid point) in
# the user's layout: "(Intercept)" first when there is one, then every column
# of x in its original position. Centring moves into the intercept.
vk_user_coef <- function(design, block) {
  block <- matrix(block, ncol(design$Z) + design$p)
  q <- ncol(design$Z)
  alpha <- block[seq_len(q), , drop = FALSE]
  layout <- design$layout
  checked <- design$blocks
  # Every penalized column in layout order: 0 where left out, mapped back
  # to all columns in a group fitted on a spanning subset.
  beta <- matrix(0, length(layout$order), ncol(block))
  beta[checked$kept, ] <- block[q + seq_len(design$p), , drop = FALSE]
  last <- cumsum(layout$sizes)
  for (g in which(!vapply(checked$maps, is.null, logical(1)))) {
    at <- (last[g] - layout$sizes[g] + 1):last[g]
    beta[at, ] <- checked$maps[[g]] %*% beta[at[checked$kept[at]], , drop = FALSE]
  }
  names <- c(if (design$intercept) "(Intercept)", design$names)
  out <- matrix(0, length(names), ncol(block), dimnames = list(names, NULL))
  shift <- as.integer(design$intercept)
  out[shift + layout$order, ] <- beta
  kept <- checked$unpenalized
  if (length(kept)) out[shift + kept, ] <- alpha[shift + seq_along(kept), ]
  # The fit's offset was the user's less offset.shift (vk_offset_shift).
  if (design$intercept)
    out[1, ] <- alpha[1, ] - colSums(checked$center * beta) - design$offset.shift
  out
}
