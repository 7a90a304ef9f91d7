// The linear model as a descent policy over a column source
// (kernels/columns.h): the fit state carries the residual
// r = y - Z alpha - X beta, as n rows or (over the cross products of
// linear/gram.h) as the scores X'r/n and W'r; a coordinate's value is
// beta_k + x_k'r/n, and the unpenalized block is refitted once per sweep
// through W = Z (Z'Z)^-1. Over dense columns it is the model of the
// exported routines as well as of the R side's own orders; over sparse
// columns r's centring part is settled at the refit. Screening tracks how
// far r moves, which only a source of rows affords.
#pragma once

#include "kernels/blas.h"
#include <algorithm>
#include <cfloat>
#include <type_traits>
#include <vector>

#include "kernels/columns.h"
#include "kernels/descent.h"

namespace varkelt {

namespace linear {
// The squared error is its own quadratic majorizer: weight 1, so that every
// product with it in the rules (kernels/rules.h) is exact. Its rules test
// the zero branches first and run SCAD through its parameter.
inline constexpr Majorizer kMajorizer{1.0, 1.0, true, true};
}  // namespace linear

template <class Columns>
class LinearModelOn {
 public:
  // The fit state holds the p + q scores, not n rows (kernels/active.h).
  static constexpr bool state_is_scores = !Columns::rows;

  LinearModelOn(const Blocks& b, FitView fit, StageScratch& scratch)
      : b_(b), columns_(b), r_(columns_.over(fit.state)), norms_(scratch.norms),
        plain_(scratch.plain), tracking_(Columns::rows && scratch.screen.enabled()),
        snapshot_(scratch.linear.residual), moved_(scratch.moved) {
    columns_.resync(r_);
    if constexpr (Columns::rows) measure_reload();
  }

  // The stage converged: remember where it left r.
  void finish() {
    if constexpr (Columns::rows)
      if (tracking_) snapshot_.assign(r_.data, r_.data + std::max(b_.n, 0));
  }

  void refresh() {}

  const Majorizer& majorizer() const { return majorizer_; }

  double coordinate(int k, double beta_k) const { return beta_k + columns_.score(k, r_); }

  // z[k] = beta_k + x_k'r/n for the columns begin..end-1 of one group.
  void coordinates(int begin, int end, const double* beta, double* z) const {
    columns_.scores(begin, end, r_, z);
    for (int k = begin; k < end; ++k) z[k] = beta[k] + z[k];
  }

  // A coefficient moved from beta0 to beta: r += (beta0 - beta) x_k.
  void shift(int k, double delta) {
    columns_.add(k, delta, r_);
    account(delta, norms_.column[k]);
  }

  // The same for m columns at once, each entry of r updated in column order.
  void shift_columns(const double* const* columns, const int* ks, double* deltas, int m) {
    columns_.add_columns(columns, ks, deltas, m, r_);
    for (int j = 0; j < m; ++j) account(deltas[j], norms_.column[ks[j]]);
  }

  void refit(double* alpha, const double* alpha0) {
    columns_.settle(r_);
    if (b_.q > 0) {
      columns_.unpenalized_scores(r_, alpha);
      for (int j = 0; j < b_.q; ++j) {
        const double delta = alpha0[j] - alpha[j];
        if (delta != 0.0 || plain_) {
          columns_.add_unpenalized(j, delta, r_);
          account(delta, norms_.z[j]);
        }
      }
    }
    columns_.resync(r_);
  }

  // Running bound on how far r has moved since the stage began, and on its
  // norm now.
  double moved() const { return moved_; }
  double residual_bound() const { return start_norm_ + moved_ - start_moved_; }
  // The residual the scores are formed from, for screening's epochs: a
  // source that keeps part of r aside shows none (its rows are exact only
  // at the refit), and screening keeps the movement total alone.
  template <class C = Columns, std::enable_if_t<C::rows && !C::deferred, int> = 0>
  const double* screen_residual() const {
    return r_.data;
  }

  // Sum of |beta_l| over the other coefficients of the group, in order.
  static double rest_of_group(const double* beta, int begin, int end, int k) {
    double s = 0.0;
    for (int l = begin; l < end; ++l)
      if (l != k) s += std::fabs(beta[l]);
    return s;
  }

 private:
  // The residual may have been reloaded since the last stage left it: its
  // jump counts as movement.
  void measure_reload() {
    if (!tracking_) return;
    const double pad = 1.0 + (b_.n + 8) * DBL_EPSILON;
    double squares = 0.0, jump = 0.0;
    for (int i = 0; i < b_.n; ++i) {
      const double r = r_.data[i];
      squares += r * r;
      if (!snapshot_.empty()) jump += (r - snapshot_[i]) * (r - snapshot_[i]);
    }
    start_norm_ = std::sqrt(squares * pad) * pad;
    moved_ += std::sqrt(jump * pad) * pad;
  }

  // r + d x moves r by |d| ||x|| up to the rounding of each entry; the
  // rounding of a part kept aside adds |shift| sqrt(n) at most.
  void account(double d, double column_norm) {
    if constexpr (!Columns::rows)
      return;
    else if constexpr (Columns::deferred)
      moved_ += std::fabs(d) * column_norm * (1.0 + 4 * DBL_EPSILON) +
                2 * DBL_EPSILON * (residual_bound() + std::fabs(d) * column_norm) +
                4 * DBL_EPSILON * std::fabs(r_.shift) * std::sqrt(dn_);
    else
      moved_ += std::fabs(d) * column_norm * (1.0 + 4 * DBL_EPSILON) +
                2 * DBL_EPSILON * (residual_bound() + std::fabs(d) * column_norm);
  }

  const Majorizer majorizer_ = linear::kMajorizer;
  const Blocks& b_;
  Columns columns_;
  typename Columns::Vector r_;
  double dn_ = b_.n;
  const BlockNorms& norms_;
  bool plain_, tracking_;
  std::vector<double>& snapshot_;
  double& moved_;
  double start_norm_ = 0.0;
  const double start_moved_ = moved_;
};

using LinearModel = LinearModelOn<DenseColumns>;

}  // namespace varkelt
