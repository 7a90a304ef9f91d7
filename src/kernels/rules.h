// The threshold rules of every model, written once. Each model majorizes its
// loss coordinate by coordinate with a quadratic of curvature w (the
// Majorizer it hands the step), so that a score z is w beta_k plus the
// gradient term and z / w is the unpenalized minimizer; the rules take w and
// 1 / w from there at every step. Each rule applies its comparisons in a
// fixed order, with every boundary on a fixed side, and evaluates every
// product and quotient with the weight in a fixed order: callers compare
// results number for number, so the order is part of the contract. With
// w = 1 every product with the weight is exact, which is how the least
// squares model's numbers come out of the same expressions.
//
// Each concave rule states the range of kappa on which it is defined
// (concavity_range); the R side reads it from the library.
#pragma once

#include <algorithm>
#include <cmath>

#include "core/arguments.h"
#include "core/host.h"
#include "kernels/primitives.h"

namespace varkelt {

// What a model's majorizer tells the rules, read from the model at every
// step (a model whose weight changes between steps changes it here).
//
// Two choices fix how a model's rules round and order their branches, so
// that the exported routines of each model keep their bits (the linear
// model takes both, the logistic and Poisson models neither; a new model
// may take either):
//   zero_first   the 2-norm MCP and SCAD rules test the zero (and lasso)
//                branches before the unpenalized one; otherwise the
//                unpenalized branch first. The two orders differ only where
//                those ranges overlap: kappa at or past its range, lambda 0
//                or infinite, or c w / kappa rounding to c. The zero radius
//                for screening follows the order.
//   scad_through_parameter
//                SCAD's arithmetic goes through its parameter a = 1/kappa:
//                the 2-norm rule's unpenalized boundary is a c, and the
//                1-norm rule's middle branch forms its factor
//                u (a - 1) / (a - 1 - u) before scaling. Otherwise the
//                boundary is c w / kappa and the middle branch scales by
//                u (a - 1) and then divides by a - 1 - u. The two forms
//                differ in the last bits.
struct Majorizer {
  double weight;   // w
  double inverse;  // u = 1 / w, the step from a score to its minimizer
  bool zero_first;
  bool scad_through_parameter;
};

// A point of the penalty's parameters beside lambda, from which the grid
// builds each concave stage's rule: the concavity kappa (0 stands for the
// lasso column) and the share alpha of the penalty beside its ridge part
// (1: none; kernels/ridge.h). A further parameter is a member here, read by
// the rules that use it and given by the grid's points; see ROUTINES.md for
// the files a new penalty touches.
struct PenaltyPoint {
  double kappa = 0.0;
  double alpha = 1.0;
};

// The open range (lower, upper) of the concave values kappa on which a rule
// is defined; kappa = 0 stands for the lasso, which runs the lasso rule.
struct ConcavityRange {
  double lower, upper;
};

inline void scale_into(double f, const double* z, double* beta, int k) {
  for (int j = 0; j < k; ++j) beta[j] = f * z[j];
}

// ---- 2-norm group rules: z is the group's vector, t = |z|, c = lambda sqrt(K).

struct GroupLasso {
  static constexpr StopMessage stop = kLassoStop;
  double zero_radius(double c, const Majorizer&) const { return c; }
  void group(const double* z, double* beta, int k, double t, double c, const Majorizer& m) const {
    if (t <= c) {
      std::fill(beta, beta + k, 0.0);
      return;
    }
    for (int j = 0; j < k; ++j) beta[j] = (1.0 - c / t) * m.inverse * z[j];
  }
};

struct GroupMcp {
  static constexpr StopMessage stop = kConcaveStop;
  // The middle branch divides by w - kappa.
  static ConcavityRange concavity_range(const Majorizer& m) { return {0.0, m.weight}; }
  double kappa;
  explicit GroupMcp(const PenaltyPoint& point) : kappa(checked_concavity(point.kappa)) {}
  // Zero needs t <= c, and t below the unpenalized boundary where that
  // branch is tested first.
  double zero_radius(double c, const Majorizer& m) const {
    return m.zero_first ? c : smaller(c, c * m.weight / kappa);
  }
  void group(const double* z, double* beta, int k, double t, double c, const Majorizer& m) const {
    const bool zero = t <= c;
    if (t >= c * m.weight / kappa && !(m.zero_first && zero)) {
      scale_into(m.inverse, z, beta, k);
    } else if (zero) {
      std::fill(beta, beta + k, 0.0);
    } else {
      for (int j = 0; j < k; ++j) beta[j] = (1.0 - c / t) * z[j] / (m.weight - kappa);
    }
  }
};

// SCAD on the majorizer: the lasso branch reaches (1 + w) lambda, and the
// middle branch divides by a - (1 + u), which vanishes at a = 1 + 1 / w.
struct GroupScad {
  static constexpr StopMessage stop = kConcaveStop;
  static ConcavityRange concavity_range(const Majorizer& m) {
    return {0.0, 1.0 / (1.0 + m.inverse)};
  }
  double kappa, a;  // a = 1 / kappa, the SCAD parameter
  explicit GroupScad(const PenaltyPoint& point)
      : kappa(checked_concavity(point.kappa)), a(1.0 / point.kappa) {}
  double unpenalized_from(double c, const Majorizer& m) const {
    return m.scad_through_parameter ? a * c : c * m.weight / kappa;
  }
  double zero_radius(double c, const Majorizer& m) const {
    return m.zero_first ? c : smaller(c, unpenalized_from(c, m));
  }
  void group(const double* z, double* beta, int k, double t, double c, const Majorizer& m) const {
    const bool lasso = t <= (1.0 + m.weight) * c;
    if (t >= unpenalized_from(c, m) && !(m.zero_first && lasso)) {
      scale_into(m.inverse, z, beta, k);
    } else if (lasso && t <= c) {
      std::fill(beta, beta + k, 0.0);
    } else if (lasso) {
      for (int j = 0; j < k; ++j) beta[j] = (1.0 - c / t) * m.inverse * z[j];
    } else if (t <= a * c / (a - 1.0)) {
      std::fill(beta, beta + k, 0.0);
    } else {
      for (int j = 0; j < k; ++j)
        beta[j] = m.inverse * (a - 1.0) / (a - (1.0 + m.inverse)) *
                  (1.0 - a * c / ((a - 1.0) * t)) * z[j];
    }
  }
};

// ---- 1-norm coordinate rules: h = lambda K_g, s = sum of |beta| over the rest
// of the group.

struct CoordinateLasso {
  static constexpr StopMessage stop = kLassoStop;
  static constexpr bool uses_rest = false;
  double coordinate(double z, double h, double /*s*/, const Majorizer& m) const {
    return m.inverse * soft_threshold(z, std::max(h, 0.0), z);
  }
  double zero_radius(double h, double /*s*/, const Majorizer&) const { return std::max(h, 0.0); }
};

struct CoordinateMcp {
  static constexpr StopMessage stop = kConcaveStop;
  static constexpr bool uses_rest = true;
  static ConcavityRange concavity_range(const Majorizer& m) { return GroupMcp::concavity_range(m); }
  double kappa;
  explicit CoordinateMcp(const PenaltyPoint& point) : kappa(checked_concavity(point.kappa)) {}
  double coordinate(double z, double h, double s, const Majorizer& m) const {
    const double level = h - kappa * s;
    if (std::fabs(z) < m.weight * level / kappa)
      return soft_threshold(z, std::max(level, 0.0), z) / (m.weight - kappa);
    return m.inverse * z;
  }
  double zero_radius(double h, double s, const Majorizer& m) const {
    const double level = h - kappa * s;
    return smaller(m.weight * level / kappa, std::max(level, 0.0));
  }
};

struct CoordinateScad {
  static constexpr StopMessage stop = kConcaveStop;
  static constexpr bool uses_rest = true;
  static ConcavityRange concavity_range(const Majorizer& m) {
    return GroupScad::concavity_range(m);
  }
  double a;
  explicit CoordinateScad(const PenaltyPoint& point) : a(1.0 / checked_concavity(point.kappa)) {}
  double coordinate(double z, double h, double s, const Majorizer& m) const {
    if (std::fabs(z) <= (1.0 + m.weight) * h - m.weight * s)
      return m.inverse * soft_threshold(z, std::max(h, 0.0), z);
    const double top = a * h - s;
    if (std::fabs(z) < m.weight * top) {
      const double soft = soft_threshold(z, std::max(top / (a - 1.0), 0.0), z);
      const double pole = a - (1.0 + m.inverse);
      if (m.scad_through_parameter) return m.inverse * (a - 1.0) / pole * soft;
      return m.inverse * (a - 1.0) * soft / pole;
    }
    return m.inverse * z;
  }
  // Only the soft-threshold branch's zeros (|z| <= h); the zeros of the
  // middle branch are not screened.
  double zero_radius(double h, double s, const Majorizer& m) const {
    return smaller((1.0 + m.weight) * h - m.weight * s, std::max(h, 0.0));
  }
};

}  // namespace varkelt
