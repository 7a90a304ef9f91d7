// The R side's own order of updates for the Cox model over dense columns:
// the risk sets are recomputed once per sweep instead of after every move,
// and the sweeps in between descend a weighted quadratic of the partial
// likelihood; the exact step-checked model (cox/model.h) finishes a stage
// whose sweep the quadratic misled.
//
// At the outer point (where the risk sets were last computed) the loss is
// replaced by its tangent plus the quadratic (1/2n) d'Hd of the state's move
// d, H = diag(mu) on the fit's own scale (cox/risk.h: it bounds the partial
// likelihood's Hessian there; a reweighted fit's columns carry sqrt(w), so
// the weights are already in them). Coordinate descent on that penalized
// quadratic keeps the working residual u = res - H (s - s_outer), res the
// exact residual at the outer point: a move eta -= d x_k makes u += d H x_k.
// A coefficient's curvature is x_k'Hx_k / n, a group's the Gershgorin bound
// of the largest eigenvalue of X_g'HX_g / n, both formed at each outer
// point for the units that move, and the unpenalized block takes the step
// (Z'HZ)^-1 Z'u. A concave rule's curvatures keep the floor its concavity
// range is stated for (cox::kWeightFloor), as the exact model's do.
//
// The order is the active-set one (kernels/active.h, begun with a full
// sweep). After every sweep the risk sets are recomputed at the new point,
// which becomes the next outer point when the penalized criterion (the
// partial likelihood's and the penalty's) did not rise beyond the rounding
// of its evaluation; otherwise the sweep is taken back and the stage is
// finished from the outer point by the exact model. A sweep that changes
// nothing leaves u exact, so the fixed point is the penalized partial
// likelihood's. Nothing is screened: the working residual's moves are not
// tracked.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "cox/model.h"
#include "cox/penalty.h"
#include "cox/sparse_work.h"
#include "kernels/active.h"
#include "kernels/dense.h"
#include "kernels/descent.h"
#include "logistic/newton.h"
#include "sparse/columns.h"

namespace varkelt {

// The order's tag, over the step its sweeps are made of.
template <class Inner>
struct CoxSweep {};

// Columns: DenseColumns, or SparseColumns (the coordinate step's only).
template <class Step, class Rule, bool Efron, class Columns>
class CoxSweepStage {
  static constexpr bool kGroup = std::is_same<Step, GroupStep>::value;
  static constexpr bool kSparse = std::is_same<Columns, SparseColumns>::value;
  static_assert(!kSparse || !kGroup, "the group step has no sparse columns");
  static constexpr bool kConcave = IsConcave<Rule>::value;
  using Units = ActiveUnits<Step>;

 public:
  CoxSweepStage(const Blocks& b, FitView fit, double lambda, const Rule& rule, Sweeps limit,
                StageScratch& scratch)
      : b_(b), fit_(fit), lambda_(lambda), rule_(rule), limit_(limit), scratch_(scratch),
        n_(std::max(b.n, 0)), dn_(b.n), risk_(b.y, b.weight, b.n, Efron) {
    if constexpr (kSparse) sparse_.emplace_back(b);
    scratch.screen.pause();
    const size_t n = static_cast<size_t>(n_);
    for (auto* v : {&u_, &res_, &h_, &res_new_, &h_new_, &eta_, &mu_, &state0_}) v->resize(n);
    const size_t units = static_cast<size_t>(std::max(kGroup ? b.groups : b.p, 0));
    curvature_.resize(units);
    stamp_.assign(units, -1);
    alpha_outer_.resize(static_cast<size_t>(std::max(b.q, 0)));
    beta_outer_.resize(static_cast<size_t>(std::max(b.p, 0)));
    if constexpr (kGroup) {
      int largest = 0;
      for (int g = 0; g < b.groups; ++g) largest = std::max(largest, b.last[g] - b.first[g] + 1);
      moved_columns_.resize(static_cast<size_t>(largest));
      moved_deltas_.resize(static_cast<size_t>(largest));
      total_.resize(n);
    }
    if constexpr (kConcave) {
      exact_.assign(units, 0);
      size_t total = units;
      if constexpr (kGroup) {
        block_start_.resize(units);
        total = 0;
        for (int g = 0; g < b.groups; ++g) {
          block_start_[g] = total;
          const size_t m = static_cast<size_t>(std::max(b.last[g] - b.first[g] + 1, 0));
          total += m * m;
        }
      }
      blocks_.resize(total);
    }
  }

