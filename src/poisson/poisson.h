// The Poisson model's pieces for the drivers: its start and its policy (the
// rules are every model's, kernels/rules.h).
#pragma once

#include "kernels/descent.h"
#include "kernels/rules.h"
#include "poisson/model.h"

namespace varkelt {

// Unpenalized Poisson fit of the block Z by Newton's method from the
// closed-form intercept (kernels/newton_start.h). Writes w, alpha, beta = 0
// and eta = Z alpha into the fit state and sqrt(w) (y - mu) into
// `residual`; stops with a message naming 'y' or 'offset' when the fit has
// no finite optimum.
void poisson_start(const Blocks& b, FitView fit, double* alpha_update, double* residual,
                   Sweeps limit);

}  // namespace varkelt
