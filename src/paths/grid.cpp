// Lambda sequence and grid labels shared by every grid.
#include "paths/grid.h"

namespace varkelt {

std::vector<double> lambda_sequence(double lambda_max, double ratio, int nlambda) {
  std::vector<double> lambda(static_cast<size_t>(std::max(nlambda, 0)));
  // A count below one returns an empty vector here, before the write to lambda[0].
  if (nlambda < 1) return lambda;
  lambda[0] = lambda_max;
  if (nlambda > 1) {
    // More than one value keeps the divisor nonzero; ratio 0.01 with nlambda 3 gives factors 0.1
    // and 0.01, ending at lambda_max * ratio up to rounding.
    const double step = std::log(ratio) / (nlambda - 1);
    for (int k = 1; k < nlambda; ++k) lambda[k] = std::exp(k * step) * lambda[0];
  }
  return lambda;
}

void label_grid(const double* lambda, int nlambda, const double* kappa, int nkappa,
                double* lambda_out, double* kappa_out) {
  for (int k = 0; k < nlambda; ++k)
    for (int g = 0; g < nkappa; ++g) {
      // Widened before multiplying so large grids don't overflow int; with nkappa 3, k = 2 and g =
      // 1 give index 7.
      const size_t i = static_cast<size_t>(k) * nkappa + g;
      lambda_out[i] = lambda[k];
      kappa_out[i] = kappa[g];
    }
}

}  // namespace varkelt
