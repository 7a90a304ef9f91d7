// The Cox proportional hazards model as a descent policy. The criterion is
// (1/n) times the negative log partial likelihood (cox/risk.h: Breslow's or
// Efron's ties) plus the penalty; the fit state carries the linear
// predictor, and the residual delta - mu (delta the event status, mu the
// means of cox/risk.h, whose weighted sum over the rows is the events') is
// recomputed whenever eta has changed since the last time. The model is the
// Poisson model's (poisson/model.h) with the risk sets' means in place of
// the counts: a coordinate's value is v beta_k + x_k'(delta - mu)/n, and
// alpha is refitted with the step 1 / v through w = Z (Z'Z)^-1.
//
// The majorizer. The partial likelihood's curvature is bounded near the fit
// only, so each step takes a weight from the fit where it starts and is
// checked once taken, as the Poisson model's: the weight of a coefficient's
// step is (1/n) sum_i w_i mu_i x_ik^2 (a bound of the loss's curvature along
// the column, cox/risk.h), that of a group's step the largest of its
// columns', that of the unpenalized refit the mean of w mu, each times
// kMargin. The step holds when the quadratic (v/2n) |d|^2 of its move d of
// the state lies above the loss's excess over its tangent where the step
// ends (cox/risk.h forms the excess without cancelling); a step that fails
// is taken back and taken again at 1.25 times the largest of v, the weight
// it would have needed and the curvature bound along d, until it holds.
//
// The concave rules' steps keep the floor 1 of the Poisson model, so that
// gamma > 1 for MCP and gamma > 2 for SCAD hold whatever the fit.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cox/risk.h"
#include "kernels/blas.h"
#include "kernels/columns.h"
#include "kernels/descent.h"
#include "poisson/model.h"

namespace varkelt {

namespace cox {
// The Poisson model's floor, retries and margin (poisson/model.h), for the
// same reasons.
inline constexpr double kWeightFloor = poisson::kWeightFloor;
inline constexpr Majorizer kMajorizer = poisson::kMajorizer;
inline constexpr int kRetries = poisson::kRetries;
inline constexpr double kMargin = poisson::kMargin;
}  // namespace cox

// Ties: false for Breslow's, true for Efron's.
template <class Columns, bool Efron>
class CoxModelBase {
 public:
  static constexpr bool verifies_steps = true;

  CoxModelBase(const Blocks& b, FitView fit, StageScratch& scratch)
      : b_(b), columns_(b), state_(fit.state), res_(scratch.poisson.response),
        mu_(scratch.poisson.counts), before_(scratch.poisson.counts_before), dn_(b.n),
        plain_(scratch.plain), move_(static_cast<size_t>(std::max(b.n, 0))),
        eta_(scratch.poisson.natural), eta_before_(static_cast<size_t>(std::max(b.n, 0))),
        step_(move_.size()), z_columns_(static_cast<size_t>(std::max(b.q, 0))),
        refit_columns_(z_columns_.size()), alpha_moves_(z_columns_.size()),
        risk_(b.y, b.weight, b.n, Efron) {
    // Screening bounds the move of a score by the residual's move, which
    // nothing here bounds; every group is visited.
    scratch.screen.pause();
    res_.resize(move_.size(), 0.0);
    mu_.resize(move_.size());
    before_.resize(move_.size());
    eta_.resize(move_.size());
    for (int j = 0; j < b.q; ++j) z_columns_[j] = b.z_column(j);
    residual_ = typename Columns::Vector{res_.data()};
    moving_ = typename Columns::Vector{move_.data()};
  }

  void finish() {}

  void concave_rule(bool concave) { floor_ = concave ? cox::kWeightFloor : 0.0; }

  // Recomputes mu and res from the current state, keeping the means and
  // eta before in before_ and eta_before_; a no-op while the state is
  // unchanged since the last time.
  void refresh() {
    if (!stale_ && !plain_) return;
    mu_.swap(before_);
    eta_.swap(eta_before_);
    means();
    residuals();
    stale_ = false;
  }

  double moved() const { return HUGE_VAL; }
  double residual_bound() const { return HUGE_VAL; }
  const Majorizer& majorizer() const { return majorizer_; }

  double coordinate(int k, double beta_k) {
    if (!raised_) set_weight(cox::kMargin * columns_.mean_square(k, mu_.data()));
    return majorizer_.weight * beta_k + columns_.dot(k, residual_) / dn_;
  }

  void coordinates(int begin, int end, const double* beta, double* z) {
    if (!raised_) {
      double largest = 0.0;
      for (int k = begin; k < end; ++k)
        largest = std::max(largest, columns_.mean_square(k, mu_.data()));
      set_weight(cox::kMargin * largest);
    }
    columns_.dots(begin, end, residual_, z);
    for (int k = begin; k < end; ++k) z[k] = majorizer_.weight * beta[k] + z[k] / dn_;
  }

  void shift(int k, double delta) {
    single_column_ = b_.x_column(k);
    single_k_ = k;
    single_move_ = -delta;
    move_by(&single_column_, &single_k_, &single_move_, 1);
  }

