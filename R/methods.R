# Methods for "varkelt" fits: picking grid points (by lambda and concavity
# value, by index, or by AIC/BIC), coefficients, predictions, summaries and
# the likelihood-based criteria.

# The concavity columns asked for by `gamma` or `kappa` (NULL: all of them).
# gamma = Inf (kappa = 0) is the lasso column.
vk_kappa_index <- function(object, gamma, kappa) {
  if (!is.null(gamma) && !is.null(kappa)) vk_stop("give either 'gamma' or 'kappa', not both")
  if (is.null(gamma) && is.null(kappa)) return(NULL)
  wanted <- if (!is.null(kappa)) kappa else 1 / gamma
  if (!is.numeric(wanted) || anyNA(wanted)) vk_stop("'gamma'/'kappa' must be numeric")
  at <- vapply(wanted, function(k) {
    d <- abs(object$kappa - k)
    i <- which.min(d)
    if (d[i] > 1e-8 * max(1, abs(k))) NA_integer_ else i
  }, integer(1))
  if (anyNA(at)) {
    shown <- if (!is.null(kappa)) paste("kappa =", format(kappa[is.na(at)]))
             else paste("gamma =", format(gamma[is.na(at)]))
    vk_stop(paste(shown, collapse = ", "), " is not on the fitted grid; fitted values: ",
            paste(c("Inf (lasso)", format(object$gamma[-1])), collapse = ", "),
            " (gamma), that is kappa = ", paste(format(object$kappa), collapse = ", "))
  }
  at
}

# Positions along the lambda grid of the requested points: for each, the
# grid neighbours `left` (the larger lambda) and `right` and the weight
# of the left one. A grid lambda (or a grid number from `which`) is its own
# column with weight 1; a lambda strictly between two grid values l_left >
# lambda > l_right has weight (lambda - l_right) / (l_left - l_right). Values
# outside the fitted range are refused rather than extrapolated.
vk_lambda_points <- function(object, lambda, which) {
  grid <- object$lambda
  on_grid <- function(i) list(left = i, right = i, weight = rep(1, length(i)), lambda = grid[i])
  if (!is.null(lambda) && !is.null(which)) vk_stop("give either 'lambda' or 'which', not both")
  if (!is.null(which)) {
    if (!is.numeric(which) || length(which) == 0 || anyNA(which) || any(which != round(which)) ||
        any(which < 1 | which > length(grid)))
      vk_stop("'which' must hold lambda numbers between 1 and ", length(grid))
    return(on_grid(as.integer(which)))
  }
  if (is.null(lambda)) return(on_grid(seq_along(grid)))
  if (!is.numeric(lambda) || length(lambda) == 0 || anyNA(lambda))
    vk_stop("'lambda' must be numbers without NA")
  lo <- min(grid)
  hi <- max(grid)
  outside <- lambda < lo | lambda > hi
  if (any(outside))
    vk_stop("lambda = ", paste(format(lambda[outside], digits = 6), collapse = ", "),
            " lies outside the fitted range of lambda, [", format(lo, digits = 6), ", ",
            format(hi, digits = 6), "]; values between grid lambdas are interpolated, ",
            "values beyond them are not")
  exact <- match(lambda, grid)
  # The grid descends: `left` counts the grid values above lambda.
  left <- ifelse(is.na(exact), findInterval(-lambda, -grid), exact)
  right <- ifelse(is.na(exact), left + 1L, exact)
  weight <- ifelse(is.na(exact), (lambda - grid[right]) / (grid[left] - grid[right]), 1)
  list(left = as.integer(left), right = as.integer(right), weight = weight, lambda = lambda)
}

# The grid points that may be chosen, a lambda x concavity mask: those not
# set aside (`aside`: models too large for the rows of the data or of a
# fold) whose score is a number (not NA or NaN; with `finite`, not infinite
# either). Cross-validation's choices and summaries take the mean scores
# with the size and fold flags, the criteria's choices the AIC or BIC with
# the models larger than n.
vk_qualifying <- function(scores, aside, finite = FALSE) {
  !aside & (if (finite) is.finite(scores) else !is.na(scores))
}

# The mask of a fit's criterion (vk_qualifying).
vk_criterion_qualifying <- function(object, criterion) {
  vk_qualifying(object[[criterion]], object$df > stats::nobs(object), finite = TRUE)
}

