\name{criterion}
\alias{criterion}
\alias{select}
\alias{select.varkelt}
\alias{print.varkelt.criterion}
\title{Select a grid point by AIC or BIC}
\description{
Picks the grid point of a \code{\link{varkelt}} fit with the smallest AIC
or BIC, over the whole grid or along \eqn{\lambda} for given concavity
values. Grid points whose model size exceeds the number of rows, or whose
criterion is not finite, do not qualify; ties go to the earlier point (larger
\eqn{\lambda}, then smaller concavity). With \pkg{grpreg}, \pkg{MASS} or
\pkg{dplyr} attached, \code{select(fit)} is the same choice through
their \code{select} generic.
}
\usage{
criterion(fit, type = c("bic", "aic"), gamma = NULL, kappa = NULL)

\method{select}{varkelt}(obj, criterion = c("bic", "aic"), ...)

\method{print}{varkelt.criterion}(x, digits = max(3, getOption("digits") - 3), ...)
}
\arguments{
  \item{fit, obj}{a \code{"varkelt"} fit.}
  \item{type, criterion}{\code{"bic"} or \code{"aic"} (for \code{select}
    also \code{"BIC"} or \code{"AIC"}).}
  \item{gamma, kappa}{concavity values to select within (one choice per
    value); default: the whole grid.}
  \item{x}{a \code{"varkelt.criterion"} object.}
  \item{digits}{digits to print.}
  \item{\dots}{for the \code{"varkelt"} method, \code{gamma} or
    \code{kappa}, passed to \code{criterion}.}
}
\details{
\code{criterion()} is varkelt's own name for the selection, and it always
works. varkelt exports no \code{select}: a generic of that name would mask
\pkg{dplyr}'s verb, or be masked by it. Instead the method
\code{select.varkelt} is registered with the \code{select} generics of
\pkg{grpreg}, \pkg{MASS} and \pkg{dplyr} when they load, so with any of
them attached, in any order, \code{select(fit)} gives the BIC choice, and
\pkg{dplyr}'s \code{select(data, ...)} is unchanged. \pkg{grpreg}'s and
\pkg{dplyr}'s generics pass every argument on, so
\code{select(fit, "AIC", gamma = 3)} works as well; \pkg{MASS}'s takes the
fit alone, so with \pkg{MASS} attached last a criterion or concavity values
need \code{criterion(fit, "aic", gamma = 3)}. Without any of them
\code{select} is not found: write \code{criterion(fit)} (the BIC choice)
or \code{criterion(fit, "aic")}.
}
\value{
A list of class \code{"varkelt.criterion"}: \code{selected}, a data frame
with \code{lambda}, \code{gamma}, \code{kappa}, \code{df}, \code{ngroups},
the criterion \code{value} and the grid indices of every choice;
\code{coefficients}, in the user's column order; \code{groups}, the
selected groups of every choice.
}
\seealso{\code{\link{varkelt}}, \code{\link{coef.varkelt}}}
\examples{
set.seed(5)
x <- matrix(rnorm(100 * 6), 100)
y <- x[, 2] + rnorm(100)
fit <- varkelt(x, y, group = rep(c("a", "b", "c"), each = 2), nlambda = 20,
               gamma = c(3, 1.5))
criterion(fit, "bic")
criterion(fit, "aic", gamma = c(3, 1.5))$selected
if (requireNamespace("grpreg", quietly = TRUE))
  grpreg::select(fit, "AIC")   # the same as criterion(fit, "aic")
}
\keyword{regression}