  void run() {
    double* alpha0 = scratch_.alpha0.data();
    double* beta0 = scratch_.beta0.data();
    std::vector<int> active, now;
    int sweeps = 0;
    SeparatingEnd separating;
    StepTrend full_trend, active_trend;
    bool previous_full = true, full = true;
    criterion_ = recompute(res_, h_);
    start_outer();
    Units::collect(b_, fit_.beta, active);
    for (;;) {
      if (scratch_.control != nullptr) scratch_.control->checkpoint(scratch_.key);
      if (b_.q > 0) std::memcpy(alpha0, fit_.alpha, sizeof(double) * b_.q);
      if (b_.p > 0) std::memcpy(beta0, fit_.beta, sizeof(double) * b_.p);
      if (full)
        full_sweep();
      else
        units_sweep(active);
      if constexpr (kSparse) sparse_[0].settle(fit_.state, u_.data());
      refit();
      ++sweeps;
      bool converged;
      if (!(limit_.step_bound >= 0.0)) {
        converged = step_converged<Step>(b_, fit_, alpha0, beta0, 1.0, 1.0, limit_, scratch_);
      } else {
        if (!full && previous_full) active_trend.reset();
        converged = (full ? full_trend : active_trend).passes(step_squares(alpha0, beta0), limit_);
      }
      previous_full = full;
      // The new point's exact residual, and whether the sweep is kept.
      const double criterion = recompute(res_new_, h_new_);
      if (!accepted(criterion)) {
        fall_back(sweeps);
        return;
      }
      res_.swap(res_new_);
      h_.swap(h_new_);
      criterion_ = criterion;
      if (full) ++epoch_;
      start_outer();
      if (full) {
        Units::collect(b_, fit_.beta, now);
        const bool ends = converged || separating(b_, fit_, alpha0, beta0, limit_, sweeps);
        if (ends && within<Step>(now, active)) {
          check_state(fit_.state, n_, scratch_);
          return;
        }
        active.swap(now);
      }
      if (sweeps >= limit_.maxit) throw HostStop(Rule::stop);
      full = full ? active.empty() : converged;
    }
  }

 private:
  static Majorizer majorizer(double v) { return {v, 1.0 / v, false, false}; }
  // The least share of mu a row's weight keeps: the fixed point is the
  // same at any positive weight, and a row whose risk sets its own
  // exponential fills (a nearly ordered event) would otherwise take none.
  static constexpr double kDiagonalShare = 1e-3;

  // res = sqrt(w) (delta - mu) and h = mu at the current state; returns the
  // penalized criterion there (the loss per row and the penalty).
  double recompute(std::vector<double>& res, std::vector<double>& h) {
    if (b_.reweighted())
      natural_predictor(b_, fit_.state, eta_.data());
    else
      std::copy(fit_.state, fit_.state + n_, eta_.begin());
    const double loss = risk_.loss(eta_.data()) / dn_;
    risk_.means(eta_.data(), mu_.data(), h.data());
    const double* root = b_.root_weight;
    for (int i = 0; i < n_; ++i) {
      const double r = (risk_.event(i) ? 1.0 : 0.0) - mu_[i];
      res[i] = root != nullptr ? root[i] * r : r;
      h[i] = std::max(h[i], kDiagonalShare * mu_[i]);
    }
    penalty_ = cox::penalty<kGroup>(rule_, b_, fit_.beta, lambda_);
    loss_ = loss;
    return loss + penalty_;
  }

