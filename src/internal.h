// The R side's own entry points (not exported routines): their argument
// lists, and their declarations from the internal lines of the table of
// routines. Each is registered for .C beside the exported routines.
//
// vkgrid_ and vkfolds_ never stop the call: how it ended comes back in
// `outcome` (int[4]: ending, stage, lambda, concavity) and `message` (a
// string of at least 255 bytes, which receives the text an exported routine
// would stop with; empty when the call converged). Endings (the table
// VARKELT_ENDINGS in core/host.h, which R reads at load): 0 converged,
// 1 saturated, 2 a stage reached its sweep limit, 3 interrupted (a handler
// resumed the interrupt), 4 out of memory, 5 VARKELT_THREADS is invalid,
// 6 an input error (the message says which), 7 a user's input refused (no
// finite fit; the message names the argument), 8 stopped after a lambda
// whose model passed its size limit (the settings entries dfmax and gmax
// of vkgrid_call). Stages, for ending 2: 1 the lasso, 2 the concave stage,
// 3 the unpenalized start; otherwise 0. The 1-based lambda and concavity
// numbers place a saturation or a size limit (the last lambda kept) or a
// stage at its sweep limit (0 when none; for vkfolds_, within the first
// fold that stopped). vkcriteria_ and vkselect_ read no thread setting, run
// no stage and allocate nothing: they stop (rexit_) only on arguments the
// R side should not have passed.
#pragma once

#include "varkelt/routines.h"

// vkgrid_ (paths/grid_entry.cpp): a path driver's grid at the caller's lambda
// values (own != 0) or the usual sequence, stopped after the first lambda
// where a fit's deviance falls below saturation times the null deviance.
// `method` is one string, the routine name of the path driver whose grid it
// is ("l2gmcpga_", "l1gscadbi_", ...; .C passes a character vector as
// char**). Saturated at lambda k, the first k lambdas are fitted; with a
// stage at its sweep limit at lambda k, the first k - 1.
#define VARKELT_OWN_GRID_ARGS                                                          \
  double* lamout, double* kapout, double* coef, double* aic, double* bic, int* df,     \
      int* ngroups, int* outcome, char** message, const double* y, const double* z,    \
      const double* x,                                                                 \
      const int* n, const int* q, const int* p, const int* groups, const int* sizes,   \
      const int* nkappa, const double* kappa, const int* nlambda, const double* ratio, \
      const double* tol, const int* maxit, const char* const* method, const int* own,  \
      const double* lambda, const double* saturation

// vkfolds_ (crossval/fold_entry.cpp): the folds' grids on blocks the caller built,
// `method` named as for vkgrid_. Each fold has a layout of its own:
// q[f], p[f] and groups[f] per fold, the folds' group sizes one after the
// other in `sizes`. The training blocks of all folds lie one after the other
// (fold f's y after the earlier folds' training rows, its Z and X after
// theirs, each with leading dimension ntrain[f]), and so do the held-out
// blocks; score, flag and flipped are nlambda * nkappa per
// fold, fold after fold. `measure` chooses the held-out score: 0 the
// family's own (the fold evaluators' score: mean squared error, or the
// logistic model's turned ROC area), 1 the mean deviance per row (linear:
// the mean squared error), 2 the ROC area of the probabilities, never
// turned, 3 the share of rows misclassified by eta > 0, 4 the mean of
// (y - mu)^2 and 5 the mean of |y - mu|, mu the fitted mean (eta, or the
// probability); 2 and 3 are for the logistic model only. flipped is 1 where
// the family's own score was turned (a logistic fold whose probabilities
// rank class 1 below class 0: its ROC area is below one half and is scored
// as 1 - area), else 0 (always 0 for the linear model and other measures).
// With `multiplied` nonzero, `multiplier` holds each fold's groups' factors
// of lambda one fold after the other (as `sizes`); otherwise the defaults.
// `reweighted` says what else the folds carry (one after the other, as y and
// yheld): bit 1, row weights of the training rows (`weight`, summing to
// ntrain in each fold, their roots already multiplying the fold's rows of z,
// x and a linear y) and of the held-out rows (`wheld`, any scale: the
// held-out measures are weighted means); bit 2, the offset of the training
// and held-out linear predictors (`offset`, `oheld`). `chain` says where the
// concave chains start: 0 from each lambda's lasso fit, 1 along lambda, each
// from its own fit at the lambda before.
#define VARKELT_OWN_FOLDS_ARGS                                                          \
  double* score, int* flag, int* flipped, int* outcome, char** message,                 \
      const char* const* method, const int* measure,                                    \
      const int* folds,                                                                 \
      const int* ntrain, const int* nheld, const double* lambda, const double* kappa,   \
      const int* nlambda, const int* nkappa, const int* q, const int* p,                \
      const int* groups, const int* sizes, const double* y, const double* z,            \
      const double* x, const double* yheld, const double* zheld, const double* xheld,   \
      const double* tol, const int* maxit, const int* multiplied, const double* multiplier, \
      const int* reweighted, const double* weight, const double* offset,                \
      const double* wheld, const double* oheld, const int* chain

// vkcriteria_ (paths/criteria.cpp): AIC and BIC of linear predictors the
// caller formed (the training rows' linear predictors at points between grid
// lambdas), with the criteria the path drivers give each grid point. `method`
// named as for vkgrid_; its family chooses the likelihood. eta holds n
// values per point, df one model size per point.
#define VARKELT_OWN_CRITERIA_ARGS                                                       \
  double *aic, double *bic, const char *const *method, const int *n, const int *points, \
      const double *y, const double *eta, const int *df

// vkselect_ (crossval/selection.cpp): cross-validation's last step on fold
// scores and flags the caller gathered and its full-data grid, `method`
// named as for vkgrid_: the compiled drivers' size and fold flags, mean
// scores and record, and beside them the standard error of each mean and
// the one-standard-error choice. `direction` says which scores are better:
// 0 as the method's family scores its own measure (the compiled drivers'
// choice), 1 larger, -1 smaller (the direction of the measure the caller
// chose). The grid is points = nlambda * nkappa points, concavity fastest.
// se receives the standard deviation of the K fold scores around their mean
// (divisor K - 1) over sqrt(K); chosen the 1-based grid points of the best
// choice (the record's) and of the one-standard-error choice, both 0 when
// no grid point qualifies. K must be at least 1.
#define VARKELT_OWN_SELECTION_ARGS                                                      \
  double *record, double *score, double *se, int *size_flag, int *fold_flag,            \
      int *chosen, const char *const *method, const int *direction, const int *folds,   \
      const int *points, const int *nkappa, const int *rows, const int *n,              \
      const double *fold_score, const int *fold_flags, const int *df,                   \
      const double *lamout, const double *kapout, const double *coef, const int *given,   \
      const double *fold_weight, const int *usable

extern "C" {
VARKELT_INTERNAL_ROUTINES(VARKELT_DECLARE)
}
