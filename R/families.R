# The families, one entry each: everything the R side does differently for
# the linear, the logistic and the Poisson model is asked of this table. A new family
# needs, first, its model in the library: its methods (whose names the R
# side reads from the library's capabilities, vk_method), the measures of
# the fold entry, and the range of kappa its rules state (read by
# vk_concavity_range). On the R side
# it then needs one entry here, its name among the choices of `family` in
# vk_make_design() (whose formals varkelt.default() takes, and the man pages show),
# and for each of its measures its wording in vk_measures where that
# differs by family (a new measure: an entry there, a code in the fold
# entry, and its name among cv.varkelt()'s choices of type.measure).
#
#   measures    the cross-validation measures of the family (vk_measures), its
#               default first
#   driver.measure  the measure the library's fold evaluators and
#               cross-validation drivers score with (measure code 0 of the
#               fold entry)
#   saturation  the default fraction of the null deviance at which a path stops
#   positive    whether the rows of a fit need some y above 0 (TRUE for
#               the Poisson model; absent: no such need), checked for every
#               fold's training rows
#   classes     whether y is two classes: folds are stratified by class (the
#               held-out ROC area needs both in every fold) and predict() gives
#               classes
#   unit.scale  whether the response is brought to unit spread for the fit
#               by a power of two (vk_y_scale): the linear model's is, a
#               0/1 response is fitted as it is
#   gamma       the default concavity parameter for each penalty
#   why         the reason for the range of kappa = 1/gamma (which the
#               library's rules state, vk_concavity_range), for the message
#               when a value lies outside it
#   advice      what else helps a stage that does not converge
#   response    the checked response (a vector of length n without NA):
#               list(y = doubles, levels = class labels or NULL)
#   inverse     the inverse link, for fitted means
#   residuals   residuals of type "response" or "deviance" from y and eta
vk_families <- list(
  gaussian = list(
    measures = c("mse", "deviance", "mae"),
    driver.measure = "mse",
    saturation = 0,
    classes = FALSE,
    unit.scale = TRUE,
    gamma = c(mcp = 3, scad = 3.7),
    why = c(mcp = "linear MCP is defined for gamma > 1 (kappa = 1/gamma in [0, 1))",
            scad = "linear SCAD is defined for a = gamma > 2 (kappa = 1/gamma in (0, 1/2))"),
    advice = NULL,
    response = function(y) {
      if (!is.numeric(y) || is.factor(y))
        vk_stop("'y' must be numeric for family = \"gaussian\" (got ", class(y)[1], ")")
      list(y = as.double(y), levels = NULL)
    },
    inverse = function(eta) eta,
    residuals = function(y, eta, type) y - eta
  ),
  binomial = list(
    measures = c("deviance", "auc", "class", "mse", "mae", "auc.turned"),
    driver.measure = "auc.turned",
    saturation = 0.01,
    classes = TRUE,
    unit.scale = FALSE,
    gamma = c(mcp = 8, scad = 8),
    why = vapply(c(mcp = "gamma > 4 (kappa = 1/gamma < 0.25; the MCP divisor is 0.25 - kappa)",
                   scad = "a = gamma > 5 (kappa = 1/gamma < 0.2; the SCAD factor is 4(a - 1)/(a - 5))"),
                 function(range) paste0("the logistic fit majorizes the loss with the fixed weight ",
                                        "1/4, so the concave part of the penalty only exists for ",
                                        range, "; outside it the rule degenerates to a hard ",
                                        "threshold"), ""),
    advice = paste0("for the logistic model the data may be (nearly) separable at ",
                    "small lambda; a larger 'gamma' or larger 'lambda.min' helps"),
    response = function(y) {
      if (is.character(y)) y <- factor(y)
      if (is.factor(y)) {
        y <- droplevels(y)
        if (nlevels(y) != 2)
          vk_stop("'y' must have exactly two classes for family = \"binomial\"; it has ",
                  nlevels(y), " (", vk_quote(levels(y)), ")")
        return(list(y = as.double(as.integer(y) - 1L), levels = levels(y)))
      }
      if (is.logical(y)) {
        if (length(unique(y)) != 2)
          vk_stop("'y' must have two classes for family = \"binomial\"; it is all ", y[1])
        return(list(y = as.double(y), levels = c("FALSE", "TRUE")))
      }
      if (!is.numeric(y) || any(y != 0 & y != 1))
        vk_stop("'y' must be 0/1, logical or a two-level factor for family = \"binomial\"",
                if (is.numeric(y)) paste0(" (values found: ",
                                          paste(utils::head(sort(unique(y)), 5), collapse = ", "),
                                          ")") else "")
      if (length(unique(y)) != 2)
        vk_stop("'y' must have two classes for family = \"binomial\"; every value is ", y[1])
      list(y = as.double(y), levels = NULL)
    },
    inverse = function(eta) 1 / (1 + exp(-eta)),
    # Deviance residuals carry the sign of y - p and square to the row's
    # deviance -2 log p(y_i).
    residuals = function(y, eta, type) {
      if (type == "response") return(y - 1 / (1 + exp(-eta)))
      s <- 2 * y - 1
      s * sqrt(2 * vk_log1pexp(-s * eta))
    }
  ),
  poisson = list(
    measures = c("deviance", "mse", "mae"),
    driver.measure = "deviance",
    saturation = 0.01,
    positive = TRUE,
    classes = FALSE,
    unit.scale = FALSE,
    gamma = c(mcp = 3, scad = 3.7),
    why = vapply(c(mcp = "gamma > 1 (kappa = 1/gamma < 1; the MCP divisor is v - kappa)",
                   scad = "a = gamma > 2 (kappa = 1/gamma < 1/2; the SCAD factor is v(a - 1)/(a - 1 - 1/v))"),
                 function(range) paste0("the Poisson fit majorizes the loss with a weight v of at ",
                                        "least 1 (the largest fitted count, never below 1), so the ",
                                        "concave part of the penalty is defined at every weight for ",
                                        range), ""),
    advice = paste0("for the Poisson model a few very large counts, or zero counts that a ",
                    "predictor separates, drive the fitted counts to extremes at small lambda; ",
                    "a larger 'lambda.min' or 'saturation' helps"),
    # Counts of at least 0; a non-integer value is taken as it is (the
    # quasi-Poisson fit, as glm() computes it).
    response = function(y) {
      if (!is.numeric(y) || is.factor(y))
        vk_stop("'y' must be numeric counts for family = \"poisson\" (got ", class(y)[1], ")")
      if (any(y < 0))
        vk_stop("'y' must be counts of at least 0 for family = \"poisson\" (", sum(y < 0),
                " negative value(s), the first ", format(y[y < 0][1]), ")")
      if (all(y == 0))
        vk_stop("'y' is 0 in every row: the Poisson model has no finite fit (its intercept ",
                "would be -Inf)")
      list(y = as.double(y), levels = NULL)
    },
    inverse = function(eta) exp(eta),
    # Deviance residuals carry the sign of y - mu and square to the row's
    # deviance 2 (y log(y / mu) - (y - mu)), y log y = 0 at y = 0. eta may
    # be a row x point matrix: y log y is formed on y alone, so that it
    # recycles over every column.
    residuals = function(y, eta, type) {
      mu <- exp(eta)
      if (type == "response") return(y - mu)
      own <- ifelse(y > 0, y * log(y), 0) - y * eta
      sign(y - mu) * sqrt(pmax(2 * (own - (y - mu)), 0))
    }
  ),
  # The Cox model: no intercept (the partial likelihood has none), the
  # penalized columns centred all the same (a shift of eta changes nothing,
  # and the curvature bound of the centred columns is the tighter one).
  cox = list(
    measures = c("deviance", "C"),
    driver.measure = "deviance",
    saturation = 0.01,
    classes = FALSE,
    unit.scale = FALSE,
    centred = TRUE,
    gamma = c(mcp = 3, scad = 3.7),
    why = vapply(c(mcp = "gamma > 1 (kappa = 1/gamma < 1; the MCP divisor is v - kappa)",
                   scad = "a = gamma > 2 (kappa = 1/gamma < 1/2; the SCAD factor is v(a - 1)/(a - 1 - 1/v))"),
                 function(range) paste0("the Cox fit majorizes the partial likelihood with a ",
                                        "weight v of at least 1, so the concave part of the ",
                                        "penalty is defined at every weight for ", range), ""),
    advice = paste0("for the Cox model a predictor that orders the events (nearly) perfectly ",
                    "drives the coefficients to infinity at small lambda; a larger ",
                    "'lambda.min' or 'saturation' helps"),
    response = function(y) vk_cox_response(y),
    inverse = function(eta) exp(eta),
    residuals = function(y, eta, type)
      vk_stop("residuals() of a Cox fit are not available; predict() gives its linear ",
              "predictors, relative risks and survival curves")
  )
)