  // Whether the criterion at the new point is at most the outer point's,
  // beyond the rounding of the two evaluations (NaN never is).
  bool accepted(double criterion) {
    const double pad = 4.0 * (n_ + b_.p + 16) * DBL_EPSILON;
    const double size = std::fabs(loss_) + std::fabs(outer_loss_) + penalty_ + outer_penalty_ +
                        std::log(std::max(dn_, 2.0));
    return criterion <= criterion_ + pad * size;
  }

  // The current point becomes the outer point.
  void start_outer() {
    std::copy(res_.begin(), res_.end(), u_.begin());
    std::copy(fit_.state, fit_.state + n_, state0_.begin());
    std::copy(fit_.alpha, fit_.alpha + b_.q, alpha_outer_.begin());
    std::copy(fit_.beta, fit_.beta + b_.p, beta_outer_.begin());
    outer_loss_ = loss_;
    outer_penalty_ = penalty_;
    largest_ = 0.0;
    for (int i = 0; i < n_; ++i) largest_ = std::max(largest_, h_[i]);
    if constexpr (kSparse) sparse_[0].start(h_.data(), u_.data());
    factor_unpenalized();
  }

  void factor_unpenalized() {
    const int q = b_.q;
    if (q <= 0) return;
    const size_t m = static_cast<size_t>(q);
    zhz_.assign(m * m, 0.0);
    for (int j = 0; j < q; ++j)
      for (int l = 0; l <= j; ++l)
        zhz_[j + m * l] = weighted_dot(b_.z_column(j), b_.z_column(l), h_.data(), n_);
    exact_step_ = cholesky_lower(zhz_.data(), q);
  }

  // The unpenalized block's step on the quadratic: exact through Z'HZ, or
  // with the bound max(h) Z'Z of it where that is not positive definite.
  void refit() {
    const int q = b_.q;
    if (q <= 0) return;
    step_.resize(static_cast<size_t>(q));
    if (exact_step_) {
      for (int j = 0; j < q; ++j) step_[j] = dot(b_.z_column(j), u_.data(), n_);
      cholesky_solve(zhz_.data(), q, step_.data());
    } else {
      if (!(largest_ > 0.0)) return;
      for (int j = 0; j < q; ++j)
        step_[j] = dot(b_.alpha_update + static_cast<size_t>(n_) * j, u_.data(), n_) / largest_;
    }
    for (int j = 0; j < q; ++j) {
      if (step_[j] == 0.0) continue;
      fit_.alpha[j] += step_[j];
      newton_move(b_.z_column(j), -step_[j], h_.data(), fit_.state, u_.data(), n_);
    }
    if constexpr (kSparse) sparse_[0].resync(u_.data());
  }

  // The step test's measure (kernels/active.h) with this order's curvatures.
  double step_squares(const double* alpha0, const double* beta0) {
    double units = 0.0;
    const int count = kGroup ? b_.groups : b_.p;
    for (int unit = 0; unit < count; ++unit) {
      int begin = unit, end = unit + 1;
      if constexpr (kGroup) begin = b_.first[unit] - 1, end = b_.last[unit];
      double squares = 0.0;
      for (int k = begin; k < end; ++k) {
        const double d = fit_.beta[k] - beta0[k];
        squares += d * d;
      }
      if (squares == 0.0) continue;
      const double v = stamp_[unit] >= 0 ? curvature_[unit] : 1.0;
      units = std::max(units, std::isnan(squares) ? squares : v * squares);
      if (std::isnan(units)) break;
    }
    double block = 0.0;
    const int q = b_.q;
    if (q > 0 && exact_step_) {
      for (int j = 0; j < q; ++j) {
        double s = 0.0;
        for (int i = j; i < q; ++i) s += zhz_[i + static_cast<size_t>(q) * j] * (fit_.alpha[i] - alpha0[i]);
        block += s * s;
      }
      block /= dn_;
    } else if (q > 0) {
      block = largest_ * unpenalized_step(limit_.unpenalized_gram, q, fit_.alpha, alpha0);
    }
    if (!std::isfinite(units) || !std::isfinite(block)) stop_non_finite(scratch_);
    return std::max(units, block);
  }