  void shift_columns(const double* const* columns, const int* ks, double* deltas, int m) {
    for (int j = 0; j < m; ++j) deltas[j] = -deltas[j];
    move_by(columns, ks, deltas, m);
  }

  // Whether the last step holds at the weight it was taken with (head of
  // this file); if not, it is taken back and the weight raised.
  bool step_holds() {
    if (!pending_) return true;
    pending_ = false;
    const double used = majorizer_.weight;
    refresh();
    const double* root = b_.root_weight;
    double length = 0.0, start = 0.0, largest = 0.0;
    for (int i = 0; i < b_.n; ++i) {
      step_[i] = root != nullptr ? move_[i] / root[i] : move_[i];
      length += move_[i] * move_[i];
      start += before_[i] * (move_[i] * move_[i]);
      largest = std::max(largest, std::fabs(step_[i]));
    }
    if (!(length > 0.0)) return settled();
    // Along a move d of eta each log term's curvature stays below
    // e^(2 max |d|) times its diagonal bound at the start (the risk-set
    // probabilities change by at most that factor), so twice the excess
    // is at most e^(2 max |d|) times `start`: a small step holds without
    // the excess formed.
    if (std::exp(2.0 * largest) * start <= used * length * (1.0 - 1e-12)) return settled();
    const double excess = risk_.excess(eta_before_.data(), step_.data());
    const double needed = 2.0 * excess / length;
    if (needed <= used) return settled();
    if (++retries_ > cox::kRetries)
      throw HostStop("the Cox fit found no step that its majorizer bounds (the weight it "
                     "needs is " + std::to_string(needed) + ")");
    for (int i = 0; i < b_.n; ++i) state_[i] -= move_[i];
    mu_.swap(before_);
    eta_.swap(eta_before_);
    residuals();
    raised_ = true;
    set_weight(std::isfinite(needed) ? 1.25 * std::max(std::max(needed, start / length), used)
                                     : 1024.0 * used);
    return false;
  }

  void refit(double* alpha, const double* alpha0) {
    refresh();
    if (b_.q <= 0) return;
    double mean = 0.0;
    for (int i = 0; i < b_.n; ++i) mean += b_.weight != nullptr ? b_.weight[i] * mu_[i] : mu_[i];
    set_weight(cox::kMargin * (mean / dn_), 0.0);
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
      if (m > 0) {
        std::fill(move_.begin(), move_.end(), 0.0);
        axpys(refit_columns_.data(), alpha_moves_.data(), m, move_.data(), b_.n);
        take_move();
      }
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
  bool settled() {
    raised_ = false;
    retries_ = 0;
    return true;
  }
  // eta from the state, and the means at it.
  void means() {
    if (b_.reweighted()) {
      natural_predictor(b_, state_, eta_.data());
    } else {
      std::copy(state_, state_ + b_.n, eta_.begin());
    }
    risk_.means(eta_.data(), mu_.data());
  }
  // res = delta - mu, or sqrt(w) (delta - mu) with row weights.
  void residuals() {
    for (int i = 0; i < b_.n; ++i) {
      const double r = (risk_.event(i) ? 1.0 : 0.0) - mu_[i];
      res_[i] = b_.root_weight != nullptr ? b_.root_weight[i] * r : r;
    }
    columns_.resync(residual_);
  }

  void move_by(const double* const* columns, const int* ks, const double* moves, int m) {
    std::fill(move_.begin(), move_.end(), 0.0);
    moving_ = typename Columns::Vector{move_.data()};
    columns_.add_columns(columns, ks, moves, m, moving_);
    columns_.settle(moving_);
    take_move();
  }
  void take_move() {
    for (int i = 0; i < b_.n; ++i) state_[i] += move_[i];
    stale_ = true;
    pending_ = true;
  }

  void set_weight(double v) { set_weight(v, floor_); }
  void set_weight(double v, double floor) {
    const double w = std::isfinite(v) && v > floor ? v : std::max(floor, kSmallest);
    majorizer_ = Majorizer{w, 1.0 / w, false, false};
  }
  static constexpr double kSmallest = 1e-300;

  Majorizer majorizer_ = cox::kMajorizer;
  const Blocks& b_;
  Columns columns_;
  double* state_;
  std::vector<double>& res_;
  typename Columns::Vector residual_{nullptr};
  std::vector<double>& mu_;
  std::vector<double>& before_;  // the means before the last step
  double dn_;
  bool plain_;
  double floor_ = cox::kWeightFloor;
  bool stale_ = true, pending_ = false, raised_ = false;
  int retries_ = 0;
  std::vector<double> move_;  // the last step's move of the state
  typename Columns::Vector moving_{nullptr};
  std::vector<double>& eta_;
  std::vector<double> eta_before_;
  std::vector<double> step_;  // the last step's move of eta
  const double* single_column_ = nullptr;
  int single_k_ = 0;
  double single_move_ = 0.0;
  std::vector<const double*> z_columns_;
  std::vector<const double*> refit_columns_;
  std::vector<double> alpha_moves_;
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