# A Cox response: a survival::Surv object of right-censored times, or a
# two-column matrix (time, status), status 1 for an event and 0 for a
# censored time (also TRUE/FALSE, or Surv's 2/1 coding of the second column).
# The library takes one code per row, 2 * (the rank of its time among the
# distinct times, 0 the earliest) + status, so that every subset of rows
# (a fold's) carries its risk sets; the times and statuses stay with the fit.
vk_cox_response <- function(y) {
  if (inherits(y, "Surv")) {
    type <- attr(y, "type")
    if (!identical(type, "right"))
      vk_stop("'y' must be right-censored survival times for family = \"cox\" (a Surv of ",
              "type \"right\"; got \"", type, "\")")
    time <- as.double(y[, 1])
    status <- as.double(y[, 2])
  } else {
    if (is.data.frame(y)) y <- as.matrix(y)
    if (!is.matrix(y) || ncol(y) != 2 || !(is.numeric(y) || is.logical(y)))
      vk_stop("'y' must be a survival::Surv object or a two-column matrix (time, status) for ",
              "family = \"cox\"")
    time <- as.double(y[, 1])
    status <- as.double(y[, 2])
    if (all(status %in% c(1, 2)) && any(status == 2)) status <- status - 1
  }
  if (anyNA(time) || anyNA(status) || any(!is.finite(time)))
    vk_stop("'y' has missing or infinite times or statuses; remove those rows before fitting")
  if (any(time < 0))
    vk_stop("'y' has negative times (", sum(time < 0), " of them, the first ",
            format(time[time < 0][1]), "); survival times must be at least 0")
  if (!all(status %in% c(0, 1)))
    vk_stop("the status of 'y' must be 0 (censored) or 1 (event)")
  if (!any(status == 1))
    vk_stop("'y' has no event (every status is 0): the Cox model has no finite fit")
  rank <- match(time, sort(unique(time))) - 1
  list(y = 2 * rank + status, levels = NULL, time = time, status = status)
}

