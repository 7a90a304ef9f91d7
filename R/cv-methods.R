# Methods for "cv.varkelt" objects: the cross-validated choices (by the
# object's rule or the one asked for) and the points of the full-data fit,
# print, summary and its print.

# The measure of a cross-validation object (its wording and direction).
vk_cv_measure <- function(object) vk_measure(object$type.measure, object$fit$family)

# The mask of a cross-validation's mean scores (vk_qualifying): no size or
# fold flag and a finite score (past the lambdas every fold reached there is
# none). With `choice`, only the points the choice may take (outside the
# lasso column unless it may be chosen); without, every column's own.
vk_cv_qualifying <- function(object, choice = FALSE) {
  aside <- object$size.flag | object$fold.flag
  if (choice && !is.null(object$usable)) aside <- aside | !object$usable
  vk_qualifying(object$cve, aside, finite = TRUE)
}

# The choice of a rule ("best" or "1se"; NULL: the object's own).
vk_cv_choice <- function(object, rule = NULL) {
  rule <- vk_check_rule(rule, object$rule)
  choice <- if (rule == "1se") object$se1 else object$best
  if (is.null(choice)) vk_stop("no grid point was selected by cross-validation")
  choice
}

# The cross-validated choice as grid points: the object's choice (by the
# rule), or with `gamma` or `kappa` the choice within each concavity column
# asked for (vk_cv_column_lambda).
vk_cv_points <- function(object, rule = NULL, gamma = NULL, kappa = NULL) {
  kidx <- vk_kappa_index(object$fit, gamma, kappa)
  pairs <- if (is.null(kidx)) {
    choice <- vk_cv_choice(object, rule)
    cbind(choice$lambda.index, choice$kappa.index)
  } else {
    rule <- vk_check_rule(rule, object$rule)
    cbind(vapply(kidx, function(k) vk_cv_column_lambda(object, k, rule), integer(1)), kidx)
  }
  list(pairs = matrix(pairs, ncol = 2, dimnames = list(NULL, c("l", "k"))), cross = FALSE)
}

# The lambda (its grid number) that the rule chooses within concavity column
# k, among the column's qualifying points (vk_cv_qualifying; the lasso column
# here too, even when the object's choice leaves it out): "best", the best
# score (ties: the larger lambda), or "1se", the largest lambda whose score
# lies within one standard error (the best point's) of it.
vk_cv_column_lambda <- function(object, k, rule) {
  fit <- object$fit
  usable <- vk_cv_qualifying(object)[, k]
  if (!any(usable))
    vk_stop("no lambda of ", vk_kappa_labels(fit$kappa, fit$penalty)[k], " qualifies (every ",
            "model is too large for the rows of a fold or of the data, or its score is not finite)")
  v <- ifelse(usable, object$cve[, k], NA)
  larger <- vk_cv_measure(object)$larger
  best <- if (larger) which.max(v) else which.min(v)
  if (rule == "best" || !is.finite(object$cvse[best, k])) return(as.integer(best))
  bound <- if (larger) v[best] - object$cvse[best, k] else v[best] + object$cvse[best, k]
  as.integer(which(usable & (if (larger) v >= bound else v <= bound))[1])
}

# Whether a method of a cross-validation object works at a cross-validated
# choice: no point of the full-data fit (a lambda or a lambda number) is
# asked for; a concavity value alone asks for the choice within its column.
# A rule with a lambda is refused.
vk_at_choice <- function(rule, lambda, gamma, kappa, which, dots) {
  others <- !is.null(lambda) || !is.null(which) || dots > 0
  if (others && !is.null(rule))
    vk_stop("give 'rule' (a cross-validated choice) or 'lambda' or 'which' ",
            "(points of the full-data fit), not both")
  !others
}

coef.cv.varkelt <- function(object, lambda = NULL, gamma = NULL, kappa = NULL, which = NULL,
                            rule = NULL, ...) {
  if (vk_at_choice(rule, lambda, gamma, kappa, which, ...length())) {
    if (is.null(gamma) && is.null(kappa)) {
      choice <- vk_cv_choice(object, rule)
      return(object$fit$beta[, choice$lambda.index, choice$kappa.index])
    }
    return(vk_coef_at(object$fit, vk_cv_points(object, rule, gamma, kappa)))
  }
  coef(object$fit, lambda = lambda, gamma = gamma, kappa = kappa, which = which, ...)
}

