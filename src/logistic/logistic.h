// The logistic model's pieces for the drivers: its start, its policy and
// the rules it runs.
#pragma once

#include "kernels/descent.h"
#include "kernels/rules.h"
#include "logistic/model.h"

namespace varkelt {

// Unpenalized logistic fit by the fixed-weight step alpha += 4 w'(y - mu),
// from alpha = 0 with unclamped probabilities. Writes w, alpha, beta = 0 and
// eta = Z alpha into the fit state and the final y - mu into `residual`.
// Stops with the alpha message when the iteration limit is reached.
void logistic_start(const Blocks& b, FitView fit, double* alpha_update, double* residual,
                    Sweeps limit);

// The same fit for the R side's own entries, by Newton's method from the
// intercept's root with the offset (kernels/newton_start.h): it reaches any
// intercept, and stops with a message naming 'y' or 'offset' when the fit
// has no finite optimum.
void logistic_own_start(const Blocks& b, FitView fit, double* alpha_update, double* residual,
                        Sweeps limit);

}  // namespace varkelt
