\name{varkelt-methods}
\alias{varkelt-methods}
\alias{coef.varkelt}
\alias{predict.varkelt}
\alias{fitted.varkelt}
\alias{residuals.varkelt}
\alias{print.varkelt}
\alias{summary.varkelt}
\alias{print.summary.varkelt}
\alias{logLik.varkelt}
\alias{AIC.varkelt}
\alias{BIC.varkelt}
\alias{nobs.varkelt}
\alias{deviance.varkelt}
\alias{family.varkelt}
\alias{logLik.cv.varkelt}
\alias{nobs.cv.varkelt}
\alias{deviance.cv.varkelt}
\alias{family.cv.varkelt}
\title{Coefficients, predictions and summaries of a varkelt fit}
\description{
Coefficients, predictions, fitted values and residuals at chosen points,
given by \eqn{\lambda} values (interpolated between grid values) and
concavity values, by \eqn{\lambda} numbers, or by the grid point that AIC or
BIC selects; the nonzero variables and groups of those points; a summary of
the selected groups at the AIC and BIC choices; log-likelihood, AIC and BIC.
}
\usage{
\method{coef}{varkelt}(object, lambda = NULL, gamma = NULL, kappa = NULL,
     which = NULL, criterion = c("none", "aic", "bic"), ...)

\method{predict}{varkelt}(object, newx = NULL, newdata = NULL,
        type = c("link", "response", "class", "coefficients", "vars",
                 "groups", "nvars", "ngroups", "norm", "nonzero",
                 "survival", "cumhaz"),
        lambda = NULL, gamma = NULL, kappa = NULL, which = NULL,
        criterion = c("none", "aic", "bic"), newoffset = NULL, ...)

\method{fitted}{varkelt}(object, type = c("response", "link"), lambda = NULL,
       gamma = NULL, kappa = NULL, which = NULL,
       criterion = c("none", "aic", "bic"), ...)

\method{residuals}{varkelt}(object, type = c("response", "deviance"),
          lambda = NULL, gamma = NULL, kappa = NULL, which = NULL,
          criterion = c("none", "aic", "bic"), ...)

\method{print}{varkelt}(x, digits = max(3, getOption("digits") - 3), ...)

\method{summary}{varkelt}(object, ...)

\method{print}{summary.varkelt}(x, digits = max(3, getOption("digits") - 3), ...)

\method{logLik}{varkelt}(object, lambda = NULL, gamma = NULL, kappa = NULL,
       which = NULL, criterion = c("none", "aic", "bic"), ...)

\method{AIC}{varkelt}(object, ..., k = 2)

\method{BIC}{varkelt}(object, ...)

\method{nobs}{varkelt}(object, ...)

\method{deviance}{varkelt}(object, lambda = NULL, gamma = NULL, kappa = NULL,
         which = NULL, criterion = c("none", "aic", "bic"), ...)

\method{family}{varkelt}(object, ...)

\method{logLik}{cv.varkelt}(object, rule = NULL, gamma = NULL, kappa = NULL, ...)

\method{deviance}{cv.varkelt}(object, rule = NULL, gamma = NULL, kappa = NULL, ...)

\method{nobs}{cv.varkelt}(object, ...)

\method{family}{cv.varkelt}(object, ...)
}
\arguments{
  \item{object, x}{a \code{"varkelt"} fit (or its summary); for the last
    four methods a \code{"cv.varkelt"} object.}
  \item{rule}{for a \code{"cv.varkelt"} object, \code{"best"} or
    \code{"1se"}: the cross-validated choice to use (default: the object's
    own rule); with \code{gamma} or \code{kappa}, the choice within each
    concavity value given.}
  \item{lambda}{\eqn{\lambda} values within the fitted range
    \code{[min(object$lambda), max(object$lambda)]}. A grid value gives that
    grid column exactly; a value between two grid values is interpolated
    linearly (see Details). A value outside the range is an error whose
    message names the range.}
  \item{which}{\eqn{\lambda} numbers (1 is \eqn{\lambda_{max}}), instead of
    \code{lambda}.}
  \item{gamma, kappa}{concavity values of the grid (\code{gamma = Inf} or
    \code{kappa = 0} is the lasso column); default: all of them.}
  \item{criterion}{\code{"aic"} or \code{"bic"}: the grid point with the
    smallest criterion (overall, or along \eqn{\lambda} for each concavity
    value given). Models larger than the number of rows do not qualify.}
  \item{newx}{a matrix (or numeric data frame, or a sparse matrix of
    \pkg{Matrix}, whatever the training \code{x} was) with the columns of the
    training \code{x}. When the training \code{x} had column names and
    \code{newx} has names, the columns are found by name, in any order, and
    other columns are ignored; a \code{newx} that lacks some of the fit's
    names, or holds one of them twice, is an error naming them. A
    \code{newx} without names (or a fit whose \code{x} had none) is taken
    by position and must have as many columns as \code{x}. A single row may
    be given as a vector (named or in column order) when the fit has
    several columns; for a fit of one column a vector is that column.}
  \item{newoffset}{for a fit with an offset, the offset of the new rows
    (one value per row), added to their linear predictor. Required unless
    the offset came from \code{offset()} terms of the formula and
    \code{newdata} is given; an error for a fit without an offset.}
  \item{newdata}{a data frame, for a fit from the formula interface; it
    goes through the same terms, keeping factor levels and the bases of
    \code{poly()} or \code{splines::bs()}.}
  \item{type}{for \code{predict}: \code{"link"} (linear predictor),
    \code{"response"} (fitted mean, probability or count; for a Cox fit the
    relative risk exp(eta)), \code{"survival"} and \code{"cumhaz"} (a Cox
    fit at one grid point: each new row's survival probability and
    cumulative hazard at the fit's event times, the columns, from Breslow's
    estimate of the baseline hazard on the training rows, as
    \code{survival::survfit} gives it for a \code{coxph} fit with Breslow's
    ties; the times are the attribute \code{"time"}), \code{"class"}
    (logistic: the class with probability above 1/2, labelled as \code{y}
    was), \code{"coefficients"}, \code{"vars"} (the columns of \code{x} with a
    nonzero coefficient: their positions, named; \code{"nonzero"}, glmnet's
    name, gives the same), \code{"groups"} (the
    penalized groups with a nonzero coefficient), \code{"nvars"} or
    \code{"ngroups"} (their numbers), \code{"norm"} (the 2-norm of each
    penalized group's coefficients, on the scale of \code{x}, whatever the
    fit's \code{norm}: a group \eqn{\times}{x} lambda matrix for one
    concavity value, as \pkg{grpreg} gives it); the last six need no new
    data.
    For \code{fitted}: \code{"response"} (fitted mean, probability or count) or
    \code{"link"}. For \code{residuals}: \code{"response"}
    (\eqn{y - \hat\mu}) or \code{"deviance"}.}
  \item{digits}{digits to print.}
  \item{k}{the penalty per parameter in \code{AIC}.}
  \item{\dots}{for \code{AIC} and \code{BIC}, the point arguments passed
    to \code{logLik}; otherwise unused.}
}
\details{
Between two neighbouring grid values \eqn{\lambda_l > \lambda > \lambda_r}
the coefficients of every concavity column are
\eqn{w \beta(\lambda_l) + (1 - w) \beta(\lambda_r)} with
\eqn{w = (\lambda - \lambda_r) / (\lambda_l - \lambda_r)}, on the scale of
\code{x}, as in \pkg{grpreg}. Predictions, fitted values and residuals at
such a point come from these coefficients; the model size
(\code{"nvars"}, \code{"ngroups"}, the \code{df} of \code{logLik}) counts
their nonzero entries, and \code{logLik} is computed from them with the
formulas of the grid's AIC and BIC. At grid values every result is that of
the grid point.

The variables of \code{type = "vars"} include the unpenalized columns; the
unpenalized block is no group, so \code{"groups"} and \code{"ngroups"}
count the penalized groups only, as \code{object$ngroups} does.

\code{fitted} and \code{residuals} form the training rows' linear
predictors when asked, from the training \code{x} that the fit refers to
(\code{object$x}: R shares the caller's matrix with the fit rather than
copying it) and the coefficients at the points asked for, so a fit keeps
no \eqn{n \times}{n x} grid-sized array.
Deviance residuals of the logistic model are
\eqn{\mathrm{sign}(y - p) \sqrt{-2 \log p(y)}}, which square and sum to
\eqn{-2} times the log-likelihood; for the linear model both types are
\eqn{y - \hat\mu}. A two-level factor or logical \code{y} counts as 0/1
(its second level as 1).

\code{print} shows the call as it was written.

\subsection{Log-likelihood, AIC and BIC}{
\code{logLik} is \code{df - aic / 2}, the model's log-likelihood (for the
linear model at the variance RSS/n, so it equals \code{logLik} of
\code{lm} for a fit with the same RSS), with the model size \code{df} as
its \code{"df"} attribute. For the linear model that size counts no
parameter for the error variance, so \code{AIC(fit)} and \code{BIC(fit)}
are 2 and \eqn{\log n}{log n} below those of \code{lm} for a fit with the
same RSS and number of coefficients (\pkg{grpreg}'s \code{logLik} adds 1
for the variance). The formulas are in \code{\link{varkelt}}, section \sQuote{Model size, AIC
and BIC}. \code{predict(type = "response")} and \code{fitted} give the
unclamped probabilities \eqn{1/(1 + e^{-\eta})}{1/(1 + exp(-eta))}, and for
the Poisson model the fitted counts \eqn{e^\eta}{exp(eta)}; its deviance
residuals are \eqn{\mathrm{sign}(y - \mu)\sqrt{2(y \log(y/\mu) - (y - \mu))}}{sign(y - mu) sqrt(2 (y log(y / mu) - (y - mu)))}.
}
}
\value{
\code{coef}: a named vector for one point, a coefficient x \eqn{\lambda}
matrix for one concavity value (coefficient x concavity for one
\eqn{\lambda}, one column per criterion choice), else an array
[coefficient, lambda, concavity]. \code{predict}, \code{fitted},
\code{residuals}: the same layout with observations in place of
coefficients. \code{predict} with \code{"nvars"} or \code{"ngroups"}: a
number, a named vector, or a \eqn{\lambda} x concavity matrix; with
\code{"vars"} or \code{"groups"}: a vector for one point, else a list with
one per point (concavity outer, \eqn{\lambda} inner). \code{logLik}: a
\code{"logLik"} object (one value per chosen point) with the model size as
\code{df}.
\code{AIC}, \code{BIC}: without further arguments the \code{nlambda} x
\code{nkappa} matrix of the fit. \code{deviance}: without point arguments
the same \code{nlambda} x \code{nkappa} matrix, else one number per point
in the layout of \code{predict(type = "nvars")}; it is the deviance that
\code{\link[stats]{glm}} reports, with the prior weights: the (weighted)
residual sum of squares of the linear model, and for the logistic and
Poisson models the (weighted) sum of squared deviance residuals, so for the
logistic model \eqn{-2} times the log-likelihood. \code{family}: the
\code{\link[stats]{family}} object of the model (\code{gaussian()},
\code{binomial()} or \code{poisson()}, canonical links). For a
\code{"cv.varkelt"} object, \code{logLik} and \code{deviance} are those
of the full-data fit at the cross-validated choice, \code{nobs} and
\code{family} those of the full-data fit. \code{summary}: the AIC and BIC choices
with their groups and coefficients.
}
\seealso{\code{\link{varkelt}}, \code{\link{criterion}},
  \code{\link{tidy.varkelt}} (\pkg{broom}'s tidiers)}
\examples{
set.seed(3)
x <- matrix(rnorm(80 * 4), 80, dimnames = list(NULL, c("a1", "a2", "b1", "b2")))
y <- x[, 1] + rnorm(80)
fit <- varkelt(x, y, group = c("a", "a", "b", "b"), nlambda = 20, gamma = c(3, 2))
coef(fit, lambda = 0.1, gamma = 3)     # interpolated between grid values
dim(coef(fit, gamma = 2))
head(predict(fit, x, criterion = "bic"))
predict(fit, type = "groups", lambda = 0.1, gamma = 3)
predict(fit, type = "nvars", which = 1:5)
head(residuals(fit, which = 10, gamma = 3))
try(coef(fit, lambda = 100))           # outside the fitted range
summary(fit)
logLik(fit, criterion = "aic")
BIC(fit)[1:3, ]
deviance(fit, which = 20, gamma = 3)
family(fit)
}
\keyword{regression}
