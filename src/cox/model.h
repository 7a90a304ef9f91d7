// The Cox proportional hazards model as a descent policy. The criterion is
// (1/n) times the negative log partial likelihood (cox/risk.h: Breslow's or
// Efron's ties) plus the penalty; the fit state carries the linear
// predictor, and the residual delta - mu (delta the event status, mu the
// means of cox/risk.h, whose weighted sum over the rows is the events') is
// recomputed whenever eta has changed since the last time.
//
// The majorizer and its step check are the step-checked model's
// (kernels/step_checked.h), as the Poisson model's: the weight of a coefficient's step is
// (1/n) sum_i w_i mu_i x_ik^2 (a bound of the loss's curvature along the
// column, cox/risk.h), and cox/risk.h forms the loss's excess over its
// tangent without cancelling.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cox/risk.h"
#include "kernels/blas.h"
#include "kernels/columns.h"
#include "kernels/descent.h"
#include "kernels/step_checked.h"

namespace varkelt {

namespace cox {
// The step-checked model's floor and majorizer.
inline constexpr double kWeightFloor = checked::kWeightFloor;
inline constexpr Majorizer kMajorizer = checked::kMajorizer;
}  // namespace cox

// Ties: false for Breslow's, true for Efron's.
template <class Columns, bool Efron>
class CoxModelBase : public StepCheckedModel<CoxModelBase<Columns, Efron>, Columns> {
  using Base = StepCheckedModel<CoxModelBase<Columns, Efron>, Columns>;
  friend Base;

 public:
  static constexpr const char* kFitName = "Cox";

  CoxModelBase(const Blocks& b, FitView fit, StageScratch& scratch)
      : Base(b, fit, scratch), eta_(scratch.poisson.natural),
        eta_before_(static_cast<size_t>(std::max(b.n, 0))), step_(eta_before_.size()),
        risk_(b.y, b.weight, b.n, Efron) {
    eta_.resize(eta_before_.size());
  }

 private:
  // eta from the state, and the means at it; eta before the last step
  // kept in eta_before_.
  void recompute_means() {
    const Blocks& b = this->b_;
    eta_.swap(eta_before_);
    if (b.reweighted()) {
      natural_predictor(b, this->state_, eta_.data());
    } else {
      std::copy(this->state_, this->state_ + b.n, eta_.begin());
    }
    risk_.means(eta_.data(), this->mu_.data());
  }
  void restore_means() { eta_.swap(eta_before_); }
  double target(int i) const { return risk_.event(i) ? 1.0 : 0.0; }

  double needed_weight(double used, double& length, double& start) {
    const Blocks& b = this->b_;
    const std::vector<double>& move = this->move_;
    const std::vector<double>& before = this->before_;
    const double* root = b.root_weight;
    double largest = 0.0;
    for (int i = 0; i < b.n; ++i) {
      step_[i] = root != nullptr ? move[i] / root[i] : move[i];
      length += move[i] * move[i];
      start += before[i] * (move[i] * move[i]);
      largest = std::max(largest, std::fabs(step_[i]));
    }
    if (!(length > 0.0)) return 0.0;
    // Along a move d of eta each log term's curvature stays below
    // e^(2 max |d|) times its diagonal bound at the start (the risk-set
    // probabilities change by at most that factor), so twice the excess
    // is at most e^(2 max |d|) times `start`: a small step holds without
    // the excess formed.
    if (std::exp(2.0 * largest) * start <= used * length * (1.0 - 1e-12)) return 0.0;
    return 2.0 * risk_.excess(eta_before_.data(), step_.data()) / length;
  }

  std::vector<double>& eta_;
  std::vector<double> eta_before_;
  std::vector<double> step_;  // the last step's move of eta
  RiskSets risk_;
};

// One column source each, so that the sparse form (sparse/methods.h) finds
// the model over sparse columns.
template <class Columns>
class CoxModelOn : public CoxModelBase<Columns, false> {
 public:
  using CoxModelBase<Columns, false>::CoxModelBase;
};
template <class Columns>
class CoxEfronModelOn : public CoxModelBase<Columns, true> {
 public:
  using CoxModelBase<Columns, true>::CoxModelBase;
};

using CoxModel = CoxModelOn<DenseColumns>;
using CoxEfronModel = CoxEfronModelOn<DenseColumns>;

}  // namespace varkelt
