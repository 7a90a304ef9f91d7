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

vk_lambda_index <- function(object, lambda, which) {
  if (!is.null(lambda) && !is.null(which)) vk_stop("give either 'lambda' or 'which', not both")
  if (!is.null(which)) {
    if (!is.numeric(which) || any(which != round(which)) || any(which < 1 | which > length(object$lambda)))
      vk_stop("'which' must hold lambda numbers between 1 and ", length(object$lambda))
    return(as.integer(which))
  }
  if (is.null(lambda)) return(seq_along(object$lambda))
  if (!is.numeric(lambda) || anyNA(lambda) || any(lambda <= 0))
    vk_stop("'lambda' must be positive numbers")
  vapply(lambda, function(l) which.min(abs(log(object$lambda) - log(l))), integer(1))
}

# Grid points chosen by a criterion: the best one overall, or the best along
# lambda for every concavity column asked for. Models larger than n and
# non-finite values do not qualify; ties go to the earlier point in grid
# order (lambda first, then concavity).
vk_criterion_points <- function(object, criterion, kidx) {
  values <- object[[criterion]]
  ok <- is.finite(values) & object$df <= object$n
  values[!ok] <- NA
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

# The chosen points: either a set of pairs (criterion) or the cross product
# of lambda numbers and concavity columns.
vk_points <- function(object, lambda = NULL, which = NULL, gamma = NULL, kappa = NULL,
                      criterion = "none") {
  criterion <- match.arg(criterion, c("none", "aic", "bic"))
  kidx <- vk_kappa_index(object, gamma, kappa)
  if (criterion != "none") {
    if (!is.null(lambda) || !is.null(which))
      vk_stop("give 'lambda'/'which' or a 'criterion', not both")
    return(list(pairs = vk_criterion_points(object, criterion, kidx), cross = FALSE))
  }
  lidx <- vk_lambda_index(object, lambda, which)
  if (is.null(kidx)) kidx <- seq_along(object$kappa)
  list(l = lidx, k = kidx, cross = TRUE)
}

vk_point_labels <- function(object, l, k) {
  paste0("lambda=", format(object$lambda[l], digits = 4), ",",
         vk_kappa_labels(object$kappa, object$penalty)[k])
}

# Coefficients at the chosen points: a vector for one point, a
# coefficient x lambda matrix for one concavity column, else an array
# [coefficient, lambda, concavity] (or coefficient x point for criteria).
vk_coef_at <- function(object, pts) {
  if (!pts$cross) {
    pairs <- pts$pairs
    out <- vapply(seq_len(nrow(pairs)), function(i) object$beta[, pairs[i, "l"], pairs[i, "k"]],
                  numeric(dim(object$beta)[1]))
    out <- matrix(out, ncol = nrow(pairs), dimnames = list(dimnames(object$beta)[[1]],
                  vk_point_labels(object, pairs[, "l"], pairs[, "k"])))
    return(if (ncol(out) == 1) out[, 1] else out)
  }
  out <- object$beta[, pts$l, pts$k, drop = FALSE]
  dimnames(out)[[2]] <- paste0("lambda=", format(object$lambda[pts$l], digits = 4))
  if (length(pts$l) == 1 && length(pts$k) == 1) return(out[, 1, 1])
  if (length(pts$k) == 1) return(matrix(out[, , 1], dim(out)[1], dimnames = dimnames(out)[1:2]))
  if (length(pts$l) == 1) return(matrix(out[, 1, ], dim(out)[1], dimnames = dimnames(out)[c(1, 3)]))
  out
}

coef.varkelt <- function(object, lambda = NULL, gamma = NULL, kappa = NULL, which = NULL,
                         criterion = c("none", "aic", "bic"), ...) {
  vk_no_dots(...)
  vk_coef_at(object, vk_points(object, lambda, which, gamma, kappa, match.arg(criterion)))
}

# New data as a numeric matrix laid out like the training x: through the
# stored terms for a formula fit, else by column names (or position).
vk_newx <- function(object, newx, newdata) {
  if (!is.null(newdata)) {
    if (is.null(object$terms)) vk_stop("'newdata' needs a fit from the formula interface; use 'newx'")
    terms <- stats::delete.response(object$terms)
    frame <- stats::model.frame(terms, newdata, na.action = stats::na.pass, xlev = object$xlevels)
    mm <- stats::model.matrix(terms, frame, contrasts.arg = object$contrasts)
    newx <- mm[, colnames(mm) != "(Intercept)", drop = FALSE]
  }
  if (is.null(newx)) vk_stop("'newx' (or 'newdata' for a formula fit) is required")
  newx <- vk_check_x(newx, "newx")
  if (!is.null(colnames(newx)) && all(object$xnames %in% colnames(newx))) {
    newx <- newx[, object$xnames, drop = FALSE]
  } else if (ncol(newx) != length(object$xnames)) {
    vk_stop("'newx' has ", ncol(newx), " columns but the fit has ", length(object$xnames))
  }
  cbind(if (object$intercept) 1, newx)
}

vk_predict <- function(object, newx, newdata, type, pts) {
  if (type == "coefficients") return(vk_coef_at(object, pts))
  if (type == "class" && object$family != "binomial")
    vk_stop("type = \"class\" needs a binomial fit")
  design <- vk_newx(object, newx, newdata)
  beta <- vk_coef_at(object, pts)
  shape <- dim(beta)
  flat <- if (is.null(shape)) matrix(beta, ncol = 1) else matrix(beta, shape[1])
  eta <- design %*% flat
  out <- switch(type,
                link = eta,
                response = if (object$family == "binomial") 1 / (1 + exp(-eta)) else eta,
                class = eta > 0)
  if (is.null(shape)) {
    out <- out[, 1]
    names(out) <- rownames(design)
  } else {
    dim(out) <- c(nrow(design), shape[-1])
    dimnames(out) <- c(list(rownames(design)), dimnames(beta)[-1])
  }
  if (type == "class") {
    labels <- if (is.null(object$y.levels)) c(0, 1) else object$y.levels
    cls <- labels[out + 1]
    attributes(cls) <- attributes(out)
    if (!is.null(object$y.levels) && is.null(shape)) cls <- factor(cls, levels = labels)
    out <- cls
  }
  out
}

predict.varkelt <- function(object, newx = NULL, newdata = NULL,
                            type = c("link", "response", "class", "coefficients"),
                            lambda = NULL, gamma = NULL, kappa = NULL, which = NULL,
                            criterion = c("none", "aic", "bic"), ...) {
  vk_no_dots(...)
  type <- match.arg(type)
  vk_predict(object, newx, newdata, type,
             vk_points(object, lambda, which, gamma, kappa, match.arg(criterion)))
}

# The grid point an information criterion selects, with its coefficients.
criterion <- function(fit, type = c("bic", "aic"), gamma = NULL, kappa = NULL) {
  if (!inherits(fit, "varkelt")) vk_stop("'fit' must be a varkelt fit")
  type <- match.arg(type)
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

select.varkelt <- function(obj, criterion = c("bic", "aic"), ...) {
  criterion(obj, type = match.arg(criterion), ...)
}

print.varkelt.criterion <- function(x, digits = 4, ...) {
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

print.varkelt <- function(x, digits = 4, ...) {
  cat("varkelt fit:", x$family, "model,", if (x$norm == "l2") "group" else "1-norm (bi-level)",
      toupper(x$penalty), "\n")
  if (!is.null(x$call)) cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat(sprintf("%d observations, %d penalized columns in %d groups, %d unpenalized column(s)%s\n",
              x$n, length(x$xnames) - length(x$unpenalized), length(x$group.levels),
              length(x$unpenalized) + x$intercept, if (x$intercept) " (intercept included)" else ""))
  cat(sprintf("Grid: %d lambda values from %.4g to %.4g, concavity: %s\n", length(x$lambda),
              max(x$lambda), min(x$lambda), paste(vk_kappa_labels(x$kappa, x$penalty), collapse = ", ")))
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

print.summary.varkelt <- function(x, digits = 4, ...) {
  fit <- x$fit
  cat(sprintf("%s model, %s %s penalty, %d observations\n", fit$family,
              if (fit$norm == "l2") "group (2-norm)" else "group 1-norm", toupper(fit$penalty), fit$n))
  for (s in list(x$aic, x$bic)) {
    sel <- s$selected
    cat(sprintf("\n%s choice: lambda = %.4g, %s, df = %d, %s = %.5g\n", toupper(s$type), sel$lambda,
                rownames(sel), sel$df, toupper(s$type), sel$value))
    groups <- s$groups[[1]]
    cat("Selected groups (", length(groups), " of ", length(fit$group.levels), "): ",
        if (length(groups)) paste(groups, collapse = ", ") else "none", "\n", sep = "")
    b <- s$coefficients
    b <- b[b != 0 | names(b) %in% c("(Intercept)", fit$unpenalized)]
    print(round(b, digits))
  }
  invisible(x)
}

# Log-likelihood from the library's criteria: AIC = -2 logLik + 2 df for
# both models, so logLik = df - AIC / 2.
logLik.varkelt <- function(object, lambda = NULL, gamma = NULL, kappa = NULL, which = NULL,
                           criterion = c("none", "aic", "bic"), ...) {
  vk_no_dots(...)
  pts <- vk_points(object, lambda, which, gamma, kappa, match.arg(criterion))
  idx <- if (pts$cross) as.matrix(expand.grid(l = pts$l, k = pts$k)) else pts$pairs
  df <- unname(object$df[idx])
  structure(df - unname(object$aic[idx]) / 2, df = df, nobs = object$n, class = "logLik")
}

AIC.varkelt <- function(object, ..., k = 2) {
  if (...length() == 0 && k == 2) return(object$aic)
  ll <- stats::logLik(object, ...)
  -2 * as.numeric(ll) + k * attr(ll, "df")
}

BIC.varkelt <- function(object, ...) {
  if (...length() == 0) return(object$bic)
  ll <- stats::logLik(object, ...)
  -2 * as.numeric(ll) + log(object$n) * attr(ll, "df")
}

nobs.varkelt <- function(object, ...) object$n