# Grid points chosen by a criterion: the best one overall, or the best along
# lambda for every concavity column asked for, among those that qualify
# (vk_criterion_qualifying); ties go to the earlier point in grid order
# (lambda first, then concavity).
vk_criterion_points <- function(object, criterion, kidx) {
  values <- object[[criterion]]
  values[!vk_criterion_qualifying(object, criterion)] <- NA
  best <- function(cols) {
    sub <- values[, cols, drop = FALSE]
    if (all(is.na(sub))) vk_stop("no grid point has a finite ", toupper(criterion),
                                 " with a model size of at most n = ", object$n)
    flat <- which.min(t(sub))
    c(l = (flat - 1L) %/% length(cols) + 1L, k = as.integer(cols[(flat - 1L) %% length(cols) + 1L]))
  }
  if (is.null(kidx)) return(matrix(best(seq_along(object$kappa)), 1, dimnames = list(NULL, c("l", "k"))))
  do.call(rbind, lapply(kidx, best))
}

# A criterion's name as grpreg's users write it ("BIC") or as here ("bic").
vk_lower <- function(value) if (is.character(value)) tolower(value) else value

# The chosen points: either a set of grid pairs (criterion) or the cross
# product of lambda positions and concavity columns.
vk_points <- function(object, lambda = NULL, which = NULL, gamma = NULL, kappa = NULL,
                      criterion = "none") {
  criterion <- vk_choice(vk_lower(criterion), c("none", "aic", "bic"), "criterion")
  kidx <- vk_kappa_index(object, gamma, kappa)
  if (criterion != "none") {
    if (!is.null(lambda) || !is.null(which))
      vk_stop("give 'lambda'/'which' or a 'criterion', not both")
    return(list(pairs = vk_criterion_points(object, criterion, kidx), cross = FALSE))
  }
  lpts <- vk_lambda_points(object, lambda, which)
  if (is.null(kidx)) kidx <- seq_along(object$kappa)
  list(l = lpts, k = kidx, cross = TRUE)
}

vk_point_labels <- function(object, lambda, k) {
  paste0("lambda=", format(lambda, digits = 4), ",",
         vk_kappa_labels(object$kappa, object$penalty)[k])
}

# The chosen points as one flat set, concavity column outer and lambda
# inner: grid neighbours, weight and concavity column of every point, and
# the labels of the layout the results come back in (`shape` is NULL for
# criterion pairs, else the lambda and concavity labels of the cross
# product).
vk_point_set <- function(object, pts) {
  if (!pts$cross) {
    l <- unname(pts$pairs[, "l"])
    k <- unname(pts$pairs[, "k"])
    return(list(left = l, right = l, weight = rep(1, length(l)), k = k, lambda = object$lambda[l],
                labels = vk_point_labels(object, object$lambda[l], k), shape = NULL))
  }
  lp <- pts$l
  nl <- length(lp$weight)
  nk <- length(pts$k)
  lambda <- rep(lp$lambda, nk)
  k <- rep(pts$k, each = nl)
  list(left = rep(lp$left, nk), right = rep(lp$right, nk), weight = rep(lp$weight, nk), k = k,
       lambda = lambda, labels = vk_point_labels(object, lambda, k),
       shape = list(lambda = paste0("lambda=", format(lp$lambda, digits = 4)),
                    concavity = vk_kappa_labels(object$kappa, object$penalty)[pts$k]))
}

# Columns of a [row, lambda, concavity] array (coefficients or linear
# predictors) at the points of a set, as a row x point matrix: the grid
# column itself at a grid lambda, else weight * left + (1 - weight) * right.
vk_interp <- function(A, set) {
  out <- matrix(0, dim(A)[1], length(set$weight), dimnames = list(dimnames(A)[[1]], NULL))
  for (j in seq_along(set$weight)) {
    a <- A[, set$left[j], set$k[j]]
    weight <- set$weight[j]
    out[, j] <- if (weight == 1) a else weight * a + (1 - weight) * A[, set$right[j], set$k[j]]
  }
  out
}

# Names of the points when the layout is flat: the lambda labels for one
# concavity column, the concavity labels for one lambda, else both.
vk_flat_names <- function(set) {
  if (!is.null(set$shape)) {
    if (length(set$shape$concavity) == 1) return(set$shape$lambda)
    if (length(set$shape$lambda) == 1) return(set$shape$concavity)
  }
  set$labels
}

