// A Newton-weighted order of updates for the logistic 2-norm stages of the
// R side's own entries, lasso and concave, singleton groups among them (the
// 1-norm runs the active-set order of SweepLogisticModel).
//
// At the point where the probabilities were last computed (the outer point)
// the negative log likelihood is replaced by its quadratic approximation
// with the slopes h_i = mu_i (1 - mu_i) of the (unclamped) probabilities,
// at least kNewtonFloor, on the fit's own scale: a reweighted
// fit's state is s = sqrt(w) (eta - offset) and its columns carry sqrt(w),
// so the weights are already in the columns and h is the curvature in s.
// Coordinate descent on that weighted penalized least-squares problem keeps
// the working residual u = res - h (s - s_outer), res the exact residual at
// the outer point: a group's scores are v_g beta_k + x_k'u / n with v_g
// the Gershgorin bound of the largest eigenvalue of X_g'HX_g / n (x_k'Hx_k / n
// for a single column), and the unpenalized block takes the step
// (Z'HZ)^-1 Z'u.
//
// The order is the active-set one (kernels/active.h): a full sweep, then
// sweeps of the nonzero units until one passes the step test, then a full
// sweep again; the stage ends when a full sweep passes the step test and
// makes no unit nonzero that was not already. The probabilities are
// recomputed after every sweep, so each sweep starts from an outer point
// and the last full sweep from the exact residual: the fixed point is the
// active-set order's. The curvatures v_g are formed for the groups that are
// (or become) nonzero, at the outer point after each full sweep, and kept
// until the next one: any positive v_g leaves the fixed point as it is, and
// forming them at every outer point cost more than it saved. (Solving each
// quadratic to the length test before recomputing took more sweeps in
// all: the probabilities cost n exponentials, a sweep a few hundred
// columns.)
//
// Each new outer point must not raise the penalized criterion beyond the
// rounding of its evaluation: a bound from the slopes at both ends (the
// sigmoid's slope is largest nearest eta = 0) certifies most steps without
// a logarithm; otherwise both criteria are evaluated. A step that raises it
// is taken back and the stage finishes in the active-set order with the
// fixed weight 1/4 (SweepLogisticModel) from the outer point before it.
//
// Screening is SweepLogisticModel's: u lives in the scratch's response
// residual, and every move of u (a column's, by at most |d| max(h) ||x_k||,
// and the jump to res at each outer point) adds to the running
// movement total, so that records stay valid across stages and models.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "kernels/active.h"
#include "kernels/descent.h"
#include "kernels/rules.h"
#include "kernels/ridge.h"
#include "kernels/weighted.h"
#include "logistic/model.h"

namespace varkelt {

// The order's tag: the 2-norm group step's stages take it.
struct NewtonLasso {};

// The smallest curvature a row takes in the weighted quadratic: rows far
// past the decision boundary would otherwise give steps that the
// likelihood's third derivative undoes.
inline constexpr double kNewtonFloor = kMuLow;

template <class Rule>
class NewtonStage {
  // A concave rule is defined on the weights its concavity range was
  // checked for (logistic::kMajorizer's and above): its groups' curvatures
  // are raised to that weight, except for a group that stays where its
  // penalty is flat, which takes the exact Newton step of its block,
  // (X_g'HX_g / n)^-1 X_g'u / n.
  static constexpr bool kConcave = IsConcave<Rule>::value;

