\name{varkelt-tidiers}
\alias{varkelt-tidiers}
\alias{tidy.varkelt}
\alias{glance.varkelt}
\alias{augment.varkelt}
\alias{tidy.cv.varkelt}
\alias{glance.cv.varkelt}
\alias{augment.cv.varkelt}
\title{Tidy data frames of varkelt fits and cross-validations}
\description{
Methods for the \code{tidy()}, \code{glance()} and \code{augment()}
generics of the \pkg{generics} package (those \pkg{broom} re-exports),
registered when \pkg{generics} is loaded: the coefficients along the grid,
one row of summary figures, and the data with fitted values and residuals.
}
\usage{
\method{tidy}{varkelt}(x, lambda = NULL, gamma = NULL, kappa = NULL, which = NULL,
     criterion = c("none", "aic", "bic"), return_zeros = FALSE, ...)

\method{tidy}{cv.varkelt}(x, ...)

\method{glance}{varkelt}(x, ...)

\method{glance}{cv.varkelt}(x, ...)

\method{augment}{varkelt}(x, data = NULL, newdata = NULL, lambda = NULL,
        gamma = NULL, kappa = NULL, which = NULL,
        criterion = c("none", "aic", "bic"),
        type.predict = c("response", "link"),
        type.residuals = c("response", "deviance"), ...)

\method{augment}{cv.varkelt}(x, data = NULL, newdata = NULL, rule = NULL,
        type.predict = c("response", "link"),
        type.residuals = c("response", "deviance"), ...)
}
\arguments{
  \item{x}{a \code{"varkelt"} fit or a \code{"cv.varkelt"} object.}
  \item{lambda, gamma, kappa, which, criterion}{the points, as for
    \code{\link{coef.varkelt}}; default for \code{tidy}: the whole grid.
    \code{augment} needs one point.}
  \item{return_zeros}{keep the zero coefficients.}
  \item{data}{the training rows to add columns to (as many rows as the
    fit); default: the columns of the training \code{x}.}
  \item{newdata}{new rows: a data frame through the formula of a formula
    fit, else with the columns of \code{x}; only \code{.fitted} is added.}
  \item{rule}{\code{"best"} or \code{"1se"}: the cross-validated choice
    (default: the object's rule).}
  \item{type.predict}{\code{.fitted} as the fitted mean (\code{"response"})
    or the linear predictor (\code{"link"}).}
  \item{type.residuals}{\code{.resid} as \eqn{y - \hat\mu} or the deviance
    residuals, as \code{\link{residuals.varkelt}}.}
  \item{\dots}{unused.}
}
\value{
A data frame. \code{tidy} of a fit: \code{term}, \code{group} (\code{NA}
for the intercept and unpenalized columns), \code{estimate},
\code{lambda}, \code{gamma}, one row per coefficient and point
(concavity outer, \eqn{\lambda} inner), the values of \code{coef}; zero
coefficients are left out unless \code{return_zeros = TRUE}. \code{tidy}
of a cross-validation: the score curve, one row per grid point:
\code{lambda}, \code{gamma}, \code{estimate} (the mean score
\code{cve}), \code{std.error} (\code{cvse}), \code{conf.low} and
\code{conf.high} (one standard error either side), \code{nzero} (nonzero
coefficients besides the intercept), \code{ngroups}, and
\code{qualifies} (whether the choice could take the point).
\code{glance} of a fit: the model, \code{nobs}, the grid's size, and the
\eqn{\lambda}, \eqn{\gamma} and value of the AIC and BIC choices; of a
cross-validation: \eqn{\lambda}, \eqn{\gamma} and score of the
\code{"best"} and \code{"1se"} choices, the rule, the measure, the number
of folds and \code{nobs}. \code{augment}: \code{data} with \code{.fitted}
and \code{.resid} (\code{newdata} with \code{.fitted}).
}
\seealso{\code{\link{coef.varkelt}}, \code{\link{cv.varkelt}}}
\examples{
set.seed(3)
x <- matrix(rnorm(80 * 4), 80, dimnames = list(NULL, c("a1", "a2", "b1", "b2")))
y <- x[, 1] + rnorm(80)
fit <- varkelt(x, y, group = c("a", "a", "b", "b"), nlambda = 20, gamma = 3)
if (requireNamespace("generics", quietly = TRUE)) {
  print(generics::tidy(fit, criterion = "bic"))
  print(generics::glance(fit))
  head(generics::augment(fit, criterion = "bic"))
}
}
\keyword{regression}
