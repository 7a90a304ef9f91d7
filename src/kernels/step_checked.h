// The step-checked model of a loss without a global curvature bound (the
// Poisson and Cox models), as a descent policy over a column source. The
// fit state carries the linear predictor (times the roots of the row
// weights, for a reweighted fit), and the residual target - mu (a family's
// target and means: the counts and exp(eta), the event status and the risk
// sets' means) is recomputed whenever the state has changed since the last
// time. A coordinate's value is v beta_k + x_k'(target - mu)/n, and alpha is
// refitted with the step 1 / v through w = Z (Z'Z)^-1.
//
// The majorizer. Each step takes a weight v from the fit where it starts and
// is checked once taken. The weight of a coefficient's step is
// (1/n) sum_i w_i mu_i x_ik^2, that of a group's step the largest of its
// columns', that of the unpenalized refit the mean of w mu; each times
// kMargin, so that most steps hold at the first try. A step moves the
// state by d, and its quadratic (v/2) |beta - beta0|^2 is (v/2n) |d|^2
// (orthonormal groups, unit columns; for the refit the quadratic's own
// form). The step holds when the quadratic majorizes the loss where the
// step ends: the family gives the weight it would have needed,
// 2 (the loss's excess over its tangent) / |d|^2, formed without
// cancelling. A step that fails is taken back and taken again at 1.25 times
// the largest of v, the weight it would have needed and the curvature bound
// along d at the start (1024 v when that weight is not finite), until it
// holds: the ratio of the two sides tends to that curvature as the step
// shrinks, so this ends.
//
// The model reads the penalized columns through a column source
// (kernels/columns.h); a move of the state is formed on every row (the step
// test reads it there), so over sparse columns it is settled before it is
// added.
//
// The floor 1 keeps the weight of every concave rule's step at or above the
// one the rules' ranges of kappa are stated for (kMajorizer: the 2-norm and
// 1-norm MCP rules need kappa < v, SCAD 1/kappa > 1 + 1/v), so gamma > 1
// for MCP and gamma > 2 for SCAD, as for the linear model, hold whatever the
// fit. The lasso rule is defined at every weight, and its steps have no
// floor.
//
// A family's model derives from StepCheckedModel<Model, Columns> and gives
//   kFitName                   its name in the stop message
//   recompute_means()          mu (and what it keeps of the state) from the
//                              current state, the means before in before_
//   restore_means()            what recompute_means() kept, back as it was
//                              before the last step (mu is swapped back)
//   target(i)                  row i's target
//   needed_weight(used, length, start)
//                              the weight the last step needed (at most
//                              `used` when it holds), with |d|^2 in length
//                              and sum_i before_i d_i^2 in start
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kernels/blas.h"
#include "kernels/columns.h"
#include "kernels/descent.h"

namespace varkelt {

namespace checked {
// The smallest weight the majorizer takes, and the majorizer the rules'
// ranges of kappa are stated for. The rules test the unpenalized branch
// first and form SCAD's boundary through kappa, as for the logistic model.
inline constexpr double kWeightFloor = 1.0;
inline constexpr Majorizer kMajorizer{kWeightFloor, 1.0 / kWeightFloor, false, false};
// How often one step may be taken again at a larger weight: each retry
// raises the weight by at least a quarter, so this many are past any
// weight a double holds.
inline constexpr int kRetries = 4000;
// The factor over the curvature at the start of a step that its weight
// takes (a power of two over 16, so that the product is the one the literal
// gives): the loss curves more on the side where the means grow.
inline constexpr double kMargin = 1.0625;
}  // namespace checked

template <class Model, class Columns>
class StepCheckedModel {
 public:
  static constexpr bool verifies_steps = true;

  StepCheckedModel(const Blocks& b, FitView fit, StageScratch& scratch)
      : b_(b), columns_(b), state_(fit.state), res_(scratch.poisson.response),
        mu_(scratch.poisson.counts), before_(scratch.poisson.counts_before), dn_(b.n),
        plain_(scratch.plain), move_(static_cast<size_t>(std::max(b.n, 0))),
        z_columns_(static_cast<size_t>(std::max(b.q, 0))), refit_columns_(z_columns_.size()),
        alpha_moves_(z_columns_.size()) {
    // Screening bounds the move of a score by the residual's move, which
    // nothing here bounds; every group is visited.
    scratch.screen.pause();
    res_.resize(move_.size(), 0.0);
    mu_.resize(move_.size());
    before_.resize(move_.size());
    for (int j = 0; j < b.q; ++j) z_columns_[j] = b.z_column(j);
    residual_ = typename Columns::Vector{res_.data()};
    moving_ = typename Columns::Vector{move_.data()};
  }

  void finish() {}

  // The lasso rule is defined at every weight: its steps take the
  // curvature as it is; a concave rule's never go below the floor.
  void concave_rule(bool concave) { floor_ = concave ? checked::kWeightFloor : 0.0; }

  // Recomputes mu and res from the current state, keeping the means before
  // in before_; a no-op while the state is unchanged since the last time.
  void refresh() {
    if (!stale_ && !plain_) return;
    mu_.swap(before_);
    model().recompute_means();
    residuals();
    stale_ = false;
  }

  // Screening is paused: nothing is ever skipped on these bounds.
  double moved() const { return HUGE_VAL; }
  double residual_bound() const { return HUGE_VAL; }
  const Majorizer& majorizer() const { return majorizer_; }