predict.cv.varkelt <- function(object, newx = NULL, newdata = NULL,
                               type = c("link", "response", "class", "coefficients", "vars",
                                        "groups", "nvars", "ngroups", "norm", "nonzero",
                                        "survival", "cumhaz"),
                               lambda = NULL, gamma = NULL, kappa = NULL, which = NULL,
                               rule = NULL, newoffset = NULL, ...) {
  type <- match.arg(type)
  if (vk_at_choice(rule, lambda, gamma, kappa, which, ...length()))
    return(vk_predict(object$fit, newx, newdata, type, vk_cv_points(object, rule, gamma, kappa),
                      newoffset))
  predict(object$fit, newx = newx, newdata = newdata, type = type, lambda = lambda, gamma = gamma,
          kappa = kappa, which = which, newoffset = newoffset, ...)
}

# Fitted values and residuals of the training rows: at a cross-validated
# choice, or at the points of the full-data fit that the arguments give.
fitted.cv.varkelt <- function(object, type = c("response", "link"), lambda = NULL, gamma = NULL,
                              kappa = NULL, which = NULL, rule = NULL, ...) {
  type <- match.arg(type)
  if (vk_at_choice(rule, lambda, gamma, kappa, which, ...length())) {
    set <- vk_point_set(object$fit, vk_cv_points(object, rule, gamma, kappa))
    return(vk_finish(object$fit, vk_pad_rows(object$fit, vk_fitted_eta(object$fit, set)), set, type))
  }
  fitted(object$fit, type = type, lambda = lambda, gamma = gamma, kappa = kappa, which = which, ...)
}

residuals.cv.varkelt <- function(object, type = c("response", "deviance"), lambda = NULL,
                                 gamma = NULL, kappa = NULL, which = NULL, rule = NULL, ...) {
  type <- match.arg(type)
  if (vk_at_choice(rule, lambda, gamma, kappa, which, ...length()))
    return(vk_residuals(object$fit, vk_point_set(object$fit, vk_cv_points(object, rule, gamma, kappa)),
                        type))
  residuals(object$fit, type = type, lambda = lambda, gamma = gamma, kappa = kappa, which = which, ...)
}

# One choice on one line: its lambda and grid number, concavity value, score
# with its standard error, model size and number of groups.
vk_choice_text <- function(x, choice, digits) {
  fit <- x$fit
  l <- choice$lambda.index
  k <- choice$kappa.index
  sprintf("lambda = %s (number %d of %d), %s, %s = %s (se %s), df = %d, %d group%s",
          vk_num(choice$lambda, digits), l, length(fit$lambda),
          vk_kappa_labels(fit$kappa, fit$penalty)[k], x$measure, vk_num(choice$score, digits),
          vk_num(choice$se, digits), fit$df[l, k], fit$ngroups[l, k],
          if (fit$ngroups[l, k] == 1) "" else "s")
}

vk_cv_title <- function(x) {
  fit <- x$fit
  ridge <- if (!is.null(fit$alpha) && fit$alpha < 1)
    sprintf(", with a ridge part at alpha = %s", format(fit$alpha, digits = 4)) else ""
  sprintf("%d-fold cross-validation of a %s %s fit (%s penalty%s), score: %s", x$nfolds,
          fit$family, if (fit$norm == "l2") "group" else "1-norm group", toupper(fit$penalty),
          ridge, vk_cv_measure(x)$text)
}

# How many fold scores were turned (a held-out ROC area below one half
# scored as its complement), for the turned ROC area.
vk_flipped_text <- function(x) {
  if (is.null(x$fold.flipped)) return(NULL)
  sprintf("Fold scores turned (held-out ROC area below 0.5, scored as 1 - area): %d of %d\n",
          x$flipped, length(x$fold.flipped))
}