# A row x point matrix in the user's layout: a named vector for one point, a
# row x lambda matrix for one concavity column (or row x concavity for one
# lambda, row x point for criterion pairs), else an array [row, lambda,
# concavity].
vk_shape <- function(M, set) {
  if (ncol(M) == 1) return(M[, 1])
  if (is.null(set$shape) || length(set$shape$concavity) == 1 || length(set$shape$lambda) == 1) {
    colnames(M) <- vk_flat_names(set)
    return(M)
  }
  array(M, c(nrow(M), length(set$shape$lambda), length(set$shape$concavity)),
        dimnames = list(rownames(M), set$shape$lambda, set$shape$concavity))
}

# One number per point in the same layout: a number, a named vector, or a
# lambda x concavity matrix.
vk_shape_counts <- function(v, set) {
  if (length(v) == 1) return(v)
  if (is.null(set$shape) || length(set$shape$concavity) == 1 || length(set$shape$lambda) == 1)
    return(stats::setNames(v, vk_flat_names(set)))
  matrix(v, length(set$shape$lambda), dimnames = list(set$shape$lambda, set$shape$concavity))
}

# One vector per point: the vector itself for one point, else a list named
# by point (concavity column outer, lambda inner).
vk_shape_list <- function(items, set) {
  if (length(items) == 1) return(items[[1]])
  stats::setNames(items, vk_flat_names(set))
}

vk_coef_at <- function(object, pts) {
  set <- vk_point_set(object, pts)
  vk_shape(vk_interp(object$beta, set), set)
}

# The variables (columns of x, named, by position) and the penalized groups
# with a nonzero coefficient at every point, or their numbers. Unpenalized
# columns count as variables but belong to no group.
vk_selection <- function(object, B, set, type) {
  nonzero <- B[object$xnames, , drop = FALSE] != 0
  if (type == "nvars") return(vk_shape_counts(as.integer(colSums(nonzero)), set))
  if (type == "vars") {
    items <- lapply(seq_len(ncol(nonzero)), function(j) {
      at <- which(nonzero[, j])
      stats::setNames(unname(at), object$xnames[at])
    })
    return(vk_shape_list(items, set))
  }
  groups <- lapply(seq_len(ncol(B)), function(j) vk_active_groups(object, B[, j]))
  if (type == "ngroups") return(vk_shape_counts(lengths(groups), set))
  vk_shape_list(groups, set)
}

# The 2-norm of every penalized group's coefficients (on the scale of x) at
# every point: a group x point matrix. Unpenalized columns belong to no
# group.
vk_group_norms <- function(object, B) {
  pen <- setdiff(object$xnames, object$unpenalized)
  group <- match(object$group[pen], object$group.levels)
  squares <- rowsum(B[pen, , drop = FALSE]^2, group, reorder = TRUE)
  out <- matrix(0, length(object$group.levels), ncol(B), dimnames = list(object$group.levels, NULL))
  out[as.integer(rownames(squares)), ] <- sqrt(squares)
  out
}

coef.varkelt <- function(object, lambda = NULL, gamma = NULL, kappa = NULL, which = NULL,
                         criterion = c("none", "aic", "bic"), ...) {
  vk_no_dots(...)
  vk_coef_at(object, vk_points(object, lambda, which, gamma, kappa, criterion))
}

