// An active-set order of updates for the R side's own entries: the stage
// sweeps only its nonzero units (groups for the group step, coefficients for
// the coordinate step) until those sweeps pass the step test
// (kernels/descent.h), then makes one sweep over every unit. It ends when
// such a full sweep passes the step test and makes no unit nonzero that was
// not already in the active set; otherwise the active set is rebuilt from
// the nonzero units and cycling goes on. A lasso stage starts by cycling its strong set (the units its
// start has nonzero, which a nearby lambda mostly keeps, and those the
// sequential strong rule expects to join them), so that the full sweep
// comes once they have settled; a concave stage, or one whose strong set is
// empty, begins with a full sweep, which lets every unit compete
// for the fit before the start's units settle into a local minimum of their
// own. Every sweep, active or full, counts against the sweep limit.
//
// The end point is the fixed point the every-unit order reaches: a full
// sweep that changes nothing beyond the tolerance. The path to it differs,
// so the results agree to the tolerance, not bit for bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernels/descent.h"

namespace varkelt {

template <class Inner>
struct ActiveSet {};

// How many screening epochs a full sweep is cut into, with at least
// kEpochUnits units in each: the residual's net change over a stretch of
// sweep is much smaller than the sum of the moves of different units within
// it, and each boundary costs about two passes over the n rows, against one
// dot product of n per column of each unit visited.
inline constexpr int kEpochsPerSweep = 32;
inline constexpr int kEpochUnits = 32;

// A model that shows its residual (screen_residual(), the vector its scores
// are products with) has its screening epochs marked around each full sweep
// (kernels/screen.h); another keeps the movement total alone.
template <class Model, class = void>
struct ShowsResidual : std::false_type {};
template <class Model>
struct ShowsResidual<Model, std::void_t<decltype(std::declval<const Model&>().screen_residual())>>
    : std::true_type {};

template <class Model>
void epoch_boundary(const Model& model, const Blocks& b, StageScratch& scratch,
                    bool anchor = false) {
  if constexpr (ShowsResidual<Model>::value)
    scratch.screen.boundary(model.screen_residual(), b.n, model.moved(), anchor);
}

// The units of a step: how the nonzero ones are listed and how a list of
// them is swept.
template <class Step>
struct ActiveUnits;

template <>
struct ActiveUnits<GroupStep> {
  static void collect(const Blocks& b, const double* beta, std::vector<int>& units) {
    units.clear();
    for (int g = 0; g < b.groups; ++g)
      if (b.first[g] <= b.last[g] && !all_zero(beta, b.first[g] - 1, b.last[g])) units.push_back(g);
  }
  template <class Model, class Rule>
  static void sweep(const std::vector<int>& units, Model& model, const Rule& rule, const Blocks& b,
                    double* beta, const double* beta0, double lambda, StageScratch& scratch) {
    for (const int g : units) GroupStep::visit(model, rule, b, beta, beta0, lambda, scratch, g);
  }
  // Every group, with screening epochs marked every `stride` groups.
  template <class Model, class Rule>
  static void full(Model& model, const Rule& rule, const Blocks& b, double* beta,
                   const double* beta0, double lambda, StageScratch& scratch, int stride) {
    for (int g = 0; g < b.groups; ++g) {
      if (g > 0 && g % stride == 0) epoch_boundary(model, b, scratch);
      GroupStep::visit(model, rule, b, beta, beta0, lambda, scratch, g);
    }
  }
  static int count(const Blocks& b) { return b.groups; }
  // The strong set of a lasso stage: the nonzero groups and the zero ones
  // whose score norm reaches the rule's zero radius at `level` (in place of
  // lambda). A zero group is left out without its dot products when
  // screening proves its score below that radius; otherwise its score is
  // computed (and recorded), so that the set is the one the plain
  // computation forms.
  template <class Model, class Rule>
  static void strong(Model& model, const Rule& rule, const Blocks& b, const double* beta,
                     double level, StageScratch& scratch, std::vector<int>& units) {
    double* z = scratch.z.data();
    Screen& screen = scratch.screen;
    units.clear();
    for (int g = 0; g < b.groups; ++g) {
      if (b.first[g] > b.last[g]) continue;
      const int begin = b.first[g] - 1, end = b.last[g];
      if (!all_zero(beta, begin, end)) {
        units.push_back(g);
        continue;
      }
      const double radius =
          group_rule(rule, b, g, false).zero_radius(level * b.group_factor(g), model.majorizer());
      if (screen.stays_zero(g, model.moved(), scratch.norms.group[g], b.n, model.residual_bound(),
                            end - begin, radius))
        continue;
      model.refresh();
      model.coordinates(begin, end, beta, z);
      double squares = 0.0;
      for (int k = begin; k < end; ++k) squares += z[k] * z[k];
      const double t = std::sqrt(squares);
      screen.record(g, t, model.moved());
      if (!(t < radius)) units.push_back(g);
    }
  }
};

// A coefficient's unit is the pair (group, coefficient), in order.
template <>
struct ActiveUnits<CoordinateStep> {
  static void collect(const Blocks& b, const double* beta, std::vector<int>& units) {
    units.clear();
    for (int g = 0; g < b.groups; ++g)
      for (int k = b.first[g] - 1; k < b.last[g]; ++k)
        if (beta[k] != 0.0) {
          units.push_back(g);
          units.push_back(k);
        }
  }
  template <class Model, class Rule>
  static void sweep(const std::vector<int>& units, Model& model, const Rule& rule, const Blocks& b,
                    double* beta, const double* beta0, double lambda, StageScratch& scratch) {
    for (size_t i = 0; i + 1 < units.size(); i += 2)
      CoordinateStep::visit(model, rule, b, beta, beta0, lambda, scratch, units[i], units[i + 1]);
  }
  // Every coefficient, with screening epochs marked every `stride` of them.
  template <class Model, class Rule>
  static void full(Model& model, const Rule& rule, const Blocks& b, double* beta,
                   const double* beta0, double lambda, StageScratch& scratch, int stride) {
    int seen = 0;
    for (int g = 0; g < b.groups; ++g) {
      if (b.first[g] > b.last[g]) continue;
      for (int k = b.first[g] - 1; k < b.last[g]; ++k, ++seen) {
        if (seen > 0 && seen % stride == 0) epoch_boundary(model, b, scratch);
        CoordinateStep::visit(model, rule, b, beta, beta0, lambda, scratch, g, k);
      }
    }
  }
  static int count(const Blocks& b) { return b.p; }
  // The strong set of a lasso stage, coefficient by coefficient (as for the
  // group step).
  template <class Model, class Rule>
  static void strong(Model& model, const Rule& rule, const Blocks& b, const double* beta,
                     double level, StageScratch& scratch, std::vector<int>& units) {
    Screen& screen = scratch.screen;
    units.clear();
    for (int g = 0; g < b.groups; ++g) {
      if (b.first[g] > b.last[g]) continue;
      const int begin = b.first[g] - 1, end = b.last[g];
      const double at = level * b.coordinate_factor(g);
      for (int k = begin; k < end; ++k) {
        if (beta[k] == 0.0) {
          const double rest = Rule::uses_rest ? Model::rest_of_group(beta, begin, end, k) : 0.0;
          const double radius = group_rule(rule, b, g, true).zero_radius(at, rest, model.majorizer());
          if (screen.stays_zero(k, model.moved(), scratch.norms.column[k], b.n,
                                model.residual_bound(), 1, radius))
            continue;
          model.refresh();
          const double zk = std::fabs(model.coordinate(k, beta[k]));
          screen.record(k, zk, model.moved());
          if (zk < radius) continue;
        }
        units.push_back(g);
        units.push_back(k);
      }
    }
  }
};

// The curvature the step test weighs a sweep's steps with
// (kernels/descent.h): the model's own, or its majorizer's weight (that of
// the unpenalized refit, for a model whose weight changes).
template <class Model, class = void>
struct HasCurvature : std::false_type {};
template <class Model>
struct HasCurvature<Model, std::void_t<decltype(std::declval<const Model&>().curvature())>>
    : std::true_type {};
template <class Model>
double test_curvature(const Model& model) {
  if constexpr (HasCurvature<Model>::value) return model.curvature();
  return model.majorizer().weight;
}

// The entries of a model's fit state: n rows, or for the cross-product
// form p + q scores.
template <class Model, class = void>
struct StateIsScores : std::false_type {};
template <class Model>
struct StateIsScores<Model, std::void_t<decltype(Model::state_is_scores)>>
    : std::bool_constant<Model::state_is_scores> {};
template <class Model>
int state_size(const Blocks& b) {
  if constexpr (StateIsScores<Model>::value) return b.p + b.q;
  return b.n;
}

// True when every unit of the sorted list `now` is in the sorted list
// `before` (the coordinate step's pairs compare by their coefficient, which
// orders them as their groups do).
template <class Step>
bool within(const std::vector<int>& now, const std::vector<int>& before) {
  const size_t stride = std::is_same<Step, CoordinateStep>::value ? 2 : 1;
  size_t j = 0;
  for (size_t i = stride - 1; i < now.size(); i += stride) {
    while (j + stride - 1 < before.size() && before[j + stride - 1] < now[i]) j += stride;
    if (j + stride - 1 >= before.size() || before[j + stride - 1] != now[i]) return false;
  }
  return true;
}

template <class Inner>
struct Descent<ActiveSet<Inner>> {
  using Base = Inner;
  // A model that does not meet the interface (kernels/descent.h) stops the
  // build on its assertion, with nothing of the stage instantiated.
  template <class Model, class Rule>
  static void run(const Blocks& b, FitView fit, double lambda, const Rule& rule, Sweeps limit,
                  StageScratch& scratch) {
    if constexpr (model_interface<Model, Inner>())
      cycle<Model>(b, fit, lambda, rule, limit, scratch);
  }

