// Unpenalized logistic start of the R side's own entries: Newton's method
// on the unpenalized block (kernels/newton_start.h) with the logistic rows,
// from the intercept's root with the offset.
#include <cmath>

#include "core/arguments.h"
#include "kernels/newton_start.h"
#include "logistic/logistic.h"

namespace varkelt {

namespace {
// The probability and its complement, each from the exponential that
// cannot overflow to a cancelled difference.
double probability(double eta) { return 1.0 / (1.0 + std::exp(-eta)); }
double complement(double eta) { return 1.0 / (1.0 + std::exp(eta)); }

// log(1 + e^eta) - y eta, with the linear part taken where it does not
// cancel for y of 0 or 1.
double logistic_loss(double y, double eta) {
  return eta > 0.0 ? (1.0 - y) * eta + std::log1p(std::exp(-eta))
                   : std::log1p(std::exp(eta)) - y * eta;
}
double logistic_residual(double y, double eta) {
  return y * complement(eta) - (1.0 - y) * probability(eta);
}
double logistic_variance(double, double eta) { return probability(eta) * complement(eta); }

constexpr RowFamily kLogisticRows{"logistic", logistic_loss, logistic_residual, logistic_variance,
                                  logistic_intercept};
}  // namespace

void logistic_own_start(const Blocks& b, FitView fit, double* alpha_update, double* residual,
                        Sweeps limit) {
  check_binary_response(b.y, b.n);
  newton_start(b, fit, alpha_update, residual, limit, kLogisticRows);
}

}  // namespace varkelt
