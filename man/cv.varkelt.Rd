\name{cv.varkelt}
\alias{cv.varkelt}
\alias{cv.varkelt.default}
\alias{cv.varkelt.formula}
\alias{print.cv.varkelt}
\alias{summary.cv.varkelt}
\alias{print.summary.cv.varkelt}
\alias{coef.cv.varkelt}
\alias{predict.cv.varkelt}
\alias{fitted.cv.varkelt}
\alias{residuals.cv.varkelt}
\title{Cross-validated choice of lambda and concavity}
\description{
K-fold cross-validation over the whole \eqn{\lambda} x concavity grid of
\code{\link{varkelt}}: every grid point is fitted on the training rows of
every fold, as \code{varkelt} would fit those rows alone, and scored on the
held-out rows by the measure chosen with \code{type.measure} (by default the
mean squared error for the linear model and the mean deviance for the
logistic and the Poisson model), the fold scores are averaged and given a
standard error, and a grid point is chosen (the best score, or the largest
\eqn{\lambda} within one standard error of it) and returned with its
full-data coefficients.
}
\usage{
cv.varkelt(x, ...)

\method{cv.varkelt}{default}(x, y, group, ..., nfolds = 10, foldid = NULL,
           seed = NULL, parallel = FALSE, trace = FALSE,
           rule = c("best", "1se"),
           type.measure = c("default", "deviance", "auc", "class", "mse", "C",
                            "mae", "auc.turned"), choose.lasso = NULL)

\method{cv.varkelt}{formula}(x, data, ..., nfolds = 10, foldid = NULL,
           seed = NULL, parallel = FALSE, trace = FALSE,
           rule = c("best", "1se"),
           type.measure = c("default", "deviance", "auc", "class", "mse", "C",
                            "mae", "auc.turned"), choose.lasso = NULL,
           na.action = na.omit, weights, subset, offset)

\method{print}{cv.varkelt}(x, digits = max(3, getOption("digits") - 3), ...)

\method{summary}{cv.varkelt}(object, lambda = NULL, which = NULL, gamma = NULL,
        kappa = NULL, ...)

\method{print}{summary.cv.varkelt}(x, digits = max(3, getOption("digits") - 3), ...)

\method{coef}{cv.varkelt}(object, lambda = NULL, gamma = NULL, kappa = NULL,
     which = NULL, rule = NULL, ...)

\method{predict}{cv.varkelt}(object, newx = NULL, newdata = NULL,
        type = c("link", "response", "class", "coefficients", "vars",
                 "groups", "nvars", "ngroups", "norm", "nonzero",
                 "survival", "cumhaz"),
        lambda = NULL, gamma = NULL, kappa = NULL, which = NULL,
        rule = NULL, newoffset = NULL, ...)

\method{fitted}{cv.varkelt}(object, type = c("response", "link"), lambda = NULL,
       gamma = NULL, kappa = NULL, which = NULL, rule = NULL, ...)

\method{residuals}{cv.varkelt}(object, type = c("response", "deviance"),
          lambda = NULL, gamma = NULL, kappa = NULL, which = NULL,
          rule = NULL, ...)
}
\arguments{
  \item{x}{a predictor matrix (dense, or sparse as in \code{\link{varkelt}}:
    a 1-norm fit keeps it sparse in every fold), or a formula (see \code{\link{varkelt}});
    for \code{print}, a \code{"cv.varkelt"} object or its summary.}
  \item{y, group}{response and group labels, as in \code{\link{varkelt}}.}
  \item{data}{data frame for the formula method.}
  \item{weights, subset, offset}{for the formula method, as in
    \code{\link{varkelt}}: found among the variables of \code{data} first.}
  \item{na.action}{for the formula method, what to do with rows holding
    missing values, as in \code{\link{varkelt}} (by default they are
    dropped, with a message; a \code{foldid} must then have one label per
    row kept).}
  \item{\dots}{fitting arguments of \code{\link{varkelt}} (\code{family},
    \code{penalty}, \code{norm}, \code{gamma}, \code{nlambda}, ...); for the
    methods, passed on to the methods of the full-data fit.}
  \item{nfolds}{the number of folds, between 2 and the number of rows.}
  \item{foldid}{optional fold labels, one per row (any values; each
    distinct value is a fold). Overrides \code{nfolds}. Under the ROC
    measures (\code{"auc"}, \code{"auc.turned"}) every fold of the logistic
    model must hold both classes; the deviance and \code{"class"} take any
    fold, down to leave-one-out (\code{foldid = seq_along(y)} or
    \code{nfolds} the number of rows).}
  \item{seed}{optional seed for drawing the folds; the caller's random
    number state is restored afterwards.}
  \item{parallel}{evaluate the folds through
    \code{future.apply::future_lapply} under whatever \code{future::plan()}
    is set. The result is identical to the sequential one. Each fold on a
    future worker runs on one thread, unless \code{threads} (or the option
    \code{varkelt.threads}) sets a count. Without \code{parallel}, the
    folds run one after the other, each on \code{threads} threads (see
    \code{\link{varkelt}}).}
  \item{trace}{show a progress bar that follows the grid points as they
    are fitted, first of the full-data grid (its share one part in
    \eqn{K + 1}), then of the folds, also within a fold. With
    \code{parallel = TRUE} the progress comes from the future workers
    through the \pkg{progressr} package when it is installed, and is shown
    by its handlers (\code{progressr::handlers()}, a text bar unless you
    chose others); without \pkg{progressr} the bar moves once the folds
    have ended. The result is the same with or without it.}
  \item{rule}{the choice that \code{selected}, \code{coefficients} and the
    methods use: \code{"best"}, the best qualifying grid point, or
    \code{"1se"}, the largest \eqn{\lambda} within one standard error of it
    (see Details). Both choices are kept in the object whatever the rule.
    For the methods, \code{NULL} (the default) is the object's own rule,
    and \code{"best"} or \code{"1se"} asks for that choice (with
    \code{gamma} or \code{kappa}, the choice within those concavity
    columns); it cannot be combined with \code{lambda} or \code{which}.}
  \item{choose.lasso}{whether the lasso column of the grid (gamma =
    \code{Inf}) may be chosen: \code{TRUE}, or \code{FALSE} for a choice
    among the concave columns only. The default \code{NULL} is \code{FALSE}
    under \pkg{grpreg}'s names \code{penalty = "grMCP"} and \code{"grSCAD"}
    (so that the choice is among the fits of the penalty named, as
    \code{cv.grpreg}'s is) and \code{TRUE} otherwise. A grid of the lasso
    column alone is always chosen from; \code{FALSE} there is an error. The
    lasso column's scores are computed and shown either way.}
  \item{newoffset}{the offset of the new rows, for a fit with an offset
    (see \code{\link{predict.varkelt}}).}
  \item{type.measure}{the held-out score of the folds (see \sQuote{The
    score} below): \code{"deviance"}, \code{"auc"}, \code{"class"},
    \code{"mse"}, \code{"mae"} or \code{"auc.turned"}; \code{"default"} is
    \code{"mse"} for the linear model and \code{"deviance"} for the
    logistic and the Poisson model. The linear model takes \code{"mse"},
    \code{"deviance"} (the same score) and \code{"mae"}, the Poisson model
    \code{"deviance"}, \code{"mse"} and \code{"mae"}, the Cox model
    \code{"deviance"} (\code{cv.glmnet}'s grouped form: the partial-likelihood
    deviance of all rows less that of the training rows at the fold's fit,
    per held-out row, or per unit of held-out weight with \code{weights}) and
    \code{"C"} (Harrell's concordance of the held-out linear predictors, as
    \code{survival::concordance} counts it; folds are stratified by status); any
    other measure for them stops with the ones that apply.}
  \item{object}{a \code{"cv.varkelt"} object.}
  \item{digits}{digits to print.}
  \item{newx, newdata, type}{as in \code{\link{predict.varkelt}},
    \code{\link{fitted.varkelt}} and \code{\link{residuals.varkelt}}.}
  \item{lambda, gamma, kappa, which}{other points of the full-data fit
    (\code{lambda} is interpolated between grid values, as in
    \code{\link{coef.varkelt}}); by default the cross-validated choice.
    \code{gamma} or \code{kappa} alone asks for the cross-validated choice
    within each of those concavity columns (by the rule, among the
    column's qualifying points, the lasso column included), one point per
    value given; with \code{lambda} or \code{which} they are points of the
    full-data fit.
    For \code{summary}, one \eqn{\lambda} (the grid value nearest to
    \code{lambda} on the log scale, with a message when it is not the one
    given, or grid number \code{which}) and the concavity values
    \code{gamma} or \code{kappa} (default: all) whose scores are tabled.}
}
\details{
\code{print} shows the call as written, the choice of the rule in use and
that of the other rule; \code{summary} gives, for each concavity value, its
best qualifying grid point (gamma, score, standard error, \eqn{\lambda},
model size and number of groups) and both choices; with \code{lambda} or
\code{which}, the table is of that \eqn{\lambda} instead, with whether each
point qualifies for a choice and its selected groups. \code{coef},
\code{predict}, \code{fitted} and \code{residuals} work at the choice of
\code{rule} (\code{fitted} and \code{residuals} on the training rows, from
the full-data fit).

Drawn folds are balanced in size; for the logistic model they are
stratified by class (every held-out fold then holds both classes when
\code{nfolds} is at most the size of the smaller class, which the ROC
measures require).

A fold whose held-out rows all have weight 0 (\code{weights}) has nothing
to score: it is left out, with a warning, and the scores are over the other
folds. A fold whose training rows all have weight 0, or (logistic) hold one
class only, stops with the fold named.

A fold whose fit stops early, a lasso or concave stage at its sweep limit
(\code{maxit}) at some \eqn{\lambda}, keeps its fits at the \eqn{\lambda}
values before it; the other folds are unaffected. The mean scores, their
standard errors and both choices are then over the \eqn{\lambda} values
every fold reached (\code{reached} of them, as \code{cv.grpreg} keeps
them); beyond them \code{cve} and \code{cvse} are \code{NA} and the folds'
scores \code{NaN}. One warning names the folds, the \eqn{\lambda} and the
stage of each stop. (Averaging each \eqn{\lambda} over the folds that
reached it, as \code{cv.glmnet} does, would compare means over different
rows, and the folds that stop are those whose fits are hardest there.)

The \eqn{\lambda} values are those of the full-data grid, up to where a
saturation or a size limit (\code{dfmax}, \code{gmax}) stopped it; the
folds have no such stop of their own. An \code{alpha} below 1 (the ridge
part of an elastic net, see \code{\link{varkelt}}) is the same in the
full-data fit and in every fold. With several values of \code{alpha}
each is cross-validated on the same folds (drawn once), the value whose
best grid point (rule \code{"best"}) scores best is chosen, and
\code{rule} then chooses within its grid: the result is that value's
\code{"cv.varkelt"} object (its \code{fit}, \code{cve}, \code{selected}
and methods), with \code{alpha} the chosen value and \code{alpha.table}
one row per value (\code{alpha}, \code{score} and \code{se} of its best
point, its \code{lambda} and \code{gamma}, and \code{lambda.1se},
\code{gamma.1se} of its \code{"1se"} choice). Each fold is
fitted at these values on its training rows alone: the penalized columns
are centred by the training rows' means (when there is an intercept) and
the groups orthonormalised or the columns scaled on those rows, so the fold
model is the one \code{varkelt} fits on the training rows (at a
\eqn{\lambda} at or above the training rows' own \eqn{\lambda_{max}} that
is the unpenalized fit). Its predictions for the held-out rows are made on
the caller's scale, and scored as above (see \sQuote{The score}).
Every fold's training rows are laid out as a design of their own, with
the rules of \code{varkelt} for degenerate columns (see its
\sQuote{Details}): a penalized column that is zero or constant on them
is left out of that fold's fit, a group whose columns are dependent there
is fitted on the space they span (its held-out rows predict with the
coefficients mapped back to all its columns), an unpenalized column the
others explain there is left out; one warning names the folds and the
columns. A fold with no penalized column left stops with the fold named.
With the formula method the model matrix
is built once from all rows, bases such as \code{poly()} included, and each
fold uses its rows (so a factor level that only occurs in one fold leaves a
zero column on the training rows of that fold, which that fold fits
without).

The choice: grid points whose full-data model is larger than the number
of rows, or whose model on some fold is larger than that fold's training
rows, are set aside, and so are the \eqn{\lambda} values not every fold
reached and, unless \code{choose.lasso}, the lasso column; among the rest
the first grid point (lambda first, then concavity) with the best mean
score wins (the smallest, or the largest for the ROC areas), a later one
only when strictly better, and a score that is not a finite number (NaN or
infinite) never wins. When nothing qualifies, nothing is selected, with a
warning. This is the \code{"best"} choice.

The standard error of a grid point's mean score is that of a weighted mean,
as \code{cv.glmnet} forms it: with fold scores \eqn{s_k}, held-out weights
\eqn{w_k} and mean \eqn{m},
\eqn{\sqrt{\sum_k w_k (s_k - m)^2 / \sum_k w_k / (K - 1)}}{sqrt(sum w_k
(s_k - m)^2 / sum w_k / (K - 1))}; with folds of equal weight, the standard
deviation of the K fold scores (divisor K - 1) over \eqn{\sqrt{K}}. A NaN
fold score makes it NaN, as it makes the mean. The \code{"1se"} rule (glmnet's
\code{lambda.1se}) moves along \eqn{\lambda} only: it takes the largest
\eqn{\lambda} at which some concavity value scores within one standard
error of the best score (the best point's score plus, or for the ROC areas
minus, the best point's standard error; the bound itself counts), among
the grid points that qualify as above and have a score, and at that
\eqn{\lambda} the qualifying concavity value with the best score among
those within the bound (ties: the first in grid order, the lasso first).
It may thus end at another concavity value than the best choice. When the
best score or its standard error is missing, it is the best choice.

With \code{type.measure = "auc.turned"} the held-out ROC area is turned: a
fold whose model ranks class 1 below class 0 at a grid point (an area below
0.5) scores 1 - area there, so an anti-predictive fold counts as
predictive. \code{fold.flipped} and \code{flipped} report where and how
often this happened.

The computation is the full-data grid fit and one fold evaluation per fold,
either one after the other or, with \code{parallel = TRUE}, through
\code{future.apply}; the fold scores are averaged and the point selected
in the same way on both roads, so the results agree exactly.

\subsection{The score}{
A fold's score is computed from the held-out linear predictors
\eqn{\eta}{eta} of its model, over its \eqn{m} held-out rows, with the
fitted mean \eqn{\mu = \eta}{mu = eta} (linear), the unclamped
probability \eqn{\mu = 1/(1 + e^{-\eta})}{mu = 1/(1 + exp(-eta))}
(logistic) or the fitted count \eqn{\mu = e^\eta}{mu = exp(eta)} (Poisson):
\describe{
  \item{\code{"deviance"}}{the mean deviance per held-out row, smaller is
    better. Logistic: \eqn{-2} times the log-likelihood of a row,
    \eqn{2(\log(1 + e^{\eta}) - y\eta)}{2 (log(1 + exp(eta)) - y eta)}
    (formed without overflow), averaged over the rows, as \pkg{glmnet} and
    \pkg{grpreg} define it. Poisson: the deviance of a row,
    \eqn{2(y \log(y/\mu) - (y - \mu))}{2 (y log(y / mu) - (y - mu))} with
    \eqn{y \log y = 0}{y log y = 0} at \eqn{y = 0}. Linear: the mean
    squared error. The default for the logistic and the Poisson model.}
  \item{\code{"auc"}}{the area under the ROC curve of the held-out
    probabilities (tied probabilities count one half), larger is better;
    logistic only. A model with no penalized group gives every held-out row
    the same probability and scores exactly 0.5.}
  \item{\code{"class"}}{the misclassification rate, class 1 predicted
    where \eqn{\eta > 0}{eta > 0}, smaller is better; logistic only.}
  \item{\code{"mse"}}{the mean of \eqn{(y - \mu)^2}{(y - mu)^2}, smaller is
    better (logistic: the Brier score). The default for the linear model.}
  \item{\code{"mae"}}{the mean of \eqn{|y - \mu|}{|y - mu|}, smaller is
    better.}
  \item{\code{"auc.turned"}}{the ROC area \emph{turned}: a fold whose area
    \eqn{a} is below 0.5 scores \eqn{1 - a}, larger is better; logistic
    only. This is the score of the library's own fold evaluators and
    cross-validation drivers. In cross-validation it rewards noise: a model
    that ranks a fold's held-out rows the wrong way round scores as if it
    ranked them well, so on data without signal it prefers models with
    noise predictors to the null model (whose area is 0.5). The ROC area of
    a test set computed from \code{predict(type = "response")} is not
    turned.}
}

\code{cve} is the mean over the held-out rows: the \eqn{K} fold scores,
each weighted by its fold's held-out weight (its number of rows, or the sum
of their \code{weights}), as \code{cv.glmnet} weights them and as the
\code{cve} of \pkg{grpreg}'s \code{cv.grpreg} averages every row's loss;
on the same folds and \eqn{\lambda} values the curves agree. With folds of
equal weight it is the mean of the fold scores, as the library's compiled
cross-validation drivers form it (they take that mean whatever the folds'
sizes). The scores of every fold are in \code{fold.scores}.
}
}
\value{
An object of class \code{"cv.varkelt"}, a list with
  \item{cve}{mean fold scores, an \code{nlambda} x \code{nkappa} matrix;}
  \item{cvse}{their standard errors, a matrix like \code{cve};}
  \item{fold.scores}{the scores of every fold, an array [lambda,
    concavity, fold] (\code{cve} is their mean over the folds);}
  \item{fold.flipped}{for \code{type.measure = "auc.turned"}, a logical
    array like \code{fold.scores}: \code{TRUE} where the held-out ROC area
    was below 0.5 and 1 - area was scored; \code{NULL} for every other
    measure;}
  \item{flipped}{the number of such scores (\code{NA} for every other
    measure);}
  \item{measure}{the score's name in \code{print} and \code{summary}:
    \code{"Deviance"}, \code{"AUC"}, \code{"Misclass"}, \code{"MSE"},
    \code{"MAE"} or \code{"AUC.turned"};}
  \item{type.measure}{the measure used, as \code{type.measure} names it
    (\code{"default"} resolved);}
  \item{size.flag, fold.flag}{logical matrices of the grid points set
    aside;}
  \item{usable}{logical matrix of the grid points the choice may take (the
    \eqn{\lambda} values every fold reached, and the lasso column only
    with \code{choose.lasso});}
  \item{choose.lasso}{whether the lasso column could be chosen;}
  \item{reached}{the number of \eqn{\lambda} values every fold fitted;}
  \item{fold.weights}{each fold's weight in the mean (0 for a fold left
    out);}
  \item{best, se1}{the \code{"best"} and the \code{"1se"} choice, each a
    list of \code{lambda}, \code{kappa}, \code{gamma}, \code{score},
    \code{se} and the grid indices \code{lambda.index} and
    \code{kappa.index} (\code{NULL} if nothing qualifies);}
  \item{rule}{the rule given;}
  \item{selected}{the choice of \code{rule}, \code{best} or \code{se1};}
  \item{lambda.min, lambda.1se, gamma.min, gamma.1se}{the \eqn{\lambda} and
    gamma of the two choices, as glmnet names them;}
  \item{coefficients}{the full-data coefficients at the choice of
    \code{rule}, in the user's column order;}
  \item{foldid, nfolds}{the folds used;}
  \item{fit}{the full-data fit, a \code{"varkelt"} object.}
\code{summary} returns an object of class \code{"summary.cv.varkelt"} whose
\code{table} holds the best qualifying point of each concavity value.
}
\seealso{\code{\link{varkelt}}, \code{\link{plot.cv.varkelt}}}
\examples{
set.seed(2)
x <- matrix(rnorm(120 * 6), 120, dimnames = list(NULL, paste0("x", 1:6)))
y <- x[, 1] - x[, 3] + rnorm(120)
cv <- cv.varkelt(x, y, group = c(1, 1, 2, 2, 3, 3), nlambda = 20,
                 gamma = c(3, 1.5), nfolds = 5, seed = 1)
cv
summary(cv)
coef(cv)
## the logistic model, by its default measure (the deviance) and by the
## held-out ROC area
yb <- as.numeric(y + rnorm(120) > 0)
cvb <- cv.varkelt(x, yb, group = c(1, 1, 2, 2, 3, 3), family = "binomial",
                  nlambda = 20, nfolds = 5, seed = 1)
cva <- cv.varkelt(x, yb, group = c(1, 1, 2, 2, 3, 3), family = "binomial",
                  nlambda = 20, nfolds = 5, seed = 1, type.measure = "auc")
c(cvb$lambda.min, cva$lambda.min)
coef(cv, rule = "1se")
c(cv$lambda.min, cv$lambda.1se)
head(predict(cv, x))
predict(cv, type = "groups")
head(residuals(cv))

\dontrun{
## the same folds on two local workers
future::plan(future::multisession, workers = 2)
cvp <- cv.varkelt(x, y, group = c(1, 1, 2, 2, 3, 3), nlambda = 20,
                  gamma = c(3, 1.5), nfolds = 5, seed = 1, parallel = TRUE)
identical(cv$cve, cvp$cve)
}
}
\keyword{regression}