# New data as a numeric matrix laid out like the training x: through the
# stored terms for a formula fit, else by column names (or position).
vk_newx <- function(object, newx, newdata) {
  if (!is.null(newdata)) {
    if (is.null(object$terms)) vk_stop("'newdata' needs a fit from the formula interface; use 'newx'")
    terms <- stats::delete.response(object$terms)
    frame <- stats::model.frame(terms, newdata, na.action = stats::na.pass, xlev = object$xlevels)
    # A row with a missing value predicts NA, as lm()'s predict() has it;
    # the others are predicted from their own model matrix.
    missing <- !stats::complete.cases(frame)
    if (all(missing)) {
      out <- matrix(0, 0, length(object$xnames) + object$intercept)
      return(structure(out, missing.rows = structure(missing, names = rownames(frame))))
    }
    mm <- stats::model.matrix(terms, frame[!missing, , drop = FALSE],
                              contrasts.arg = object$contrasts)
    newx <- mm[, colnames(mm) != "(Intercept)", drop = FALSE]
  }
  if (is.null(newx)) vk_stop("'newx' (or 'newdata' for a formula fit) is required")
  names <- object$xnames
  # A vector is one row of new data when the fit has several columns (its
  # names, if any, name the columns); for a fit of one column it is that
  # column.
  if (is.null(dim(newx)) && is.numeric(newx) && length(names) > 1) {
    if (length(newx) != length(names))
      vk_stop("'newx' as a vector is one row of new data and must have ", length(names),
              " values, one per column of the fit; it has ", length(newx))
    newx <- matrix(newx, nrow = 1, dimnames = list(NULL, names(newx)))
  }
  newx <- if (vk_is_sparse(newx)) vk_check_sparse_x(newx, "newx") else vk_check_x(newx, "newx")
  given <- colnames(newx)
  # Columns are found by name when the fit's x had names and newx has some;
  # an unnamed newx (or a fit whose x had none) is taken by position.
  if (!is.null(given) && !isFALSE(object$xnames.given)) {
    absent <- setdiff(names, given)
    if (length(absent))
      vk_stop("'newx' has no column(s) named ", vk_quote(absent), " (the fit's columns are found ",
              "by name, in any order; give newx those columns, or drop its column names to match ",
              "by position)")
    twice <- unique(given[duplicated(given) & given %in% names])
    if (length(twice))
      vk_stop("'newx' has several columns named ", vk_quote(twice), "; each of the fit's ",
              "columns must be found once")
    newx <- newx[, match(names, given), drop = FALSE]
  } else if (ncol(newx) != length(names)) {
    vk_stop("'newx' has ", ncol(newx), " columns but the fit has ", length(names))
  }
  design <- cbind(if (object$intercept) 1, newx)
  if (!is.null(newdata) && any(missing))
    attr(design, "missing.rows") <- structure(missing, names = rownames(frame))
  design
}

# Linear predictors of the complete rows back among the rows of newdata,
# NA at those with a missing value.
vk_missing_rows <- function(eta, missing) {
  if (is.null(missing)) return(eta)
  out <- matrix(NA_real_, length(missing), ncol(eta), dimnames = list(names(missing), NULL))
  out[!missing, ] <- eta
  out
}

# The offset of new rows: `newoffset` when given; for a fit with an offset
# and none given, the offset() terms of the formula evaluated on newdata,
# else an error (a fit without an offset takes none).
vk_newoffset <- function(object, newoffset, newdata, n) {
  if (is.null(object$offset)) {
    if (!is.null(newoffset))
      vk_stop("'newoffset' is given but the fit has no offset")
    return(NULL)
  }
  if (!is.null(newoffset)) return(vk_check_offset(newoffset, n, "newoffset"))
  terms <- object$terms
  # The offset argument of a formula fit is evaluated on newdata, as lm()'s
  # predict() does, when it names newdata's variables only.
  expression <- object$offset.expression
  argument <- isTRUE(object$offset.argument)
  on.data <- !is.null(newdata) && (!argument ||
    (!is.null(expression) && all(all.vars(expression) %in% names(newdata))))
  if (on.data && !is.null(terms)) {
    offset <- 0
    if (!is.null(attr(terms, "offset"))) {
      frame <- stats::model.frame(stats::delete.response(terms), newdata,
                                  na.action = stats::na.pass, xlev = object$xlevels)
      offset <- as.double(stats::model.offset(frame))
    }
    if (argument) offset <- offset + as.double(eval(expression, newdata, environment(terms)))
    if (length(offset) == n) return(offset)
  }
  vk_stop("the fit has an offset: give the new rows' offset as 'newoffset'")
}

# Linear predictors (row x point) on the scale asked for, in the user's
# layout; classes are labelled as y was.
vk_finish <- function(object, eta, set, type) {
  out <- switch(type,
                link = eta,
                response = vk_family(object$family)$inverse(eta),
                class = eta > 0)
  out <- vk_shape(out, set)
  if (type == "class") {
    labels <- if (is.null(object$y.levels)) c(0, 1) else object$y.levels
    cls <- labels[out + 1]
    attributes(cls) <- attributes(out)
    if (!is.null(object$y.levels) && is.null(dim(out))) cls <- factor(cls, levels = labels)
    out <- cls
  }
  out
}

