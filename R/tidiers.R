# broom's tidy(), glance() and augment() for fits and cross-validations:
# plain data frames built from the objects' own methods, registered with the
# generics package's generics when it loads (see NAMESPACE).

# The coefficients at the points asked for (those of coef(): default the
# whole grid), one row per coefficient and point, concavity outer, lambda
# inner; zeros are left out unless `return_zeros`. `group` is NA for the
# intercept and the unpenalized columns.
tidy.varkelt <- function(x, lambda = NULL, gamma = NULL, kappa = NULL, which = NULL,
                         criterion = c("none", "aic", "bic"), return_zeros = FALSE, ...) {
  vk_no_dots(...)
  set <- vk_point_set(x, vk_points(x, lambda, which, gamma, kappa, match.arg(criterion)))
  B <- vk_interp(x$beta, set)
  terms <- rownames(B)
  group <- unname(x$group[terms])
  group[terms %in% c("(Intercept)", x$unpenalized)] <- NA
  out <- data.frame(term = rep(terms, ncol(B)), group = rep(as.character(group), ncol(B)),
                    estimate = as.vector(B), lambda = rep(set$lambda, each = nrow(B)),
                    gamma = rep(x$gamma[set$k], each = nrow(B)), stringsAsFactors = FALSE)
  if (!return_zeros) out <- out[out$estimate != 0, , drop = FALSE]
  rownames(out) <- NULL
  out
}

# The cross-validation curve: one row per grid point (concavity outer, lambda
# inner) with its mean score and standard error, the score plus and minus
# one standard error, the number of nonzero coefficients besides the
# intercept and of nonzero groups, and whether the point could be chosen.
tidy.cv.varkelt <- function(x, ...) {
  vk_no_dots(...)
  fit <- x$fit
  nl <- length(fit$lambda)
  nk <- length(fit$kappa)
  nonzero <- colSums(fit$beta[fit$xnames, , , drop = FALSE] != 0)
  data.frame(lambda = rep(fit$lambda, nk), gamma = rep(fit$gamma, each = nl),
             estimate = as.vector(x$cve), std.error = as.vector(x$cvse),
             conf.low = as.vector(x$cve - x$cvse), conf.high = as.vector(x$cve + x$cvse),
             nzero = as.integer(nonzero), ngroups = as.vector(fit$ngroups),
             qualifies = as.vector(vk_cv_qualifying(x, choice = TRUE)))
}

# One row: the model, the number of observations and grid points, and the
# AIC and BIC choices (lambda, gamma and the criterion's value; NA when no
# grid point qualifies).
glance.varkelt <- function(x, ...) {
  vk_no_dots(...)
  choice <- function(type) {
    pair <- tryCatch(vk_criterion_points(x, type, NULL), error = function(e) NULL)
    if (is.null(pair)) return(c(NA_real_, NA_real_, NA_real_))
    c(x$lambda[pair[1, "l"]], x$gamma[pair[1, "k"]], x[[type]][pair])
  }
  aic <- choice("aic")
  bic <- choice("bic")
  data.frame(family = x$family, penalty = x$penalty, norm = x$norm, nobs = stats::nobs(x),
             nlambda = length(x$lambda), ngamma = length(x$gamma),
             lambda.aic = aic[1], gamma.aic = aic[2], aic = aic[3],
             lambda.bic = bic[1], gamma.bic = bic[2], bic = bic[3], stringsAsFactors = FALSE)
}

# One row: both cross-validated choices (lambda, gamma, score), the rule in
# use, the measure, the folds and the number of observations.
glance.cv.varkelt <- function(x, ...) {
  vk_no_dots(...)
  fit <- x$fit
  pick <- function(choice, field)
    if (is.null(choice)) NA_real_ else if (field == "gamma") fit$gamma[choice$kappa.index]
    else choice[[field]]
  data.frame(lambda.best = pick(x$best, "lambda"), gamma.best = pick(x$best, "gamma"),
             score.best = pick(x$best, "score"), lambda.1se = pick(x$se1, "lambda"),
             gamma.1se = pick(x$se1, "gamma"), score.1se = pick(x$se1, "score"),
             rule = x$rule, measure = x$type.measure, nfolds = x$nfolds,
             nobs = stats::nobs(fit), stringsAsFactors = FALSE)
}

# The data with the fitted values (and, for the training rows, residuals)
# at one point: the training rows by default, `newdata` for new rows (a data
# frame through the formula of a formula fit, else the columns of x).
augment.varkelt <- function(x, data = NULL, newdata = NULL, lambda = NULL, gamma = NULL,
                            kappa = NULL, which = NULL, criterion = c("none", "aic", "bic"),
                            type.predict = c("response", "link"),
                            type.residuals = c("response", "deviance"), ...) {
  vk_no_dots(...)
  pts <- vk_points(x, lambda, which, gamma, kappa, match.arg(criterion))
  vk_augment(x, pts, data, newdata, match.arg(type.predict), match.arg(type.residuals))
}

# The same at a cross-validated choice (by the object's rule or `rule`).
augment.cv.varkelt <- function(x, data = NULL, newdata = NULL, rule = NULL,
                               type.predict = c("response", "link"),
                               type.residuals = c("response", "deviance"), ...) {
  vk_no_dots(...)
  vk_augment(x$fit, vk_cv_points(x, rule), data, newdata, match.arg(type.predict),
             match.arg(type.residuals))
}

vk_augment <- function(fit, pts, data, newdata, type.predict, type.residuals) {
  set <- vk_point_set(fit, pts)
  if (length(set$weight) != 1)
    vk_stop("augment() works at one point: give one lambda (or 'which') and one gamma, or a ",
            "'criterion'; this asks for ", length(set$weight))
  if (!is.null(newdata)) {
    newdata <- as.data.frame(newdata)
    fitted <- if (is.null(fit$terms))
      vk_predict(fit, as.matrix(newdata), NULL, type.predict, pts)
    else vk_predict(fit, NULL, newdata, type.predict, pts)
    newdata$.fitted <- unname(as.vector(fitted))
    return(newdata)
  }
  if (is.null(data)) data <- as.data.frame(as.matrix(fit$x))
  data <- as.data.frame(data)
  if (nrow(data) != fit$n)
    vk_stop("'data' has ", nrow(data), " rows but the fit has ", fit$n, " (the rows it was fitted on)")
  eta <- vk_fitted_eta(fit, set)
  data$.fitted <- unname(as.vector(if (type.predict == "link") eta
                                   else vk_family(fit$family)$inverse(eta)))
  data$.resid <- unname(as.vector(vk_family(fit$family)$residuals(fit$y, eta, type.residuals)))
  data
}
