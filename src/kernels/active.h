// An active-set order of updates for the R side's own entries: the stage
// sweeps only its nonzero units (groups for the group step, coefficients for
// the coordinate step) until those sweeps pass the length test, then makes
// one sweep over every unit. It ends when such a full sweep passes the length
// test and makes no unit nonzero that was not already in the active set;
// otherwise the active set is rebuilt from the nonzero units and cycling
// goes on. A stage starts with a full sweep, its active set the units its
// start has nonzero. Every sweep, active or full, counts against the sweep limit.
//
// The end point is the fixed point the every-unit order reaches: a full
// sweep that changes nothing beyond the tolerance. The path to it differs,
// so the results agree to the tolerance, not bit for bit.
#pragma once

#include <cstring>
#include <type_traits>
#include <vector>

#include "kernels/descent.h"

namespace varkelt {

template <class Inner>
struct ActiveSet {};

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
    bool full = true;
    // The units the stage starts with (a warm start's nonzero ones): a first
    // full sweep that passes the test and adds none ends the stage.
    Units::collect(b, fit.beta, active);
    for (;;) {
      if (scratch.control != nullptr) scratch.control->checkpoint(scratch.key);
      if (b.q > 0) std::memcpy(alpha0, fit.alpha, sizeof(double) * b.q);
      if (b.p > 0) std::memcpy(beta0, fit.beta, sizeof(double) * b.p);
      if (full)
        Inner::sweep(model, rule, b, fit.beta, beta0, lambda, scratch);
      else
        Units::sweep(active, model, rule, b, fit.beta, beta0, lambda, scratch);
      model.refit(fit.alpha, alpha0);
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