  // A unit's curvature at the current outer point, with a concave rule's
  // floor: x_k'Hx_k / n, or the largest Gershgorin row sum of X_g'HX_g / n.
  // A concave rule keeps the unit's block (factored) for its flat steps.
  double curvature(int unit, int begin, int end) {
    if (stamp_[unit] != epoch_) {
      const int m = end - begin;
      double* block = nullptr;
      if constexpr (kConcave) block = blocks_.data() + block_start(unit);
      double bound = 0.0;
      if (m == 1) {
        if constexpr (kSparse)
          bound = sparse_[0].self(begin, h_.data()) / dn_;
        else
          bound = weighted_dot(b_.x_column(begin), b_.x_column(begin), h_.data(), n_) / dn_;
        if (block != nullptr) block[0] = bound;
      } else {
        rowsum_.assign(static_cast<size_t>(m), 0.0);
        for (int j = 0; j < m; ++j)
          for (int l = 0; l <= j; ++l) {
            const double entry =
                weighted_dot(b_.x_column(begin + j), b_.x_column(begin + l), h_.data(), n_) / dn_;
            if (block != nullptr) block[j + static_cast<size_t>(m) * l] = entry;
            const double c = std::fabs(entry);
            rowsum_[j] += c;
            if (l != j) rowsum_[l] += c;
          }
        for (int j = 0; j < m; ++j) bound = std::max(bound, rowsum_[j]);
      }
      if constexpr (kConcave) {
        exact_[unit] = cholesky_lower(block, m);
        if (bound > 0.0) bound = std::max(bound, cox::kWeightFloor);
      }
      curvature_[unit] = bound;
      stamp_[unit] = epoch_;
    }
    return curvature_[unit];
  }

  size_t block_start(int unit) const { return kGroup ? block_start_[unit] : static_cast<size_t>(unit); }

  // A concave rule's unit whose coefficients lie where its penalty is flat,
  // and whose Newton step on the quadratic's block (score z, t its rest's
  // share outside the block) ends there too, takes that step: the penalty
  // stays as it is and the quadratic falls, where the floored curvature
  // would creep (a fit that nearly orders its events flattens the loss).
  bool flat_step(int unit, int m, double c, double rest, const double* z, double* beta) {
    const double from = cox::flat_from(rule_, c);
    double t = 0.0;
    for (int j = 0; j < m; ++j) t += kGroup ? beta[j] * beta[j] : std::fabs(beta[j]);
    t = kGroup ? std::sqrt(t) : t + rest;
    if (!exact_[unit] || !(t >= from)) return false;
    trial_.assign(z, z + m);
    cholesky_solve(blocks_.data() + block_start(unit), m, trial_.data());
    t = 0.0;
    for (int j = 0; j < m; ++j) {
      trial_[j] += beta[j];
      t += kGroup ? trial_[j] * trial_[j] : std::fabs(trial_[j]);
    }
    t = kGroup ? std::sqrt(t) : t + rest;
    if (!(t >= from)) return false;
    std::copy(trial_.begin(), trial_.end(), beta);
    return true;
  }

  void move(int k, double delta) {
    if (delta == 0.0) return;
    if constexpr (kSparse)
      sparse_[0].move(k, delta, h_.data(), fit_.state, u_.data());
    else
      newton_move(b_.x_column(k), delta, h_.data(), fit_.state, u_.data(), n_);
  }