vk_predict <- function(object, newx, newdata, type, pts, newoffset = NULL) {
  set <- vk_point_set(object, pts)
  B <- vk_interp(object$beta, set)
  if (type == "coefficients") return(vk_shape(B, set))
  # glmnet's "nonzero": the columns with a nonzero coefficient, by position
  # (as "vars", which also names them).
  if (type == "nonzero") type <- "vars"
  if (type %in% c("vars", "groups", "nvars", "ngroups")) return(vk_selection(object, B, set, type))
  if (type == "norm") return(vk_shape(vk_group_norms(object, B), set))
  if (type == "class" && !vk_family(object$family)$classes)
    vk_stop("type = \"class\" needs a binomial fit")
  curves <- type %in% c("survival", "cumhaz")
  if (curves && object$family != "cox")
    vk_stop("type = \"", type, "\" needs a Cox fit (family = \"cox\")")
  design <- vk_newx(object, newx, newdata)
  missing <- attr(design, "missing.rows")
  eta <- as.matrix(design %*% B)
  offset <- vk_newoffset(object, newoffset, newdata, if (is.null(missing)) nrow(design) else
                         length(missing))
  if (!is.null(offset)) eta <- eta + (if (is.null(missing)) offset else offset[!missing])
  if (curves) return(vk_cox_curves(object, vk_missing_rows(eta, missing), set, type))
  vk_finish(object, vk_missing_rows(eta, missing), set, type)
}

predict.varkelt <- function(object, newx = NULL, newdata = NULL,
                            type = c("link", "response", "class", "coefficients", "vars",
                                     "groups", "nvars", "ngroups", "norm", "nonzero",
                                     "survival", "cumhaz"),
                            lambda = NULL, gamma = NULL, kappa = NULL, which = NULL,
                            criterion = c("none", "aic", "bic"), newoffset = NULL, ...) {
  vk_no_dots(...)
  type <- match.arg(type)
  vk_predict(object, newx, newdata, type,
             vk_points(object, lambda, which, gamma, kappa, criterion), newoffset)
}

# Fitted values and residuals on the training rows, formed when asked for
# from the fit's x (the caller's matrix, which R shares with the fit rather
# than copying) and the coefficients at the points of `set`: only the
# columns with a nonzero coefficient somewhere in the set take part.
vk_fitted_eta <- function(object, set) {
  if (is.null(object[["x"]]))
    vk_stop("this fit holds no design matrix (it was made by an older version); refit it")
  B <- vk_interp(object$beta, set)
  beta <- B[object$xnames, , drop = FALSE]
  active <- which(rowSums(beta != 0) > 0)
  eta <- if (length(active) == 0) {
    matrix(0, object$n, ncol(B))
  } else if (2 * length(active) >= nrow(beta)) {
    as.matrix(object$x %*% beta)
  } else {
    as.matrix(object$x[, active, drop = FALSE] %*% beta[active, , drop = FALSE])
  }
  if (object$intercept) eta <- eta + rep(B["(Intercept)", ], each = object$n)
  if (!is.null(object$offset)) eta <- eta + object$offset
  dimnames(eta) <- list(rownames(object$x), NULL)
  eta
}

fitted.varkelt <- function(object, type = c("response", "link"), lambda = NULL, gamma = NULL,
                           kappa = NULL, which = NULL, criterion = c("none", "aic", "bic"), ...) {
  vk_no_dots(...)
  type <- match.arg(type)
  set <- vk_point_set(object, vk_points(object, lambda, which, gamma, kappa, criterion))
  vk_finish(object, vk_pad_rows(object, vk_fitted_eta(object, set)), set, type)
}

# Response residuals y - fitted mean, or the family's deviance residuals
# (for the linear model both are y - fitted).
residuals.varkelt <- function(object, type = c("response", "deviance"), lambda = NULL,
                              gamma = NULL, kappa = NULL, which = NULL,
                              criterion = c("none", "aic", "bic"), ...) {
  vk_no_dots(...)
  type <- match.arg(type)
  vk_residuals(object, vk_point_set(object, vk_points(object, lambda, which, gamma, kappa,
                                                      criterion)), type)
}

vk_residuals <- function(object, set, type) {
  eta <- vk_fitted_eta(object, set)
  r <- vk_family(object$family)$residuals(object$y, eta, type)
  dimnames(r) <- dimnames(eta)
  vk_shape(vk_pad_rows(object, r, residuals = TRUE), set)
}

