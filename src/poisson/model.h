// The Poisson model (log link) as a descent policy. The criterion is
// (1/n) sum_i (mu_i - y_i eta_i) + penalty, mu = exp(eta); the fit state
// carries the linear predictor eta, and the response residual y - mu is
// recomputed whenever eta has changed since the last time. A coordinate's
// value is v beta_k + x_k'(y - mu)/n, and alpha is refitted with the step
// 1 / v through w = Z (Z'Z)^-1.
//
// The majorizer. The loss has no global curvature bound: along any move of
// one group (orthonormal columns, X_g'X_g / n = I) or one coefficient
// (x_k'x_k / n = 1) its curvature is at most the largest fitted count on the
// way, max_i mu_i. The weight v is therefore recomputed at every
// recomputation of mu as
//     v = max(1, max_i mu_i)
// and every step is checked once taken: along a straight move of eta each
// mu_i is monotone, so the largest count on the way is the larger of the
// largest before and after, and the quadratic of weight v majorizes the
// loss along the step exactly when max_i mu_i after it is at most v. A step
// that fails is taken back and taken again at the weight max(that count,
// 2 v) (v 1024 times larger when a count overflowed), until it holds. Every
// accepted step thus decreases the penalized criterion, and no accepted fit
// has a fitted count beyond its weight, so exp never overflows in a fit
// that is kept. The unpenalized refit is checked the same way (the
// Hessian Z' diag(mu) Z is at most v Z'Z on the way).
//
// The floor 1 keeps every weight at or above the one the rules' ranges of
// kappa are stated for (kMajorizer: the 2-norm and 1-norm MCP rules need
// kappa < v, SCAD 1/kappa > 1 + 1/v), so gamma > 1 for MCP and gamma > 2 for
// SCAD, as for the linear model, hold whatever the fitted counts are.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kernels/blas.h"
#include "kernels/descent.h"
#include "kernels/exponential.h"

namespace varkelt {

namespace poisson {
// The smallest weight the majorizer takes, and the majorizer the rules'
// ranges of kappa are stated for. The rules test the unpenalized branch
// first and form SCAD's boundary through kappa, as for the logistic model.
inline constexpr double kWeightFloor = 1.0;
inline constexpr Majorizer kMajorizer{kWeightFloor, 1.0 / kWeightFloor, false, false};
// How often one step may be taken again at a larger weight: each retry at
// least doubles the weight, so this many are past any count a double holds.
inline constexpr int kRetries = 1100;
}  // namespace poisson

#if defined(VARKELT_AVX2_DISPATCH)
// mu = exp(eta) four rows at a time; returns where it stopped.
VARKELT_AVX2 inline int counts_avx2(const double* __restrict eta, double* __restrict mu, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) exp4_lanes(eta + i, mu + i);
  return i;
}
#endif

// The fitted counts of a linear predictor, mu_i = exp(eta_i): the one place
// where the model turns its state into means. Every row's value comes from
// the same lane code on a given processor, wherever it lies.
inline void fitted_counts(const double* __restrict eta, double* __restrict mu, int n) {
#if defined(VARKELT_SSE2)
  int i = 0;
#if defined(VARKELT_AVX2_DISPATCH)
  if (have_avx2()) i = counts_avx2(eta, mu, n);
#endif
  for (; i + 2 <= n; i += 2) _mm_storeu_pd(mu + i, exp2_lanes(_mm_loadu_pd(eta + i)));
  if (i < n) {
    double out[2];
    _mm_storeu_pd(out, exp2_lanes(_mm_set_pd(0.0, eta[i])));
    mu[i] = out[0];
  }
#else
  for (int i = 0; i < n; ++i) mu[i] = std::exp(eta[i]);
#endif
}

// res = y - mu; returns the largest mu (NaN when any mu is NaN).
inline double count_residuals(const double* __restrict y, const double* __restrict mu,
                              double* __restrict res, int n) {
  double peak = 0.0;
  bool nan = false;
  for (int i = 0; i < n; ++i) {
    res[i] = y[i] - mu[i];
    peak = mu[i] > peak ? mu[i] : peak;
    nan = nan || std::isnan(mu[i]);
  }
  return nan ? std::nan("") : peak;
}

class PoissonModel {
 public:
  static constexpr bool verifies_steps = true;

  PoissonModel(const Blocks& b, FitView fit, StageScratch& scratch)
      : b_(b), eta_(fit.state), res_(scratch.response), mu_(scratch.exponentials), dn_(b.n),
        plain_(scratch.plain), z_columns_(static_cast<size_t>(std::max(b.q, 0))),
        refit_columns_(z_columns_.size()), alpha_moves_(z_columns_.size()) {
    // Screening bounds the move of a score by the residual's move, which
    // the fitted counts do not bound; every group is visited.
    scratch.screen.pause();
    res_.resize(static_cast<size_t>(std::max(b.n, 0)), 0.0);
    mu_.resize(res_.size());
    for (int j = 0; j < b.q; ++j) z_columns_[j] = b.z_column(j);
  }

  void finish() {}

