// The linear model's pieces for the drivers: its start, its policy and the
// rules it runs.
#pragma once

#include "kernels/descent.h"
#include "kernels/rules.h"
#include "linear/model.h"

namespace varkelt {

// Least-squares fit on the unpenalized block: writes w, alpha = w'y,
// beta = 0 and the residual y - Z alpha into the fit state.
void linear_start(const Blocks& b, FitView fit, double* alpha_update);

}  // namespace varkelt
