// Pieces every unpenalized start shares: the alpha update matrix and the
// lambda max scores of the two norms.
#pragma once

#include "kernels/descent.h"

namespace varkelt {

// w := Z (Z'Z)^-1 (n x q). Stops the call with a message when Z'Z cannot be
// factorised (a rank-deficient unpenalized block).
void alpha_update_matrix(const double* z, int n, int q, double* w);

// Largest group score, skipping NaN scores; NaN when every score is NaN, the
// most negative double when there are no groups. `residual` is what the
// scores are formed from (r, or y - mu).
//   2-norm: sqrt(sum_k (x_k'res/n)^2 / K_g)
//   1-norm: max_k |x_k'res/n| / K_g
double group_lambda_max(const Blocks& b, const double* residual);
double coordinate_lambda_max(const Blocks& b, const double* residual);

}  // namespace varkelt
