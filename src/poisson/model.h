// The Poisson model (log link) as a descent policy. The criterion is
// (1/n) sum_i (mu_i - y_i eta_i) + penalty, mu = exp(eta); the fit state
// carries the linear predictor eta, and the response residual y - mu is
// recomputed whenever eta has changed since the last time. A coordinate's
// value is v beta_k + x_k'(y - mu)/n, and alpha is refitted with the step
// 1 / v through w = Z (Z'Z)^-1.
//
// The majorizer and its step check are the step-checked model's
// (kernels/step_checked.h): the weight of a coefficient's step is its
// curvature, (1/n) sum_i mu_i x_ik^2; that of a group's step the largest of
// its columns' (the diagonal of the group's Hessian (1/n) X_g' diag(mu)
// X_g); that of the unpenalized refit the mean fitted count (the
// intercept's curvature). A step that moves eta by d holds when
//     (1/n) sum_i mu_i (e^d_i - 1 - d_i) <= (v/2n) sum_i d_i^2,
// the left side the loss's excess over its tangent at the start; then the
// step decreases the penalized criterion (it minimizes a majorizer that
// touches the criterion at the start). A kept fit never has an overflowed
// count.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kernels/blas.h"
#include "kernels/columns.h"
#include "kernels/descent.h"
#include "kernels/exponential.h"
#include "kernels/step_checked.h"

namespace varkelt {

namespace poisson {
// The step-checked model's floor and majorizer.
inline constexpr double kWeightFloor = checked::kWeightFloor;
inline constexpr Majorizer kMajorizer = checked::kMajorizer;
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

template <class Columns>
class PoissonModelOn : public StepCheckedModel<PoissonModelOn<Columns>, Columns> {
  using Base = StepCheckedModel<PoissonModelOn<Columns>, Columns>;
  friend Base;

 public:
  static constexpr const char* kFitName = "Poisson";

  PoissonModelOn(const Blocks& b, FitView fit, StageScratch& scratch)
      : Base(b, fit, scratch), natural_(scratch.poisson.natural) {
    if (b.reweighted()) natural_.resize(this->move_.size());
  }

 private:
  // mu from the state: exp(eta), eta the state itself or, for a reweighted
  // fit, state / sqrt(w) + offset.
  void recompute_means() {
    const Blocks& b = this->b_;
    if (b.reweighted()) {
      natural_predictor(b, this->state_, natural_.data());
      fitted_counts(natural_.data(), this->mu_.data(), b.n);
    } else {
      fitted_counts(this->state_, this->mu_.data(), b.n);
    }
  }
  void restore_means() {}
  double target(int i) const { return this->b_.y[i]; }

  // The loss's excess over its tangent, mu (e^d - 1 - d) per row: from the
  // counts on both sides, or for a small move from its series (the
  // difference would cancel). With row weights the move of the state is
  // sqrt(w) times that of eta, and each row's excess counts with its
  // weight.
  double needed_weight(double, double& length, double& start) const {
    const Blocks& b = this->b_;
    const std::vector<double>& move = this->move_;
    const std::vector<double>& mu = this->mu_;
    const std::vector<double>& before = this->before_;
    double excess = 0.0;
    const double* root = b.root_weight;
    for (int i = 0; i < b.n; ++i) {
      const double d = root != nullptr ? move[i] / root[i] : move[i], d2 = d * d;
      const double e = std::fabs(d) < 1e-3 ? before[i] * d2 * (0.5 + d * (1.0 / 6 + d / 24))
                                           : (mu[i] - before[i]) - before[i] * d;
      excess += root != nullptr ? b.weight[i] * e : e;
      length += move[i] * move[i];
      start += before[i] * (move[i] * move[i]);
    }
    if (!(length > 0.0)) return 0.0;
    return 2.0 * excess / length;
  }

  std::vector<double>& natural_;  // eta of a reweighted fit
};

using PoissonModel = PoissonModelOn<DenseColumns>;

}  // namespace varkelt