 private:
  template <class Model, class Rule>
  static void cycle(const Blocks& b, FitView fit, double lambda, const Rule& rule, Sweeps limit,
                    StageScratch& scratch) {
    using Units = ActiveUnits<Inner>;
    Model model(b, fit, scratch);
    double* alpha0 = scratch.alpha0.data();
    double* beta0 = scratch.beta0.data();
    std::vector<int>& active = scratch.active;
    std::vector<int> now;
    int sweeps = 0;
    SeparatingEnd separating;
    StepTrend full_trend, active_trend;
    bool previous_full = true;
    const int stride = std::max(kEpochUnits, Units::count(b) / kEpochsPerSweep);
    // A lasso stage cycles its strong set first: the units its start has
    // nonzero, and after a lasso stage at a larger lambda' those whose score
    // reaches the zero radius at 2 lambda - lambda' (a score that moves no
    // faster than lambda along the path does not stay below lambda when it
    // starts above it). A concave stage begins with a full sweep.
    constexpr bool lasso = !IsConcave<Rule>::value;
    const double before = scratch.lasso_lambda;
    if (lasso && before > lambda && 2.0 * lambda - before > 0.0)
      Units::strong(model, rule, b, fit.beta, 2.0 * lambda - before, scratch, active);
    else
      Units::collect(b, fit.beta, active);
    if (lasso) scratch.lasso_lambda = lambda;
    bool full = !lasso || active.empty();
    for (;;) {
      if (scratch.control != nullptr) scratch.control->checkpoint(scratch.key);
      if (b.q > 0) std::memcpy(alpha0, fit.alpha, sizeof(double) * b.q);
      if (b.p > 0) std::memcpy(beta0, fit.beta, sizeof(double) * b.p);
      if (full) {
        epoch_boundary(model, b, scratch, true);
        Units::full(model, rule, b, fit.beta, beta0, lambda, scratch, stride);
      } else {
        Units::sweep(active, model, rule, b, fit.beta, beta0, lambda, scratch);
      }
      model.refit(fit.alpha, alpha0);
      if (full) epoch_boundary(model, b, scratch);
      ++sweeps;
      const double v = test_curvature(model);
      bool converged;
      if (!(limit.step_bound >= 0.0)) {
        converged = step_converged<Inner>(b, fit, alpha0, beta0, v, v, limit, scratch);
      } else {
        // Full sweeps compare with the last full sweep; active sweeps with
        // the sweep before, when that was an active sweep too.
        if (!full && previous_full) active_trend.reset();
        const double squared = weighted_step<Inner>(b, fit, alpha0, beta0, v, v, limit, scratch);
        converged = (full ? full_trend : active_trend).passes(squared, limit);
      }
      previous_full = full;
      if (full) {
        Units::collect(b, fit.beta, now);
        const bool ends = converged || separating(b, fit, alpha0, beta0, limit, sweeps);
        if (ends && within<Inner>(now, active)) {
          check_state(fit.state, state_size<Model>(b), scratch);
          model.finish();
          return;
        }
        active.swap(now);
        full = active.empty();
      } else if (converged) {
        full = true;
      }
      if (sweeps >= limit.maxit) throw HostStop(Rule::stop);
    }
  }
};

}  // namespace varkelt
