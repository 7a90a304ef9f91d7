// The descent stage shared by every model, norm and penalty: one sweep loop
// over the groups (2-norm group step) or the coefficients (1-norm coordinate
// step), the refit of the unpenalized block, the convergence test and the
// sweep limit. Model and Rule are compile-time policies:
//   Model: the members model_interface (kernels/model_interface.h) checks
//          for, before any stage uses a model
//   Rule:  group(z, beta, k, t, c, majorizer) and zero_radius(c, majorizer)
//          for the group step, or coordinate(z, level, rest, majorizer),
//          zero_radius(level, rest, majorizer) and uses_rest for the
//          coordinate step (kernels/rules.h), and stop, the message of a
//          stage that reaches its sweep limit. zero_radius is a score norm
//          strictly below which the rule returns zero from a zero start.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/arguments.h"
#include "kernels/dense.h"
#include "kernels/model_interface.h"
#include "core/host.h"
#include "kernels/primitives.h"
#include "core/parallel.h"
#include "kernels/rules.h"
#include "kernels/ridge.h"
#include "kernels/screen.h"

namespace varkelt {

struct SparseBlock;  // sparse/block.h
struct CrossProducts;

// The arrays a stage reads. x is the penalized block on the working scale
// (orthonormalised groups or scaled columns); w is Z (Z'Z)^-1; y is read by
// the logistic model only. A sparse block comes as `sparse` instead of x.
struct Blocks {
  int n = 0, q = 0, p = 0, groups = 0;
  const double* y = nullptr;
  const double* z = nullptr;
  const double* x = nullptr;
  const double* alpha_update = nullptr;  // the unpenalized refit matrix (alpha_update_matrix)
  const int* sizes = nullptr;
  const int* first = nullptr;
  const int* last = nullptr;
  // Per group, the factor of lambda in its penalty level in place of the
  // default, sqrt(K_g) (2-norm) or K_g (1-norm); null: the defaults.
  const double* multiplier = nullptr;
  const SparseBlock* sparse = nullptr;
  // Row weights of the fit (summing to n) and their square roots, and the
  // offset added to the linear predictor; null: every weight 1, no offset.
  // The rows of z and x (and, for the linear model, of y) come already
  // multiplied by the roots of the weights, so the weights are read only
  // where a model needs its natural linear predictor or its weighted
  // deviance.
  const double* weight = nullptr;
  const double* root_weight = nullptr;
  const double* offset = nullptr;
  // The linear model's cross-product form: the working block's cross
  // products, which then stand in for x (null once they are built).
  const CrossProducts* cross = nullptr;

  bool reweighted() const { return root_weight != nullptr || offset != nullptr; }

  double group_factor(int g) const {
    return multiplier != nullptr ? multiplier[g] : std::sqrt(static_cast<double>(sizes[g]));
  }
  double coordinate_factor(int g) const {
    return multiplier != nullptr ? multiplier[g] : static_cast<double>(sizes[g]);
  }

