// The logistic model with its probabilities recomputed once per sweep, a
// policy of the R side's own entries. At each recomputation the residual
// res = y - mu (sqrt(w) (y - mu) for a reweighted fit) is formed from the
// probabilities of the current linear predictor, unclamped (the log
// likelihood itself, where the exported LogisticModel clamps them to
// [1e-4, 1 - 1e-4]); between recomputations it is the working residual
// of the quadratic majorizer of fixed weight kWeight at that point, updated
// linearly: a move eta -= d x_k makes res += kWeight d x_k. The recomputation
// comes at the refit of the unpenalized block, whose step reads the exact
// residual; the block's moves then update res linearly as well. A sweep that
// changes nothing leaves res exact, so the fixed point is the penalized
// likelihood's.
//
// Screening stays valid: every linear update adds its norm to the running
// movement total, as the linear model's do, and every recomputation adds
// the distance it moved res.
//
// The model reads the penalized columns through a column source
// (kernels/columns.h). Over sparse columns eta and res keep their centring
// parts aside until the recomputation settles them; their rows are then not
// exact between recomputations, and the stage screens nothing.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "kernels/blas.h"
#include "kernels/columns.h"
#include "kernels/dense.h"
#include "kernels/descent.h"
#include "logistic/model.h"

namespace varkelt {

// A residual that jumped to its exact value: the movement total grows by the
// distance (the root of `jump`, a sum of n squares) and the residual's norm
// becomes the root of `squares`, both padded past any rounding of the sums.
inline void account_jump(double jump, double squares, int n, double& moved, double& norm,
                         double& moved_at_norm) {
  const double pad = 1.0 + (n + 8) * DBL_EPSILON;
  const double distance = std::sqrt(jump * pad) * pad;
  moved += std::isnan(distance) ? HUGE_VAL : distance;
  norm = std::sqrt(squares * pad) * pad;
  if (std::isnan(norm)) norm = HUGE_VAL;
  moved_at_norm = moved;
}

template <class Columns>
class SweepLogisticModelOn {
 public:
  SweepLogisticModelOn(const Blocks& b, FitView fit, StageScratch& scratch)
      : b_(b), columns_(b), eta_{fit.state}, res_(scratch.logistic.response), fresh_(scratch.logistic.exponentials),
        rows_(scratch.logistic.rows), exact_(scratch.logistic.natural), magnitudes_(scratch.logistic.magnitudes),
        norms_(scratch.norms), dn_(b.n),
        plain_(scratch.plain), moved_(scratch.moved) {
    if constexpr (Columns::deferred) scratch.screen.pause();
    // res is kept from the last stage: the first recomputation measures how
    // far it moved in between (the state may have been reloaded).
    const size_t n = static_cast<size_t>(std::max(b.n, 0));
    res_.resize(n, 0.0);
    fresh_.resize(n);
    rows_.resize(n);
    exact_.resize(n);
    residual_ = typename Columns::Vector{res_.data()};
    recompute();
  }

  void finish() {}
  void refresh() {}

  double moved() const { return moved_; }
  double residual_bound() const { return norm_ + (moved_ - moved_at_norm_); }
  // The working residual the scores are formed from, for screening's epochs
  // (none over a source that keeps part of it aside).
  template <class C = Columns, std::enable_if_t<!C::deferred, int> = 0>
  const double* screen_residual() const {
    return res_.data();
  }
  const Majorizer& majorizer() const { return majorizer_; }
  // The step test's curvature (kernels/descent.h): the mean slope of the
  // probabilities at the last recomputation, not the majorizer's 1/4, so
  // that a fit drifting towards separation (whose steps stay as large while
  // the loss flattens) is measured by what its steps change.
  double curvature() const { return curvature_; }

  double coordinate(int k, double beta_k) const {
    return majorizer_.weight * beta_k + columns_.dot(k, residual_) / dn_;
  }

  void coordinates(int begin, int end, const double* beta, double* z) const {
    columns_.dots(begin, end, residual_, z);
    for (int k = begin; k < end; ++k) z[k] = majorizer_.weight * beta[k] + z[k] / dn_;
  }

  // beta_k moved by -delta: eta -= delta x_k, res += kWeight delta x_k.
  void shift(int k, double delta) {
    columns_.move(k, delta, majorizer_.weight, eta_, residual_);
    account(majorizer_.weight * delta, norms_.column[k]);
  }