# The grid point an information criterion selects, with its coefficients.
criterion <- function(fit, type = c("bic", "aic"), gamma = NULL, kappa = NULL) {
  if (!inherits(fit, "varkelt")) vk_stop("'fit' must be a varkelt fit")
  type <- vk_choice(vk_lower(type), c("bic", "aic"), "type")
  pairs <- vk_points(fit, gamma = gamma, kappa = kappa, criterion = type)$pairs
  rows <- lapply(seq_len(nrow(pairs)), function(i) {
    l <- pairs[i, "l"]
    k <- pairs[i, "k"]
    data.frame(lambda = fit$lambda[l], gamma = fit$gamma[k], kappa = fit$kappa[k],
               df = fit$df[l, k], ngroups = fit$ngroups[l, k], value = fit[[type]][l, k],
               lambda.index = l, kappa.index = k)
  })
  table <- do.call(rbind, rows)
  rownames(table) <- vk_kappa_labels(fit$kappa, fit$penalty)[pairs[, "k"]]
  structure(list(type = type, selected = table,
                 coefficients = vk_coef_at(fit, list(pairs = pairs, cross = FALSE)),
                 groups = lapply(seq_len(nrow(pairs)), function(i)
                   vk_active_groups(fit, fit$beta[, pairs[i, "l"], pairs[i, "k"]]))),
            class = "varkelt.criterion")
}

# The method of the select() generics of MASS, grpreg and dplyr (registered
# with each when it loads; varkelt has no generic of that name, so none is
# masked). The criterion is accepted in either case ("bic" or "BIC").
select.varkelt <- function(obj, criterion = c("bic", "aic"), ...) {
  criterion(obj, type = vk_choice(vk_lower(criterion), c("bic", "aic"), "criterion"), ...)
}

print.varkelt.criterion <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  cat(toupper(x$type), "selection\n")
  print(x$selected[, c("lambda", "gamma", "df", "ngroups", "value")], digits = digits)
  invisible(x)
}

# Penalized groups with a nonzero coefficient.
vk_active_groups <- function(fit, beta) {
  pen <- setdiff(fit$xnames, fit$unpenalized)
  active <- pen[beta[pen] != 0]
  levels <- fit$group.levels
  levels[levels %in% fit$group[active]]
}

# Printing helpers shared by the print methods of fits, cross-validations
# and their summaries.

# A number to `digits` significant digits, as print() would show it.
vk_num <- function(v, digits) format(v, digits = digits)

# A line of text wrapped to the console width.
vk_say <- function(text) writeLines(strwrap(text, width = getOption("width"), exdent = 2))

# The "Call:" line (none for an object without a call).
vk_print_call <- function(call) {
  if (!is.null(call)) cat("Call: ", paste(deparse(call), collapse = "\n"), "\n", sep = "")
}

# The "Selected groups" line: how many groups of `total` are selected, and
# which.
vk_print_groups <- function(groups, total) {
  cat("Selected groups (", length(groups), " of ", total, "): ",
      if (length(groups)) paste(groups, collapse = ", ") else "none", "\n", sep = "")
}

print.varkelt <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  cat("varkelt fit:", x$family, "model,", if (x$norm == "l2") "group" else "1-norm (bi-level)",
      toupper(x$penalty), "\n")
  vk_print_call(x$call)
  cat(sprintf("%d observations, %d penalized columns in %d groups, %d unpenalized column(s)%s\n",
              x$n, length(x$xnames) - length(x$unpenalized), length(x$group.levels),
              length(x$unpenalized) + x$intercept, if (x$intercept) " (intercept included)" else ""))
  cat(sprintf("Grid: %d lambda values from %s to %s, concavity: %s\n", length(x$lambda),
              vk_num(max(x$lambda), digits), vk_num(min(x$lambda), digits),
              paste(vk_kappa_labels(x$kappa, x$penalty), collapse = ", ")))
  if (!is.null(x$alpha) && x$alpha < 1)
    cat(sprintf("Elastic net: alpha = %s (a ridge part of lambda * %s / 2 times the squared norm)\n",
                vk_num(x$alpha, digits), vk_num(1 - x$alpha, digits)))
  best <- tryCatch(rbind(AIC = vk_criterion_points(x, "aic", NULL),
                         BIC = vk_criterion_points(x, "bic", NULL)),
                   error = function(e) NULL)
  if (is.null(best)) {
    cat("No grid point has a finite AIC/BIC with a model size of at most n.\n")
    return(invisible(x))
  }
  table <- data.frame(lambda = x$lambda[best[, "l"]],
                      concavity = vk_kappa_labels(x$kappa, x$penalty)[best[, "k"]],
                      df = x$df[best], groups = x$ngroups[best], row.names = c("AIC", "BIC"))
  print(table, digits = digits)
  invisible(x)
}

