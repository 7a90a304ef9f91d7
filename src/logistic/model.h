// The logistic model as a descent policy: the fit state carries the linear
// predictor eta; the response residual y - mu comes from clamped fitted
// probabilities, recomputed whenever eta has changed since the last time. A
// coordinate's value is 0.25 beta_k + x_k'res/n (every weight fixed at 1/4),
// and alpha is refitted with the factor-4 step through w = Z (Z'Z)^-1.
#pragma once

#include <cfloat>
#include <cmath>
#include <vector>

#include "kernels/blas.h"
#include "kernels/descent.h"

namespace varkelt {

// Clamp bounds of the fitted probabilities, single-precision values widened.
inline constexpr double kMuLow = static_cast<double>(0.0001f);
inline constexpr double kMuHigh = static_cast<double>(0.9999f);

inline double clamped_probability(double eta) {
  const double mu = 1.0 / (std::exp(-eta) + 1.0);
  if (mu < kMuLow) return 0.0;
  if (mu > kMuHigh) return 1.0;
  return mu;
}

class LogisticModel {
 public:
  LogisticModel(const Blocks& b, FitView fit, StageScratch& scratch)
      : b_(b), eta_(fit.state), res_(scratch.response), dn_(b.n), plain_(scratch.plain),
        track_(scratch.screen.enabled()), moved_(scratch.moved), norm_(scratch.response_norm) {
    // Kept from the last stage, so the first recomputation measures how far
    // res moved in between (eta may have been reloaded).
    res_.resize(static_cast<size_t>(std::max(b.n, 0)), 0.0);
  }

  void finish() {}

  // Recomputes res = y - mu from the current eta; a no-op while eta is
  // unchanged since the last recomputation, which leaves the results
  // exactly those of recomputing every time. The distance res moved and its
  // norm are measured on the way, for screening.
  void refresh() {
    if (!stale_ && !plain_) return;
    if (track_) {
      double moved = 0.0, norm = 0.0;
      for (int i = 0; i < b_.n; ++i) {
        const double r = b_.y[i] - clamped_probability(eta_[i]);
        const double d = r - res_[i];
        moved += d * d;
        norm += r * r;
        res_[i] = r;
      }
      const double pad = 1.0 + (b_.n + 8) * DBL_EPSILON;
      moved_ += std::sqrt(moved * pad) * pad;
      norm_ = std::sqrt(norm * pad) * pad;
    } else {
      for (int i = 0; i < b_.n; ++i) res_[i] = b_.y[i] - clamped_probability(eta_[i]);
    }
    stale_ = false;
  }

  double moved() const { return moved_; }
  double residual_bound() const { return norm_; }

  double coordinate(int k, double beta_k) const {
    return 0.25 * beta_k + dot(b_.x_column(k), res_.data(), b_.n) / dn_;
  }

  // eta := eta - (beta0 - beta) x_k
  void shift(int k, double delta) {
    subtract(delta, b_.x_column(k));
    stale_ = true;
  }

  void refit(double* alpha, const double* alpha0) {
    refresh();
    if (b_.q <= 0) return;
    blas::gemv_t(b_.n, b_.q, 4.0, b_.w, b_.n, res_.data(), 1.0, alpha);
    for (int j = 0; j < b_.q; ++j) {
      const double delta = alpha0[j] - alpha[j];
      if (delta != 0.0 || plain_) {
        subtract(delta, b_.z_column(j));
        stale_ = true;
      }
    }
  }

  // The group's total of |beta| less |beta_k|.
  static double rest_of_group(const double* beta, int begin, int end, int k) {
    double total = 0.0;
    for (int l = begin; l < end; ++l) total += std::fabs(beta[l]);
    return total - std::fabs(beta[k]);
  }

 private:
  void subtract(double d, const double* x) {
    for (int i = 0; i < b_.n; ++i) eta_[i] -= d * x[i];
  }

  const Blocks& b_;
  double* eta_;
  std::vector<double>& res_;
  double dn_;
  bool plain_, track_;
  bool stale_ = true;
  double& moved_;
  double& norm_;
};

}  // namespace varkelt
