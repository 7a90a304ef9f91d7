// The ridge part of an elastic net: lambda (1 - alpha) / 2 times the squared
// norm of the working coefficients beside lambda alpha times the penalty.
// The ridge is an exact quadratic, so it adds lambda (1 - alpha) to the
// curvature of the majorizer while leaving the score unchanged; a stage runs
// its rule at the penalty level lambda alpha with that curvature.
#pragma once

#include <cmath>
#include <type_traits>

#include "kernels/rules.h"

namespace varkelt {

// A rule with a ridge part of `ridge` = lambda (1 - alpha). It keeps the
// rule's stop message, its use of the rest of the group and its concavity
// range (the range of the curvature without the ridge part, which the ridge
// only relaxes), and hands every call the raised curvature. The R side's
// grid runs every rule in this form, a ridge of 0 (alpha = 1) being the
// rule as it stands, bit for bit, so that its stages are compiled once.
template <class Rule>
struct Ridged : Rule {
  double ridge;
  Ridged(const Rule& rule, double r) : Rule(rule), ridge(r) {}

  // SCAD's form through its parameter takes the unpenalized boundary at
  // a c, which is c w / kappa at w = 1 only: a raised weight takes the
  // other form.
  Majorizer raised(const Majorizer& m) const {
    if (ridge == 0.0) return m;
    const double w = m.weight + ridge;
    return {w, 1.0 / w, m.zero_first, false};
  }
  // 2-norm rules.
  double zero_radius(double c, const Majorizer& m) const { return Rule::zero_radius(c, raised(m)); }
  void group(const double* z, double* beta, int k, double t, double c, const Majorizer& m) const {
    Rule::group(z, beta, k, t, c, raised(m));
  }
  // 1-norm rules.
  double coordinate(double z, double h, double s, const Majorizer& m) const {
    return Rule::coordinate(z, h, s, raised(m));
  }
  double zero_radius(double h, double s, const Majorizer& m) const {
    return Rule::zero_radius(h, s, raised(m));
  }
};

// The rule of group g's updates: a ridge part follows the group's factor of
// lambda relative to the default one (its multiplier over sqrt(K_g) under
// the 2-norm, over K_g under the 1-norm), as glmnet scales both parts by a
// column's penalty factor; with the default factors the rule as it stands.
template <class Rule, class BlocksT>
const Rule& group_rule(const Rule& rule, const BlocksT&, int, bool) {
  return rule;
}
template <class Rule, class BlocksT>
Ridged<Rule> group_rule(const Ridged<Rule>& rule, const BlocksT& b, int g, bool coordinate) {
  if (b.multiplier == nullptr) return rule;
  const double size = static_cast<double>(b.sizes[g]);
  return Ridged<Rule>(rule, rule.ridge * b.multiplier[g] / (coordinate ? size : std::sqrt(size)));
}

// The ridge part of group g's updates (0 without one).
template <class Rule, class BlocksT>
double unit_ridge(const Rule&, const BlocksT&, int, bool) {
  return 0.0;
}
template <class Rule, class BlocksT>
double unit_ridge(const Ridged<Rule>& rule, const BlocksT& b, int g, bool coordinate) {
  return group_rule(rule, b, g, coordinate).ridge;
}

template <class Rule>
struct IsRidged : std::false_type {};
template <class Rule>
struct IsRidged<Ridged<Rule>> : std::true_type {};

}  // namespace varkelt