 public:
  NewtonStage(const Blocks& b, FitView fit, double lambda, const Rule& rule, Sweeps limit,
              StageScratch& scratch)
      : b_(b), fit_(fit), lambda_(lambda), rule_(rule), limit_(limit), scratch_(scratch),
        n_(std::max(b.n, 0)), dn_(b.n), u_(scratch.logistic.response), moved_(scratch.moved) {
    const size_t n = static_cast<size_t>(n_);
    // u is kept from the last stage: the first outer point measures how far
    // it moved in between (the state may have been reloaded).
    u_.resize(n, 0.0);
    for (auto* v : {&res_, &h_, &nat_, &res_new_, &h_new_, &nat_new_, &fresh_, &state0_})
      v->resize(n);
    rows_.resize(n);
    const size_t units = static_cast<size_t>(std::max(std::max(b.p, b.groups), 0));
    curvature_.resize(units);
    stamp_.assign(units, -1);
    if constexpr (kConcave) {
      exact_.assign(units, 0);
      block_start_.resize(units);
      size_t total = 0;
      for (int g = 0; g < b.groups; ++g) {
        block_start_[g] = total;
        const size_t m = static_cast<size_t>(std::max(b.last[g] - b.first[g] + 1, 0));
        total += m * m;
      }
      blocks_.resize(total);
    }
    alpha_outer_.resize(static_cast<size_t>(std::max(b.q, 0)));
    beta_outer_.resize(static_cast<size_t>(std::max(b.p, 0)));
  }

  void run() {
    using Units = ActiveUnits<GroupStep>;
    double* alpha0 = scratch_.alpha0.data();
    double* beta0 = scratch_.beta0.data();
    std::vector<int> active, now;
    int sweeps = 0;
    SeparatingEnd separating;
    StepTrend full_trend, active_trend;
    bool previous_full = true;
    recompute(res_, h_, nat_);
    start_outer();
    Units::collect(b_, fit_.beta, active);
    auto sweep = [&](bool full) {
      if (scratch_.control != nullptr) scratch_.control->checkpoint(scratch_.key);
      if (b_.q > 0) std::memcpy(alpha0, fit_.alpha, sizeof(double) * b_.q);
      if (b_.p > 0) std::memcpy(beta0, fit_.beta, sizeof(double) * b_.p);
      if (full)
        full_sweep();
      else
        units_sweep(active);
      refit();
      ++sweeps;
      if (!(limit_.step_bound >= 0.0))
        return step_converged<GroupStep>(b_, fit_, alpha0, beta0, 1.0, 1.0, limit_, scratch_);
      // Full sweeps compare with the last full sweep; units sweeps with the
      // sweep before, when that was a units sweep too.
      if (!full && previous_full) active_trend.reset();
      previous_full = full;
      return (full ? full_trend : active_trend).passes(step_squares(alpha0, beta0), limit_);
    };
    bool full = true;
    for (;;) {
      const bool converged = sweep(full);
      if (full) {
        Units::collect(b_, fit_.beta, now);
        const bool ends = converged || separating(b_, fit_, alpha0, beta0, limit_, sweeps);
        if (ends && within<GroupStep>(now, active)) {
          // The stage leaves the exact residual of its end point, as the
          // sweep model's stages do, for the stages that start from here.
          check_state(fit_.state, n_, scratch_);
          recompute(res_, h_, nat_);
          start_outer();
          return;
        }
        active.swap(now);
      }
      if (sweeps >= limit_.maxit) throw HostStop(Rule::stop);
      // A new outer point after every sweep; the curvatures are those of
      // the outer point after the last full sweep.
      recompute(res_new_, h_new_, nat_new_);
      if (!accepted()) {
        fall_back(sweeps);
        return;
      }
      res_.swap(res_new_);
      h_.swap(h_new_);
      nat_.swap(nat_new_);
      if (full) ++epoch_;
      start_outer();
      full = full ? active.empty() : converged;
    }
  }

 private:
  // The step test (kernels/active.h) with the curvatures of this order: a
  // group's v_g as its last step took it, and the unpenalized block's step
  // measured by Z'HZ/n (through its factor) where it took the exact step.
  double step_squares(const double* alpha0, const double* beta0) {
    return newton_step_measure<true>(b_, fit_, alpha0, beta0, stamp_, curvature_, logistic::kWeight,
                                     unpenalized_, logistic::kWeight, limit_, dn_, scratch_);
  }