  // Recomputes mu and res = y - mu from the current eta, and the weight from
  // the largest count; a no-op while eta is unchanged since the last time.
  void refresh() {
    if (!stale_ && !plain_) return;
    fitted_counts(eta_, mu_.data(), b_.n);
    peak_ = count_residuals(b_.y, mu_.data(), res_.data(), b_.n);
    stale_ = false;
    set_weight(std::max(poisson::kWeightFloor, peak_));
  }

  // Screening is paused: nothing is ever skipped on these bounds.
  double moved() const { return HUGE_VAL; }
  double residual_bound() const { return HUGE_VAL; }
  const Majorizer& majorizer() const { return majorizer_; }

  double coordinate(int k, double beta_k) const {
    return majorizer_.weight * beta_k + dot(b_.x_column(k), res_.data(), b_.n) / dn_;
  }

  void coordinates(int begin, int end, const double* beta, double* z) const {
    dots(b_.x_column(begin), b_.n, end - begin, res_.data(), z + begin);
    for (int k = begin; k < end; ++k) z[k] = majorizer_.weight * beta[k] + z[k] / dn_;
  }

  // eta := eta + (beta - beta0) x_k
  void shift(int k, double delta) {
    single_column_ = b_.x_column(k);
    single_move_ = -delta;
    move_by(&single_column_, &single_move_, 1);
  }

  // The same for m columns at once; the deltas become the moves in place.
  void shift_columns(const double* const* columns, const int* /*ks*/, double* deltas, int m) {
    for (int j = 0; j < m; ++j) deltas[j] = -deltas[j];
    move_by(columns, deltas, m);
  }

  // Whether the last step holds at the weight it was taken with (see the
  // head of this file); if not, it is taken back and the weight raised.
  bool step_holds() {
    if (pending_columns_ == nullptr) return true;
    const double used = majorizer_.weight;
    refresh();
    const double after = peak_;
    if (after <= used) {
      pending_columns_ = nullptr;
      retries_ = 0;
      return true;
    }
    if (++retries_ > poisson::kRetries)
      throw HostStop("the Poisson fit found no step that keeps its fitted counts within its "
                     "majorizer's weight (a fitted count is " + std::to_string(after) + ")");
    for (int j = 0; j < pending_count_; ++j) undo_[j] = -pending_moves_[j];
    axpys(pending_columns_, undo_.data(), pending_count_, eta_, b_.n);
    pending_columns_ = nullptr;
    stale_ = true;
    refresh();
    set_weight(std::isfinite(after) ? std::max(after, 2.0 * used) : 1024.0 * used);
    return false;
  }

  // alpha += (1/v) w'(y - mu), taken again at a larger weight while it does
  // not hold. On entry alpha is the sweep's alpha0 (the refit is the only
  // move of alpha in a sweep).
  void refit(double* alpha, const double* alpha0) {
    refresh();
    if (b_.q <= 0) return;
    for (;;) {
      blas::gemv_t(b_.n, b_.q, majorizer_.inverse, b_.alpha_update, b_.n, res_.data(), 1.0, alpha);
      int m = 0;
      for (int j = 0; j < b_.q; ++j) {
        const double move = alpha[j] - alpha0[j];
        if (move != 0.0 || plain_) {
          refit_columns_[m] = z_columns_[j];
          alpha_moves_[m] = move;
          ++m;
        }
      }
      if (m > 0) move_by(refit_columns_.data(), alpha_moves_.data(), m);
      if (step_holds()) return;
      std::copy(alpha0, alpha0 + b_.q, alpha);
    }
  }

  static double rest_of_group(const double* beta, int begin, int end, int k) {
    double total = 0.0;
    for (int l = begin; l < end; ++l) total += std::fabs(beta[l]);
    return total - std::fabs(beta[k]);
  }

 private:
  // eta += sum_j moves_j columns_j, remembered until step_holds() decides.
  void move_by(const double* const* columns, const double* moves, int m) {
    axpys(columns, moves, m, eta_, b_.n);
    stale_ = true;
    pending_columns_ = columns;
    pending_moves_ = moves;
    pending_count_ = m;
    if (undo_.size() < static_cast<size_t>(m)) undo_.resize(static_cast<size_t>(m));
  }

  void set_weight(double v) { majorizer_ = Majorizer{v, 1.0 / v, false, false}; }

  Majorizer majorizer_ = poisson::kMajorizer;
  const Blocks& b_;
  double* eta_;
  std::vector<double>& res_;
  std::vector<double>& mu_;
  double dn_;
  bool plain_;
  bool stale_ = true;
  double peak_ = 0.0;
  int retries_ = 0;
  // The step not yet checked: its columns and the moves along them.
  const double* const* pending_columns_ = nullptr;
  const double* pending_moves_ = nullptr;
  int pending_count_ = 0;
  std::vector<double> undo_;
  const double* single_column_ = nullptr;
  double single_move_ = 0.0;
  std::vector<const double*> z_columns_;
  std::vector<const double*> refit_columns_;
  std::vector<double> alpha_moves_;
};

}  // namespace varkelt
