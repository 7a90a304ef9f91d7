// Threshold rules of the logistic model on the majorizer with every weight
// kWeight: z / kWeight is the unpenalized minimizer. Comparisons in a fixed
// order, boundaries on a fixed side; each product and quotient with the
// weight is evaluated in the order it always was.
#pragma once

#include <algorithm>
#include <cmath>

#include "kernels/arguments.h"
#include "kernels/host.h"
#include "kernels/kernels.h"
#include "logistic/model.h"

namespace varkelt::logistic {

// SCAD on this majorizer: its lasso branch reaches (1 + kWeight) lambda,
// and its middle branch divides by a - kScadPole, which vanishes at
// a = 1 + 1 / kWeight.
inline constexpr double kScadLassoEnd = 1.0 + kWeight;
inline constexpr double kScadPole = 1.0 + kInverseWeight;

// ---- 2-norm group rules: v = |z|, c = lambda sqrt(K).

inline void scale_into(double f, const double* z, double* beta, int k) {
  for (int j = 0; j < k; ++j) beta[j] = f * z[j];
}

struct GroupLasso {
  static constexpr StopMessage stop = kLassoStop;
  double zero_radius(double c) const { return c; }
  void group(const double* z, double* beta, int k, double v, double c) const {
    if (v <= c) {
      std::fill(beta, beta + k, 0.0);
      return;
    }
    for (int j = 0; j < k; ++j) beta[j] = (1.0 - c / v) * kInverseWeight * z[j];
  }
};

struct GroupMcp {
  static constexpr StopMessage stop = kConcaveStop;
  double kappa;
  explicit GroupMcp(double kappa_value) : kappa(checked_concavity(kappa_value)) {}
  // Zero needs v <= c and v below c kWeight / kappa, where the unpenalized
  // branch begins.
  double zero_radius(double c) const { return smaller(c, c * kWeight / kappa); }
  void group(const double* z, double* beta, int k, double v, double c) const {
    if (v >= c * kWeight / kappa) {
      scale_into(kInverseWeight, z, beta, k);
    } else if (v <= c) {
      std::fill(beta, beta + k, 0.0);
    } else {
      for (int j = 0; j < k; ++j) beta[j] = (1.0 - c / v) * z[j] / (kWeight - kappa);
    }
  }
};

struct GroupScad {
  static constexpr StopMessage stop = kConcaveStop;
  double kappa, a;
  explicit GroupScad(double kappa_value)
      : kappa(checked_concavity(kappa_value)), a(1.0 / kappa_value) {}
  double zero_radius(double c) const { return smaller(c, c * kWeight / kappa); }
  void group(const double* z, double* beta, int k, double v, double c) const {
    if (v >= c * kWeight / kappa) {
      scale_into(kInverseWeight, z, beta, k);
    } else if (v <= kScadLassoEnd * c && v <= c) {
      std::fill(beta, beta + k, 0.0);
    } else if (v <= kScadLassoEnd * c) {
      for (int j = 0; j < k; ++j) beta[j] = (1.0 - c / v) * kInverseWeight * z[j];
    } else if (v <= a * c / (a - 1.0)) {
      std::fill(beta, beta + k, 0.0);
    } else {
      for (int j = 0; j < k; ++j)
        beta[j] = kInverseWeight * (a - 1.0) / (a - kScadPole) * (1.0 - a * c / ((a - 1.0) * v)) *
                  z[j];
    }
  }
};

// ---- 1-norm coordinate rules: level = lambda K_g, s = the rest of the group.

struct CoordinateLasso {
  static constexpr StopMessage stop = kLassoStop;
  static constexpr bool uses_rest = false;
  double coordinate(double z, double level, double /*s*/) const {
    return kInverseWeight * soft_threshold(z, std::max(level, 0.0), z);
  }
  double zero_radius(double level, double /*s*/) const { return std::max(level, 0.0); }
};

struct CoordinateMcp {
  static constexpr StopMessage stop = kConcaveStop;
  static constexpr bool uses_rest = true;
  double kappa;
  explicit CoordinateMcp(double kappa_value) : kappa(checked_concavity(kappa_value)) {}
  double coordinate(double z, double level, double s) const {
    const double m = level - kappa * s;
    if (std::fabs(z) < kWeight * m / kappa)
      return soft_threshold(z, std::max(m, 0.0), z) / (kWeight - kappa);
    return kInverseWeight * z;
  }
  double zero_radius(double level, double s) const {
    const double m = level - kappa * s;
    return smaller(kWeight * m / kappa, std::max(m, 0.0));
  }
};

struct CoordinateScad {
  static constexpr StopMessage stop = kConcaveStop;
  static constexpr bool uses_rest = true;
  double a;
  explicit CoordinateScad(double kappa) : a(1.0 / checked_concavity(kappa)) {}
  double coordinate(double z, double level, double s) const {
    if (std::fabs(z) <= kScadLassoEnd * level - kWeight * s)
      return kInverseWeight * soft_threshold(z, std::max(level, 0.0), z);
    const double t = a * level - s;
    if (std::fabs(z) < kWeight * t)
      return kInverseWeight * (a - 1.0) * soft_threshold(z, std::max(t / (a - 1.0), 0.0), z) /
             (a - kScadPole);
    return kInverseWeight * z;
  }
  // Only the soft-threshold branch's zeros; the middle branch's are not
  // screened.
  double zero_radius(double level, double s) const {
    return smaller(kScadLassoEnd * level - kWeight * s, std::max(level, 0.0));
  }
};

}  // namespace varkelt::logistic