# The table entry of a family name.
vk_family <- function(family) vk_families[[family]]

# What the R side reads from the library once, when the package loads: the
# open range c(lower, upper) of the concave values kappa on which the rule
# of a path driver (its routine name, l2gmcpga_, ...) is defined, as the
# library's rules state it, what the library fits on which storage (a row
# per method and storage: "dense", "sparse" or "cross"), and the codes the
# library's entries share with
# R, by name: how a call ended and its stage (vk_ending and vk_stage, in the
# namespace, which is not yet sealed while .onLoad runs) and the held-out
# measures.
vk_library <- new.env(parent = emptyenv())
.onLoad <- function(libname, pkgname) vk_read_library(parent.env(environment()))
vk_read_library <- function(namespace) {
  vk_library$concavity <- .Call("vkconcavity_call", PACKAGE = "varkelt")
  vk_library$capabilities <- .Call("vkcapabilities_call", PACKAGE = "varkelt")
  codes <- .Call("vkcodes_call", PACKAGE = "varkelt")
  vk_library$measure <- codes$measure
  assign("vk_ending", codes$ending, envir = namespace)
  assign("vk_stage", codes$stage, envir = namespace)
}
vk_concavity_range <- function(routine) vk_library$concavity[routine, ]

# The cross-validation measures (type.measure), one entry each, all computed
# by the library's fold entry from the held-out linear predictors:
#
#   code    the measure's name among the library's measures (read at load,
#           vk_library$measure); the family's driver measure is the
#           library's "own" whatever its name here
#   label   its short name (the score's name in print() and summary())
#   text    its wording in print() and summary(): one text, or one per
#           family
#   axis    the label of plot()'s score axis: one, or one per family
#   larger  whether a larger score is better (the selection follows it)
#   turned  whether fold scores can be turned (counted in `flipped`)
#   units   per family, the power of the units of y the score is measured in
#           (2 for a squared error; absent: none)
vk_measures <- list(
  deviance = list(
    code = "deviance", label = "Deviance", larger = FALSE, turned = FALSE,
    units = c(gaussian = 2, binomial = 0, poisson = 0, cox = 0),
    text = c(gaussian = "held-out mean deviance, the mean squared error (smaller is better)",
             binomial = "held-out mean binomial deviance, -2 log-likelihood per row (smaller is better)",
             poisson = "held-out mean Poisson deviance per row (smaller is better)",
             cox = paste0("held-out partial-likelihood deviance per held-out row, the ",
                          "deviance of all rows less that of the training rows at the fold's ",
                          "fit (cv.glmnet's grouped form; smaller is better)")),
    axis = c(gaussian = "cross-validated mean deviance (mean squared error)",
             binomial = "cross-validated mean binomial deviance",
             poisson = "cross-validated mean Poisson deviance",
             cox = "cross-validated partial-likelihood deviance")),
  C = list(
    code = "concordance", label = "C", larger = TRUE, turned = FALSE,
    text = paste0("held-out Harrell's concordance of the linear predictors with the survival ",
                  "times (larger is better)"),
    axis = "cross-validated concordance (C)"),
  auc = list(
    code = "area", label = "AUC", larger = TRUE, turned = FALSE,
    text = "held-out area under the ROC curve (larger is better)",
    axis = "cross-validated ROC area"),
  class = list(
    code = "class", label = "Misclass", larger = FALSE, turned = FALSE,
    text = "held-out misclassification rate, class 1 where eta > 0 (smaller is better)",
    axis = "cross-validated misclassification rate"),
  mse = list(
    code = "squared", label = "MSE", larger = FALSE, turned = FALSE,
    units = c(gaussian = 2, binomial = 0, poisson = 0),
    text = c(gaussian = "held-out mean squared error (smaller is better)",
             binomial = "held-out mean squared error of the probabilities (smaller is better)",
             poisson = "held-out mean squared error of the fitted counts (smaller is better)"),
    axis = c(gaussian = "cross-validated mean squared error",
             binomial = "cross-validated mean squared error of the probabilities",
             poisson = "cross-validated mean squared error of the fitted counts")),
  mae = list(
    code = "absolute", label = "MAE", larger = FALSE, turned = FALSE,
    units = c(gaussian = 1, binomial = 0, poisson = 0),
    text = c(gaussian = "held-out mean absolute error (smaller is better)",
             binomial = "held-out mean absolute error of the probabilities (smaller is better)",
             poisson = "held-out mean absolute error of the fitted counts (smaller is better)"),
    axis = c(gaussian = "cross-validated mean absolute error",
             binomial = "cross-validated mean absolute error of the probabilities",
             poisson = "cross-validated mean absolute error of the fitted counts")),
  auc.turned = list(
    code = "own", label = "AUC.turned", larger = TRUE, turned = TRUE,
    text = paste0("held-out ROC area, turned (an area below 0.5 scored as 1 - area; ",
                  "larger is better)"),
    axis = "cross-validated ROC area (turned)"))

