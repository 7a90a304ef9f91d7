\name{plot.varkelt}
\alias{plot.varkelt}
\alias{plot.cv.varkelt}
\title{Plot coefficient paths, criteria and cross-validation scores}
\description{
\code{plot} of a \code{"varkelt"} fit draws the coefficient paths against
\eqn{\log\lambda}, one panel per concavity value, coloured by group, with
the number of selected groups along the top axis and the groups' legend
beside the panels; with \code{type = "criteria"} it draws AIC and BIC along
the path, one curve per concavity value, with the selected points marked.
\code{plot} of a \code{"cv.varkelt"} object draws the mean cross-validation
score against \eqn{\log\lambda} with bars of one standard error, one
colour per concavity value (the curves set slightly apart so that their
bars stay visible), marks the \code{"best"} choice (circle, dashed line) and
the \code{"1se"} choice (triangle, dotted line), and shows on the top axis
the number of selected groups along \eqn{\lambda} at the concavity value
of the rule's choice; with \code{type = "all"} the coefficient paths of
the full-data fit at that concavity value, with the choice's \eqn{\lambda}
marked, are drawn beside the scores. The \eqn{\lambda} axis runs from the
largest value on the left.
}
\usage{
\method{plot}{varkelt}(x, type = c("path", "criteria"), legend = TRUE, ...)

\method{plot}{cv.varkelt}(x, type = c("cve", "all"), rule = NULL, legend = TRUE, ...)
}
\arguments{
  \item{x}{a \code{"varkelt"} or \code{"cv.varkelt"} object.}
  \item{type}{for a fit, \code{"path"} or \code{"criteria"}; for a
    cross-validation, \code{"cve"} (the scores) or \code{"all"} (the scores
    and the paths). \pkg{grpreg}'s other types (\code{"rsq"},
    \code{"scale"}, ...) are refused with a message naming these.}
  \item{rule}{whose choice's concavity value gives the group counts on the
    top axis, \code{"best"} or \code{"1se"}; \code{NULL}: the object's
    rule.}
  \item{legend}{whether to draw a legend.}
  \item{\dots}{graphical parameters passed to \code{matplot} (for
    \code{type = "all"}, that of the scores).}
}
\value{\code{x}, invisibly.}
\examples{
set.seed(4)
x <- matrix(rnorm(100 * 6), 100)
y <- x[, 1] - x[, 4] + rnorm(100)
fit <- varkelt(x, y, group = rep(1:3, each = 2), nlambda = 30, gamma = c(3, 1.5))
plot(fit)
plot(fit, type = "criteria")
cv <- cv.varkelt(x, y, group = rep(1:3, each = 2), nlambda = 30, nfolds = 5, seed = 1)
plot(cv)
plot(cv, rule = "1se")
plot(cv, type = "all")
}
\keyword{hplot}
