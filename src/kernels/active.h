// An active-set order of updates for the R side's own entries: the stage
// sweeps only its nonzero units (groups for the group step, coefficients for
// the coordinate step) until those sweeps pass the length test, then makes
// one sweep over every unit. It ends when such a full sweep passes the length
// test and makes no unit nonzero that was not already in the active set;
// otherwise the active set is rebuilt from the nonzero units and cycling
// goes on. A lasso stage starts by cycling the units its start has nonzero
// (a warm start's active set, which a nearby lambda mostly keeps), so that
// the full sweep comes once they have settled; a concave stage, or one whose
// start has none, begins with a full sweep, which lets every unit compete
// for the fit before the start's units settle into a local minimum of their
// own. Every sweep, active or full, counts against the sweep limit.
//
// The end point is the fixed point the every-unit order reaches: a full
// sweep that changes nothing beyond the tolerance. The path to it differs,
// so the results agree to the tolerance, not bit for bit.
#pragma once

#include <algorithm>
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
};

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
  template <class Model, class Rule>
  static void run(const Blocks& b, FitView fit, double lambda, const Rule& rule, Sweeps limit,
                  StageScratch& scratch) {
    using Units = ActiveUnits<Inner>;
    Model model(b, fit, scratch);
    double* alpha0 = scratch.alpha0.data();
    double* beta0 = scratch.beta0.data();
    std::vector<int>& active = scratch.active;
    std::vector<int> now;
    int sweeps = 0;
    const int stride = std::max(kEpochUnits, Units::count(b) / kEpochsPerSweep);
    // The units the stage starts with (a warm start's nonzero ones), cycled
    // first by a lasso stage.
    Units::collect(b, fit.beta, active);
    bool full = IsConcave<Rule>::value || active.empty();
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
      const bool converged = lengths_converged(fit.alpha, alpha0, b.q, fit.beta, beta0, b.p, limit.tol);
      if (full) {
        Units::collect(b, fit.beta, now);
        if (converged && within<Inner>(now, active)) {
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
