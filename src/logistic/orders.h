// The two orders of updates of the logistic model (logistic/model.h) and
// the state they share: when the probabilities are recomputed, whether they
// are clamped, how a move of a column reaches eta and the residual, and the
// bounds that screening reads between recomputations.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "kernels/columns.h"
#include "kernels/dense.h"
#include "kernels/descent.h"
#include "logistic/probabilities.h"

namespace varkelt {

// What a logistic model holds whatever its order: the linear predictor eta
// (the fit state), the response residual res the scores are formed from,
// and the scratch of the recomputations. res is kept from the last stage,
// so that the first recomputation measures how far it moved in between
// (eta may have been reloaded).
template <class Columns>
struct LogisticState {
  LogisticState(const Blocks& blocks, FitView fit, StageScratch& scratch)
      : b(blocks), columns(blocks), eta{fit.state}, res(scratch.logistic.response),
        fresh(scratch.logistic.exponentials), rows(scratch.logistic.rows),
        natural(scratch.logistic.natural), dn(blocks.n), plain(scratch.plain),
        moved(scratch.moved) {
    const size_t n = static_cast<size_t>(std::max(blocks.n, 0));
    res.resize(n, 0.0);
    fresh.resize(n);
    rows.resize(n);
    residual = typename Columns::Vector{res.data()};
  }

  const Blocks& b;
  Columns columns;
  typename Columns::Vector eta;  // never multiplied by a column: a source keeps no sum of it
  std::vector<double>& res;
  typename Columns::Vector residual{nullptr};  // res as the source sees it
  std::vector<double>& fresh;    // the exponentials of the current recomputation
  std::vector<int>& rows;        // rows whose exponential is needed
  // The natural predictor of a reweighted fit (the R side's order then forms
  // the new res in it).
  std::vector<double>& natural;
  double dn;
  bool plain;
  double& moved;  // the running bound on how far res has moved
};

// The exported routines' order: res = y - mu from probabilities clamped to
// [1e-4, 1 - 1e-4], recomputed whenever eta has changed since the last
// recomputation and res is read (a no-op while eta is unchanged, which
// leaves the results exactly those of recomputing every time). Its drift
// bound and its recomputation read every row of eta, so its column source
// must keep nothing aside.
class ClampedWhenStale {
 public:
  // res is stale between a move and the next refresh: screening's epochs
  // read no residual of this order.
  static constexpr bool shows_residual = false;

  template <class Columns>
  ClampedWhenStale(LogisticState<Columns>& s, FitView fit, StageScratch& scratch)
      : snapshot_(scratch.logistic.eta), norm_(scratch.logistic.response_norm),
        track_(worth_tracking(s.b, fit, scratch)) {
    static_assert(!Columns::deferred,
                  "the clamped logistic model reads every row of eta between recomputations: "
                  "its column source must keep nothing aside");
    if (s.b.reweighted()) s.natural.resize(s.res.size());
    if (track_) snapshot_.resize(s.res.size(), 0.0);
  }

  // Measuring how far res moves costs a pass at every recomputation; it
  // pays only for whole groups (a screened group saves a recomputation and
  // K dot products; a single coefficient saves too little) and only while
  // most coefficients sit at zero. The bounds are those of an unweighted fit
  // without an offset: a reweighted fit is not screened.
  static bool worth_tracking(const Blocks& b, FitView fit, StageScratch& scratch) {
    if (scratch.plain || !scratch.group_driver || b.reweighted()) {
      scratch.screen.pause();
      return false;
    }
    int zeros = 0;
    for (int k = 0; k < b.p; ++k) zeros += fit.beta[k] == 0.0;
    const bool track = 2 * zeros >= b.p && b.p > 0;
    if (track)
      scratch.screen.resume();
    else
      scratch.screen.pause();
    return track;
  }

  // Recomputes res from the current eta when it is stale, measuring the
  // distance res moved and its norm on the way, for screening.
  template <class Columns>
  void refresh(LogisticState<Columns>& s) {
    if (!stale_ && !s.plain) return;
    const Blocks& b = s.b;
    const int n = b.n;
    if (b.reweighted()) {
      // The state is the weighted predictor sqrt(w) (eta - offset); the
      // residual is sqrt(w) (y - mu), the score of the weighted loss on the
      // weighted columns.
      natural_predictor(b, s.eta.data, s.natural.data());
      exponentials(s.natural.data(), s.fresh.data(), n, s.plain, s.rows.data());
      responses(b.y, s.fresh.data(), s.res.data(), n, nullptr, nullptr, nullptr, nullptr);
      if (b.root_weight != nullptr)
        for (int i = 0; i < n; ++i) s.res[i] *= b.root_weight[i];
      stale_ = false;
      return;
    }
    exponentials(s.eta.data, s.fresh.data(), n, s.plain, s.rows.data());
    if (track_) {
      double moved[2] = {0.0, 0.0}, norm[2] = {0.0, 0.0};
      responses(b.y, s.fresh.data(), s.res.data(), n, s.eta.data, snapshot_.data(), moved, norm);
      const double pad = 1.0 + (n + 8) * DBL_EPSILON;
      s.moved += std::sqrt((moved[0] + moved[1]) * pad) * pad;
      norm_ = std::sqrt((norm[0] + norm[1]) * pad) * pad;
    } else {
      responses(b.y, s.fresh.data(), s.res.data(), n, nullptr, nullptr, nullptr, nullptr);
    }
    stale_ = false;
    drift_ = 0.0;
  }

