// The linear and logistic models as descent policies of the coordinate step
// over a sparse block (sparse/block.h): the same states, scores and refits
// as the dense models (linear/model.h, logistic/model.h), with every column
// product and update going through the column's entries. The constant part
// of an update (the centring) is kept aside as one number and added to
// every row once: at the refit for the linear residual, before the
// probabilities are recomputed for the logistic linear predictor. Between
// sweeps the state holds its true values. The sparse fits are the R side's
// own: they cycle the active set as its dense fits do.
#pragma once

#include <cfloat>
#include <cmath>
#include <vector>

#include "kernels/blas.h"
#include "kernels/descent.h"
#include "linear/model.h"
#include "logistic/model.h"
#include "sparse/block.h"

namespace varkelt {

namespace sparse_detail {
inline double sum(const double* v, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += v[i];
  return s;
}
// v += c on every row.
inline void settle(double& c, double* v, int n) {
  if (c == 0.0) return;
  for (int i = 0; i < n; ++i) v[i] += c;
  c = 0.0;
}
}  // namespace sparse_detail

// r = y - Z alpha - X beta, stored as r_ + shift_ on every row; sum_ is the
// sum of r_ (updated with each column's entries, recomputed at each refit).
class SparseLinearModel {
 public:
  SparseLinearModel(const Blocks& b, FitView fit, StageScratch& scratch)
      : b_(b), x_(*b.sparse), r_(fit.state), dn_(b.n), norms_(scratch.norms),
        plain_(scratch.plain), tracking_(scratch.screen.enabled()),
        snapshot_(scratch.state_snapshot), moved_(scratch.moved) {
    sum_ = sparse_detail::sum(r_, b.n);
    if (!tracking_) return;
    // The residual may have been reloaded since the last stage left it.
    const double pad = 1.0 + (b.n + 8) * DBL_EPSILON;
    double squares = 0.0, jump = 0.0;
    for (int i = 0; i < b.n; ++i) {
      squares += r_[i] * r_[i];
      if (!snapshot_.empty()) jump += (r_[i] - snapshot_[i]) * (r_[i] - snapshot_[i]);
    }
    start_norm_ = std::sqrt(squares * pad) * pad;
    moved_ += std::sqrt(jump * pad) * pad;
  }

  void finish() {
    if (tracking_) snapshot_.assign(r_, r_ + std::max(b_.n, 0));
  }

  void refresh() {}

  const Majorizer& majorizer() const { return majorizer_; }

  // beta_k + x~_k'r/n, with r = r_ + shift_.
  double coordinate(int k, double beta_k) const {
    const double total = sum_ + dn_ * shift_;
    return beta_k + (x_.dot(k, r_, total) + x_.scale[k] * (shift_ * x_.sum[k])) / dn_;
  }

  void shift(int k, double delta) {
    shift_ += x_.add(k, delta, r_);
    sum_ += x_.added_sum(k, delta);
    account(delta, norms_.column[k]);
  }

  void refit(double* alpha, const double* alpha0) {
    sparse_detail::settle(shift_, r_, b_.n);
    if (b_.q > 0) {
      blas::gemv_t(b_.n, b_.q, 1.0, b_.alpha_update, b_.n, r_, 1.0, alpha);
      for (int j = 0; j < b_.q; ++j) {
        const double delta = alpha0[j] - alpha[j];
        if (delta != 0.0 || plain_) {
          axpy(delta, b_.z_column(j), r_, b_.n);
          account(delta, norms_.z[j]);
        }
      }
    }
    sum_ = sparse_detail::sum(r_, b_.n);
  }

  double moved() const { return moved_; }
  double residual_bound() const { return start_norm_ + moved_ - start_moved_; }

  static double rest_of_group(const double* beta, int begin, int end, int k) {
    return LinearModel::rest_of_group(beta, begin, end, k);
  }

 private:
  // The rounding of the constant part adds |shift| sqrt(n) at most.
  void account(double d, double column_norm) {
    moved_ += std::fabs(d) * column_norm * (1.0 + 4 * DBL_EPSILON) +
              2 * DBL_EPSILON * (residual_bound() + std::fabs(d) * column_norm) +
              4 * DBL_EPSILON * std::fabs(shift_) * std::sqrt(dn_);
  }