  // res = root (y - mu) from the unclamped probabilities, h their slopes
  // (at least kNewtonFloor, for the weighted quadratic's sake alone: its
  // fixed point is the likelihood's at any h) and nat the natural predictor
  // of the current state.
  void recompute(std::vector<double>& res, std::vector<double>& h, std::vector<double>& nat) {
    natural_predictor(b_, fit_.state, nat.data());
    unclamped_responses(b_.y, nat.data(), fresh_.data(), scratch_.logistic.magnitudes, rows_.data(), res.data(),
                        h.data(), n_);
    const double* root = b_.root_weight;
    for (int i = 0; i < n_; ++i) {
      if (root != nullptr) res[i] *= root[i];
      h[i] = std::max(h[i], kNewtonFloor);
    }
  }

  // The current point becomes the outer point: u = res, the curvatures and
  // the unpenalized block's step are those of its h.
  void start_outer() {
    // u jumps to res: the distance and res's norm, padded past any rounding
    // of the sums, keep the screening records valid.
    double jump = 0.0, squares = 0.0, largest = 0.0;
    for (int i = 0; i < n_; ++i) {
      const double d = res_[i] - u_[i];
      jump += d * d;
      squares += res_[i] * res_[i];
      largest = std::max(largest, h_[i]);
      u_[i] = res_[i];
    }
    account_jump(jump, squares, n_, moved_, norm_, moved_at_norm_);
    largest_ = largest;
    std::copy(fit_.state, fit_.state + n_, state0_.begin());
    std::copy(fit_.alpha, fit_.alpha + b_.q, alpha_outer_.begin());
    std::copy(fit_.beta, fit_.beta + b_.p, beta_outer_.begin());
    criterion_ = -1.0;

    factor_unpenalized();
  }

  // On failure of Z'HZ's factor the step is the fixed-weight one.
  void factor_unpenalized() { unpenalized_.factor(b_, h_.data(), n_); }

  void refit() {
    const int q = b_.q;
    if (q <= 0) return;
    const std::vector<double>& step = unpenalized_.step(
        b_, u_.data(), n_, [](double score) { return logistic::kInverseWeight * score; });
    for (int j = 0; j < q; ++j) {
      if (step[j] == 0.0) continue;
      fit_.alpha[j] += step[j];
      move(b_.z_column(j), -step[j], scratch_.norms.z[j]);
    }
  }

  // The largest Gershgorin bound of X_g'HX_g / n (v_k for one column).
  double group_curvature(int g, int begin, int end) {
    if (stamp_[g] != epoch_) {
      const int m = end - begin;
      double* block = nullptr;
      if constexpr (kConcave) block = blocks_.data() + block_start_[g];
      const double bound = weighted_block(b_, h_.data(), n_, dn_, begin, end, 0.0, block, rowsum_);
      if constexpr (kConcave) exact_[g] = cholesky_lower(block, m);
      curvature_[g] = bound;
      stamp_[g] = epoch_;
    }
    return curvature_[g];
  }

  double residual_bound() const { return norm_ + (moved_ - moved_at_norm_); }

  // eta -= d x, u += d h x: u moves by at most |d| max(h) ||x|| (with the
  // rounding of each entry).
  void move(const double* x, double d, double column_norm) {
    newton_move(x, d, h_.data(), fit_.state, u_.data(), n_);
    const double step = std::fabs(d) * largest_ * column_norm;
    moved_ += step * (1.0 + 16 * DBL_EPSILON) + 2 * DBL_EPSILON * (residual_bound() + step);
    if (std::isnan(moved_)) moved_ = HUGE_VAL;
  }

  static Majorizer majorizer(double v) {
    return {v, 1.0 / v, logistic::kMajorizer.zero_first, logistic::kMajorizer.scad_through_parameter};
  }