  // The group's moves in one pass; res moves by at most the sum of the
  // columns' moves.
  void shift_columns(const double* const* columns, const int* ks, double* deltas, int m) {
    columns_.move_columns(columns, ks, deltas, m, majorizer_.weight, eta_, residual_);
    for (int j = 0; j < m; ++j) account(majorizer_.weight * deltas[j], norms_.column[ks[j]]);
  }

  void refit(double* alpha, const double* alpha0) {
    recompute();
    if (b_.q <= 0) return;
    blas::gemv_t(b_.n, b_.q, majorizer_.inverse, b_.alpha_update, b_.n, res_.data(), 1.0, alpha);
    bool moved = false;
    for (int j = 0; j < b_.q; ++j) {
      const double delta = alpha0[j] - alpha[j];
      if (delta != 0.0 || plain_) {
        move(delta, b_.z_column(j), norms_.z[j]);
        moved = true;
      }
    }
    if (moved) columns_.resync(residual_);
  }

  static double rest_of_group(const double* beta, int begin, int end, int k) {
    return LogisticModel::rest_of_group(beta, begin, end, k);
  }

 private:
  // A move of an unpenalized column (dense, with every row settled).
  void move(double delta, const double* x, double column_norm) {
    move_columns(&x, &delta, 1, majorizer_.weight, eta_.data, res_.data(), b_.n);
    account(majorizer_.weight * delta, column_norm);
  }

  // res + d x moves res by |d| ||x|| up to the rounding of each entry (a
  // pass over several columns rounds its sum of up to kMoveColumns terms).
  void account(double d, double column_norm) {
    const double step = std::fabs(d) * column_norm;
    moved_ += step * (1.0 + (kMoveColumns + 8) * DBL_EPSILON) +
              2 * DBL_EPSILON * (residual_bound() + step);
    if (std::isnan(moved_)) moved_ = HUGE_VAL;
  }

  // res from the probabilities of the current eta, with the distance it
  // moved and its norm. The bounds are padded past any rounding of the sums.
  void recompute() {
    const int n = b_.n;
    columns_.settle(eta_);
    const double* predictor = eta_.data;
    if (b_.reweighted()) {
      natural_predictor(b_, eta_.data, exact_.data());
      predictor = exact_.data();
    }
    const double* root = b_.root_weight;
    if constexpr (Columns::deferred) {
      // Nothing is screened: res takes its new rows (the part the source
      // kept aside goes with the old ones) without measuring its move.
      double* into = root != nullptr ? exact_.data() : res_.data();
      curvature_ = unclamped_responses(b_.y, predictor, fresh_.data(), magnitudes_, rows_.data(),
                                       into, nullptr, n, b_.weight);
      if (root != nullptr)
        for (int i = 0; i < n; ++i) res_[i] = exact_[i] * root[i];
      residual_ = typename Columns::Vector{res_.data()};
      columns_.resync(residual_);
      return;
    }
    curvature_ = unclamped_responses(b_.y, predictor, fresh_.data(), magnitudes_, rows_.data(),
                                     exact_.data(), nullptr, n, b_.weight);
    double* __restrict res = res_.data();
    const double* __restrict exact = exact_.data();
    double jump = 0.0, squares = 0.0;
    for (int i = 0; i < n; ++i) {
      const double r = root != nullptr ? exact[i] * root[i] : exact[i];
      const double d = r - res[i];
      jump += d * d;
      squares += r * r;
      res[i] = r;
    }
    account_jump(jump, squares, n, moved_, norm_, moved_at_norm_);
  }

  const Majorizer majorizer_ = logistic::kMajorizer;
  const Blocks& b_;
  Columns columns_;
  typename Columns::Vector eta_;  // never multiplied by a column: its sum is not kept
  std::vector<double>& res_;
  typename Columns::Vector residual_{nullptr};  // res_ as the source sees it
  std::vector<double>& fresh_;  // exp(-eta) of the current recomputation
  std::vector<int>& rows_;      // rows whose exponential is needed
  std::vector<double>& exact_;  // the natural predictor, then the new residual
  std::vector<double>& magnitudes_;  // |eta| of the recomputation
  const BlockNorms& norms_;
  double dn_;
  bool plain_;
  double& moved_;
  double norm_ = 0.0, moved_at_norm_ = 0.0;
  double curvature_ = logistic::kWeight;
};

using SweepLogisticModel = SweepLogisticModelOn<DenseColumns>;

}  // namespace varkelt
