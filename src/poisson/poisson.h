// The Poisson model's pieces for the drivers: its start and its policy (the
// rules are every model's, kernels/rules.h).
#pragma once

#include "kernels/descent.h"
#include "kernels/rules.h"
#include "poisson/model.h"

namespace varkelt {

// Unpenalized Poisson fit of the block Z: with a constant column alone the
// closed form log(mean y) / its value; otherwise Newton's iteration on
// sum_i (mu_i - y_i eta_i) from that value, each step halved until the
// objective does not increase (the majorized step 1/v w'(y - mu) where the
// weighted cross product cannot be factorised). Writes w, alpha, beta = 0
// and eta = Z alpha into the fit state and y - mu into `residual`. Stops
// with the alpha message when the iteration limit is reached.
void poisson_start(const Blocks& b, FitView fit, double* alpha_update, double* residual,
                   Sweeps limit);

}  // namespace varkelt