  const double* z_column(int j) const { return z + static_cast<size_t>(n) * j; }
  const double* x_column(int k) const {
    return x != nullptr ? x + static_cast<size_t>(n) * k : nullptr;
  }
};

// The natural linear predictor of a fit's state: the state itself, or for a
// reweighted fit state / sqrt(w) + offset (rows of weight 0 never reach the
// library).
inline void natural_predictor(const Blocks& b, const double* state, double* eta) {
  for (int i = 0; i < b.n; ++i) {
    const double s = b.root_weight != nullptr ? state[i] / b.root_weight[i] : state[i];
    eta[i] = b.offset != nullptr ? s + b.offset[i] : s;
  }
}

// Counts are the caller's; a negative one would size nothing and index
// everything, so the call stops instead.
inline void check_counts(std::initializer_list<std::pair<const char*, int>> counts) {
  for (const auto& c : counts)
    if (c.second < 0)
      throw HostStop(std::string("the count ") + c.first + " is negative (" +
                     std::to_string(c.second) + ")");
}

// A caller's group index table must stay inside the p penalized columns
// (groups with first > last are empty and skipped); anything else would read
// or write outside the caller's arrays, so the call stops instead.
inline void check_group_table(int p, int groups, const int* first, const int* last) {
  for (int g = 0; g < groups; ++g)
    if (first[g] <= last[g] && (first[g] < 1 || last[g] > p))
      throw HostStop("group " + std::to_string(g + 1) +
                     " does not fit the penalized block (its index table entry lies outside "
                     "the penalized columns)");
}

// The fit state a stage updates in place: alpha, beta and the n-vector the
// model carries (the residual, or the linear predictor).
struct FitView {
  double* alpha;
  double* beta;
  double* state;
};

struct Sweeps {
  double tol;
  int maxit;
  // The R side's own orders of updates (kernels/active.h) stop on the step
  // instead of the length test: a sweep passes when no penalized unit's
  // curvature-weighted squared step, nor the unpenalized block's, exceeds
  // step_bound (set by the grid from the null deviance; negative: not set,
  // the length test). unpenalized_gram is Z'Z/n (q x q), which measures the
  // unpenalized block's step on the scale of the linear predictor.
  double step_bound = -1.0;
  // The bound on the squared distance to the fixed point that consecutive
  // sweeps' contraction predicts (StepTrend, below).
  double reach_bound = -1.0;
  const double* unpenalized_gram = nullptr;
  // A fit drifting towards separation (logistic) or a zero count (Poisson),
  // or along a direction where the loss and a concave penalty are flat
  // (p > n), has no minimizer to step to: its coefficients move on while
  // the loss levels off, and its steps shrink too slowly for the step test.
  // A full sweep that passes the length test ends its stage all the same
  // when the fit's deviance (from `deviance`, of the fit state) is at most
  // `separating` (a share of the null deviance: the path's saturation stop
  // then decides), or fell by at most n step_bound per sweep since the
  // last such sweep: the steps no longer change the loss (SeparatingEnd,
  // below). Null: no such end.
  double (*deviance)(const Blocks&, const double* state) = nullptr;
  double separating = -1.0;
  // The R side's own entries: a NaN or infinite step stops the call, with
  // or without a step bound.
  bool own = false;
};

// What a model keeps from one stage to the next of a driver, one struct per
// family (a driver fits one family; the others stay empty).
struct LinearCarry {
  // The residual the last stage left: a reload is measured against it.
  std::vector<double> residual;
};
struct LogisticCarry {
  // The response residual as last computed (the Newton stage's weighted
  // working residual) and its norm.
  std::vector<double> response;
  double response_norm = 0.0;
  // eta at the last clamped recomputation.
  std::vector<double> eta;
  // exp(-eta) of the clamped recomputation, exp(-|eta|) of the unclamped
  // one, and the rows whose exponential is needed.
  std::vector<double> exponentials;
  std::vector<int> rows;
  // |eta| of the unclamped probabilities.
  std::vector<double> magnitudes;
  // The natural linear predictor of a reweighted fit; the own order also
  // writes its new residual there once the predictor is read.
  std::vector<double> natural;
};
struct PoissonCarry {
  // The residual y - mu.
  std::vector<double> response;
  // The counts exp(eta), and those before the last step: the two trade
  // places at each step.
  std::vector<double> counts, counts_before;
  // The natural linear predictor of a reweighted fit.
  std::vector<double> natural;
};

// Scratch a stage needs, sized once and reused by every stage of one chain
// (a chain that moves to another thread takes a copy along): the
// start-of-sweep copies, the group's z values, the norm bounds and the
// screening records. `plain` is VARKELT_PLAIN, read once per call on the
// calling thread.
struct StageScratch {
  std::vector<double> alpha0, beta0, z;
  // A group step's moved columns: their pointers, indices and moves.
  std::vector<const double*> columns;
  std::vector<int> ks;
  std::vector<double> deltas;
  bool plain;
  BlockNorms norms;
  Screen screen;
  // The running movement total of the residual the scores are read from,
  // carried from stage to stage of one driver (with the models' carries
  // below) so that screening records stay valid across stages, lambdas,
  // concavity chains and the models of one family.
  double moved = 0.0;
  LinearCarry linear;
  LogisticCarry logistic;
  PoissonCarry poisson;
  std::vector<int> active;      // an active-set order's units (kernels/active.h)
  double lasso_lambda = 0.0;    // the lambda of the chain's last lasso stage (0: none)
  int lambda_number = 0;        // the 1-based lambda of the stage running, for messages
  // group_driver: a driver's group step, which affords the tight group
  // norms from cross products and logistic screening.
  bool group_driver;
  // Asked at every sweep whether the work is still wanted, with the
  // stage's place in the one-thread order.
  Control* control = nullptr;
  OrderKey key;
  StageScratch(const Blocks& b, bool group_gram, bool plain_mode)
      : alpha0(static_cast<size_t>(std::max(b.q, 0))),
        beta0(static_cast<size_t>(std::max(b.p, 0))),
        z(static_cast<size_t>(std::max(b.p, 0))),
        columns(z.size()),
        ks(z.size()),
        deltas(z.size()),
        plain(plain_mode),
        norms(b, group_gram && !plain),
        screen(static_cast<size_t>(std::max(std::max(b.p, b.groups), 0)), !plain),
        group_driver(group_gram) {}
};

// Whether a rule is concave (it states a range of kappa for a majorizer).
// A model whose weight changes keeps it, for a concave rule, at or above the
// weight that range is stated for; the lasso rule is defined at every
// weight.
template <class Rule, class = void>
struct IsConcave : std::false_type {};
template <class Rule>
struct IsConcave<Rule, std::void_t<decltype(&Rule::concavity_range)>> : std::true_type {};

inline bool all_zero(const double* beta, int begin, int end) {
  for (int k = begin; k < end; ++k)
    if (beta[k] != 0.0) return false;
  return true;
}

// 2-norm: every group moves as a block. z_k is the model's coordinate value,
// t the length of the group's z, c = lambda * sqrt(K_g).
struct GroupStep {
  template <class Model, class Rule>
  static void sweep(Model& model, const Rule& rule, const Blocks& b, double* beta,
                    const double* beta0, double lambda, StageScratch& scratch) {
    for (int g = 0; g < b.groups; ++g) visit(model, rule, b, beta, beta0, lambda, scratch, g);
  }

