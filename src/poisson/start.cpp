// Unpenalized Poisson start: Newton's method on the unpenalized block
// (kernels/newton_start.h) with the Poisson rows.
#include <cmath>

#include "core/arguments.h"
#include "kernels/newton_start.h"
#include "poisson/poisson.h"

namespace varkelt {

namespace {
// mu - y eta, y - mu and mu, mu = e^eta: an overflowed count makes the loss
// Inf, which the line search refuses.
double poisson_loss(double y, double eta) { return std::exp(eta) - y * eta; }
double poisson_residual(double y, double eta) { return y - std::exp(eta); }
double poisson_variance(double, double eta) { return std::exp(eta); }

constexpr RowFamily kPoissonRows{"Poisson", poisson_loss, poisson_residual, poisson_variance,
                                 poisson_intercept};
}  // namespace

void poisson_start(const Blocks& b, FitView fit, double* alpha_update, double* residual,
                   Sweeps limit) {
  check_count_response(b.y, b.n);
  newton_start(b, fit, alpha_update, residual, limit, kPoissonRows);
}

}  // namespace varkelt
