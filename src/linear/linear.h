// The linear model's pieces for the drivers: its start and its policies.
#pragma once

#include "kernels/descent.h"
#include "linear/model.h"
#include "linear/rules.h"

namespace varkelt {

// Least-squares fit on the unpenalized block: writes w, alpha = w'y,
// beta = 0 and the residual y - Z alpha into the fit state.
void linear_start(const Blocks& b, FitView fit, double* w);

}  // namespace varkelt