# What the choice left out: the lambdas some fold did not reach, and the
# lasso column when it could not be chosen.
vk_cv_scope_text <- function(x) {
  nl <- length(x$fit$lambda)
  c(if (!is.null(x$reached) && x$reached < nl)
      sprintf("Scores and choice over the first %d of %d lambdas (those every fold reached)\n",
              x$reached, nl),
    if (identical(x$choose.lasso, FALSE))
      "The lasso column is not chosen from (choose.lasso = FALSE)\n")
}

print.cv.varkelt <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  fit <- x$fit
  larger <- vk_cv_measure(x)$larger
  vk_say(vk_cv_title(x))
  vk_print_call(x$call)
  s <- x$selected
  if (is.null(s)) {
    cat("No grid point qualifies.\n")
    return(invisible(x))
  }
  other <- if (x$rule == "best") "1se" else "best"
  vk_say(sprintf("Selected (rule \"%s\"): %s", x$rule, vk_choice_text(x, s, digits)))
  vk_say(sprintf("Rule \"%s\" would take: %s", other,
                 vk_choice_text(x, vk_cv_choice(x, other), digits)))
  best <- apply(ifelse(vk_cv_qualifying(x), x$cve, NA), 2, function(v)
    if (all(is.na(v))) NA else if (larger) max(v, na.rm = TRUE) else min(v, na.rm = TRUE))
  cat("Best score per concavity value:\n")
  print(best, digits = digits)
  cat(vk_cv_scope_text(x))
  vk_print_groups(vk_active_groups(fit, x$coefficients), length(fit$group.levels))
  cat(vk_flipped_text(x))
  if (!is.null(x$alpha.table)) {
    cat(sprintf("Best point of each alpha (alpha = %s chosen):\n", format(x$alpha, digits = 4)))
    print(x$alpha.table, digits = digits, row.names = FALSE)
  }
  invisible(x)
}

# The best qualifying grid point of each concavity value (ties: the larger
# lambda; NaN never wins), as a table: gamma, score and its standard error,
# lambda, model size and number of groups. With `lambda` (or `which`), the
# table holds that lambda instead, for every concavity value or those that
# `gamma` or `kappa` ask for, with whether each point qualifies and its
# groups.
summary.cv.varkelt <- function(object, lambda = NULL, which = NULL, gamma = NULL, kappa = NULL,
                               ...) {
  vk_no_dots(...)
  fit <- object$fit
  larger <- vk_cv_measure(object)$larger
  usable <- vk_cv_qualifying(object)
  kidx <- vk_kappa_index(fit, gamma, kappa)
  at.lambda <- vk_cv_summary_lambda(fit, lambda, which)
  if (is.null(kidx)) kidx <- seq_along(fit$kappa)
  at <- if (!is.null(at.lambda)) rep(at.lambda, length(kidx)) else
    vapply(kidx, function(k) {
      v <- ifelse(usable[, k], object$cve[, k], NA)
      if (all(is.na(v))) NA_integer_ else if (larger) which.max(v) else which.min(v)
    }, integer(1))
  pick <- function(m) unname(m[cbind(at, kidx)])
  table <- data.frame(gamma = fit$gamma[kidx], score = pick(object$cve), se = pick(object$cvse),
                      lambda = fit$lambda[at], df = pick(fit$df), groups = pick(fit$ngroups),
                      lambda.index = at, row.names = vk_kappa_labels(fit$kappa, fit$penalty)[kidx])
  if (!is.null(at.lambda)) table$qualifies <- pick(vk_cv_qualifying(object, choice = TRUE))
  names(table)[2] <- object$measure
  structure(list(title = vk_cv_title(object), call = object$call, table = table,
                 best = object$best, se1 = object$se1, rule = object$rule,
                 measure = object$measure, n = fit$n, nlambda = length(fit$lambda),
                 set.aside = c(size = sum(object$size.flag), folds = sum(object$fold.flag & !object$size.flag)),
                 object = object[c("fit", "reached", "choose.lasso")],
                 groups = if (!is.null(object$coefficients)) vk_active_groups(fit, object$coefficients),
                 ngroups = length(fit$group.levels), flipped = vk_flipped_text(object), fit = fit,
                 at.lambda = if (!is.null(at.lambda))
                   stats::setNames(lapply(kidx, function(k)
                     vk_active_groups(fit, fit$beta[, at.lambda, k])), rownames(table))),
            class = "summary.cv.varkelt")
}

