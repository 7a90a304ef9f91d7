// Unpenalized Poisson start.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/arguments.h"
#include "core/host.h"
#include "kernels/blas.h"
#include "kernels/primitives.h"
#include "kernels/unpenalized.h"
#include "poisson/poisson.h"

namespace varkelt {

namespace {

// sum_i w_i (mu_i - y_i eta_i) at the state (eta, or for a reweighted fit
// sqrt(w) (eta - offset)), with mu written on the way.
double objective(const Blocks& b, const double* state, double* mu, std::vector<double>& natural) {
  const double* eta = state;
  if (b.reweighted()) {
    natural.resize(static_cast<size_t>(std::max(b.n, 0)));
    natural_predictor(b, state, natural.data());
    eta = natural.data();
  }
  fitted_counts(eta, mu, b.n);
  double sum = 0.0;
  for (int i = 0; i < b.n; ++i) {
    const double d = mu[i] - b.y[i] * eta[i];
    sum += b.weight != nullptr ? b.weight[i] * d : d;
  }
  return sum;
}

// y - mu, or sqrt(w) (y - mu) with row weights.
double residual_of(const Blocks& b, const double* mu, int i) {
  return b.root_weight != nullptr ? b.root_weight[i] * (b.y[i] - mu[i]) : b.y[i] - mu[i];
}

void predictor(const Blocks& b, const double* alpha, double* eta) {
  std::fill(eta, eta + std::max(b.n, 0), 0.0);
  blas::gemv_n(b.n, b.q, 1.0, b.z, b.n, alpha, 0.0, eta);
}

// The first column of Z that is one nonzero value in every row, or -1.
int constant_column(const Blocks& b) {
  for (int j = 0; j < b.q; ++j) {
    const double* column = b.z_column(j);
    bool constant = b.n > 0 && column[0] != 0.0;
    for (int i = 1; i < b.n && constant; ++i) constant = column[i] == column[0];
    if (constant) return j;
  }
  return -1;
}

// d := h^-1 g, h (q x q) factorised in place; false when it cannot be.
bool newton_direction(double* h, const double* g, double* d, int q) {
  if (cholesky_upper_checked(h, q) != 0) return false;
  const size_t k = static_cast<size_t>(q);
  for (int i = 0; i < q; ++i) {  // u'y = g
    double s = g[i];
    for (int l = 0; l < i; ++l) s -= h[l + k * i] * d[l];
    d[i] = s / h[i + k * i];
  }
  for (int i = q - 1; i >= 0; --i) {  // u d = y
    double s = d[i];
    for (int l = i + 1; l < q; ++l) s -= h[i + k * l] * d[l];
    d[i] = s / h[i + k * i];
  }
  for (int i = 0; i < q; ++i)
    if (!std::isfinite(d[i])) return false;
  return true;
}

}  // namespace

void poisson_start(const Blocks& b, FitView fit, double* alpha_update, double* residual,
                   Sweeps limit) {
  check_count_response(b.y, b.n);
  check_tolerance(limit.tol);
  alpha_update_matrix(b.z, b.n, b.q, alpha_update);
  const int n = std::max(b.n, 0), q = std::max(b.q, 0);
  std::fill(fit.beta, fit.beta + std::max(b.p, 0), 0.0);
  std::fill(fit.alpha, fit.alpha + q, 0.0);
  std::vector<double> mu(static_cast<size_t>(n));
  std::vector<double> natural;
  // The intercept alone has its closed form without an offset (with row
  // weights its column is not constant).
  const int constant = b.offset != nullptr ? -1 : constant_column(b);
  if (constant >= 0) {
    double total = 0.0;
    for (int i = 0; i < n; ++i) total += b.y[i];
    fit.alpha[constant] = std::log(total / n) / b.z_column(constant)[0];
  }
  if (q > 0 && !(q == 1 && constant == 0)) {
    const size_t rows = static_cast<size_t>(n), k = static_cast<size_t>(q);
    std::vector<double> weighted(rows * k), h(k * k), gradient(k), direction(k), trial(k),
        trial_eta(rows), res(rows);
    const double settled = std::min(limit.tol, 1e-10);
    predictor(b, fit.alpha, fit.state);
    double current = objective(b, fit.state, mu.data(), natural);
    for (int it = 0;;) {
      double peak = 0.0;
      for (int i = 0; i < n; ++i) {
        res[i] = residual_of(b, mu.data(), i);
        peak = std::max(peak, mu[i]);
        const double root = std::sqrt(mu[i]);
        for (int j = 0; j < q; ++j) weighted[i + rows * j] = root * b.z_column(j)[i];
      }
      std::fill(h.begin(), h.end(), 0.0);
      blas::syrk_upper_t(q, n, weighted.data(), n, h.data(), q);
      blas::gemv_t(n, q, 1.0, b.z, n, res.data(), 0.0, gradient.data());
      if (!newton_direction(h.data(), gradient.data(), direction.data(), q)) {
        std::fill(direction.begin(), direction.end(), 0.0);
        blas::gemv_t(n, q, 1.0 / std::max(1.0, peak), alpha_update, n, res.data(), 0.0,
                     direction.data());
      }
      // Halved until the objective does not increase; none such: the fit
      // is at its minimum to rounding.
      bool taken = false;
      double length = 1.0, value = current;
      for (int halving = 0; halving < 60 && !taken; ++halving, length *= 0.5) {
        for (int j = 0; j < q; ++j) trial[j] = fit.alpha[j] + length * direction[j];
        predictor(b, trial.data(), trial_eta.data());
        value = objective(b, trial_eta.data(), mu.data(), natural);
        taken = value <= current;
      }
      ++it;
      if (!taken) break;
      double change = 0.0, largest = 0.0;
      for (int j = 0; j < q; ++j) {
        change = std::max(change, std::fabs(trial[j] - fit.alpha[j]));
        largest = std::max(largest, std::fabs(trial[j]));
      }
      std::copy(trial.begin(), trial.end(), fit.alpha);
      std::copy(trial_eta.begin(), trial_eta.end(), fit.state);
      current = value;
      if (!(change > settled * (1.0 + largest))) break;
      if (it >= limit.maxit) throw HostStop(kAlphaStop);
    }
  }
  predictor(b, fit.alpha, fit.state);
  objective(b, fit.state, mu.data(), natural);
  for (int i = 0; i < n; ++i) residual[i] = residual_of(b, mu.data(), i);
}

}  // namespace varkelt
