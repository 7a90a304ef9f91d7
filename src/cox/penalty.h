// The penalty of a fit's coefficients under each rule of the two norms, for
// the Cox order's test that a sweep did not raise the penalized criterion
// (cox/sweep.h): each unit's (kernels/weighted.h).
#pragma once

#include <cmath>

#include "kernels/descent.h"
#include "kernels/ridge.h"
#include "kernels/rules.h"
#include "kernels/weighted.h"

namespace varkelt {
namespace cox {

// The penalty of beta at lambda, with the ridge part of a rule that has
// one (its group's share of ridge / 2 times the squared coefficients).
template <bool Group, class Rule>
double penalty(const Rule& rule, const Blocks& b, const double* beta, double lambda) {
  double total = 0.0;
  for (int g = 0; g < b.groups; ++g) {
    if (b.first[g] > b.last[g]) continue;
    double t = 0.0, squares = 0.0;
    for (int k = b.first[g] - 1; k < b.last[g]; ++k) {
      t += Group ? beta[k] * beta[k] : std::fabs(beta[k]);
      squares += beta[k] * beta[k];
    }
    if (Group) t = std::sqrt(t);
    const double c = lambda * (Group ? b.group_factor(g) : b.coordinate_factor(g));
    total += unit_penalty(rule, t, c);
    if constexpr (IsRidged<Rule>::value)
      if (rule.ridge != 0.0) total += unit_ridge(rule, b, g, !Group) * squares / 2;
  }
  return total;
}

}  // namespace cox
}  // namespace varkelt