  const Majorizer majorizer_ = linear::kMajorizer;
  const Blocks& b_;
  const SparseBlock& x_;
  double* r_;
  double dn_;
  const BlockNorms& norms_;
  bool plain_, tracking_;
  std::vector<double>& snapshot_;
  double& moved_;
  double start_norm_ = 0.0;
  const double start_moved_ = moved_;
  double shift_ = 0.0, sum_ = 0.0;
};

// The logistic model of the R side's own order of updates over a sparse
// block: as SweepLogisticModel (logistic/sweep_model.h), the probabilities
// are recomputed once per sweep (at the refit, and when a stage starts) and
// the working residual moves linearly with the fixed weight in between, so
// that a sparse fit follows the dense one. eta is stored as eta_ + shift_ and
// the residual as res_ + res_shift_ on every row (res_sum_ the sum of res_);
// the coordinate step does not screen it.
class SparseSweepLogisticModel {
 public:
  SparseSweepLogisticModel(const Blocks& b, FitView fit, StageScratch& scratch)
      : b_(b), x_(*b.sparse), eta_(fit.state), res_(scratch.response),
        fresh_(scratch.exponentials), magnitudes_(scratch.magnitudes), rows_(scratch.stale_rows),
        dn_(b.n), plain_(scratch.plain), moved_(scratch.moved),
        norm_(scratch.response_norm) {
    scratch.screen.pause();
    res_.resize(static_cast<size_t>(std::max(b.n, 0)), 0.0);
    fresh_.resize(res_.size());
    recompute();
  }

  void finish() {}
  void refresh() {}

  double moved() const { return moved_; }
  double residual_bound() const { return norm_; }
  const Majorizer& majorizer() const { return majorizer_; }
  // The step test's curvature, as SweepLogisticModel's.
  double curvature() const { return curvature_; }

  double coordinate(int k, double beta_k) const {
    const double total = res_sum_ + dn_ * res_shift_;
    return majorizer_.weight * beta_k +
           (x_.dot(k, res_.data(), total) + x_.scale[k] * (res_shift_ * x_.sum[k])) / dn_;
  }

  // eta := eta - delta x~_k, and the residual moves by weight * delta x~_k.
  void shift(int k, double delta) {
    shift_ += x_.add(k, -delta, eta_);
    const double d = majorizer_.weight * delta;
    res_shift_ += x_.add(k, d, res_.data());
    res_sum_ += x_.added_sum(k, d);
  }

  void refit(double* alpha, const double* alpha0) {
    recompute();
    if (b_.q <= 0) return;
    blas::gemv_t(b_.n, b_.q, majorizer_.inverse, b_.alpha_update, b_.n, res_.data(), 1.0, alpha);
    bool moved = false;
    for (int j = 0; j < b_.q; ++j) {
      const double delta = alpha0[j] - alpha[j];
      if (delta != 0.0 || plain_) {
        axpy(-delta, b_.z_column(j), eta_, b_.n);
        axpy(majorizer_.weight * delta, b_.z_column(j), res_.data(), b_.n);
        moved = true;
      }
    }
    if (moved) res_sum_ = sparse_detail::sum(res_.data(), b_.n);
  }

  static double rest_of_group(const double* beta, int begin, int end, int k) {
    return LogisticModel::rest_of_group(beta, begin, end, k);
  }

 private:
  // The exact residual y - mu at the current eta, on every row, from the
  // unclamped probabilities (the log likelihood itself).
  void recompute() {
    const int n = b_.n;
    sparse_detail::settle(shift_, eta_, n);
    rows_.resize(static_cast<size_t>(std::max(n, 0)));
    curvature_ = unclamped_responses(b_.y, eta_, fresh_.data(), magnitudes_, rows_.data(),
                                     res_.data(), nullptr, n);
    res_sum_ = sparse_detail::sum(res_.data(), n);
    res_shift_ = 0.0;
  }

  const Majorizer majorizer_ = logistic::kMajorizer;
  const Blocks& b_;
  const SparseBlock& x_;
  double* eta_;
  std::vector<double>& res_;
  std::vector<double>& fresh_;  // exp(-|eta|) of the last recomputation
  std::vector<double>& magnitudes_;
  std::vector<int>& rows_;
  double dn_;
  bool plain_;
  double& moved_;
  double& norm_;
  double shift_ = 0.0, res_shift_ = 0.0, res_sum_ = 0.0;
  double curvature_ = logistic::kWeight;
};

}  // namespace varkelt