  // The refit's step reads res as refreshed.
  template <class Columns>
  void recompute(LogisticState<Columns>& s) {
    refresh(s);
  }

  // Bounds for screening without recomputing: how far res can have moved
  // since it was last computed, and how large it can be now.
  template <class Columns>
  double moved(const LogisticState<Columns>& s) const {
    return s.moved + drift(s);
  }
  template <class Columns>
  double residual_bound(const LogisticState<Columns>& s) const {
    return norm_ + drift(s);
  }

  // eta := eta - (beta0 - beta) x_k, as eta + (-d) x_k (the same number).
  template <class Columns>
  void shift(LogisticState<Columns>& s, int k, double delta) {
    s.columns.add(k, -delta, s.eta);
    eta_moved();
  }

  // The same for m columns at once (eta - d x is eta + (-d) x exactly).
  template <class Columns>
  void shift_columns(LogisticState<Columns>& s, const double* const* columns, const int* ks,
                     double* deltas, int m) {
    for (int j = 0; j < m; ++j) deltas[j] = -deltas[j];
    s.columns.add_columns(columns, ks, deltas, m, s.eta);
    eta_moved();
  }

  // The unpenalized column j moved by -delta: eta - d z_j, as eta + (-d) z_j.
  template <class Columns>
  void shift_unpenalized(LogisticState<Columns>& s, int j, double delta) {
    axpy(-delta, s.b.z_column(j), s.eta.data, s.b.n);
    eta_moved();
  }
  template <class Columns>
  void unpenalized_shifted(LogisticState<Columns>&) {}

 private:
  void eta_moved() {
    stale_ = true;
    drift_ = -1.0;
  }

  // Between recomputations res can only have moved through eta: the clamped
  // sigmoid moves by at most its largest slope kWeight times eta's move,
  // plus a jump of at most 1e-4 where a row may cross a clamp bound, plus
  // rounding. Cached until eta changes again.
  template <class Columns>
  double drift(const LogisticState<Columns>& s) const {
    if (!stale_ || !track_) return 0.0;
    if (drift_ >= 0.0) return drift_;
    const double low = std::log(kMuLow / (1.0 - kMuLow)), high = std::log(kMuHigh / (1.0 - kMuHigh));
    const double band = 1e-6;
    const int n = s.b.n;
    double squares = 0.0;
    int crossing = 0;
    const double* __restrict eta = s.eta.data;
    const double* __restrict eta_refreshed = snapshot_.data();
    for (int i = 0; i < n; ++i) {
      const double d = eta[i] - eta_refreshed[i];
      squares += d * d;
      const double lo = std::min(eta[i], eta_refreshed[i]), hi = std::max(eta[i], eta_refreshed[i]);
      if ((lo <= low + band && hi >= low - band) || (lo <= high + band && hi >= high - band))
        ++crossing;
    }
    const double pad = 1.0 + (n + 8) * DBL_EPSILON;
    const double bound = logistic::kWeight * std::sqrt(squares * pad) * pad +
                         1.0001e-4 * std::sqrt(static_cast<double>(crossing)) +
                         16 * DBL_EPSILON * std::sqrt(static_cast<double>(n));
    // NaN (a non-finite eta) must never let a group be skipped.
    drift_ = std::isnan(bound) ? HUGE_VAL : bound;
    return drift_;
  }

  std::vector<double>& snapshot_;  // eta at the last recomputation
  double& norm_;                   // the norm of res then
  bool track_;
  bool stale_ = true;
  mutable double drift_ = -1.0;
};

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

// The R side's own order: res is formed from the unclamped probabilities of
// the current eta (the log likelihood itself) once per sweep, at the refit
// of the unpenalized block, whose step reads the exact residual. Between
// recomputations it is the working residual of the quadratic majorizer of
// fixed weight kWeight at that point, updated linearly: a move eta -= d x_k
// makes res += kWeight d x_k, the unpenalized block's moves as well. A
// sweep that changes nothing leaves res exact, so the fixed point is the
// penalized likelihood's.
//
// Screening stays valid: every linear update adds its norm to the running
// movement total, as the linear model's do, and every recomputation adds
// the distance it moved res. Over a source that keeps part of eta and res
// aside their rows are exact only once the recomputation settles them, and
// the stage screens nothing.
class UnclampedEverySweep {
 public:
  // res is the working residual between recomputations, over a source that
  // keeps nothing aside.
  static constexpr bool shows_residual = true;