  void visit_group(int g) {
    if constexpr (kGroup) visit_block(g);
  }
  void visit_block(int g) {
    if (b_.first[g] > b_.last[g]) return;
    const int begin = b_.first[g] - 1, end = b_.last[g], m = end - begin;
    const double c = lambda_ * b_.group_factor(g);
    double* z = scratch_.z.data() + begin;
    double* beta = fit_.beta + begin;
    const bool zero = all_zero(beta, 0, m);
    dots(b_.x_column(begin), n_, m, u_.data(), z);
    double squares = 0.0;
    for (int j = 0; j < m; ++j) {
      z[j] /= dn_;
      squares += z[j] * z[j];
    }
    // Every weight a concave rule takes here lies at or above the floor its
    // range is stated for, where the zero radius is the floor's; the
    // lasso's takes none.
    if (zero && !(std::sqrt(squares) > rule_.zero_radius(c, majorizer(cox::kWeightFloor)))) return;
    const double v = curvature(g, begin, end);
    if (!(v > 0.0)) return;
    before_.assign(beta, beta + m);
    bool flat = false;
    if constexpr (kConcave) flat = !zero && flat_step(g, m, c, 0.0, z, beta);
    if (!flat) {
      squares = 0.0;
      for (int j = 0; j < m; ++j) {
        z[j] += v * beta[j];
        squares += z[j] * z[j];
      }
      rule_.group(z, beta, m, std::sqrt(squares), c, majorizer(v));
    }
    // The group's moves in one pass over eta and u: t = sum_j d_j x_j, then
    // eta -= t and u += h t.
    int moved = 0;
    for (int j = 0; j < m; ++j) {
      const double delta = before_[j] - beta[j];
      if (delta == 0.0) continue;
      moved_columns_[moved] = b_.x_column(begin + j);
      moved_deltas_[moved] = delta;
      ++moved;
    }
    if (moved == 1) {
      newton_move(moved_columns_[0], moved_deltas_[0], h_.data(), fit_.state, u_.data(), n_);
    } else if (moved > 1) {
      std::fill(total_.begin(), total_.end(), 0.0);
      axpys(moved_columns_.data(), moved_deltas_.data(), moved, total_.data(), n_);
      double* __restrict state = fit_.state;
      double* __restrict u = u_.data();
      const double* __restrict h = h_.data();
      const double* __restrict t = total_.data();
      for (int i = 0; i < n_; ++i) {
        state[i] -= t[i];
        u[i] += h[i] * t[i];
      }
    }
  }

  void visit_coefficient(int g, int k) {
    const int begin = b_.first[g] - 1, end = b_.last[g];
    const double level = lambda_ * b_.coordinate_factor(g);
    double score;
    if constexpr (kSparse)
      score = sparse_[0].score(k, u_.data()) / dn_;
    else
      score = dot(b_.x_column(k), u_.data(), n_) / dn_;
    // A concave rule's zero radius may shrink as its weight grows (SCAD's,
    // past the rest of its group): only the lasso's is read before it.
    if constexpr (!kConcave)
      if (fit_.beta[k] == 0.0 && !(std::fabs(score) > level)) return;
    const double v = curvature(k, k, k + 1);
    if (!(v > 0.0)) return;
    const double rest = Rule::uses_rest ? CoxModel::rest_of_group(fit_.beta, begin, end, k) : 0.0;
    const double before = fit_.beta[k];
    bool flat = false;
    if constexpr (kConcave) flat = before != 0.0 && flat_step(k, 1, level, rest, &score, fit_.beta + k);
    if (!flat) fit_.beta[k] = rule_.coordinate(v * before + score, level, rest, majorizer(v));
    move(k, before - fit_.beta[k]);
  }

  void full_sweep() {
    for (int g = 0; g < b_.groups; ++g) {
      if constexpr (kGroup) {
        visit_group(g);
      } else {
        for (int k = b_.first[g] - 1; k < b_.last[g]; ++k) visit_coefficient(g, k);
      }
    }
  }

