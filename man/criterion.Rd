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
\eqn{\lambda}, then smaller concavity). \code{select(fit)} is the same
choice through a generic, as in \pkg{grpreg}.
}
\usage{
criterion(fit, type = c("bic", "aic"), gamma = NULL, kappa = NULL)

select(obj, ...)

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
\code{select} is a generic exported by varkelt, as \pkg{grpreg} exports
one, and the method is registered with the \code{select} generics of
\pkg{grpreg} and \pkg{MASS} too, so \code{select(fit)} keeps working when
either is attached after varkelt. \pkg{grpreg}'s generic passes every
argument on, so \code{select(fit, "AIC", gamma = 3)} works as well;
\pkg{MASS}'s takes the fit alone, so with \pkg{MASS} attached last
\code{select(fit)} gives the BIC choice and a criterion or concavity values
need \code{varkelt::select(fit, "AIC")}. Whatever other package's
\code{select} is attached last (\pkg{dplyr}'s, for instance),
\code{varkelt::select(fit)} and \code{select.varkelt(fit)} always work.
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
select(fit, "AIC")
}
\keyword{regression}
