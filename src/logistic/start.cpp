// Unpenalized logistic start and its lambda max, for both norms.
#include <algorithm>
#include <cmath>
#include <vector>

#include "entries.h"
#include "core/arguments.h"
#include "kernels/blas.h"
#include "core/host.h"
#include "kernels/primitives.h"
#include "kernels/unpenalized.h"
#include "logistic/logistic.h"
#include "paths/methods.h"
#include "varkelt/logistic.h"

namespace varkelt {

namespace {
// y - mu, or for a reweighted fit sqrt(w) (y - mu) at the natural predictor.
void unclamped_residual(const Blocks& b, const double* eta, double* residual) {
  // The natural predictor is written into residual itself, and the loop below reads each entry
  // before overwriting it, so no second buffer is needed.
  if (b.reweighted()) {
    natural_predictor(b, eta, residual);
    for (int i = 0; i < b.n; ++i) {
      const double r = b.y[i] - 1.0 / (std::exp(-residual[i]) + 1.0);
      residual[i] = b.root_weight != nullptr ? b.root_weight[i] * r : r;
    }
    return;
  }
  // At eta = 0 the fitted probability is 1 / (1 + 1) = 0.5, leaving 0.5 for y = 1 and -0.5 for y =
  // 0.
  for (int i = 0; i < b.n; ++i) residual[i] = b.y[i] - 1.0 / (std::exp(-eta[i]) + 1.0);
}
}  // namespace

// Repeats fixed-weight steps on alpha alone, with beta held at zero, until alpha settles. On
// return fit.state and residual both belong to the final alpha; running out of iterations throws
// HostStop instead.
void logistic_start(const Blocks& b, FitView fit, double* alpha_update, double* residual,
                    Sweeps limit) {
  check_binary_response(b.y, b.n);
  check_tolerance(limit.tol);
  // Filled before the loop because every step multiplies the residual by this matrix.
  alpha_update_matrix(b.z, b.n, b.q, alpha_update);
  std::fill(fit.beta, fit.beta + std::max(b.p, 0), 0.0);
  std::fill(fit.alpha, fit.alpha + std::max(b.q, 0), 0.0);
  std::vector<double> alpha0(static_cast<size_t>(std::max(b.q, 0)));
  for (int it = 0;;) {
    std::copy(fit.alpha, fit.alpha + std::max(b.q, 0), alpha0.begin());
    blas::gemv_n(b.n, b.q, 1.0, b.z, b.n, fit.alpha, 0.0, fit.state);
    unclamped_residual(b, fit.state, residual);
    // The trailing 1.0 keeps the old alpha, so the scaled product is added to it as a step.
    blas::gemv_t(b.n, b.q, logistic::kInverseWeight, alpha_update, b.n, residual, 1.0, fit.alpha);
    ++it;
    // Convergence is tested before the limit, so settling on the last permitted pass succeeds; a
    // maxit of 0 still runs one pass.
    if (lengths_converged(fit.alpha, alpha0.data(), b.q, nullptr, nullptr, 0, limit.tol)) break;
    if (it >= limit.maxit) throw HostStop(kAlphaStop);
  }
  // The loop leaves with a predictor and residual computed before its last alpha step, so both are
  // formed again.
  blas::gemv_n(b.n, b.q, 1.0, b.z, b.n, fit.alpha, 0.0, fit.state);
  unclamped_residual(b, fit.state, residual);
}

}  // namespace varkelt

using namespace varkelt;

namespace {
template <double (*LambdaMax)(const Blocks&, const double*)>
void logistic_max(double* lmax, double* alpha, double* beta, double* w, double* eta,
                  const double* y, const double* z, const double* x, const int* n, const int* q,
                  const int* p, const int* groups, const int* sizes, const int* first,
                  const int* last, const double* tol, const int* maxit) {
  run_guarded([&] {
    const Blocks b{*n, *q, *p, *groups, y, z, x, w, sizes, first, last};
    check_counts({{"n", b.n}, {"q", b.q}, {"p", b.p}, {"G", b.groups}});
    check_layout(b.p, b.groups, sizes, first, last);
    std::vector<double> residual(static_cast<size_t>(std::max(*n, 0)));
    // Must precede LambdaMax, which reads the residual filled here; if it throws, *lmax is not
    // written.
    logistic_start(b, {alpha, beta, eta}, w, residual.data(), {*tol, *maxit});
    *lmax = LambdaMax(b, residual.data());
  });
}
}  // namespace

// Each norm's start differs in its lambda max score only.
#define VARKELT_LOGISTIC_START_ENTRY(name, family, norm, penalty)                             \
  void name##_(VARKELT_LOGISTIC_START_ARGS) {                                                 \
    logistic_max<VARKELT_NORM(norm)::lambda_max>(lmax, alpha, beta, w, eta, y, z, x, n, q, p, \
        groups, sizes, first, last, tol, maxit);                                              \
  }

extern "C" {
VARKELT_LOGISTIC_STARTS(VARKELT_ENTRY)
}  // extern "C"