# The grid number of the lambda a summary is asked for (NULL: none asked):
# a number from `which`, or the grid lambda nearest to `lambda` on the log
# scale (the scores exist at the grid lambdas only; a message names the
# grid lambda taken when it is not the one given).
vk_cv_summary_lambda <- function(fit, lambda, which) {
  if (is.null(lambda) && is.null(which)) return(NULL)
  if (!is.null(lambda) && !is.null(which)) vk_stop("give either 'lambda' or 'which', not both")
  if (!is.null(which)) {
    if (!vk_is_scalar(which, "whole") || which < 1 || which > length(fit$lambda))
      vk_stop("'which' must be one lambda number between 1 and ", length(fit$lambda))
    return(as.integer(which))
  }
  if (!vk_is_scalar(lambda, "number") || lambda <= 0)
    vk_stop("'lambda' must be one positive number (the summary is of one lambda)")
  i <- which.min(abs(log(fit$lambda) - log(lambda)))
  if (abs(fit$lambda[i] - lambda) > 1e-8 * lambda)
    message(sprintf(paste0("varkelt: the cross-validation scores are at the grid lambdas; the ",
                           "summary is at the nearest, lambda = %s (number %d of %d), ",
                           "for lambda = %s"),
                    format(fit$lambda[i], digits = 6), i, length(fit$lambda),
                    format(lambda, digits = 6)))
  i
}

print.summary.cv.varkelt <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  vk_say(x$title)
  vk_print_call(x$call)
  vk_say(sprintf("%d observations, %d lambda values x %d concavity values; set aside: %d grid points by model size, %d by a fold",
                 x$n, x$nlambda, length(x$fit$kappa), x$set.aside[["size"]], x$set.aside[["folds"]]))
  if (!is.null(x$at.lambda)) {
    l <- x$table$lambda.index[1]
    cat(sprintf("\nAt lambda = %s (number %d of %d):\n", vk_num(x$table$lambda[1], digits), l,
                x$nlambda))
    print(x$table[setdiff(names(x$table), c("lambda", "lambda.index"))], digits = digits)
    for (k in names(x$at.lambda)) {
      cat(k, ": ", sep = "")
      vk_print_groups(x$at.lambda[[k]], x$ngroups)
    }
  } else {
    cat("\nBest qualifying grid point of each concavity value:\n")
    table <- x$table[names(x$table) != "lambda.index"]
    print(table, digits = digits)
  }
  if (is.null(x$best)) {
    cat("\nNo grid point qualifies.\n")
    return(invisible(x))
  }
  cat("\n")
  for (rule in c("best", "1se")) {
    choice <- if (rule == "best") x$best else x$se1
    cat(sprintf("%-15s %s\n", sprintf("Rule \"%s\"%s:", rule, if (rule == x$rule) "*" else ""),
                vk_choice_text(x, choice, digits)))
  }
  cat("(* the rule in use)\n")
  cat(vk_cv_scope_text(x$object))
  vk_print_groups(x$groups, x$ngroups)
  cat(x$flipped)
  invisible(x)
}

# The model-object methods at the cross-validated choice (by the object's
# rule or the one asked for; with `gamma` or `kappa`, the choice within each
# concavity column): the full-data fit's log-likelihood and deviance there.
logLik.cv.varkelt <- function(object, rule = NULL, gamma = NULL, kappa = NULL, ...) {
  vk_no_dots(...)
  vk_loglik(object$fit, vk_point_set(object$fit, vk_cv_points(object, rule, gamma, kappa)))
}

deviance.cv.varkelt <- function(object, rule = NULL, gamma = NULL, kappa = NULL, ...) {
  vk_no_dots(...)
  set <- vk_point_set(object$fit, vk_cv_points(object, rule, gamma, kappa))
  vk_shape_counts(vk_deviance(object$fit, set), set)
}

nobs.cv.varkelt <- function(object, ...) stats::nobs(object$fit)

family.cv.varkelt <- function(object, ...) stats::family(object$fit)