# A measure's entry for a family, its wording and code resolved for it.
vk_measure <- function(name, family) {
  m <- vk_measures[[name]]
  pick <- function(v) if (is.null(names(v))) v else v[[family]]
  code <- vk_library$measure[[if (name == vk_family(family)$driver.measure) "own" else m$code]]
  list(name = name, code = code, label = m$label,
       text = pick(m$text), axis = pick(m$axis), larger = m$larger, turned = m$turned,
       power = if (is.null(m$units)) 0 else pick(m$units))
}

# The checked type.measure of cv.varkelt() for a family: "default" (or the
# formals' whole vector, left as it is) is the family's default measure.
vk_check_measure <- function(type.measure, family) {
  fam <- vk_family(family)
  if (identical(type.measure, eval(formals(cv.varkelt.default)$type.measure)))
    type.measure <- "default"
  if (!vk_is_scalar(type.measure, "string"))
    vk_stop("'type.measure' must be one string; for family = \"", family, "\" one of ",
            vk_quote(c("default", fam$measures), max = Inf))
  if (type.measure == "default") return(vk_measure(fam$measures[1], family))
  if (!(type.measure %in% fam$measures))
    vk_stop("'type.measure' = \"", type.measure, "\" ",
            if (type.measure %in% names(vk_measures)) paste0("does not apply to family = \"", family,
                                                             "\"; its measures are ")
            else paste0("is not a measure; for family = \"", family, "\" use one of "),
            vk_quote(c("default", fam$measures), max = Inf))
  vk_measure(type.measure, family)
}

# log(1 + exp(z)) without overflow.
vk_log1pexp <- function(z) pmax(z, 0) + log1p(exp(-abs(z)))