  template <class Columns>
  UnclampedEverySweep(LogisticState<Columns>& s, FitView, StageScratch& scratch)
      : magnitudes_(scratch.logistic.magnitudes), norms_(scratch.norms) {
    if constexpr (Columns::deferred) scratch.screen.pause();
    s.natural.resize(s.res.size());
    recompute(s);
  }

  template <class Columns>
  void refresh(LogisticState<Columns>&) {}

  // res from the probabilities of the current eta, with the distance it
  // moved and its norm. The bounds are padded past any rounding of the sums.
  template <class Columns>
  void recompute(LogisticState<Columns>& s) {
    const Blocks& b = s.b;
    const int n = b.n;
    s.columns.settle(s.eta);
    const double* predictor = s.eta.data;
    if (b.reweighted()) {
      natural_predictor(b, s.eta.data, s.natural.data());
      predictor = s.natural.data();
    }
    const double* root = b.root_weight;
    if constexpr (Columns::deferred) {
      // Nothing is screened: res takes its new rows (the part the source
      // kept aside goes with the old ones) without measuring its move.
      double* into = root != nullptr ? s.natural.data() : s.res.data();
      curvature_ = unclamped_responses(b.y, predictor, s.fresh.data(), magnitudes_, s.rows.data(),
                                       into, nullptr, n, b.weight);
      if (root != nullptr)
        for (int i = 0; i < n; ++i) s.res[i] = s.natural[i] * root[i];
      s.residual = typename Columns::Vector{s.res.data()};
      s.columns.resync(s.residual);
      return;
    }
    curvature_ = unclamped_responses(b.y, predictor, s.fresh.data(), magnitudes_, s.rows.data(),
                                     s.natural.data(), nullptr, n, b.weight);
    double* __restrict res = s.res.data();
    const double* __restrict exact = s.natural.data();
    double jump = 0.0, squares = 0.0;
    for (int i = 0; i < n; ++i) {
      const double r = root != nullptr ? exact[i] * root[i] : exact[i];
      const double d = r - res[i];
      jump += d * d;
      squares += r * r;
      res[i] = r;
    }
    account_jump(jump, squares, n, s.moved, norm_, moved_at_norm_);
  }

  template <class Columns>
  double moved(const LogisticState<Columns>& s) const {
    return s.moved;
  }
  template <class Columns>
  double residual_bound(const LogisticState<Columns>& s) const {
    return norm_ + (s.moved - moved_at_norm_);
  }
  // The step test's curvature (kernels/descent.h): the mean slope of the
  // probabilities at the last recomputation, not the majorizer's 1/4, so
  // that a fit drifting towards separation (whose steps stay as large while
  // the loss flattens) is measured by what its steps change.
  double curvature() const { return curvature_; }

  // beta_k moved by -delta: eta -= delta x_k, res += kWeight delta x_k.
  template <class Columns>
  void shift(LogisticState<Columns>& s, int k, double delta) {
    s.columns.move(k, delta, logistic::kWeight, s.eta, s.residual);
    account(s, logistic::kWeight * delta, norms_.column[k]);
  }

  // The group's moves in one pass; res moves by at most the sum of the
  // columns' moves.
  template <class Columns>
  void shift_columns(LogisticState<Columns>& s, const double* const* columns, const int* ks,
                     double* deltas, int m) {
    s.columns.move_columns(columns, ks, deltas, m, logistic::kWeight, s.eta, s.residual);
    for (int j = 0; j < m; ++j) account(s, logistic::kWeight * deltas[j], norms_.column[ks[j]]);
  }

  // A move of an unpenalized column (dense, with every row settled).
  template <class Columns>
  void shift_unpenalized(LogisticState<Columns>& s, int j, double delta) {
    const double* x = s.b.z_column(j);
    varkelt::move_columns(&x, &delta, 1, logistic::kWeight, s.eta.data, s.res.data(), s.b.n);
    account(s, logistic::kWeight * delta, norms_.z[j]);
  }
  template <class Columns>
  void unpenalized_shifted(LogisticState<Columns>& s) {
    s.columns.resync(s.residual);
  }

 private:
  // res + d x moves res by |d| ||x|| up to the rounding of each entry (a
  // pass over several columns rounds its sum of up to kMoveColumns terms).
  template <class Columns>
  void account(LogisticState<Columns>& s, double d, double column_norm) {
    const double step = std::fabs(d) * column_norm;
    s.moved += step * (1.0 + (kMoveColumns + 8) * DBL_EPSILON) +
               2 * DBL_EPSILON * (residual_bound(s) + step);
    if (std::isnan(s.moved)) s.moved = HUGE_VAL;
  }

  std::vector<double>& magnitudes_;  // |eta| of the recomputation
  const BlockNorms& norms_;
  double norm_ = 0.0, moved_at_norm_ = 0.0;
  double curvature_ = logistic::kWeight;
};

}  // namespace varkelt
