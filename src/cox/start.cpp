// The Cox model's unpenalized start (Newton's method on the unpenalized
// block, with the partial likelihood's exact Hessian from the risk sets),
// its deviance and its criteria.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "core/arguments.h"
#include "cox/cox.h"
#include "kernels/blas.h"
#include "kernels/primitives.h"
#include "kernels/unpenalized.h"

namespace varkelt {

namespace {

// A fit that still moves after this many Newton steps ends as one with no finite optimum, not as a
// rough answer.
constexpr int kNewtonLimit = 500;
// Bound on the Newton decrement relative to the Hessian's trace. With one column of curvature c
// and step d the decrement is c d^2, so the test asks for |d| of at most 1e-10.
constexpr double kSettled = 1e-20;

// Codes 2 r + s (cox/risk.h): whole numbers of at least 0, one of them an
// event.
void check_cox_response(const double* y, int n) {
  bool event = false;
  for (int i = 0; i < n; ++i) {
    // Written as !(y >= 0) so that a NaN, for which every comparison is false, is refused too.
    if (!(y[i] >= 0.0) || std::isinf(y[i]) || y[i] != std::floor(y[i]))
      throw HostStop("the response of the Cox model must be a code 2 * (rank of the time) + "
                     "status, a whole number of at least 0 (row " + std::to_string(i + 1) +
                     " is " + detail::number_text(y[i]) + ")");
    // The parity is the status: code 5 is rank 2 with an event, code 4 the same rank censored.
    event = event || std::fmod(y[i], 2.0) == 1.0;
  }
  if (!event && n > 0)
    throw HostStop("'y' has no event (every status is 0): the Cox model has no finite fit",
                   Ending::NoFiniteFit);
}

// The state, the columns of Z and the residual are on the scale of the root weights; dividing by
// this root returns to the natural scale, so it must not be zero.
double row_root(const Blocks& b, int i) { return b.root_weight != nullptr ? b.root_weight[i] : 1.0; }

void natural(const Blocks& b, const double* state, double* eta) {
  for (int i = 0; i < b.n; ++i) {
    const double s = state[i] / row_root(b, i);
    eta[i] = b.offset != nullptr ? s + b.offset[i] : s;
  }
}

// The gradient g (q) and Hessian h (q x q) of n times the loss at eta over
// the natural columns of Z (z / sqrt(w)).
void newton_terms(const Blocks& b, const double* eta, bool efron, std::vector<double>& g,
                  std::vector<double>& h) {
  const int n = b.n, q = b.q;
  const size_t k = static_cast<size_t>(q);
  // Only the event flags are read from it here; the risk sums are built below, since they also
  // need first and second moments of the columns.
  RiskSets risk(b.y, b.weight, n, efron);
  std::vector<double> codes(b.y, b.y + n);
  std::vector<int> rows(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) rows[i] = i;
  std::stable_sort(rows.begin(), rows.end(), [&](int a, int c) {
    return std::floor(codes[a] / 2.0) < std::floor(codes[c] / 2.0);
  });
  // Subtracting the largest eta keeps every exponential at most 1. The factor e^-top cancels,
  // because only ratios of the sums enter g and h.
  double top = -HUGE_VAL;
  for (int i = 0; i < n; ++i) top = std::max(top, eta[i]);
  std::vector<double> zi(k), risk1(k, 0.0), risk2(k * k, 0.0), tied1(k), tied2(k * k), mean(k);
  double risk0 = 0.0;
  std::fill(g.begin(), g.end(), 0.0);
  std::fill(h.begin(), h.end(), 0.0);
  // Each log term c log S adds c (S2 / S - S1 S1' / S^2) to h and
  // c S1 / S to g; the events subtract their z from g.
  auto add_term = [&](double c, double s0, const double* s1, const double* s2) {
    for (size_t j = 0; j < k; ++j) mean[j] = s1[j] / s0;
    for (size_t j = 0; j < k; ++j) {
      g[j] += c * mean[j];
      for (size_t l = 0; l < k; ++l) h[j + k * l] += c * (s2[j + k * l] / s0 - mean[j] * mean[l]);
    }
  };
  // Tie groups are taken from the latest time back to the earliest, so the risk sums only ever
  // gain rows. With sorted ranks 0, 1, 1 the first pass covers positions 1 and 2, the second adds
  // position 0.
  int end = n;
  while (end > 0) {
    int begin = end - 1;
    const double rank = std::floor(codes[rows[begin]] / 2.0);
    while (begin > 0 && std::floor(codes[rows[begin - 1]] / 2.0) == rank) --begin;
    double tied0 = 0.0, events = 0.0;
    int deaths = 0;
    std::fill(tied1.begin(), tied1.end(), 0.0);
    std::fill(tied2.begin(), tied2.end(), 0.0);
    // The whole tie group joins the risk sums before any of its log terms is formed, as tied rows
    // are at risk at their own time.
    for (int s = begin; s < end; ++s) {
      const int i = rows[s];
      const double w = b.weight != nullptr ? b.weight[i] : 1.0;
      const double u = w * std::exp(eta[i] - top);
      for (size_t j = 0; j < k; ++j) zi[j] = b.z_column(static_cast<int>(j))[i] / row_root(b, i);
      risk0 += u;
      for (size_t j = 0; j < k; ++j) {
        risk1[j] += u * zi[j];
        for (size_t l = 0; l < k; ++l) risk2[j + k * l] += u * zi[j] * zi[l];
      }
      if (risk.event(i)) {
        ++deaths;
        events += w;
        tied0 += u;
        for (size_t j = 0; j < k; ++j) {
          g[j] -= w * zi[j];
          tied1[j] += u * zi[j];
          for (size_t l = 0; l < k; ++l) tied2[j + k * l] += u * zi[j] * zi[l];
        }
      }
    }
    // A group of censored rows adds no term, but its rows stay in the sums for every earlier event
    // time.
    if (deaths > 0) {
      if (!efron || deaths == 1) {
        add_term(events, risk0, risk1.data(), risk2.data());
      } else {
        std::vector<double> s1(k), s2(k * k);
        // Efron's terms take out a growing share of the tied events: for two deaths f is 0, then
        // 1/2, and each term carries half of the group's event weight.
        for (int l = 0; l < deaths; ++l) {
          const double f = static_cast<double>(l) / deaths;
          for (size_t j = 0; j < k; ++j) s1[j] = risk1[j] - f * tied1[j];
          for (size_t j = 0; j < k * k; ++j) s2[j] = risk2[j] - f * tied2[j];
          add_term(events / deaths, risk0 - f * tied0, s1.data(), s2.data());
        }
      }
    }
    end = begin;
  }
}

[[noreturn]] void no_finite_fit(const std::string& why) {
  throw HostStop("the unpenalized Cox fit (group 0) has no finite optimum for these 'y': it " +
                     why,
                 Ending::NoFiniteFit);
}

}  // namespace

// Fits alpha by damped Newton steps from zero with beta held at 0, and leaves in fit.state the
// product Z alpha and in residual the matching working residual. Of limit only the tolerance is
// read, and only to check it. With no unpenalized column the loop is skipped and the residual is
// that of the offset alone.
void cox_start(const Blocks& b, FitView fit, double* alpha_update, double* residual,
               Sweeps limit, bool efron) {
  check_tolerance(limit.tol);
  check_cox_response(b.y, b.n);
  alpha_update_matrix(b.z, b.n, b.q, alpha_update);
  const int n = std::max(b.n, 0), q = std::max(b.q, 0);
  const size_t k = static_cast<size_t>(q);
  std::fill(fit.beta, fit.beta + std::max(b.p, 0), 0.0);
  std::fill(fit.alpha, fit.alpha + q, 0.0);
  std::fill(fit.state, fit.state + n, 0.0);
  std::vector<double> eta(static_cast<size_t>(n)), trial_eta(eta.size()), trial_state(eta.size()),
      g(k), h(k * k), direction(k), trial(k);
  RiskSets risk(b.y, b.weight, n, efron);
  natural(b, fit.state, eta.data());
  double current = risk.loss(eta.data());
  if (!std::isfinite(current))
    throw HostStop("'offset' is too large for the Cox model: its partial likelihood is not "
                   "finite where the fit starts", Ending::NoFiniteFit);
  for (int it = 0; q > 0; ++it) {
    if (it >= kNewtonLimit)
      no_finite_fit("did not settle within " + std::to_string(kNewtonLimit) + " Newton steps");
    newton_terms(b, eta.data(), efron, g, h);
    // The trace has to be read here, before the Cholesky factor overwrites h.
    double curvature = 0.0;
    for (size_t j = 0; j < k; ++j) curvature += h[j + k * j];
    if (cholesky_upper_checked(h.data(), q) != 0)
      no_finite_fit("loses its curvature (an unpenalized column orders the events perfectly)");
    for (int i = 0; i < q; ++i) {  // u'y = g
      double s = g[i];
      for (int l = 0; l < i; ++l) s -= h[l + k * i] * direction[l];
      direction[i] = s / h[i + k * i];
    }
    for (int i = q - 1; i >= 0; --i) {  // u d = y
      double s = direction[i];
      for (int l = i + 1; l < q; ++l) s -= h[i + k * l] * direction[l];
      direction[i] = s / h[i + k * i];
    }
    // The decrement g'H^-1 g is twice the fall in loss that the quadratic model predicts for a
    // full step.
    double decrement = 0.0;
    for (size_t j = 0; j < k; ++j) decrement += g[j] * direction[j];
    if (!std::isfinite(decrement)) no_finite_fit("has a step that is not finite");
    // The second test stops once the predicted fall is lost in the loss's rounding: at a loss of
    // 1000 that is about 1.4e-11.
    if (decrement <= kSettled * std::max(curvature, 1e-300) ||
        0.5 * decrement <= 64.0 * DBL_EPSILON * std::fabs(current))
      break;
    bool taken = false;
    double length = 1.0, next = current;
    // The step is halved until the loss falls by at least a thousandth of length times decrement.
    // A trial loss that is NaN or infinite fails the comparison, so an overlong step is shortened
    // too.
    for (int halving = 0; halving < 60 && !taken; ++halving, length *= 0.5) {
      for (size_t j = 0; j < k; ++j) trial[j] = fit.alpha[j] - length * direction[j];
      std::fill(trial_state.begin(), trial_state.end(), 0.0);
      // The state is recomputed from the trial alpha, not updated by the step, so rounding does
      // not build up over the iterations.
      blas::gemv_n(n, q, 1.0, b.z, n, trial.data(), 0.0, trial_state.data());
      natural(b, trial_state.data(), trial_eta.data());
      next = risk.loss(trial_eta.data());
      taken = next <= current - 1e-3 * length * decrement;
    }
    if (!taken) break;  // the loss no longer resolves the decrease: settled
    // Alpha, state, eta and the current loss change together, and only on an accepted step, so
    // leaving the loop at any break keeps them consistent.
    std::copy(trial.begin(), trial.end(), fit.alpha);
    std::copy(trial_state.begin(), trial_state.end(), fit.state);
    eta.swap(trial_eta);
    current = next;
  }
  std::vector<double> mu(static_cast<size_t>(n));
  risk.means(eta.data(), mu.data());
  // This is the negative gradient of n times the loss in eta, w (event - mu), divided by the root
  // weight; its product with a column scaled by the root weights is then that column's score.
  for (int i = 0; i < n; ++i) residual[i] = row_root(b, i) * ((risk.event(i) ? 1.0 : 0.0) - mu[i]);
}

// Twice the gap between the saturated and the fitted log partial likelihood; loss() already has
// the minus sign, hence the sum. One event among two rows at risk with equal eta gives 2 log 2,
// about 1.386.
double cox_deviance(const double* y, const double* eta, int n, const double* weight, bool efron) {
  RiskSets risk(y, weight, n, efron);
  std::vector<double> copy(eta, eta + std::max(n, 0));
  return 2.0 * (risk.loss(copy.data()) + risk.saturated());
}

// The BIC takes the number of events, unweighted, as its sample size, not the number of rows: 20
// events and df 3 add 3 log 20, about 8.99, where the AIC adds 6. It needs at least one event for
// the logarithm to be finite.
void cox_criteria(const double* y, const double* eta, int n, int df, double* aic, double* bic,
                  const double* weight, bool efron) {
  RiskSets risk(y, weight, n, efron);
  const double minus2 = 2.0 * risk.loss(eta);
  *aic = minus2 + 2.0 * df;
  *bic = minus2 + std::log(static_cast<double>(risk.events())) * df;
}

}  // namespace varkelt
