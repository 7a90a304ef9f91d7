// Newton's method on the unpenalized block (kernels/newton_start.h) and the
// closed-form or bracketed intercepts it starts from.
#include "kernels/newton_start.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "core/arguments.h"
#include "core/host.h"
#include "kernels/blas.h"
#include "kernels/primitives.h"
#include "kernels/unpenalized.h"

namespace varkelt {

namespace {

// The predicted decrease (twice) below which the fit has settled, as a
// fraction of the total curvature; the step in eta that a settled fit may
// still take; the steps after which the iteration gives up.
constexpr double kSettled = 1e-20;
constexpr double kSettledMove = 1e-5;
constexpr int kNewtonLimit = 500;

double row_weight(const Blocks& b, int i) { return b.weight != nullptr ? b.weight[i] : 1.0; }
double row_offset(const Blocks& b, int i) { return b.offset != nullptr ? b.offset[i] : 0.0; }
double row_root(const Blocks& b, int i) {
  return b.root_weight != nullptr ? b.root_weight[i] : 1.0;
}

// The column of Z that is one nonzero value v in every row once the roots
// of the weights are divided out (the intercept, possibly scaled), or -1.
int intercept_column(const Blocks& b, double* value) {
  for (int j = 0; j < b.q; ++j) {
    const double* column = b.z_column(j);
    const double v = b.n > 0 ? column[0] / row_root(b, 0) : 0.0;
    bool constant = v != 0.0 && std::isfinite(v);
    for (int i = 1; i < b.n && constant; ++i)
      constant = std::fabs(column[i] / row_root(b, i) - v) <= 1e-12 * std::fabs(v);
    if (constant) {
      *value = v;
      return j;
    }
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

// The inputs a message about the unpenalized fit names.
std::string inputs(const Blocks& b) { return b.offset != nullptr ? "'y' and 'offset'" : "'y'"; }

[[noreturn]] void no_finite_fit(const Blocks& b, const RowFamily& family, const std::string& why) {
  throw HostStop("the unpenalized " + std::string(family.model) + " fit (intercept and group 0) " +
                 "has no finite optimum for these " + inputs(b) + ": it " + why,
                 Ending::NoFiniteFit);
}

// The natural linear predictor of alpha, Z alpha / sqrt(w) + offset; `state`
// gets Z alpha.
void predictor(const Blocks& b, const double* alpha, double* state, double* eta) {
  std::fill(state, state + std::max(b.n, 0), 0.0);
  blas::gemv_n(b.n, b.q, 1.0, b.z, b.n, alpha, 0.0, state);
  for (int i = 0; i < b.n; ++i) eta[i] = state[i] / row_root(b, i) + row_offset(b, i);
}

// sum_i w_i loss_i, and in `size` the sum of the terms' magnitudes, which
// bounds the rounding of the sum.
double objective(const Blocks& b, const RowFamily& family, const double* eta, double* size) {
  double sum = 0.0, magnitude = 0.0;
  for (int i = 0; i < b.n; ++i) {
    const double l = row_weight(b, i) * family.loss(b.y[i], eta[i]);
    sum += l;
    magnitude += std::fabs(l);
  }
  if (size != nullptr) *size = magnitude;
  return sum;
}

}  // namespace

void newton_start(const Blocks& b, FitView fit, double* alpha_update, double* residual,
                  Sweeps limit, const RowFamily& family) {
  check_tolerance(limit.tol);
  alpha_update_matrix(b.z, b.n, b.q, alpha_update);
  const int n = std::max(b.n, 0), q = std::max(b.q, 0);
  const size_t rows = static_cast<size_t>(n), k = static_cast<size_t>(q);
  std::fill(fit.beta, fit.beta + std::max(b.p, 0), 0.0);
  std::fill(fit.alpha, fit.alpha + q, 0.0);
  double value = 0.0;
  const int constant = intercept_column(b, &value);
  if (constant >= 0) fit.alpha[constant] = family.intercept(b) / value;
  std::vector<double> eta(rows), trial_eta(rows), trial_state(rows), weighted(rows * k),
      h(k * k), gradient(k), direction(k), trial(k), moved(rows), variance(rows);
  predictor(b, fit.alpha, fit.state, eta.data());
  double size = 0.0;
  double current = objective(b, family, eta.data(), &size);
  if (!std::isfinite(current)) {
    if (b.offset != nullptr)
      throw HostStop("'offset' is too large for the " + std::string(family.model) +
                     " model: the loss is not finite where its unpenalized fit starts (the "
                     "fitted means overflow; with an intercept only the offset's spread counts)",
                     Ending::NoFiniteFit);
    throw HostStop("'y' is too large for the " + std::string(family.model) +
                   " model: the loss is not finite where its unpenalized fit starts",
                   Ending::NoFiniteFit);
  }
  bool unverified = false;
  for (int it = 0; q > 0; ++it) {
    if (it >= kNewtonLimit)
      no_finite_fit(b, family, "did not settle within " + std::to_string(kNewtonLimit) +
                                   " Newton steps");
    double curvature = 0.0, largest = 0.0;
    for (int i = 0; i < n; ++i) {
      variance[i] = family.variance(b.y[i], eta[i]);
      residual[i] = row_root(b, i) * family.residual(b.y[i], eta[i]);
      curvature += row_weight(b, i) * variance[i];
      largest = std::max(largest, variance[i]);
    }
    blas::gemv_t(n, q, 1.0, b.z, n, residual, 0.0, gradient.data());
    // Where the rows' variances leave H = Z'VZ singular to rounding (means
    // that underflow on most rows, say), each is raised by a common floor,
    // growing until Z'(V + floor)Z factorises; such a step is never the
    // last.
    bool solved = false;
    double floor = 0.0;
    for (int attempt = 0; attempt < 12 && !solved; ++attempt) {
      for (int i = 0; i < n; ++i) {
        const double root = std::sqrt(variance[i] + floor);
        for (int j = 0; j < q; ++j) weighted[i + rows * j] = root * b.z_column(j)[i];
      }
      std::fill(h.begin(), h.end(), 0.0);
      blas::syrk_upper_t(q, n, weighted.data(), n, h.data(), q);
      solved = newton_direction(h.data(), gradient.data(), direction.data(), q);
      if (!solved) floor = floor == 0.0 ? (largest > 0.0 ? 1e-12 * largest : 1.0) : 1e3 * floor;
    }
    if (!solved) no_finite_fit(b, family, "loses its curvature (its fitted means saturate)");
    double decrement = 0.0;
    for (int j = 0; j < q; ++j) decrement += gradient[j] * direction[j];
    // The step's move of eta, row by row.
    std::fill(moved.begin(), moved.end(), 0.0);
    blas::gemv_n(n, q, 1.0, b.z, n, direction.data(), 0.0, moved.data());
    double move = 0.0;
    for (int i = 0; i < n; ++i) move = std::max(move, std::fabs(moved[i] / row_root(b, i)));
    const double resolution = 64.0 * DBL_EPSILON * size;
    // Settled: the predicted decrease is negligible against the curvature,
    // or below what the loss resolves once a step has been taken untested.
    const bool settled = floor == 0.0 && (decrement <= kSettled * curvature ||
                                          (unverified && 0.5 * decrement <= resolution));
    if (settled) {
      if (move <= kSettledMove) break;
      no_finite_fit(b, family, "runs off to infinity (eta moves by " +
                                   detail::number_text(move) + " as the loss stops falling)");
    }
    // Halved until the loss falls by a tenth of a percent of the predicted
    // decrease; a full step whose predicted decrease the loss cannot
    // resolve, and which moves eta little, is taken untested (Newton's
    // steps from there are quadratically convergent).
    bool taken = false;
    unverified = false;
    double length = 1.0, next = current, next_size = size;
    for (int halving = 0; halving < 60 && !taken; ++halving, length *= 0.5) {
      for (int j = 0; j < q; ++j) trial[j] = fit.alpha[j] + length * direction[j];
      predictor(b, trial.data(), trial_state.data(), trial_eta.data());
      next = objective(b, family, trial_eta.data(), &next_size);
      taken = next <= current - 1e-3 * length * decrement;
      if (!taken && halving == 0 && floor == 0.0 && 0.5 * decrement <= resolution &&
          move <= 0.1 && std::isfinite(next))
        taken = unverified = true;
    }
    if (!taken)
      no_finite_fit(b, family, "finds no step that decreases its loss (its Newton decrement is " +
                                   detail::number_text(decrement) + ")");
    std::copy(trial.begin(), trial.end(), fit.alpha);
    std::copy(trial_state.begin(), trial_state.end(), fit.state);
    eta.swap(trial_eta);
    current = next;
    size = next_size;
  }
  double curvature = 0.0;
  for (int i = 0; i < n; ++i) {
    residual[i] = row_root(b, i) * family.residual(b.y[i], eta[i]);
    curvature += row_weight(b, i) * family.variance(b.y[i], eta[i]);
  }
  // Where every row's mean has saturated (underflowed, for the Poisson
  // model) the penalized steps have no curvature to take their weight from.
  if (n > 0 && !(curvature > 0.0))
    throw HostStop(
        std::string(b.offset != nullptr ? "'offset' is too far from 0" : "'y' is too extreme") +
            " for the " + family.model + " model" + (q == 0 ? " without an intercept" : "") +
            ": every fitted mean saturates (its variance is 0) where the fit starts",
        Ending::NoFiniteFit);
}

double poisson_intercept(const Blocks& b) {
  double counts = 0.0, top = -HUGE_VAL;
  for (int i = 0; i < b.n; ++i) {
    counts += row_weight(b, i) * b.y[i];
    top = std::max(top, row_offset(b, i));
  }
  double exposure = 0.0;
  for (int i = 0; i < b.n; ++i) exposure += row_weight(b, i) * std::exp(row_offset(b, i) - top);
  double c = std::log(counts / exposure) - top;
  if (!std::isfinite(c)) c = std::log(counts) - std::log(exposure) - top;
  if (!(counts > 0.0) || !std::isfinite(c))
    throw HostStop("the Poisson model's intercept log(sum(y) / sum(exp(offset))) is not finite "
                   "for these " + std::string(b.offset != nullptr ? "'y' and 'offset'" : "'y'"),
                   Ending::NoFiniteFit);
  return c;
}

double logistic_intercept(const Blocks& b) {
  double ones = 0.0, weights = 0.0, shift = 0.0;
  for (int i = 0; i < b.n; ++i) {
    ones += row_weight(b, i) * b.y[i];
    weights += row_weight(b, i);
    shift += row_weight(b, i) * row_offset(b, i);
  }
  const double mean = ones / weights;
  if (!(mean > 0.0 && mean < 1.0))
    throw HostStop("'y' has one class only: the logistic model's intercept has no finite "
                   "optimum", Ending::NoFiniteFit);
  double c = std::log(mean / (1.0 - mean));
  if (b.offset == nullptr) return c;
  // The score of the intercept falls as it grows: Newton's steps kept
  // inside a bracket of its root, bisecting where a step would leave it.
  auto score = [&](double at, double* information) {
    double s = 0.0, h = 0.0;
    for (int i = 0; i < b.n; ++i) {
      const double w = row_weight(b, i);
      const double mu = 1.0 / (std::exp(-(at + b.offset[i])) + 1.0);
      s += w * (b.y[i] - mu);
      h += w * mu * (1.0 - mu);
    }
    if (information) *information = h;
    return s;
  };
  c -= shift / weights;
  double lo = c - 1.0, hi = c + 1.0;
  for (int it = 0; it < 60 && score(lo, nullptr) < 0.0; ++it) lo -= 2.0 * (hi - lo);
  for (int it = 0; it < 60 && score(hi, nullptr) > 0.0; ++it) hi += 2.0 * (hi - lo);
  for (int it = 0; it < 200; ++it) {
    double information = 0.0;
    const double s = score(c, &information);
    if (s > 0.0) lo = c; else hi = c;
    double next = information > 0.0 ? c + s / information : 0.5 * (lo + hi);
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    const bool done = std::fabs(next - c) <= 1e-13 * (1.0 + std::fabs(c));
    c = next;
    if (done || s == 0.0) break;
  }
  return c;
}

}  // namespace varkelt
