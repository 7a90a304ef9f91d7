// The logistic model as a descent policy over a column source
// (kernels/columns.h) and an order of updates (logistic/orders.h): the fit
// state carries the linear predictor eta; a coordinate's value is
// kWeight beta_k + x_k'res/n with res the response residual (every weight
// fixed at kWeight), and alpha is refitted with the step 1 / kWeight
// through w = Z (Z'Z)^-1. The order says when res is recomputed and from
// which probabilities, and how screening is bounded in between.
#pragma once

#include <cmath>
#include <type_traits>
#include <utility>

#include "kernels/blas.h"
#include "kernels/columns.h"
#include "kernels/descent.h"
#include "logistic/orders.h"
#include "logistic/probabilities.h"

namespace varkelt {

template <class Columns, class Updates>
class LogisticModelOn {
 public:
  LogisticModelOn(const Blocks& b, FitView fit, StageScratch& scratch)
      : state_(b, fit, scratch), updates_(state_, fit, scratch) {}

  void finish() {}
  void refresh() { updates_.refresh(state_); }

  double moved() const { return updates_.moved(state_); }
  double residual_bound() const { return updates_.residual_bound(state_); }
  // The working residual the scores are formed from, for screening's epochs
  // (kernels/active.h), where the order keeps it current and the source
  // keeps none of it aside.
  template <class C = Columns, class U = Updates,
            std::enable_if_t<!C::deferred && U::shows_residual, int> = 0>
  const double* screen_residual() const {
    return state_.res.data();
  }
  // The step test's curvature (kernels/descent.h), where the order measures
  // one.
  template <class U = Updates, class = decltype(std::declval<const U&>().curvature())>
  double curvature() const {
    return updates_.curvature();
  }
  const Majorizer& majorizer() const { return logistic::kMajorizer; }

  double coordinate(int k, double beta_k) const {
    return logistic::kWeight * beta_k + state_.columns.dot(k, state_.residual) / state_.dn;
  }

  // z[k] = w beta_k + x_k'res/n for the columns begin..end-1 of one group.
  void coordinates(int begin, int end, const double* beta, double* z) const {
    state_.columns.dots(begin, end, state_.residual, z);
    for (int k = begin; k < end; ++k) z[k] = logistic::kWeight * beta[k] + z[k] / state_.dn;
  }

  // beta_k moved from beta0 to beta, delta = beta0 - beta.
  void shift(int k, double delta) { updates_.shift(state_, k, delta); }
  void shift_columns(const double* const* columns, const int* ks, double* deltas, int m) {
    updates_.shift_columns(state_, columns, ks, deltas, m);
  }

  void refit(double* alpha, const double* alpha0) {
    updates_.recompute(state_);
    const Blocks& b = state_.b;
    if (b.q <= 0) return;
    blas::gemv_t(b.n, b.q, logistic::kInverseWeight, b.alpha_update, b.n, state_.res.data(), 1.0,
                 alpha);
    bool shifted = false;
    for (int j = 0; j < b.q; ++j) {
      const double delta = alpha0[j] - alpha[j];
      if (delta != 0.0 || state_.plain) {
        updates_.shift_unpenalized(state_, j, delta);
        shifted = true;
      }
    }
    if (shifted) updates_.unpenalized_shifted(state_);
  }

  // The group's total of |beta| less |beta_k|.
  static double rest_of_group(const double* beta, int begin, int end, int k) {
    double total = 0.0;
    for (int l = begin; l < end; ++l) total += std::fabs(beta[l]);
    return total - std::fabs(beta[k]);
  }

 private:
  LogisticState<Columns> state_;
  Updates updates_;
};

// The exported routines' model, and the R side's own order over the same
// dense columns (its sparse form is sparse/methods.h's).
using LogisticModel = LogisticModelOn<DenseColumns, ClampedWhenStale>;
using SweepLogisticModel = LogisticModelOn<DenseColumns, UnclampedEverySweep>;

}  // namespace varkelt