  void units_sweep(const std::vector<int>& units) {
    if constexpr (kGroup) {
      for (const int g : units) visit_group(g);
    } else {
      for (size_t i = 0; i + 1 < units.size(); i += 2) visit_coefficient(units[i], units[i + 1]);
    }
  }

  // Back to the outer point; the exact model finishes the stage with the
  // sweeps left.
  void fall_back(int sweeps) {
    std::copy(state0_.begin(), state0_.end(), fit_.state);
    std::copy(alpha_outer_.begin(), alpha_outer_.end(), fit_.alpha);
    std::copy(beta_outer_.begin(), beta_outer_.end(), fit_.beta);
    Sweeps rest = limit_;
    rest.maxit = std::max(limit_.maxit - sweeps, 1);
    using Exact = std::conditional_t<Efron, CoxEfronModelOn<Columns>, CoxModelOn<Columns>>;
    Descent<Step>::template run<Exact>(b_, fit_, lambda_, rule_, rest, scratch_);
  }

  const Blocks& b_;
  FitView fit_;
  double lambda_;
  const Rule& rule_;
  Sweeps limit_;
  StageScratch& scratch_;
  int n_;
  double dn_;
  RiskSets risk_;
  // u the working residual; res and h at the outer point, *_new at the
  // point after the sweep; state0 the outer point's state.
  std::vector<double> u_, res_, h_, res_new_, h_new_, eta_, mu_, state0_;
  std::vector<double> curvature_, rowsum_, before_, alpha_outer_, beta_outer_, zhz_, step_;
  std::vector<int> stamp_;
  // Concave rules: per unit, its block X_g'HX_g / n factored (from
  // block_start_[g]; a coefficient's at its index) and whether that
  // succeeded.
  std::vector<double> blocks_, trial_;
  std::vector<size_t> block_start_;
  std::vector<char> exact_;
  std::vector<CoxSparseWork> sparse_;
  // A group step's moved columns, their moves and their sum.
  std::vector<const double*> moved_columns_;
  std::vector<double> moved_deltas_, total_;  // one, over a sparse block
  bool exact_step_ = false;
  int epoch_ = 0;  // counts the full sweeps' outer points
  double largest_ = 0.0, criterion_ = 0.0;
  double loss_ = 0.0, penalty_ = 0.0, outer_loss_ = 0.0, outer_penalty_ = 0.0;
};

// Every Cox model takes this order, over dense columns or (1-norm) sparse
// ones; any other model keeps the step's own.
template <class Inner>
struct Descent<CoxSweep<Inner>> {
  using Base = Inner;
  template <class Model, class Rule>
  static void run(const Blocks& b, FitView fit, double lambda, const Rule& rule, Sweeps limit,
                  StageScratch& scratch) {
    using Sparse = std::conditional_t<std::is_same<Inner, CoordinateStep>::value, SparseColumns,
                                      DenseColumns>;
    if constexpr (std::is_same<Model, CoxModel>::value)
      CoxSweepStage<Inner, Rule, false, DenseColumns>(b, fit, lambda, rule, limit, scratch).run();
    else if constexpr (std::is_same<Model, CoxEfronModel>::value)
      CoxSweepStage<Inner, Rule, true, DenseColumns>(b, fit, lambda, rule, limit, scratch).run();
    else if constexpr (std::is_same<Model, CoxModelOn<Sparse>>::value)
      CoxSweepStage<Inner, Rule, false, Sparse>(b, fit, lambda, rule, limit, scratch).run();
    else if constexpr (std::is_same<Model, CoxEfronModelOn<Sparse>>::value)
      CoxSweepStage<Inner, Rule, true, Sparse>(b, fit, lambda, rule, limit, scratch).run();
    else
      Descent<Inner>::template run<Model>(b, fit, lambda, rule, limit, scratch);
  }
};

}  // namespace varkelt
