// Newton's method on the unpenalized block alone, shared by the starts of
// the Poisson fit and of the R side's own logistic fits: a family supplies
// its per-row loss, residual and variance and the intercept's closed form.
#pragma once

#include "kernels/descent.h"

namespace varkelt {

// A family's rows at their natural linear predictor eta: the loss (minus
// the log likelihood, up to terms free of eta), y - mean and the variance
// (the loss's second derivative), each in a form that neither overflows
// nor cancels for any finite eta; and the intercept that minimizes
// sum_i w_i loss(y_i, c + offset_i), which throws when none is finite.
struct RowFamily {
  const char* model;  // "Poisson", "logistic": for messages
  double (*loss)(double y, double eta);
  double (*residual)(double y, double eta);
  double (*variance)(double y, double eta);
  double (*intercept)(const Blocks& b);
};

// Minimizes sum_i w_i loss(y_i, eta_i), eta = Z alpha / sqrt(w) + offset,
// over alpha with beta = 0: from the closed-form intercept (when a column
// of Z is the intercept) and 0 elsewhere, Newton's steps, each halved until
// it decreases the loss enough, until the Newton decrement g'H^-1 g (the
// loss's predicted decrease, twice) is below 1e-20 of the total curvature
// sum_i w_i v_i: the curvature-weighted mean square of the step in eta is
// then below 1e-20 whatever the location of the coefficients. Writes
// alpha_update, alpha, beta = 0, the state Z alpha and `residual`
// (sqrt(w) (y - mean)). Stops with a message naming the input when the
// loss is not finite at the start, when the iteration runs to an optimum
// at infinity (the linear predictor keeps moving while the loss no longer
// falls), or when no step decreases the loss short of the optimum.
void newton_start(const Blocks& b, FitView fit, double* alpha_update, double* residual,
                  Sweeps limit, const RowFamily& family);

// The intercepts of the two families with an offset (and row weights): the
// Poisson log(sum w y / sum w e^offset), formed against the largest offset;
// the logistic root of sum w (y - mu(c + offset)) by Newton's method kept
// in a bracket. Both throw when y has no finite intercept (a Poisson y of
// zeros; a logistic y of one class).
double poisson_intercept(const Blocks& b);
double logistic_intercept(const Blocks& b);

}  // namespace varkelt