  // The loss's curvature bound along a unit column is its mean square
  // weighted by the means.
  double coordinate(int k, double beta_k) {
    if (!raised_) set_weight(checked::kMargin * columns_.mean_square(k, mu_.data()));
    return majorizer_.weight * beta_k + columns_.dot(k, residual_) / dn_;
  }

  void coordinates(int begin, int end, const double* beta, double* z) {
    if (!raised_) {
      double largest = 0.0;
      for (int k = begin; k < end; ++k)
        largest = std::max(largest, columns_.mean_square(k, mu_.data()));
      set_weight(checked::kMargin * largest);
    }
    columns_.dots(begin, end, residual_, z);
    for (int k = begin; k < end; ++k) z[k] = majorizer_.weight * beta[k] + z[k] / dn_;
  }

  // state := state + (beta - beta0) x_k
  void shift(int k, double delta) {
    single_column_ = b_.x_column(k);
    single_k_ = k;
    single_move_ = -delta;
    move_by(&single_column_, &single_k_, &single_move_, 1);
  }

  // The same for m columns at once; the deltas become the moves in place.
  void shift_columns(const double* const* columns, const int* ks, double* deltas, int m) {
    for (int j = 0; j < m; ++j) deltas[j] = -deltas[j];
    move_by(columns, ks, deltas, m);
  }

  // Whether the last step holds at the weight it was taken with (see the
  // head of this file); if not, it is taken back and the weight raised.
  bool step_holds() {
    if (!pending_) return true;
    pending_ = false;
    const double used = majorizer_.weight;
    refresh();
    double length = 0.0, start = 0.0;
    const double needed = model().needed_weight(used, length, start);
    if (needed <= used) {
      raised_ = false;
      retries_ = 0;
      return true;
    }
    if (++retries_ > checked::kRetries)
      throw HostStop(std::string("the ") + Model::kFitName +
                     " fit found no step that its majorizer bounds (the weight it needs is " +
                     std::to_string(needed) + ")");
    for (int i = 0; i < b_.n; ++i) state_[i] -= move_[i];
    // The means and residuals before the step, as they were.
    mu_.swap(before_);
    model().restore_means();
    residuals();
    raised_ = true;
    set_weight(std::isfinite(needed) ? 1.25 * std::max(std::max(needed, start / length), used)
                                     : 1024.0 * used);
    return false;
  }

  // alpha += (1/v) w'(target - mu), taken again at a larger weight while it
  // does not hold. On entry alpha is the sweep's alpha0 (the refit is the
  // only move of alpha in a sweep).
  void refit(double* alpha, const double* alpha0) {
    refresh();
    if (b_.q <= 0) return;
    double mean = 0.0;
    for (int i = 0; i < b_.n; ++i) mean += b_.weight != nullptr ? b_.weight[i] * mu_[i] : mu_[i];
    set_weight(checked::kMargin * (mean / dn_), 0.0);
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

 protected:
  Model& model() { return static_cast<Model&>(*this); }

  // res = target - mu, or sqrt(w) (target - mu) with row weights.
  void residuals() {
    const double* root = b_.root_weight;
    if (root != nullptr) {
      for (int i = 0; i < b_.n; ++i) res_[i] = root[i] * (model().target(i) - mu_[i]);
    } else {
      for (int i = 0; i < b_.n; ++i) res_[i] = model().target(i) - mu_[i];
    }
    columns_.resync(residual_);
  }

  // d = sum_j moves_j x_ks[j] (columns: their pointers), and state += d,
  // until step_holds() decides.
  void move_by(const double* const* columns, const int* ks, const double* moves, int m) {
    std::fill(move_.begin(), move_.end(), 0.0);
    moving_ = typename Columns::Vector{move_.data()};
    columns_.add_columns(columns, ks, moves, m, moving_);
    columns_.settle(moving_);
    take_move();
  }
  // state += d for the move d in move_.
  void take_move() {
    for (int i = 0; i < b_.n; ++i) state_[i] += move_[i];
    stale_ = true;
    pending_ = true;
  }

  // The weight of the next step, at least `floor` (the concave rules'
  // floor; the lasso and the refit need only a positive weight).
  void set_weight(double v) { set_weight(v, floor_); }
  void set_weight(double v, double floor) {
    const double w = std::isfinite(v) && v > floor ? v : std::max(floor, kSmallest);
    majorizer_ = Majorizer{w, 1.0 / w, false, false};
  }
  static constexpr double kSmallest = 1e-300;

  Majorizer majorizer_ = checked::kMajorizer;
  const Blocks& b_;
  Columns columns_;
  double* state_;
  std::vector<double>& res_;
  typename Columns::Vector residual_{nullptr};  // res_ as the source sees it
  std::vector<double>& mu_;
  std::vector<double>& before_;  // the means before the last step
  double dn_;
  bool plain_;
  double floor_ = checked::kWeightFloor;
  bool stale_ = true, pending_ = false, raised_ = false;
  int retries_ = 0;
  std::vector<double> move_;  // the last step's move of the state
  typename Columns::Vector moving_{nullptr};  // move_ as the source sees it
  const double* single_column_ = nullptr;
  int single_k_ = 0;
  double single_move_ = 0.0;
  std::vector<const double*> z_columns_;
  std::vector<const double*> refit_columns_;
  std::vector<double> alpha_moves_;
};

}  // namespace varkelt