  void visit_group(int g) {
    if (b_.first[g] > b_.last[g]) return;
    const int begin = b_.first[g] - 1, end = b_.last[g], m = end - begin;
    const double c = lambda_ * b_.group_factor(g);
    double* z = scratch_.z.data() + begin;
    double* beta = fit_.beta + begin;
    const double radius = rule_.zero_radius(c, logistic::kMajorizer);
    Screen& screen = scratch_.screen;
    const bool zero = all_zero(beta, 0, m), at_zero = screen.enabled() && zero;
    if (at_zero && screen.has_record(g) &&
        screen.stays_zero(g, moved_, scratch_.norms.group[g], b_.n, residual_bound(), m, radius))
      return;
    dots(b_.x_column(begin), n_, m, u_.data(), z);
    double squares = 0.0;
    for (int j = 0; j < m; ++j) {
      z[j] /= dn_;
      squares += z[j] * z[j];
    }
    if (at_zero)
      screen.record(g, std::sqrt(squares), moved_);
    else
      screen.forget(g);
    if (zero && !(std::sqrt(squares) > radius)) return;
    double v = group_curvature(g, begin, end);
    if (!(v > 0.0)) return;
    before_.assign(beta, beta + m);
    bool flat = false;
    if constexpr (kConcave) {
      flat = !zero && exact_[g] && flat_step(g, m, c, z, beta);
      v = std::max(v, logistic::kWeight);
    }
    if (!flat) {
      squares = 0.0;
      for (int j = 0; j < m; ++j) {
        z[j] += v * beta[j];
        squares += z[j] * z[j];
      }
      rule_.group(z, beta, m, std::sqrt(squares), c, majorizer(v));
    }
    for (int j = 0; j < m; ++j) {
      const double delta = before_[j] - beta[j];
      if (delta != 0.0) move(b_.x_column(begin + j), delta, scratch_.norms.column[begin + j]);
    }
  }

  // A group whose coefficients lie where the penalty is flat, and whose
  // Newton step on the block (score z) ends there too, takes that step:
  // the penalty stays as it is and the quadratic's value falls.
  // The score z is left as it is for the rule's step when the Newton step
  // is not taken.
  bool flat_step(int g, int m, double c, const double* z, double* beta) {
    const double from = flat_from(rule_, c);
    double squares = 0.0;
    for (int j = 0; j < m; ++j) squares += beta[j] * beta[j];
    if (!(std::sqrt(squares) >= from)) return false;
    trial_.assign(z, z + m);
    cholesky_solve(blocks_.data() + block_start_[g], m, trial_.data());
    squares = 0.0;
    for (int j = 0; j < m; ++j) {
      trial_[j] += beta[j];
      squares += trial_[j] * trial_[j];
    }
    if (!(std::sqrt(squares) >= from)) return false;
    std::copy(trial_.begin(), trial_.end(), beta);
    return true;
  }

  void full_sweep() {
    for (int g = 0; g < b_.groups; ++g) visit_group(g);
  }

  void units_sweep(const std::vector<int>& units) {
    for (const int g : units) visit_group(g);
  }

  double penalty(const double* beta) const {
    double total = 0.0;
    for (int g = 0; g < b_.groups; ++g) {
      if (b_.first[g] > b_.last[g]) continue;
      double s = 0.0;
      for (int k = b_.first[g] - 1; k < b_.last[g]; ++k) s += beta[k] * beta[k];
      if constexpr (kConcave)
        total += unit_penalty(rule_, std::sqrt(s), lambda_ * b_.group_factor(g));
      else
        total += b_.group_factor(g) * std::sqrt(s);
    }
    return kConcave ? total : lambda_ * total;
  }

  // The weighted negative log likelihood / n of a natural predictor, with
  // the sum of its terms' magnitudes.
  double loss(const std::vector<double>& nat, double* magnitude) const {
    double sum = 0.0, size = 0.0;
    for (int i = 0; i < n_; ++i) {
      const double e = nat[i];
      const double d = (e > 0.0 ? e + std::log1p(std::exp(-e)) : std::log1p(std::exp(e))) - b_.y[i] * e;
      const double t = b_.weight != nullptr ? b_.weight[i] * d : d;
      sum += t;
      size += std::fabs(t);
    }
    *magnitude += size / dn_;
    return sum / dn_;
  }