summary.varkelt <- function(object, ...) {
  vk_no_dots(...)
  out <- lapply(c(aic = "aic", bic = "bic"), function(type) criterion(object, type))
  structure(list(fit = object, aic = out$aic, bic = out$bic), class = "summary.varkelt")
}

print.summary.varkelt <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  fit <- x$fit
  cat(sprintf("%s model, %s %s penalty, %d observations\n", fit$family,
              if (fit$norm == "l2") "group (2-norm)" else "group 1-norm", toupper(fit$penalty), fit$n))
  for (s in list(x$aic, x$bic)) {
    sel <- s$selected
    cat(sprintf("\n%s choice: lambda = %s, %s, df = %d, %s = %s\n", toupper(s$type),
                vk_num(sel$lambda, digits), rownames(sel), sel$df, toupper(s$type),
                vk_num(sel$value, digits + 1)))
    vk_print_groups(s$groups[[1]], length(fit$group.levels))
    b <- s$coefficients
    b <- b[b != 0 | names(b) %in% c("(Intercept)", fit$unpenalized)]
    print(round(b, digits))
  }
  invisible(x)
}

# Log-likelihood from the library's criteria: AIC = -2 logLik + 2 df for
# every family, so logLik = df - AIC / 2. At grid points the fit's AIC is
# used; between grid lambdas the library forms the AIC of the interpolated
# linear predictors (the linear model at the maximum-likelihood variance
# RSS / n), and df counts the nonzero interpolated coefficients, intercept
# included.
logLik.varkelt <- function(object, lambda = NULL, gamma = NULL, kappa = NULL, which = NULL,
                           criterion = c("none", "aic", "bic"), ...) {
  vk_no_dots(...)
  vk_loglik(object, vk_point_set(object, vk_points(object, lambda, which, gamma, kappa,
                                                   criterion)))
}

vk_loglik <- function(object, set) {
  grid <- cbind(set$left, set$k)
  df <- unname(object$df[grid])
  ll <- df - unname(object$aic[grid]) / 2
  between <- which(set$weight != 1)
  if (length(between)) {
    sub <- lapply(set[c("left", "right", "weight", "k")], `[`, between)
    df[between] <- as.integer(colSums(vk_interp(object$beta, sub) != 0))
    aic <- vk_criteria(object, vk_fitted_eta(object, sub), df[between])$aic
    ll[between] <- df[between] - aic / 2
  }
  structure(ll, df = df, nobs = stats::nobs(object), class = "logLik")
}

# The library's AIC and BIC of linear predictors of the training rows (a row
# x point matrix) with model sizes df, one per point.
vk_criteria <- function(object, eta, df) {
  if (!is.null(object$weights) || !is.null(object$offset)) return(vk_weighted_criteria(object, eta, df))
  m <- ncol(eta)
  scale <- if (is.null(object$scale)) c(0, 0) else object$scale
  out <- vk_call("vkcriteria_", list(
    aic = double(m), bic = double(m), method = vk_method(object$family, object$penalty, object$norm),
    n = as.integer(object$n), points = as.integer(m),
    y = as.double(vk_to_unit(object$y, scale)), eta = as.double(vk_to_unit(eta, scale)),
    df = as.integer(df)), object)
  # The criteria of the unit-scale fit, shifted by n log(scale^2) (see
  # vk_grid_fit).
  shift <- 2 * object$n * log(2) * sum(scale)
  list(aic = out$aic + shift, bic = out$bic + shift)
}

