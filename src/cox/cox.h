// The Cox model's pieces for the drivers: its start, its deviance and its
// criteria from the partial likelihood (the rules are every model's,
// kernels/rules.h; the risk sets' arithmetic is cox/risk.h).
#pragma once

#include "cox/model.h"
#include "kernels/descent.h"

namespace varkelt {

// The unpenalized Cox fit of the block Z (no intercept: the partial
// likelihood has none) by Newton's method on the exact Hessian, each step
// halved until it decreases the loss. Writes w, alpha, beta = 0 and
// eta = Z alpha into the fit state and sqrt(w) (delta - mu) into
// `residual`. Stops with a message naming 'y' when the response is not a
// Cox response code or has no event, and when the fit has no finite optimum.
void cox_start(const Blocks& b, FitView fit, double* alpha_update, double* residual,
               Sweeps limit, bool efron);

// Twice the negative log partial likelihood of eta (weighted, when given)
// less the saturated model's (-sum_g W_g log W_g over the tie groups'
// weighted events): 0 for a fit that orders every event before its risk set.
double cox_deviance(const double* y, const double* eta, int n, const double* weight, bool efron);

// AIC = -2 log partial likelihood + 2 df and BIC with log(events) df, the
// events those of the rows, as survival::coxph counts them.
void cox_criteria(const double* y, const double* eta, int n, int df, double* aic, double* bic,
                  const double* weight, bool efron);

// Harrell's concordance of eta with the times and statuses of the codes y:
// over the pairs whose earlier time is an event (a row censored at an
// event's time outlived it; two events at one time are not compared), the
// share where the earlier row has the larger eta, ties in
// eta counting one half, each pair weighted by the product of the rows'
// weights (when given). NaN without a comparable pair or with a NaN eta.
double cox_concordance(const double* y, const double* eta, int n, const double* weight);

// cv.glmnet's grouped deviance of a fold: the deviance of the training and
// held-out rows together less that of the training rows, at their linear
// predictors, per held-out row (with weights, per unit of held-out weight).
double cox_grouped_deviance(const double* y, const double* eta, int n, const double* weight,
                            const double* yheld, const double* etaheld, int nheld,
                            const double* wheld, bool efron);

}  // namespace varkelt
