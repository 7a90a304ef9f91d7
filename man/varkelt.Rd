\name{varkelt}
\alias{varkelt}
\alias{varkelt.default}
\alias{varkelt.formula}
\alias{print.varkelt.alphas}
\alias{coef.varkelt.alphas}
\alias{predict.varkelt.alphas}
\alias{plot.varkelt.alphas}
\title{Group MCP and group SCAD solution grids}
\description{
Fits a linear, logistic or Poisson model with a group MCP or group SCAD penalty on
each group's 2-norm (group selection) or 1-norm (bi-level selection) over a
whole grid of penalty levels \eqn{\lambda} times concavity values, with an
unpenalized block that holds the intercept. Groups may be given by any labels
in any column order, or formed from the terms of a formula.
}
\usage{
varkelt(x, ...)

\method{varkelt}{default}(x, y, group, family = c("gaussian", "binomial", "poisson", "cox"),
        penalty = c("mcp", "scad"), norm = c("l2", "l1"), gamma, kappa,
        nlambda = 100, lambda.min, lambda, saturation, unpenalized = NULL,
        intercept = TRUE, tol = 1e-4, maxit = 10000, threads = NULL,
        group.multiplier = NULL, penalty.factor = NULL, weights = NULL,
        offset = NULL, warm = c("lasso", "lambda"), trace = FALSE,
        dfmax = NULL, gmax = NULL, ties = c("breslow", "efron"), alpha = 1, ...)

\method{varkelt}{formula}(x, data, na.action = na.omit, ..., weights, subset, offset)

\method{print}{varkelt.alphas}(x, ...)
\method{coef}{varkelt.alphas}(object, alpha = NULL, ...)
\method{predict}{varkelt.alphas}(object, alpha = NULL, ...)
\method{plot}{varkelt.alphas}(x, alpha = NULL, ...)
}
\arguments{
  \item{x}{a numeric matrix (or data frame of numeric columns) of
    predictors, one column per variable, or a sparse matrix of the
    \pkg{Matrix} package (a \code{"dgCMatrix"}, or one that converts to it;
    see \sQuote{Sparse x}); for the formula method a model
    formula such as \code{y ~ race + poly(age, 3)}. A call naming the
    argument \code{formula = } is accepted too.}
  \item{y}{the response: numeric for \code{"gaussian"}; for
    \code{"binomial"} a 0/1 vector, a logical or a two-level factor (the
    second level is class 1); for \code{"poisson"} counts of at least 0,
    not all 0 (values that are not whole numbers are fitted as they are,
    the quasi-Poisson fit \code{glm} computes for them).}
  \item{group}{a label per column of \code{x} (numbers, strings or a
    factor), in any order; columns sharing a label form a group. Groups are
    taken in the order of the factor levels, else of the sorted labels.
    Missing: every column is its own group. The label 0 (the number 0, or
    \code{"0"} as a string or factor level, as \pkg{grpreg} reads it) marks
    unpenalized columns. Labels of columns named in \code{unpenalized} are
    ignored.}
  \item{family}{\code{"gaussian"} (squared-error loss), \code{"binomial"}
    (logistic regression), \code{"poisson"} (Poisson regression, log
    link) or \code{"cox"} (Cox's proportional hazards model: \code{y} a
    right-censored \code{survival::Surv} or a two-column matrix of times and
    statuses, 1 an event; the loss is the negative log partial likelihood
    divided by the number of rows, as \pkg{grpreg}'s \code{grpsurv} and
    \pkg{glmnet} scale it, so their lambdas are comparable; there is no
    intercept, the columns are centred, and \code{AIC} and \code{BIC} are
    \code{coxph}'s, BIC counting the events; \code{grpsurv} takes tied
    times one after the other in row order, where this library groups them
    as \code{ties} says); a family object such as \code{binomial()} or
    \code{gaussian()} (or the function itself, as \code{glm} takes it) is
    taken by its name, with its canonical link only (\code{"identity"},
    \code{"logit"}, \code{"log"}).}
  \item{ties}{for \code{family = "cox"}: \code{"breslow"} (the default, as
    \code{grpsurv} and \pkg{glmnet}'s default) or \code{"efron"}, the
    handling of tied event times in the partial likelihood, as
    \code{survival::coxph}'s \code{ties}.}
  \item{penalty}{\code{"mcp"} or \code{"scad"}. \pkg{grpreg}'s names are
    accepted too: \code{"grMCP"} and \code{"grSCAD"} are \code{"mcp"} and
    \code{"scad"} with \code{norm = "l2"}, at \pkg{grpreg}'s default
    \code{gamma} (3 and 4) when none is given; \code{"grLasso"} is the
    group lasso alone (\code{gamma = Inf}; a concavity given is ignored).
    For the logistic model \pkg{grpreg}'s \code{gamma} \eqn{g} is
    \eqn{4g} here, and a given or default \code{gamma} is converted, with
    a message (a \code{kappa} is this package's own scale and is taken as
    it is): the logistic MCP fits then agree with \pkg{grpreg}'s; for SCAD
    the penalty turns flat at the same point, but \pkg{grpreg}'s logistic
    SCAD update is another rule, so the fits come close without being
    equal. \pkg{grpreg} penalties this package does not have
    (\code{"cMCP"}, \code{"gel"}, \code{"gBridge"}, ...) are refused with
    a message naming what it offers; for bi-level selection use
    \code{norm = "l1"}.}
  \item{norm}{\code{"l2"}: the penalty acts on each group's Euclidean norm
    and selects whole groups; \code{"l1"}: it acts on each group's sum of
    absolute values and selects groups and single columns within them.}
  \item{gamma}{the usual shape parameter (MCP \eqn{\gamma}, SCAD \eqn{a}),
    a number or a vector. Defaults: 3 (linear and Poisson MCP), 3.7 (linear
    and Poisson SCAD) and 8 (logistic MCP and SCAD). \code{Inf} stands for the lasso alone.}
  \item{kappa}{alternatively, the concavity values \eqn{\kappa = 1/\gamma}
    themselves. Give \code{gamma} or \code{kappa}, not both.}
  \item{nlambda}{the number of \eqn{\lambda} values.}
  \item{lambda.min}{the ratio of the smallest to the largest \eqn{\lambda}
    (glmnet's name for it, \code{lambda.min.ratio}, is taken too);
    default 0.01 when there are more rows than penalized columns, else
    0.05.}
  \item{lambda}{your own lambda values, a strictly decreasing sequence of
    positive numbers, used as given instead of the sequence from
    \code{nlambda} and \code{lambda.min} (no stage runs at or above lambda
    max, where every group is zero).}
  \item{saturation}{the path stops after the first lambda at which the
    deviance of a fit (the lasso or a concave one) falls below this fraction
    of the null deviance (that of the intercept alone), as grpreg and glmnet
    stop a saturated path, with a message saying where; only the fitted
    lambdas are returned. The default is 0.01 for the logistic and the
    Poisson model and 0 (fit every lambda) for the linear model.}
  \item{dfmax, gmax}{limits on the size of the model along the path, as
    grpreg's arguments of these names: the path stops after the first
    lambda at which a fit (the lasso or a concave one) has more than
    \code{dfmax} nonzero penalized coefficients, or more than \code{gmax}
    selected groups, with a message saying where; only the fitted lambdas
    are returned, the last of them the first past the limit. The intercept
    and the unpenalized columns are not counted. A whole number from 0 up;
    \code{NULL} (the default) or \code{Inf}: no limit. glmnet's
    \code{dfmax} is this argument; its \code{pmax} is refused with a
    message. See \sQuote{Size limits}.}
  \item{alpha}{the share of the penalty beside a ridge part (the elastic
    net, or grpreg's and ncvreg's Mnet): one number in (0, 1]. Each fit
    minimizes the loss plus \eqn{\lambda \alpha P(\beta) + \lambda (1 -
    \alpha) \|\beta\|^2 / 2}{lambda alpha P(beta) + lambda (1 - alpha)
    ||beta||^2 / 2}, P the group MCP or SCAD (or the lasso of the first
    column). The default 1 is no ridge part. The largest
    \eqn{\lambda}{lambda} of the sequence is the penalty's over
    \code{alpha}. Several values (no repeats) fit one grid each, with its
    own \eqn{\lambda}{lambda} sequence, and return an object of class
    \code{"varkelt.alphas"}: \code{fits}, the \code{"varkelt"} fit of each
    value, and \code{alpha}; its \code{coef}, \code{predict} and
    \code{plot} take \code{alpha =} (one of the values) and hand the rest
    on to that fit's method, and \code{cv.varkelt} chooses over
    \eqn{\lambda}{lambda}, \eqn{\gamma}{gamma} and \code{alpha} together.
    See \sQuote{Elastic net}.}
  \item{object}{a \code{"varkelt.alphas"} object, for its \code{coef} and
    \code{predict} methods (\code{x} for its \code{print} and \code{plot}).}
  \item{unpenalized}{names or numbers of columns of \code{x} (for the
    formula method: term labels or model-matrix column names) that are
    never penalized; they join the intercept in the unpenalized block,
    together with the columns of group 0 (a column may be in both).}
  \item{intercept}{whether the unpenalized block holds an intercept (for
    the formula method set by the formula, \code{- 1} removes it).}
  \item{tol}{convergence tolerance of every descent stage, in (0, 1): about
    the relative change of a coefficient (the default 1e-4 is grpreg's
    \code{eps}). A sweep passes when no group's step, weighted by the
    curvature of the loss along it (1 for the linear model, the majorizer's
    weight or the Newton curvature for the logistic one, the fitted counts'
    for Poisson), nor the unpenalized block's, leaves the linear predictor
    further than \eqn{10^{-3}\,\mathrm{tol}^2 D_0/n}{1e-3 tol^2 D0/n} in
    mean square from where the sweeps lead, \eqn{D_0} the null deviance of
    the fit's rows: that distance is the step times \eqn{r/(1-r)}, \eqn{r}
    the ratio of consecutive sweeps' steps (a stage's first sweep, or one
    whose step did not shrink, passes when the step itself is within
    \eqn{10^{-4}\,\mathrm{tol}^2 D_0/n}{1e-4 tol^2 D0/n}). The factors,
    calibrated against fits at \code{tol = 1e-12}, bring every grid point's
    criterion within about \eqn{10^{-6}}{1e-6} (relative) of its optimum at
    the default, and its standardized coefficients within
    \eqn{10^{-4}}{1e-4}. The test reads neither the
    location of \code{y} nor a constant offset. A fit that becomes NaN or
    infinite stops the call with a message.}
  \item{maxit}{the largest number of sweeps of every stage.}
  \item{group.multiplier}{one number \eqn{\ge 0}{>= 0} per penalized group
    (in the order of the group labels, or named by them): the group's
    penalty level becomes \eqn{\lambda m_g}{lambda m_g}, \eqn{m_g} taking
    the place of the default factor (the square root of the group's size, or
    of its rank, under \code{norm = "l2"}; its size under \code{norm = "l1"}),
    exactly as grpreg's \code{group.multiplier}. A multiplier of 0 leaves
    the group unpenalized. A positive multiplier (or rescaled
    \code{penalty.factor}) below the smallest normal double, about
    \eqn{2.2 \times 10^{-308}}{2.2e-308}, is refused, and so is one small
    enough that \eqn{\lambda_{\max}}{lambda max}, a group's score divided by
    its multiplier, overflows. \code{NULL}: the defaults.}
  \item{penalty.factor}{for singleton groups, as glmnet's: one number
    \eqn{\ge 0}{>= 0} per column of \code{x}, rescaled to sum to the
    number of columns, each column's factor of \eqn{\lambda}{lambda}; 0
    leaves the column unpenalized. Give \code{group.multiplier} or
    \code{penalty.factor}, not both.}
  \item{weights}{observation weights: \code{NULL}, or one finite number
    \eqn{\ge 0}{>= 0} per row. The criterion becomes
    \eqn{(1/\sum w) \sum w_i \ell_i}{(1/sum(w)) sum(w_i loss_i)} plus the
    penalty, as glmnet defines it: the weights of the rows kept are rescaled
    to sum to their number, so integer weights fit exactly as the rows
    repeated that many times (lambda included). Rows of weight 0 are left out
    of the fit (and of \code{nobs()}) but get fitted values; equal weights
    are no weights. With an intercept the penalized columns are centred by
    their weighted means. Cross-validation splits the weights with the rows
    and scores every measure as a weighted mean over the held-out rows (the
    ROC areas count each pair of rows with the product of their weights).
    (grpreg and ncvreg take
    no weights: a \code{weights} argument given to them is silently ignored
    through their \code{...}; glmnet weights as here.)}
  \item{offset}{\code{NULL}, or one finite number per row added to the
    linear predictor: the linear model fits \code{y - offset}, the logistic
    model \eqn{\mathrm{logit}(p) = \mathrm{offset} + \eta}{logit(p) = offset + eta}.
    Fitted values include it, and \code{predict()} on new rows asks for
    theirs (\code{newoffset}). In the formula interface \code{offset()} terms
    add to it and are evaluated on \code{newdata} by \code{predict()}.
    With an intercept, the logistic and Poisson fits take the offset less a
    constant (its weighted mean; for the Poisson model the log of its mean
    exponential, so that no fitted count overflows where the answer does
    not) and the intercept takes the constant back: a constant offset moves
    the intercept only, and an offset of 800 fits as one of 0 does.
    (grpreg and ncvreg have no offset; glmnet's works as here.)}
  \item{warm}{where each concave fit starts. \code{"lasso"} (the
    default): at every \eqn{\lambda} the concave chain starts from the lasso
    solution at that \eqn{\lambda} and moves along the concavity values.
    \code{"lambda"}: each concavity value's fit continues from its own fit
    at the \eqn{\lambda} before, as grpreg and ncvreg fit a path. See
    \sQuote{Where the concave fits start} below; \code{cv.varkelt()} takes
    it too, and fits every fold the same way.}
  \item{trace}{show a text progress bar that follows the grid points as
    they are fitted (glmnet's \code{trace.it = 1} is taken too). The fit
    is the same with or without it.}
  \item{threads}{the number of threads of the compiled fit (the calling
    thread included). \code{NULL} takes \code{getOption("varkelt.threads")},
    and without that option the library's default: the environment variable
    \code{VARKELT_THREADS} when set (a whole number from 1 to 256; any other
    value stops the call), else every core the R process may run
    on (at most \code{OMP_THREAD_LIMIT}, and at most 2 when
    \code{_R_CHECK_LIMIT_CORES_} is set, as under \code{R CMD check}); a
    grid too small to gain from threads runs on one. The results are the
    same, bit for bit, at every thread count. A long fit can be interrupted
    (Ctrl-C) at any time; everything it allocated is released. An
    interrupt that a calling handler resumes still ends the fit, with the
    error \code{"interrupted"}.}
  \item{data}{a data frame holding the variables of the formula.}
  \item{na.action}{for the formula method, what to do with rows holding
    missing values (a function, or its name): by default
    \code{\link[stats]{na.omit}} drops them, and a message says how many;
    with \code{na.pass} (or a function that keeps them) they are refused.
    With \code{\link[stats]{na.exclude}}, as in \code{lm()}, \code{fitted()}
    and \code{residuals()} are padded with \code{NA} at the rows dropped.
    Infinite values are always refused.}
  \item{subset}{for the formula method, the rows to fit, an expression
    evaluated among the variables of \code{data} (e.g. \code{age > 20}), as in
    \code{lm()}. \code{weights} and \code{offset} of the formula method are
    found among those variables too (\code{weights = w}, \code{offset =
    log(n)}); \code{model.frame(fit)} and \code{model.matrix(fit)} give the
    rows and columns fitted, and \code{predict(fit, newdata)} evaluates an
    offset written in terms of the data's variables on \code{newdata}.}
  \item{\dots}{for the formula method, the arguments of the default
    method. \code{weights} and \code{offset} are vectors with one value per
    row of \code{data} (evaluated as given, not looked up in \code{data});
    they travel with the rows of the model frame.}
}
\details{
The grid has \code{nlambda} \eqn{\lambda} values, descending geometrically
from \eqn{\lambda_{max}} (the smallest \eqn{\lambda} at which every group is
zero) to \code{lambda.min} times it, and the concavity values
\eqn{\kappa = 1/\gamma}: the first concavity column is always the lasso
(\eqn{\kappa = 0}), the others follow in increasing \eqn{\kappa} (decreasing
\eqn{\gamma}), each warm-started from its neighbour at the same \eqn{\lambda}.

Each stage minimizes the penalized criterion by descent over the groups
(2-norm) or the coefficients (1-norm), in an order of its own: it sweeps the
groups (or coefficients) that are nonzero until those sweeps pass the
step test at \code{tol} (see \code{tol}), then sweeps all of them, and ends
when such a full sweep passes the test and makes no new one nonzero. A lasso stage
first cycles its strong set: the groups nonzero at its start (the lasso
fit at the \eqn{\lambda} before) and the zero ones whose score reaches
\eqn{2\lambda - \lambda'} (\eqn{\lambda'} the \eqn{\lambda} before),
so that its full sweep comes once they have settled; a concave stage
begins with a full sweep. Zero groups whose score provably stays below
the rule's threshold are skipped in a full sweep (safe screening, from the
net change of the residual since the score was computed), which changes
no result. The logistic model
fits the log likelihood itself (its fitted probabilities unclamped; the
saturation stop guards against separation) and
forms its fitted probabilities once per sweep and in between updates its
working residual as the quadratic majorizer of weight 1/4 at the sweep's
start does, as grpreg does. Its 2-norm lasso column (singleton groups
among them) weights that quadratic with the slopes \eqn{\mu_i(1 - \mu_i)}
of the fitted probabilities instead, a Newton step per sweep, and takes a
step back to the weight 1/4 wherever such a step would raise the
penalized criterion (near separation). The criterion, the \eqn{\lambda} grid and every
stage's start are those of the library's exported path drivers, and so is
the end point of every stage, a fixed point of the same conditions (the
logistic drivers' with their probabilities clamped to
\eqn{[10^{-4}, 1 - 10^{-4}]}{[1e-4, 1 - 1e-4]}, which changes the fit near
separation); the paths to it and the stopping tests differ, so the fits
agree with the drivers' to the tolerance, not bit for bit. A concave fit is a local solution of a nonconvex
criterion: where the two orders reach different ones, either may be the
lower (on the package's test problems at \code{tol = 1e-9} the two agree
at almost every point, and where they part this order's criterion is the
lower).

The linear model is fitted in any units of \code{y}: the response is
brought to unit spread by a power of two (its standard deviation, or its
root mean square without an intercept, in [1, 2)), which changes no
rounding, and the coefficients, \eqn{\lambda} values and criteria are
scaled back. Fitting \code{y * s} gives the same model as \code{y}, its
coefficients and \eqn{\lambda} values times \code{s} and its AIC and BIC
plus \eqn{2 n \log s}{2 n log(s)}, from \code{s = 1e-300} to \code{1e300}.
A response without spread (constant with an intercept, or 0 everywhere)
is an error. Columns of \code{x} without a name are called \code{V1},
\code{V2}, \dots, and duplicated names are made distinct
(\code{make.unique}), each with a warning; \code{predict} finds columns of
new data by these names.

Degenerate columns are fitted, with one warning that names them: a
penalized column that is zero (or, with the intercept, constant) has
coefficient 0. Under \code{norm = "l2"} a group whose columns (centred for
the intercept) are linearly dependent, such as all dummies of a factor
next to the intercept or a group with more columns than rows, is fitted on
the space its columns span, through the first of its columns that span it:
its penalty is that of a group of its rank (\eqn{\lambda \sqrt{r}}{lambda
sqrt(r)}, as grpreg penalizes it), the fitted values are those of any
full-rank coding of the same space (coding every level of a factor gives
the fit of the usual contrasts), and the coefficients are the shortest
that give that fit, spread over all the group's columns. Under
\code{norm = "l1"} every coefficient has a penalty of its own and
dependent columns stay as they are. An unpenalized column that the
intercept and the unpenalized columns before it already explain has
coefficient 0, as \code{glm} leaves such a column out (with \code{NA}).

The concavity must lie where the penalty is defined: linear MCP needs
\eqn{\gamma > 1}, linear SCAD \eqn{a > 2}. The logistic fits majorize the
loss with the fixed weight 1/4, which turns the conditions into
\eqn{\gamma > 4} for MCP (the MCP divisor is \eqn{0.25 - \kappa}) and
\eqn{a > 5} for SCAD (the factor \eqn{4(a-1)/(a-5)}); outside these ranges
the concave rule degenerates to a hard threshold, so such values are
refused. The logistic default \eqn{\gamma = 8} lies well inside both ranges
and keeps the concave pieces well conditioned (MCP divisor 1/8, SCAD
\eqn{a - 5 = 3}). The Poisson fits majorize the loss with a weight
\eqn{v \ge 1}{v >= 1} (below), so their ranges are the linear model's,
\eqn{\gamma > 1} for MCP and \eqn{a > 2} for SCAD, at every weight.

With an intercept the penalized columns are centred before fitting (the
centring moves into the intercept), so shifting a column does not change the
fit. For the 2-norm each group is orthonormalized, so the penalty does not
depend on how a group's columns are scaled or combined; for the 1-norm each
column is scaled to unit mean square. All results come back on the scale and
in the column order of \code{x}, with its column names.

For the linear model on a tall \code{x} (at least 10 rows per column of
the penalized block, and at most 3000 such columns), the fit sweeps on
the \eqn{p \times p}{p x p} cross products of the centred, orthonormalized
(or scaled) columns instead of their \eqn{n} rows. It forms them once and
then no longer holds the working copy of the block, so each update costs
\eqn{O(p)} instead of \eqn{O(n)}. The iterates, the lambda grid and the
model sizes are those of the row-wise sweeps; the coefficients, AIC and BIC
agree with them to rounding (the residual sum of squares comes from the
same cross products). \code{options(varkelt.gram = TRUE)} or \code{FALSE}
forces the choice for the linear model, and \code{NULL}, the default,
leaves it to the shape of \code{x}. The logistic model and the folds of
\code{cv.varkelt} always sweep the rows.

The formula method makes one group per model term: all dummy columns of a
factor, all columns of \code{poly(x, 2)} or \code{splines::bs(x, 3)}, all
columns of an interaction.

The inputs are checked before anything is computed; a stage that does not
converge within \code{maxit} sweeps ends the path there: the lambdas
before it are returned with a warning naming the lambda and concavity value
(when none but lambda max was fitted, the call stops with the library's
message and what to change). Argument names must be written in full: an
abbreviation such as \code{lambda.m = } is an error rather than silently
matched.

\subsection{Sparse x}{
A sparse \code{x} (\code{"dgCMatrix"} from \pkg{Matrix}) is fitted as it
lies by the 1-norm models (\code{norm = "l1"}, every family): each
penalized column is centred by its mean (with the intercept) and scaled
implicitly, its products and updates run over its stored entries only, and
the dense \eqn{n \times p}{n x p} matrix is never formed. The column checks
(zero and constant columns get coefficient 0 with the usual warning) read
it in place too, and \code{\link{cv.varkelt}} fits each fold on its
training rows of the same sparse matrix. The unpenalized columns are made
dense (they form the dense unpenalized block in any case). The 2-norm
models orthonormalise every group into dense columns, so for them \code{x}
is made dense once (\code{as.matrix}) and the fit is exactly that of the
dense matrix. A sparse 1-norm fit agrees with the dense fit of the same
matrix to rounding (its sums run in another order); as the dense fits of
\code{varkelt()}, it cycles the active set and the logistic model
recomputes the probabilities once per sweep. \code{weights}, \code{offset}
and \code{warm = "lambda"} are taken as for a dense \code{x} (with weights
each row of a column is multiplied by the root of its weight, implicitly
too, and the columns are centred by their weighted means).
}

\subsection{Where the concave fits start}{
MCP and SCAD make the criterion nonconvex, so where a fit starts decides
which stationary point it stops at. With \code{warm = "lasso"} every
concave fit at \eqn{\lambda} starts from the lasso solution at
\eqn{\lambda} (the lasso column itself is fitted along \eqn{\lambda}), so
a concave point depends on its \eqn{\lambda} and concavity alone, not on
the rest of the grid. With \code{warm = "lambda"} each concave column is a
path of its own from \eqn{\lambda_{max}}, every point started from the one
before it: this is the path grpreg fits, and near saturation (small
\eqn{\lambda}, many active groups) it needs far fewer sweeps, since the
solution at the \eqn{\lambda} before is much closer than the lasso's.
Both return stationary points of the same criterion at the same
\eqn{\lambda} values, and the lasso column is the same; the concave
columns may differ, and neither start reaches the lower criterion
everywhere: on a table of linear and logistic problems the two tie (within
1e-6, relative) at about two thirds of the points, and each is lower at
about half of the others, by up to half of the criterion near saturation.
A saturated path may therefore stop at another \eqn{\lambda} (a path
along \eqn{\lambda} often stays sparser and fits more of them), and the
cross-validated choice may differ. At one thread \code{"lambda"} is
faster by about 1.5 to 3 times on logistic grids near saturation; with
more threads the restarts from the lasso run in parallel over the
\eqn{\lambda} values, while a path along \eqn{\lambda} is sequential (its
concave columns run in parallel with each other and with the lasso
column), so the gain shrinks or turns into a loss. The results are the
same at every thread count.
}

\subsection{Model size, AIC and BIC}{
The model size \code{df} of a grid point counts the unpenalized columns
(the intercept included) and, for the 2-norm, every column of each group
with a nonzero coefficient, for the 1-norm every nonzero penalized
coefficient; \code{ngroups} counts the groups with a nonzero coefficient.
For the linear model
\deqn{\mathrm{AIC} = n \log(\mathrm{RSS}/n) + n(\log 2\pi + 1) + 2\,\mathrm{df},}{AIC = n log(RSS/n) + n (log(2 pi) + 1) + 2 df,}
and BIC has \eqn{\log(n)\,\mathrm{df}}{log(n) df} in place of
\eqn{2\,\mathrm{df}}{2 df}: minus twice the Gaussian log-likelihood at the
variance RSS/n, with no parameter counted for the error variance. Both are
therefore 2 (AIC) and \eqn{\log n}{log n} (BIC) below \code{AIC()} and
\code{BIC()} of \code{lm} for a fit with the same RSS and number of
coefficients. (The
\eqn{\log 2\pi}{log(2 pi)} term is the single-precision value of 1.8378771,
which adds about \eqn{9 \times 10^{-8} n}{9e-8 n}.) For the logistic model
AIC is \eqn{-2\ell + 2\,\mathrm{df}}{-2 logLik + 2 df} and BIC
\eqn{-2\ell + \log(n)\,\mathrm{df}}{-2 logLik + log(n) df}, with
\eqn{\ell}{logLik} the binomial log-likelihood of the unclamped fitted
probabilities. For the Poisson model they are the same with
\eqn{\ell = \sum_i (y_i \eta_i - e^{\eta_i} - \log\Gamma(y_i + 1))}{logLik =
sum(y eta - exp(eta) - lgamma(y + 1))}, the log-likelihood \code{glm}
reports, so that a fit of the unpenalized block alone has \code{glm}'s AIC
and BIC. With \code{weights} the criteria use the weights as given, as
\code{glm} and \code{lm} do (not the rescaled weights of the fit): the
logistic and Poisson \eqn{\ell}{logLik} is \eqn{\sum_i w_i \ell_i}{sum(w_i
logLik_i)}, so integer weights give the criteria of the rows repeated
that many times, and the linear model's is \code{lm}'s,
\eqn{\frac12 \sum \log w_i - \frac n2 (\log(2\pi \mathrm{RSS}_w / n) + 1)}{sum(log(w)) / 2 -
n/2 (log(2 pi RSS_w / n) + 1)} with \eqn{\mathrm{RSS}_w = \sum w_i r_i^2}{RSS_w = sum(w r^2)}; n, in
BIC too, is the number of rows of positive weight (\code{nobs()}, as
for \code{glm} and \code{lm}). Grid points whose model size exceeds n
never qualify as a choice (see \code{\link{criterion}}).
}

\subsection{Size limits}{
\code{dfmax} counts what grpreg's \code{dfmax} counts, the nonzero
penalized coefficients: the model size \code{df} less the unpenalized
block (the intercept, group 0, the columns named in \code{unpenalized} and
those a multiplier or factor of 0 leaves unpenalized), that is every column
of each selected group under \code{norm = "l2"} and each nonzero penalized
coefficient under \code{norm = "l1"}. \code{gmax} counts the selected
groups, \code{ngroups}, of which group 0 is never one. A fit passes a
limit when its count is larger than it. As the saturation stop does, the
grid stops after the first \eqn{\lambda}{lambda} at which any of its fits
passes, the lasso column included: every concavity column then ends at
that \eqn{\lambda}{lambda}. The lasso column is usually the largest model
at a given \eqn{\lambda}{lambda}, so a grid with a concave penalty may stop
before grpreg's path of that penalty alone (which has no lasso column);
with \code{penalty = "grLasso"} (the lasso column alone) at grpreg's
\eqn{\lambda}{lambda} values the two stop at the same one. The library counts each
fit as it is stored and the \eqn{\lambda}{lambda} values after the stop are
not fitted at all (dense, sparse and cross-product fits, either
\code{warm}), so a limit also saves the work of the dense end of the path;
the stop is the same at every thread count. When a saturation and a size
limit stop the path at the same \eqn{\lambda}{lambda}, the message names the
size limit. glmnet's \code{dfmax} follows the same rule but counts the
columns a \code{penalty.factor} of 0 leaves unpenalized too, so with such
columns it stops sooner; its \code{pmax} (the variables ever nonzero along
the path, the lambdas from the one past it dropped) is not offered.
\code{cv.varkelt()} takes both limits for its full-data fit, and fits
every fold at each \eqn{\lambda}{lambda} that fit kept, with no limit of the
folds' own (\code{cv.grpreg} hands \code{dfmax} to its folds, whose paths may
stop sooner, and keeps the \eqn{\lambda}{lambda} values every fold reached).
}

\subsection{Elastic net}{
With \code{alpha} < 1 the criterion is the loss (the residual sum of squares
over \eqn{2n}{2n}, or the mean negative log-likelihood) plus \eqn{\lambda
\alpha}{lambda alpha} times the penalty plus \eqn{\lambda (1 - \alpha) / 2}{lambda
(1 - alpha) / 2} times the sum of squares of the coefficients on the scale
the penalty acts on: orthonormal groups (\eqn{X_g'X_g/n = I}{X_g'X_g/n = I}
after centring) under \code{norm = "l2"}, columns of unit mean square under
\code{norm = "l1"}, as grpreg, ncvreg and glmnet (with
\code{standardize = TRUE}) put it on their standardized columns. The
criterion is in the units of \code{y}: a linear fit's
\eqn{\lambda}{lambda} values are those of the stated criterion at every
scale of \code{y} (glmnet brings a linear response to unit spread before
its ridge part, so its linear fits agree with these when \code{y} has
unit spread). A \code{group.multiplier} or \code{penalty.factor} scales
both parts of its group's penalty, the ridge part relative to the default
factor (by the multiplier over \eqn{\sqrt{K_g}}{sqrt(K_g)} under
\code{norm = "l2"}, over \eqn{K_g}{K_g} under \code{norm = "l1"}; by the
rescaled factor of a singleton column, as glmnet's \code{penalty.factor}),
and a factor of 0 leaves the group out of both. The lasso column and every
concave column take the same
ridge part, and the stages' zero tests and screening follow the
\eqn{\lambda \alpha}{lambda alpha} level. The concavity ranges stay those of
\code{alpha} = 1 (the ridge part only widens them). The linear, logistic
and Poisson fits agree with glmnet's lasso of singleton groups at the same
\code{alpha} and \eqn{\lambda}{lambda}, and the linear ones with ncvreg's
lasso, MCP and SCAD; grpreg's fits with \code{alpha} < 1 do not meet the
optimality conditions of this criterion and are not matched. The
\code{df}, AIC and BIC count the nonzero coefficients as they do without a
ridge part. \code{cv.varkelt()} takes \code{alpha} for its full-data fit
and its folds.
}

\subsection{Fitted probabilities}{
Inside the logistic fit the working residual \eqn{y - \mu} uses clamped
probabilities: a fitted probability below \eqn{10^{-4}}{1e-4} counts as 0,
one above \eqn{1 - 10^{-4}}{1 - 1e-4} as 1 (the bounds are the
single-precision values of 0.0001 and 0.9999); the unpenalized start uses
unclamped ones. The clamp stays inside the fit: \code{predict},
\code{fitted}, the log-likelihood behind AIC and BIC, and the held-out
scores of \code{\link{cv.varkelt}} (its deviance, ROC areas and errors) use \eqn{1/(1 + e^{-\eta})}{1/(1 + exp(-eta))}.
}

\subsection{The Poisson fit}{
The Poisson model minimizes
\eqn{\frac{1}{n}\sum_i (e^{\eta_i} - y_i \eta_i)}{(1/n) sum(exp(eta) - y eta)}
plus the penalty (half the deviance over n, as grpreg's criterion), with
\eqn{\mu = e^\eta}{mu = exp(eta)} the fitted counts. Its loss has no global
bound on its curvature, so every step of the descent takes a quadratic
majorizer of weight \eqn{v} from the fit where it starts and checks it
once taken: a coefficient's step has its curvature there,
\eqn{\frac{1}{n}\sum_i \mu_i x_{ik}^2}{mean(mu x_k^2)} (columns scaled to
unit mean square), a group's step the largest of its columns'
(orthonormalized columns), the refit of the unpenalized block the mean
fitted count, each times 1.0625, and \eqn{v} is never below 1 for a step of
MCP or SCAD (the lasso's steps have no floor). A step that moves
\eqn{\eta} by \eqn{d} holds when the quadratic lies above the loss where
the step ends,
\eqn{\sum_i \mu_i (e^{d_i} - 1 - d_i) \le \frac{v}{2} \sum_i d_i^2}{sum(mu (exp(d) - 1 - d)) <= (v/2) sum(d^2)},
and is taken again at a larger weight otherwise (1.25 times the largest of
\eqn{v}, the weight it needed and the curvature along \eqn{d}). Every step
that is kept therefore decreases the penalized criterion, and no fit that is
kept has an overflowing count.
The floor 1 is what keeps the concave rules defined (MCP divides by
\eqn{v - \kappa}); with counts far below 1 it makes their steps shorter than
the curvature would allow, and such concave fits take more sweeps. The unpenalized
start is \code{log(mean(y))} for the intercept alone, and otherwise Newton's
iteration with step halving (the \code{glm} fit of the unpenalized block).
Cross-validation scores the held-out mean Poisson deviance by default
(\code{"mse"} and \code{"mae"} measure the fitted counts), and
\code{predict(type = "response")} gives the fitted counts
\eqn{e^\eta}{exp(eta)}.
}
}
\value{
An object of class \code{"varkelt"}, a list with
  \item{beta}{coefficients, an array [coefficient, lambda, concavity] in the
    user's column order, intercept first;}
  \item{lambda, kappa, gamma}{the grid; \code{gamma[1]} is \code{Inf} for
    the lasso column;}
  \item{df, ngroups, aic, bic}{model size (nonzero coefficients, intercept
    included), number of selected penalized groups, AIC and BIC of every
    grid point, \code{nlambda} x \code{nkappa} matrices;}
  \item{x}{the training \code{x} (the model matrix for a formula; a sparse
    \code{x} stays sparse for the 1-norm), which
    \code{fitted} and \code{residuals} use; R shares it with the caller's
    matrix, it is not a copy;}
  \item{y}{the response as fitted (0/1 for the logistic model);}
  \item{family, penalty, norm, n, group, unpenalized}{the set-up;
    \code{unpenalized} holds the columns of group 0 and those named in
    \code{unpenalized};}
  \item{lambda.min.ratio, tol, maxit}{the ratio of the smallest to the
    largest \eqn{\lambda} of the computed grid (the argument
    \code{lambda.min}; not to be confused with the chosen \eqn{\lambda},
    \code{lambda.min}, of \code{\link{cv.varkelt}}), the tolerance and the
    sweep limit;}
  \item{call}{the call as written, which \code{print} shows.}
}
\seealso{\code{\link{cv.varkelt}}, \code{\link{coef.varkelt}},
  \code{\link{plot.varkelt}}, \code{\link{criterion}},
  \code{\link{fitted.varkelt}}}
\examples{
set.seed(1)
x <- matrix(rnorm(100 * 6), 100, dimnames = list(NULL, paste0("x", 1:6)))
y <- 1 + x[, 1] - x[, 2] + rnorm(100)
fit <- varkelt(x, y, group = c("a", "a", "b", "b", "c", "c"), nlambda = 20)
fit
coef(fit, criterion = "bic")

## group 0: the first two columns unpenalized, as unpenalized = 1:2 would
fit0 <- varkelt(x, y, group = c(0, 0, "b", "b", "c", "c"), nlambda = 20)
fit0$unpenalized

if (requireNamespace("MASS", quietly = TRUE)) {
  bw <- MASS::birthwt
  bw$race <- factor(bw$race, labels = c("white", "black", "other"))
  fit2 <- varkelt(low ~ race + smoke + poly(lwt, 2), data = bw,
                  family = "binomial", nlambda = 20)
  summary(fit2)
}
}
\keyword{regression}