# The same for a fit with weights or an offset, on the rows of positive
# weight with the fit's rescaled weights: the linear model's criteria from its
# weighted residual sum of squares (the library's own, on rows multiplied by
# the roots of the weights), the logistic and Poisson models' from their
# weighted log-likelihoods; then, as the grid's, with the user's weights
# (vk_user_weight_criteria).
vk_weighted_criteria <- function(object, eta, df) {
  out <- vk_rescaled_criteria(object, eta, df)
  vk_user_weight_criteria(out$aic, out$bic, df, object$family, object$weights)
}

vk_rescaled_criteria <- function(object, eta, df) {
  w <- object$weights
  rows <- if (is.null(w)) seq_len(object$n) else which(w > 0)
  w <- if (is.null(w)) rep(1, length(rows)) else w[rows] * (length(rows) / sum(w[rows]))
  n <- length(rows)
  eta <- eta[rows, , drop = FALSE]
  y <- object$y[rows]
  if (object$family == "gaussian") {
    scale <- object$scale
    out <- vk_call("vkcriteria_", list(
      aic = double(ncol(eta)), bic = double(ncol(eta)),
      method = vk_method(object$family, object$penalty, object$norm),
      n = as.integer(n), points = ncol(eta), y = as.double(vk_to_unit(sqrt(w) * y, scale)),
      eta = as.double(vk_to_unit(sqrt(w) * eta, scale)), df = as.integer(df)), object)
    shift <- 2 * n * log(2) * sum(scale)
    return(list(aic = out$aic + shift, bic = out$bic + shift))
  }
  if (object$family == "cox")
    vk_stop("the likelihood of a weighted Cox fit is known at the grid's lambdas only: give ",
            "'lambda' values of the fit (fit$lambda)")
  ll <- if (object$family == "poisson") colSums(w * (eta * y - exp(eta) - lgamma(y + 1)))
        else colSums(w * (eta * y - log(exp(eta) + 1)))
  list(aic = 2 * df - 2 * ll, bic = log(n) * df - 2 * ll)
}

AIC.varkelt <- function(object, ..., k = 2) {
  if (...length() == 0 && k == 2) return(object$aic)
  ll <- stats::logLik(object, ...)
  -2 * as.numeric(ll) + k * attr(ll, "df")
}

BIC.varkelt <- function(object, ...) {
  if (...length() == 0) return(object$bic)
  ll <- stats::logLik(object, ...)
  -2 * as.numeric(ll) + log(stats::nobs(object)) * attr(ll, "df")
}

nobs.varkelt <- function(object, ...) if (is.null(object$nobs)) object$n else object$nobs

# The deviance at each point, as glm() counts it with the prior weights: the
# weighted residual sum of squares of the linear model, and for the logistic
# and Poisson models the weighted sum of squared deviance residuals (the
# saturated model's log-likelihood is 0 for a 0/1 response). Without point
# arguments it has the layout of AIC(fit), a lambda x concavity matrix.
deviance.varkelt <- function(object, lambda = NULL, gamma = NULL, kappa = NULL, which = NULL,
                             criterion = c("none", "aic", "bic"), ...) {
  vk_no_dots(...)
  criterion <- vk_choice(vk_lower(criterion), c("none", "aic", "bic"), "criterion")
  whole <- is.null(lambda) && is.null(gamma) && is.null(kappa) && is.null(which) &&
    criterion == "none"
  set <- vk_point_set(object, vk_points(object, lambda, which, gamma, kappa, criterion))
  dev <- vk_deviance(object, set)
  if (whole) return(array(dev, dim(object$aic), dimnames(object$aic)))
  vk_shape_counts(dev, set)
}

vk_deviance <- function(object, set) {
  # The Cox model's: -2 log partial likelihood less the saturated model's,
  # -2 sum W log W over the (weighted) events of each event time.
  if (object$family == "cox") {
    w <- if (is.null(object$weights)) rep(1, length(object$time)) else object$weights
    event <- object$status == 1 & w > 0
    tied <- tapply(w[event], object$time[event], sum)
    return(unname(-2 * as.numeric(vk_loglik(object, set)) + 2 * sum(tied * log(tied))))
  }
  r <- vk_family(object$family)$residuals(object$y, vk_fitted_eta(object, set), "deviance")
  w <- if (is.null(object$weights)) 1 else object$weights
  unname(colSums(w * r^2))
}

# The stats family object of the fit's model (canonical link).
family.varkelt <- function(object, ...) {
  switch(object$family, gaussian = stats::gaussian(), binomial = stats::binomial(),
         poisson = stats::poisson())
}
