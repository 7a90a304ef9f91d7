# The families, one entry each: everything the R side does differently for
# the linear and the logistic model is asked of this table, so that a new
# family is one more entry here (and its routines in the library).
#
#   model       the family's code in the compiled routines' names (l2gmcp<model>_)
#   measure     the held-out score cross-validation averages (its name in a
#               cv.varkelt object), measure.text and measure.axis its wording
#               in print() and plot()
#   larger      whether a larger score is better (the library's selection agrees)
#   score.power the power of the units of y in which the score is measured
#               (2 for a squared error; 0 or NULL for a score without units)
#   saturation  the default fraction of the null deviance at which a path stops
#   classes     whether y is two classes: folds are stratified by class (the
#               held-out ROC area needs both in every fold) and predict() gives
#               classes
#   gamma       the default concavity parameter for each penalty
#   bound       kappa = 1/gamma must lie below this for each penalty
#   why         the reason for the bound, for the message when it is broken
#   advice      what else helps a stage that does not converge
#   response    the checked response (a vector of length n without NA):
#               list(y = doubles, levels = class labels or NULL)
#   inverse     the inverse link, for fitted means
#   residuals   residuals of type "response" or "deviance" from y and eta
vk_families <- list(
  gaussian = list(
    model = "ga",
    measure = "MSE",
    score.power = 2,
    measure.text = "held-out mean squared error (smaller is better)",
    measure.axis = "cross-validated mean squared error",
    larger = FALSE,
    saturation = 0,
    classes = FALSE,
    gamma = c(mcp = 3, scad = 3.7),
    bound = c(mcp = 1, scad = 1 / 2),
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
    model = "bi",
    measure = "AUC",
    measure.text = "held-out area under the ROC curve (larger is better)",
    measure.axis = "cross-validated ROC area",
    larger = TRUE,
    saturation = 0.01,
    classes = TRUE,
    gamma = c(mcp = 8, scad = 8),
    bound = c(mcp = 1 / 4, scad = 1 / 5),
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
  )
)

# The table entry of a family name.
vk_family <- function(family) vk_families[[family]]

# log(1 + exp(z)) without overflow.
vk_log1pexp <- function(z) pmax(z, 0) + log1p(exp(-abs(z)))
