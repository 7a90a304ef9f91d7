\name{varkelt-methods}
\alias{varkelt-methods}
\alias{coef.varkelt}
\alias{predict.varkelt}
\alias{print.varkelt}
\alias{summary.varkelt}
\alias{print.summary.varkelt}
\alias{logLik.varkelt}
\alias{AIC.varkelt}
\alias{BIC.varkelt}
\alias{nobs.varkelt}
\title{Coefficients, predictions and summaries of a varkelt fit}
\description{
Coefficients and predictions at chosen grid points, given by a \eqn{\lambda}
value (the nearest grid value is taken) and a concavity value, by
\eqn{\lambda} numbers, or by the point that AIC or BIC selects; a summary of
the selected groups at the AIC and BIC choices; log-likelihood, AIC and BIC.
}
\usage{
\method{coef}{varkelt}(object, lambda = NULL, gamma = NULL, kappa = NULL,
     which = NULL, criterion = c("none", "aic", "bic"), ...)

\method{predict}{varkelt}(object, newx = NULL, newdata = NULL,
        type = c("link", "response", "class", "coefficients"),
        lambda = NULL, gamma = NULL, kappa = NULL, which = NULL,
        criterion = c("none", "aic", "bic"), ...)

\method{print}{varkelt}(x, digits = 4, ...)

\method{summary}{varkelt}(object, ...)

\method{print}{summary.varkelt}(x, digits = 4, ...)

\method{logLik}{varkelt}(object, lambda = NULL, gamma = NULL, kappa = NULL,
       which = NULL, criterion = c("none", "aic", "bic"), ...)

\method{AIC}{varkelt}(object, ..., k = 2)

\method{BIC}{varkelt}(object, ...)

\method{nobs}{varkelt}(object, ...)
}
\arguments{
  \item{object, x}{a \code{"varkelt"} fit (or its summary).}
  \item{lambda}{\eqn{\lambda} values; each is matched to the nearest grid
    value on the log scale.}
  \item{which}{\eqn{\lambda} numbers (1 is \eqn{\lambda_{max}}), instead of
    \code{lambda}.}
  \item{gamma, kappa}{concavity values of the grid (\code{gamma = Inf} or
    \code{kappa = 0} is the lasso column); default: all of them.}
  \item{criterion}{\code{"aic"} or \code{"bic"}: the grid point with the
    smallest criterion (overall, or along \eqn{\lambda} for each concavity
    value given). Models larger than the number of rows do not qualify.}
  \item{newx}{a matrix with the columns of the training \code{x} (matched
    by name when it has them).}
  \item{newdata}{a data frame, for a fit from the formula interface; it
    goes through the same terms, keeping factor levels and the bases of
    \code{poly()} or \code{splines::bs()}.}
  \item{type}{\code{"link"} (linear predictor), \code{"response"} (fitted
    mean or probability), \code{"class"} (logistic: the class with
    probability above 1/2, labelled as \code{y} was) or
    \code{"coefficients"}.}
  \item{digits}{digits to print.}
  \item{k}{the penalty per parameter in \code{AIC}.}
  \item{\dots}{for \code{AIC} and \code{BIC}, grid-point arguments passed
    to \code{logLik}; otherwise unused.}
}
\value{
\code{coef}: a named vector for one grid point, a coefficient x \eqn{\lambda}
matrix for one concavity value (or one column per criterion choice), else an
array [coefficient, lambda, concavity]. \code{predict}: the same layout with
observations in place of coefficients. \code{logLik}: a \code{"logLik"}
object (one value per chosen point) with the model size as \code{df}.
\code{AIC}, \code{BIC}: without further arguments the \code{nlambda} x
\code{nkappa} matrix of the fit. \code{summary}: the AIC and BIC choices
with their groups and coefficients.
}
\seealso{\code{\link{varkelt}}, \code{\link{criterion}}}
\examples{
set.seed(3)
x <- matrix(rnorm(80 * 4), 80, dimnames = list(NULL, c("a1", "a2", "b1", "b2")))
y <- x[, 1] + rnorm(80)
fit <- varkelt(x, y, group = c("a", "a", "b", "b"), nlambda = 20, gamma = c(3, 2))
coef(fit, lambda = 0.1, gamma = 3)
dim(coef(fit, gamma = 2))
head(predict(fit, x, criterion = "bic"))
summary(fit)
logLik(fit, criterion = "aic")
BIC(fit)[1:3, ]
}
\keyword{regression}
