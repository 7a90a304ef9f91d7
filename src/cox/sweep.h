// The R side's own order of updates for the Cox model, and for the Poisson
// model's lasso stages: the risk sets (the counts) are recomputed once per
// sweep instead of after every move, and the sweeps in between descend a
// weighted quadratic of the loss; the exact step-checked model (cox/model.h,
// poisson/model.h) finishes a stage whose sweep the quadratic misled. The
// family enters through its kernel (CoxKernel, PoissonKernel: the loss, the
// means, the row weights and the targets). The Poisson model's concave
// stages keep the exact model: where p > n their fits drift towards a
// saturated one, which the exact steps reach within maxit and these sweeps
// do not.
//
// At the outer point (where the risk sets were last computed) the loss is
// replaced by its tangent plus the quadratic (1/2n) d'Hd of the state's move
// d, H the diagonal of the partial likelihood's Hessian there (cox/risk.h),
// on the fit's own scale (a reweighted fit's columns carry sqrt(w), so the
// weights are already in them), each row keeping at least kDiagonalShare of
// its mu (a Newton weight, not a bound). Coordinate descent on
// that penalized quadratic keeps the working residual
// u = res - H (s - s_outer), res the exact residual at the outer point: a
// move eta -= d x_k makes u += d H x_k. A coefficient's curvature is
// x_k'Hx_k / n, a group's the Gershgorin bound of the largest eigenvalue of
// X_g'HX_g / n, formed for the units that move at the outer point after
// each full sweep and kept until the next (any positive curvature leaves the
// fixed point as it is), and the unpenalized block takes the step
// (Z'HZ)^-1 Z'u. A concave rule's curvatures keep the floor its concavity
// range is stated for (cox::kWeightFloor), as the exact model's do; a
// concave unit where its penalty is flat takes the Newton step of its block
// instead, when that ends where the penalty is flat too.
//
// The order is the active-set one (kernels/active.h, begun with a full
// sweep). After every sweep the risk sets are recomputed at the new point,
// which becomes the next outer point when the penalized criterion (the
// partial likelihood's and the penalty's, cox/penalty.h) did not rise
// beyond the rounding of its evaluation; otherwise the sweep is taken back
// and the stage is finished from the outer point by the exact model. A
// sweep that changes nothing leaves u exact, so the fixed point is the
// penalized partial likelihood's. Nothing is screened: the working
// residual's moves are not tracked. Over sparse columns (the 1-norm's) the
// products and moves go through cox/sparse_work.h.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "cox/model.h"
#include "poisson/model.h"
#include "cox/penalty.h"
#include "cox/quadratic.h"
#include "kernels/active.h"
#include "kernels/dense.h"
#include "kernels/descent.h"
#include "kernels/weighted.h"
#include "sparse/columns.h"

namespace varkelt {

// The order's tag, over the step its sweeps are made of.
template <class Inner>
struct CoxSweep {};

// What the order needs of a family at a linear predictor eta: its loss
// (times n), the means mu and the row weights h of the quadratic (the
// Hessian's diagonal), the rows' targets (the residual is target - mu), and
// the exact step-checked model over a column source that finishes a stage
// whose sweep the quadratic misled.
template <bool Efron>
struct CoxKernel {
  RiskSets risk;
  explicit CoxKernel(const Blocks& b) : risk(b.y, b.weight, b.n, Efron) {}
  double evaluate(const double* eta, double* mu, double* h) {
    const double loss = risk.loss(eta);
    risk.means(eta, mu, h);
    return loss;
  }
  double target(int i) const { return risk.event(i) ? 1.0 : 0.0; }
  template <class Columns>
  using Exact = std::conditional_t<Efron, CoxEfronModelOn<Columns>, CoxModelOn<Columns>>;
};

// The Poisson model: mu = exp(eta), h = mu, the loss sum_i w_i (mu_i - y_i
// eta_i).
struct PoissonKernel {
  const Blocks& b;
  explicit PoissonKernel(const Blocks& blocks) : b(blocks) {}
  double evaluate(const double* eta, double* mu, double* h) {
    fitted_counts(eta, mu, b.n);
    double loss = 0.0;
    for (int i = 0; i < b.n; ++i) {
      const double term = mu[i] - b.y[i] * eta[i];
      loss += b.weight != nullptr ? b.weight[i] * term : term;
      h[i] = mu[i];
    }
    return loss;
  }
  double target(int i) const { return b.y[i]; }
  template <class Columns>
  using Exact = PoissonModelOn<Columns>;
};

template <class Step, class Rule, class Kernel, class Columns>
class CoxSweepStage : CoxQuadratic<Step, Rule, Columns> {
  using Quadratic = CoxQuadratic<Step, Rule, Columns>;
  using Quadratic::kGroup, Quadratic::kSparse, Quadratic::kConcave;
  using Quadratic::b_, Quadratic::fit_, Quadratic::lambda_, Quadratic::rule_, Quadratic::scratch_,
      Quadratic::n_, Quadratic::dn_, Quadratic::u_, Quadratic::h_, Quadratic::curvature_,
      Quadratic::stamp_, Quadratic::epoch_, Quadratic::sparse_;
  using Quadratic::full_sweep, Quadratic::units_sweep;
  using Units = ActiveUnits<Step>;