  // Whether the move from the outer point to the current one (res_new_,
  // h_new_, nat_new_ computed there) does not raise the penalized criterion.
  // The loss rises by at most sum_i (-t_i d_i + c_i d_i^2 / 2) / n, d = s -
  // s_outer, t the residual at the outer point and c_i the largest slope
  // between the ends: 1/4 where eta changes sign, the larger end's otherwise
  // (the sigmoid's slope falls with |eta|; the floor only raises it).
  bool accepted() {
    const double pen_old = penalty(beta_outer_.data()), pen_new = penalty(fit_.beta);
    double bound = 0.0, size = 0.0;
    for (int i = 0; i < n_; ++i) {
      const double d = fit_.state[i] - state0_[i];
      const double c = (nat_[i] > 0.0) != (nat_new_[i] > 0.0) ? 0.25 : std::max(h_[i], h_new_[i]);
      const double t = -res_[i] * d + 0.5 * c * d * d;
      bound += t;
      size += std::fabs(t);
    }
    bound /= dn_;
    size /= dn_;
    const double pad = 4.0 * (n_ + b_.p + 16) * DBL_EPSILON;
    if (bound + pen_new - pen_old <= pad * (size + pen_new + pen_old)) return true;
    double magnitude = 0.0;
    if (criterion_ < 0.0) criterion_ = loss(nat_, &magnitude) + pen_old;
    const double now = loss(nat_new_, &magnitude) + pen_new;
    return now <= criterion_ + pad * (magnitude + pen_new + pen_old);
  }

  // Back to the outer point; the stage ends in the fixed-weight order.
  void fall_back(int sweeps) {
    std::copy(state0_.begin(), state0_.end(), fit_.state);
    std::copy(alpha_outer_.begin(), alpha_outer_.end(), fit_.alpha);
    std::copy(beta_outer_.begin(), beta_outer_.end(), fit_.beta);
    Sweeps rest = limit_;
    rest.maxit = std::max(limit_.maxit - sweeps, 1);
    Descent<ActiveSet<GroupStep>>::template run<SweepLogisticModel>(b_, fit_, lambda_, rule_, rest,
                                                                    scratch_);
  }

  const Blocks& b_;
  FitView fit_;
  double lambda_;
  const Rule& rule_;
  Sweeps limit_;
  StageScratch& scratch_;
  int n_;
  double dn_;
  // u the working residual; res, h, nat at the outer point; *_new at the
  // current point once recomputed; state0 the outer point's state.
  std::vector<double>& u_;
  double& moved_;
  double norm_ = 0.0, moved_at_norm_ = 0.0, largest_ = logistic::kWeight;
  std::vector<double> res_, h_, nat_, res_new_, h_new_, nat_new_, fresh_, state0_;
  std::vector<int> rows_;
  std::vector<double> curvature_;
  std::vector<int> stamp_;
  std::vector<double> alpha_outer_, beta_outer_, rowsum_, before_, trial_;
  UnpenalizedNewton unpenalized_;
  int epoch_ = 0;  // counts the full sweeps' outer points
  double criterion_ = -1.0;  // the outer point's criterion, once evaluated
  // Concave rules: per group, whether its block X_g'HX_g / n (factored in
  // blocks_ from block_start_[g]) is positive definite.
  std::vector<char> exact_;
  std::vector<size_t> block_start_;
  std::vector<double> blocks_;
};

// Every 2-norm rule of the R side's logistic entries takes the
// Newton-weighted order, but for a rule with a ridge part (nonzero): its
// criterion and flat region are not those this order measures, and it keeps
// the fixed weight's order.
template <>
struct Descent<NewtonLasso> {
  using Base = GroupStep;
  template <class Model, class Rule>
  static void run(const Blocks& b, FitView fit, double lambda, const Rule& rule, Sweeps limit,
                  StageScratch& scratch) {
    if constexpr (IsRidged<Rule>::value) {
      if (rule.ridge != 0.0) {
        Descent<ActiveSet<GroupStep>>::template run<SweepLogisticModel>(b, fit, lambda, rule,
                                                                        limit, scratch);
        return;
      }
    }
    NewtonStage<Rule>(b, fit, lambda, rule, limit, scratch).run();
  }
};

}  // namespace varkelt
