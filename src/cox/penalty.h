// The penalty of a fit's coefficients under each rule of the two norms, for
// the Cox order's test that a sweep did not raise the penalized criterion
// (cox/sweep.h): a group's 2-norm (group step) or 1-norm (coordinate step)
// t at its level c, through the penalty whose derivative the rule's
// thresholds invert (kernels/rules.h).
#pragma once

#include <cmath>

#include "kernels/descent.h"
#include "kernels/ridge.h"
#include "kernels/rules.h"
#include "logistic/newton.h"

namespace varkelt {
namespace cox {

inline double unit_penalty(const GroupLasso&, double t, double c) { return c * t; }
inline double unit_penalty(const CoordinateLasso&, double t, double c) { return c * t; }
inline double unit_penalty(const GroupMcp& rule, double t, double c) {
  return group_penalty(rule, t, c);
}
inline double unit_penalty(const GroupScad& rule, double t, double c) {
  return group_penalty(rule, t, c);
}
// The 1-norm rules are the same penalties of the group's sum of |beta|
// (their level falls by kappa, or bends to SCAD's, as that sum grows).
inline double unit_penalty(const CoordinateMcp& rule, double t, double c) {
  return t <= c / rule.kappa ? c * t - rule.kappa * t * t / 2 : c * c / (2 * rule.kappa);
}
inline double unit_penalty(const CoordinateScad& rule, double t, double c) {
  const double a = rule.a;
  if (t <= c) return c * t;
  if (t <= a * c) return (2 * a * c * t - t * t - c * c) / (2 * (a - 1));
  return c * c * (a + 1) / 2;
}

// The unit's t from which the penalty is flat (a concave rule's unit is
// unpenalized there).
using varkelt::flat_from;  // the 2-norm rules' (logistic/newton.h)
inline double flat_from(const CoordinateMcp& rule, double c) { return c / rule.kappa; }
inline double flat_from(const CoordinateScad& rule, double c) { return rule.a * c; }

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
    if constexpr (IsRidged<Rule>::value) total += unit_ridge(rule, b, g, !Group) * squares / 2;
  }
  return total;
}

}  // namespace cox
}  // namespace varkelt
