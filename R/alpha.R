# The ridge part of the elastic net (alpha < 1): the argument's check, the
# linear model's unit scale for it, the fits of several alpha values (one
# grid each, alpha the outermost dimension) with their methods, and the
# cross-validation that chooses over lambda x gamma x alpha.

# The share alpha of the penalty beside its ridge part (lambda (1 - alpha)
# / 2 times the squared norm of the coefficients on the working scale):
# numbers in (0, 1], 1 being no ridge part, without repeats. Returns them
# as doubles.
vk_check_alpha <- function(alpha) {
  if (!is.numeric(alpha) || length(alpha) == 0 || anyNA(alpha) || any(!(alpha > 0 & alpha <= 1)))
    vk_stop("'alpha' must be one number in (0, 1], or several (the share of the penalty beside ",
            "its ridge part; 1, the default, is no ridge part); got ",
            paste(deparse(alpha), collapse = " "))
  if (anyDuplicated(alpha))
    vk_stop("'alpha' must not repeat a value; got ", paste(deparse(alpha), collapse = " "))
  as.double(alpha)
}

# The library fits the linear model on the response's unit scale y / s
# (vk_y_scale), where the penalty's part scales with s and the ridge part
# does not: the user's (lambda, alpha) is the library's lambda * f with
# alpha (alpha / s) / f, f = alpha / s + 1 - alpha, which gives the same
# criterion divided by s^2. Without a ridge part the lambdas go through
# vk_to_unit and vk_from_unit as the coefficients do, and no alpha is
# handed on.
vk_unit_alpha <- function(design) {
  alpha <- design$alpha
  if (is.null(alpha) || alpha == 1) return(NULL)
  over <- alpha / 2^sum(design$scale)
  over / (over + 1 - alpha)
}
vk_lambda_to_unit <- function(lambda, design) {
  alpha <- design$alpha
  if (is.null(alpha) || alpha == 1) return(vk_to_unit(lambda, design$scale))
  lambda * (alpha / 2^sum(design$scale) + 1 - alpha)
}
vk_lambda_from_unit <- function(lambda, design) {
  alpha <- design$alpha
  if (is.null(alpha) || alpha == 1) return(vk_from_unit(lambda, design$scale))
  lambda / (alpha / 2^sum(design$scale) + 1 - alpha)
}

vk_alpha_text <- function(alpha) vapply(alpha, format, "", digits = 4)

# The design of each alpha value (the checked design is shared).
vk_alpha_designs <- function(design) {
  lapply(design$alpha.values, function(a) {
    design$alpha <- a
    design
  })
}

# Several alpha values: one grid per value, each with its own lambda
# sequence (lambda max over that alpha), as an object of class
# "varkelt.alphas": `fits`, the "varkelt" fit of each value, and `alpha`.
vk_alpha_fits <- function(design, fit_one, call) {
  fits <- lapply(vk_alpha_designs(design), fit_one)
  names(fits) <- paste0("alpha=", vk_alpha_text(design$alpha.values))
  structure(list(fits = fits, alpha = design$alpha.values, call = call),
            class = "varkelt.alphas")
}

# The fit of one alpha value of a "varkelt.alphas" object.
vk_alpha_fit <- function(object, alpha) {
  if (is.null(alpha) || !vk_is_scalar(alpha, "number") || !any(object$alpha == alpha))
    vk_stop("give 'alpha =' one of the fitted values ",
            paste(vk_alpha_text(object$alpha), collapse = ", "),
            if (!is.null(alpha)) paste0("; got ", paste(deparse(alpha), collapse = " ")))
  object$fits[[which(object$alpha == alpha)]]
}

print.varkelt.alphas <- function(x, ...) {
  cat("varkelt fits at", length(x$alpha), "values of alpha:",
      paste(vk_alpha_text(x$alpha), collapse = ", "), "\n")
  vk_print_call(x$call)
  for (i in seq_along(x$fits)) {
    cat("\n== alpha =", vk_alpha_text(x$alpha[i]), "\n")
    print(x$fits[[i]], ...)
  }
  invisible(x)
}

coef.varkelt.alphas <- function(object, alpha = NULL, ...) coef(vk_alpha_fit(object, alpha), ...)
predict.varkelt.alphas <- function(object, alpha = NULL, ...)
  predict(vk_alpha_fit(object, alpha), ...)
plot.varkelt.alphas <- function(x, alpha = NULL, ...) plot(vk_alpha_fit(x, alpha), ...)

# Cross-validation over several alpha values: every value on the same
# folds (those of the first, drawn once), then the alpha whose best point
# (rule "best") scores best, in the measure's direction; the rule then
# chooses within that alpha's grid. The result is that alpha's cv.varkelt
# object, with `alpha` the chosen value and `alpha.table` one row per
# value (its best point and its rule's choice).
vk_cv_alphas <- function(design, nfolds, foldid, seed, parallel, trace, rule, measure) {
  runs <- list()
  for (d in vk_alpha_designs(design)) {
    run <- vk_cv_run(d, nfolds, foldid, seed, parallel, trace, rule, measure)
    runs[[length(runs) + 1]] <- run
    foldid <- run$foldid
    nfolds <- NULL
    seed <- NULL
  }
  field <- function(p, name) if (is.null(p)) NA_real_ else p[[name]]
  best <- vapply(runs, function(r) field(r$best, "score"), 0)
  larger <- vk_cv_measure(runs[[1]])$larger
  if (all(is.na(best))) vk_stop("no value of alpha has a finite cross-validated score")
  chosen <- if (larger) which.max(best) else which.min(best)
  table <- data.frame(
    alpha = design$alpha.values, score = best,
    se = vapply(runs, function(r) field(r$best, "se"), 0),
    lambda = vapply(runs, function(r) field(r$best, "lambda"), 0),
    gamma = vapply(runs, function(r) field(r$best, "gamma"), 0),
    lambda.1se = vapply(runs, function(r) field(r$se1, "lambda"), 0),
    gamma.1se = vapply(runs, function(r) field(r$se1, "gamma"), 0))
  out <- runs[[chosen]]
  out$alpha <- design$alpha.values[chosen]
  out$alpha.table <- table
  out
}