  // The update of group g (none for an empty group).
  template <class Model, class Rule>
  static void visit(Model& model, const Rule& stage_rule, const Blocks& b, double* beta,
                    const double* beta0, double lambda, StageScratch& scratch, int g) {
    decltype(auto) rule = group_rule(stage_rule, b, g, false);
    double* z = scratch.z.data();
    Screen& screen = scratch.screen;
    if (b.first[g] > b.last[g]) return;
    const int begin = b.first[g] - 1, end = b.last[g];
    const double c = lambda * b.group_factor(g);
    const bool at_zero = screen.enabled() && all_zero(beta, begin, end);
    // A screened group needs neither its dot products nor the model's
    // recomputation before it.
    if (at_zero && screen.has_record(g) && screen.stays_zero(g, model.moved(), scratch.norms.group[g], b.n,
                                     model.residual_bound(), end - begin,
                                     rule.zero_radius(c, model.majorizer())))
      return;
    model.refresh();
    model.coordinates(begin, end, beta, z);
    double squares = 0.0;
    for (int k = begin; k < end; ++k) squares += z[k] * z[k];
    const double t = std::sqrt(squares);
    if (at_zero)
      screen.record(g, t, model.moved());
    else
      screen.forget(g);
    rule.group(z + begin, beta + begin, end - begin, t, c, model.majorizer());
    shift_group(model, b, beta, beta0, begin, end, scratch);
    if constexpr (VerifiesSteps<Model>::value) {
      while (!model.step_holds()) {
        std::copy(beta0 + begin, beta0 + end, beta + begin);
        model.coordinates(begin, end, beta, z);
        double again = 0.0;
        for (int k = begin; k < end; ++k) again += z[k] * z[k];
        rule.group(z + begin, beta + begin, end - begin, std::sqrt(again), c, model.majorizer());
        shift_group(model, b, beta, beta0, begin, end, scratch);
      }
    }
  }