 public:
  CoxSweepStage(const Blocks& b, FitView fit, double lambda, const Rule& rule, Sweeps limit,
                StageScratch& scratch)
      : Quadratic(b, fit, lambda, rule, scratch), limit_(limit), kernel_(b) {
    scratch.screen.pause();
    const size_t n = static_cast<size_t>(n_);
    for (auto* v : {&res_, &res_new_, &h_new_, &eta_, &mu_, &state0_}) v->resize(n);
    alpha_outer_.resize(static_cast<size_t>(std::max(b.q, 0)));
    beta_outer_.resize(static_cast<size_t>(std::max(b.p, 0)));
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
  // The least share of mu a row's weight keeps: the fixed point is the
  // same at any positive weight, and a row whose risk sets its own
  // exponential fills (a nearly ordered event) would otherwise take none.
  static constexpr double kDiagonalShare = 1e-3;

  // res = sqrt(w) (delta - mu) and h the Hessian's diagonal at the current
  // state; returns the penalized criterion there (the loss per row and the
  // penalty).
  double recompute(std::vector<double>& res, std::vector<double>& h) {
    if (b_.reweighted())
      natural_predictor(b_, fit_.state, eta_.data());
    else
      std::copy(fit_.state, fit_.state + n_, eta_.begin());
    const double loss = kernel_.evaluate(eta_.data(), mu_.data(), h.data()) / dn_;
    const double* root = b_.root_weight;
    for (int i = 0; i < n_; ++i) {
      const double r = kernel_.target(i) - mu_[i];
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

  void factor_unpenalized() { unpenalized_.factor(b_, h_.data(), n_); }

  // The unpenalized block's step on the quadratic: exact through Z'HZ, or
  // with the bound max(h) Z'Z of it where that is not positive definite.
  void refit() {
    const int q = b_.q;
    if (q <= 0) return;
    if (!unpenalized_.exact() && !(largest_ > 0.0)) return;
    const double largest = largest_;
    const std::vector<double>& step =
        unpenalized_.step(b_, u_.data(), n_, [largest](double score) { return score / largest; });
    for (int j = 0; j < q; ++j) {
      if (step[j] == 0.0) continue;
      fit_.alpha[j] += step[j];
      newton_move(b_.z_column(j), -step[j], h_.data(), fit_.state, u_.data(), n_);
    }
    if constexpr (kSparse) sparse_[0].resync(u_.data());
  }

  // The step test's measure (kernels/active.h) with this order's curvatures.
  double step_squares(const double* alpha0, const double* beta0) {
    return newton_step_measure<kGroup>(b_, fit_, alpha0, beta0, stamp_, curvature_, 1.0,
                                       unpenalized_, largest_, limit_, dn_, scratch_);
  }

  // Back to the outer point; the exact model finishes the stage with the
  // sweeps left.
  void fall_back(int sweeps) {
    std::copy(state0_.begin(), state0_.end(), fit_.state);
    std::copy(alpha_outer_.begin(), alpha_outer_.end(), fit_.alpha);
    std::copy(beta_outer_.begin(), beta_outer_.end(), fit_.beta);
    Sweeps rest = limit_;
    rest.maxit = std::max(limit_.maxit - sweeps, 1);
    using Exact = typename Kernel::template Exact<Columns>;
    Descent<Step>::template run<Exact>(b_, fit_, lambda_, rule_, rest, scratch_);
  }

  Sweeps limit_;
  Kernel kernel_;
  // res and h at the outer point, *_new at the point after the sweep;
  // state0 the outer point's state.
  std::vector<double> res_, res_new_, h_new_, eta_, mu_, state0_;
  std::vector<double> alpha_outer_, beta_outer_;
  UnpenalizedNewton unpenalized_;
  double largest_ = 0.0, criterion_ = 0.0;
  double loss_ = 0.0, penalty_ = 0.0, outer_loss_ = 0.0, outer_penalty_ = 0.0;
};

// Every Cox model takes this order, and the Poisson model's lasso rules,
// over dense columns or (1-norm) sparse ones; any other model or rule keeps
// the step's own.
template <class Inner>
struct Descent<CoxSweep<Inner>> {
  using Base = Inner;
  template <class Model, class Rule>
  static void run(const Blocks& b, FitView fit, double lambda, const Rule& rule, Sweeps limit,
                  StageScratch& scratch) {
    using Sparse = std::conditional_t<std::is_same<Inner, CoordinateStep>::value, SparseColumns,
                                      DenseColumns>;
    if constexpr (std::is_same<Model, CoxModel>::value)
      CoxSweepStage<Inner, Rule, CoxKernel<false>, DenseColumns>(b, fit, lambda, rule, limit, scratch)
          .run();
    else if constexpr (std::is_same<Model, CoxEfronModel>::value)
      CoxSweepStage<Inner, Rule, CoxKernel<true>, DenseColumns>(b, fit, lambda, rule, limit, scratch)
          .run();
    else if constexpr (std::is_same<Model, CoxModelOn<Sparse>>::value)
      CoxSweepStage<Inner, Rule, CoxKernel<false>, Sparse>(b, fit, lambda, rule, limit, scratch).run();
    else if constexpr (std::is_same<Model, CoxEfronModelOn<Sparse>>::value)
      CoxSweepStage<Inner, Rule, CoxKernel<true>, Sparse>(b, fit, lambda, rule, limit, scratch).run();
    else if constexpr (std::is_same<Model, PoissonModel>::value && !IsConcave<Rule>::value)
      CoxSweepStage<Inner, Rule, PoissonKernel, DenseColumns>(b, fit, lambda, rule, limit, scratch)
          .run();
    else if constexpr (std::is_same<Model, PoissonModelOn<Sparse>>::value && !IsConcave<Rule>::value)
      CoxSweepStage<Inner, Rule, PoissonKernel, Sparse>(b, fit, lambda, rule, limit, scratch).run();
    else
      Descent<Inner>::template run<Model>(b, fit, lambda, rule, limit, scratch);
  }
};

}  // namespace varkelt