  // The group's moved columns update the model's vector in one pass.
  template <class Model>
  static void shift_group(Model& model, const Blocks& b, const double* beta, const double* beta0,
                          int begin, int end, StageScratch& scratch) {
    int m = 0;
    for (int k = begin; k < end; ++k) {
      const double delta = beta0[k] - beta[k];
      if (delta != 0.0 || scratch.plain) {
        scratch.columns[m] = b.x_column(k);
        scratch.ks[m] = k;
        scratch.deltas[m] = delta;
        ++m;
      }
    }
    if (m > 0) model.shift_columns(scratch.columns.data(), scratch.ks.data(), scratch.deltas.data(), m);
  }
};

// 1-norm: one coefficient at a time, at the group level lambda * K_g, with
// the rest of the group from its current values.
struct CoordinateStep {
  template <class Model, class Rule>
  static void sweep(Model& model, const Rule& rule, const Blocks& b, double* beta,
                    const double* beta0, double lambda, StageScratch& scratch) {
    for (int g = 0; g < b.groups; ++g) {
      if (b.first[g] > b.last[g]) continue;
      for (int k = b.first[g] - 1; k < b.last[g]; ++k)
        visit(model, rule, b, beta, beta0, lambda, scratch, g, k);
    }
  }

  // The update of coefficient k of group g.
  template <class Model, class Rule>
  static void visit(Model& model, const Rule& stage_rule, const Blocks& b, double* beta,
                    const double* beta0, double lambda, StageScratch& scratch, int g, int k) {
    decltype(auto) rule = group_rule(stage_rule, b, g, true);
    Screen& screen = scratch.screen;
    const int begin = b.first[g] - 1, end = b.last[g];
    const double level = lambda * b.coordinate_factor(g);
    const double rest = Rule::uses_rest ? Model::rest_of_group(beta, begin, end, k) : 0.0;
    const bool at_zero = screen.enabled() && beta[k] == 0.0;
    if (at_zero && screen.has_record(k) && screen.stays_zero(k, model.moved(), scratch.norms.column[k], b.n,
                                     model.residual_bound(), 1,
                                     rule.zero_radius(level, rest, model.majorizer())))
      return;
    model.refresh();
    const double zk = model.coordinate(k, beta[k]);
    if (at_zero)
      screen.record(k, std::fabs(zk), model.moved());
    else
      screen.forget(k);
    beta[k] = rule.coordinate(zk, level, rest, model.majorizer());
    const double delta = beta0[k] - beta[k];
    if (delta != 0.0 || scratch.plain) model.shift(k, delta);
    if constexpr (VerifiesSteps<Model>::value) {
      while (!model.step_holds()) {
        beta[k] = rule.coordinate(model.coordinate(k, beta0[k]), level, rest, model.majorizer());
        const double again = beta0[k] - beta[k];
        if (again != 0.0 || scratch.plain) model.shift(k, again);
      }
    }
  }
};

// The stopping test of the R side's own entries (their orders of updates,
// kernels/active.h and logistic/newton.h, and the Poisson grids). The
// working scale has orthonormal groups (2-norm) or unit columns (1-norm),
// so that a unit's squared step ||beta_g - beta0_g||^2 is the mean square
// change of the linear predictor it makes (a coefficient's, under the
// coordinate step); times the curvature v of the loss along it, that is
// about twice the change of the mean loss the step makes. A sweep passes
// when the largest of these, and the unpenalized block's own
// v_a d'(Z'Z/n)d, are at most Sweeps::step_bound: kStepScale tol^2 times
// the null deviance per row, so that neither a shift of y nor a constant
// offset (which move the intercept alone) changes the test.
//
// The sweeps' contraction (StepTrend, below) turns the step into an
// estimate of the distance left, whose bound is kStepReach tol^2 D0/n; the
// plain step test, where no contraction is measured, has kStepScale in its
// place. Both were calibrated on a table of problems (the three families,
// both norms, MCP and SCAD, n > p and p > n, near separation) against fits
// at tol = 1e-12 from the same starts: at the default tol = 1e-4 every
// grid point's criterion comes within 1e-6 (relative) of the tight fit's,
// and its working coefficients within 1e-4.
inline constexpr double kStepScale = 1e-4;
inline constexpr double kStepReach = 1e-3;

template <class Step>
double largest_unit_step(const Blocks& b, const double* beta, const double* beta0) {
  double largest = 0.0;
  for (int g = 0; g < b.groups; ++g) {
    double squares = 0.0;
    for (int k = b.first[g] - 1; k < b.last[g]; ++k) {
      const double d = beta[k] - beta0[k];
      if (std::isnan(d)) return d;
      if (std::is_same<Step, CoordinateStep>::value)
        largest = std::max(largest, d * d);
      else
        squares += d * d;
    }
    largest = std::max(largest, squares);
  }
  return largest;
}

// d'(Z'Z/n)d for d = alpha - alpha0 (gram q x q, both triangles), or d'd
// without it.
inline double unpenalized_step(const double* gram, int q, const double* alpha,
                               const double* alpha0) {
  double total = 0.0;
  for (int j = 0; j < q; ++j) {
    const double dj = alpha[j] - alpha0[j];
    if (gram == nullptr) {
      total += dj * dj;
      continue;
    }
    double row = 0.0;
    for (int l = 0; l < q; ++l) row += gram[j + static_cast<size_t>(q) * l] * (alpha[l] - alpha0[l]);
    total += dj * row;
  }
  return total;
}

// A NaN or infinite step never passes: the call stops, naming the inputs
// that take a fit out of the doubles.
[[noreturn]] inline void stop_non_finite(const StageScratch& scratch) {
  throw HostStop("the fit became non-finite (NaN or infinite) at lambda " +
                 std::to_string(scratch.lambda_number) +
                 " of the grid: check x, y, weights and offset for extreme values, and "
                 "group.multiplier or penalty.factor for values near 0");
}

// The largest curvature-weighted squared step of a sweep (penalized units
// and the unpenalized block), stopping the call on a non-finite one.
template <class Step>
double weighted_step(const Blocks& b, FitView fit, const double* alpha0, const double* beta0,
                     double v, double v_alpha, const Sweeps& limit, const StageScratch& scratch) {
  const double units = b.p > 0 ? largest_unit_step<Step>(b, fit.beta, beta0) : 0.0;
  const double block = b.q > 0 ? unpenalized_step(limit.unpenalized_gram, b.q, fit.alpha, alpha0) : 0.0;
  if (!std::isfinite(units) || !std::isfinite(block)) stop_non_finite(scratch);
  return std::max(v * units, v_alpha * block);
}

// Whether a sweep's step passes, with the curvature v of the penalized
// units' steps and v_alpha of the unpenalized block's; without a bound, the
// length test.
template <class Step>
bool step_converged(const Blocks& b, FitView fit, const double* alpha0, const double* beta0,
                    double v, double v_alpha, const Sweeps& limit, const StageScratch& scratch) {
  const double worst = weighted_step<Step>(b, fit, alpha0, beta0, v, v_alpha, limit, scratch);
  if (!(limit.step_bound >= 0.0))
    return lengths_converged(fit.alpha, alpha0, b.q, fit.beta, beta0, b.p, limit.tol);
  return worst <= limit.step_bound;
}

// Coordinate descent converges linearly, and slowly where the loss is
// nearly flat along a direction the sweeps move in (collinear active
// groups, a logistic fit next to separation, a concave penalty at its
// unpenalized boundary): a small step then says little of the distance
// left. With r = s_t / s_{t-1} the ratio of consecutive sweeps' step roots
// (of the same kind), that distance is about s_t r / (1 - r). A sweep
// passes when s_t max(1, r / (1 - r)), squared, is within reach_bound;
// when no ratio is known yet (the first sweep of its kind) or the steps no
// longer shrink (r >= 1, rounding), it passes on the plain step test,
// s_t^2 within step_bound. The caller resets the trend when the sweeps it
// compares change kind.
struct StepTrend {
  double last = -1.0;
  void reset() { last = -1.0; }
  bool passes(double squared, const Sweeps& limit) {
    const double root = std::sqrt(squared);
    const double previous = last;
    last = root;
    const double r = previous > 0.0 ? root / previous : -1.0;
    if (!(r >= 0.0) || !(r < 1.0)) return squared <= limit.step_bound;
    const double left = root * std::max(1.0, r / (1.0 - r));
    return left * left <= limit.reach_bound;
  }
};

// Whether a full sweep that failed the step test ends its stage all the
// same (Sweeps::deviance): the length test passes, and so did it at an
// earlier full sweep, the deviance falling by at most n step_bound per
// sweep in between.
struct SeparatingEnd {
  double last = -1.0;  // the deviance at the last full sweep that passed the length test
  int at = 0;          // and its sweep count
  bool operator()(const Blocks& b, FitView fit, const double* alpha0, const double* beta0,
                  const Sweeps& limit, int sweeps) {
    if (limit.deviance == nullptr || !(limit.step_bound >= 0.0)) return false;
    if (!lengths_converged(fit.alpha, alpha0, b.q, fit.beta, beta0, b.p, limit.tol)) return false;
    const double now = limit.deviance(b, fit.state);
    const bool flat = now <= limit.separating ||
                      (last >= 0.0 && sweeps > at &&
                       std::fabs(last - now) <= limit.step_bound * b.n * (sweeps - at));
    last = now;
    at = sweeps;
    return flat;
  }
};

// A stage that ends on finite coefficients with a non-finite state (a
// linear predictor or residual past the doubles, whose scores move
// nothing) stops as well.
inline void check_state(const double* state, int m, const StageScratch& scratch) {
  for (int i = 0; i < m; ++i)
    if (!std::isfinite(state[i])) stop_non_finite(scratch);
}

// One stage at one lambda: sweeps until the length test holds, stopping the
// host call with the rule's message when the sweep limit is reached (after
// at least one sweep). A model that does not meet the interface stops the
// build on its assertion, with nothing of the stage instantiated.
template <class Model, class Step, class Rule>
void descend(const Blocks& b, FitView fit, double lambda, const Rule& rule, Sweeps limit,
             StageScratch& scratch) {
  if constexpr (model_interface<Model, Step>()) {
    Model model(b, fit, scratch);
    if constexpr (VerifiesSteps<Model>::value) model.concave_rule(IsConcave<Rule>::value);
    double* alpha0 = scratch.alpha0.data();
    double* beta0 = scratch.beta0.data();
    int sweeps = 0;
    SeparatingEnd separating;
    StepTrend trend;
    for (;;) {
      if (scratch.control != nullptr) scratch.control->checkpoint(scratch.key);
      if (b.q > 0) std::memcpy(alpha0, fit.alpha, sizeof(double) * b.q);
      if (b.p > 0) std::memcpy(beta0, fit.beta, sizeof(double) * b.p);
      Step::sweep(model, rule, b, fit.beta, beta0, lambda, scratch);
      model.refit(fit.alpha, alpha0);
      ++sweeps;
      // The exported routines give no step bound: theirs is the length test.
      bool converged;
      if (!limit.own)
        converged = lengths_converged(fit.alpha, alpha0, b.q, fit.beta, beta0, b.p, limit.tol);
      else if (!(limit.step_bound >= 0.0))
        converged = step_converged<Step>(b, fit, alpha0, beta0, model.majorizer().weight,
                                         model.majorizer().weight, limit, scratch);
      else
        converged = trend.passes(weighted_step<Step>(b, fit, alpha0, beta0, model.majorizer().weight,
                                                     model.majorizer().weight, limit, scratch),
                                 limit);
      if (converged || separating(b, fit, alpha0, beta0, limit, sweeps)) {
        if (limit.own) check_state(fit.state, b.n, scratch);
        model.finish();
        return;
      }
      if (sweeps >= limit.maxit) throw HostStop(Rule::stop);
    }
  }
}

// How the stages of a grid order their updates: every sweep visits every
// group, by default; another order specializes it (kernels/active.h). Base
// is the step its sweeps are made of.
template <class Step>
struct Descent {
  using Base = Step;
  template <class Model, class Rule>
  static void run(const Blocks& b, FitView fit, double lambda, const Rule& rule, Sweeps limit,
                  StageScratch& scratch) {
    descend<Model, Step>(b, fit, lambda, rule, limit, scratch);
  }
};

// The same for an exported stage routine, with scratch of its own.
template <class Model, class Step, class Rule>
void descend(const Blocks& b, FitView fit, double lambda, const Rule& rule, Sweeps limit) {
  check_counts({{"n", b.n}, {"q", b.q}, {"p", b.p}, {"G", b.groups}});
  check_layout(b.p, b.groups, b.sizes, b.first, b.last);
  check_lambdas(&lambda, 1, false);
  check_tolerance(limit.tol);
  StageScratch scratch(b, false, plain_arithmetic());
  CallerOnly control;
  scratch.control = &control;
  descend<Model, Step>(b, fit, lambda, rule, limit, scratch);
}

}  // namespace varkelt
