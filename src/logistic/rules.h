// Threshold rules of the logistic model on the majorizer with weights 1/4:
// 4 z is the unpenalized minimizer. Comparisons in a fixed order, boundaries
// on a fixed side.
#pragma once

#include <algorithm>
#include <cmath>

#include "kernels/arguments.h"
#include "kernels/host.h"
#include "kernels/kernels.h"

namespace varkelt::logistic {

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
    for (int j = 0; j < k; ++j) beta[j] = (1.0 - c / v) * 4.0 * z[j];
  }
};

struct GroupMcp {
  static constexpr StopMessage stop = kConcaveStop;
  double kappa;
  explicit GroupMcp(double kappa_value) : kappa(checked_concavity(kappa_value)) {}
  // Zero needs v <= c and v below the unpenalized row's c 0.25 / kappa.
  double zero_radius(double c) const { return smaller(c, c * 0.25 / kappa); }
  void group(const double* z, double* beta, int k, double v, double c) const {
    if (v >= c * 0.25 / kappa) {
      scale_into(4.0, z, beta, k);
    } else if (v <= c) {
      std::fill(beta, beta + k, 0.0);
    } else {
      for (int j = 0; j < k; ++j) beta[j] = (1.0 - c / v) * z[j] / (0.25 - kappa);
    }
  }
};

struct GroupScad {
  static constexpr StopMessage stop = kConcaveStop;
  double kappa, a;
  explicit GroupScad(double kappa_value)
      : kappa(checked_concavity(kappa_value)), a(1.0 / kappa_value) {}
  double zero_radius(double c) const { return smaller(c, c * 0.25 / kappa); }
  void group(const double* z, double* beta, int k, double v, double c) const {
    if (v >= c * 0.25 / kappa) {
      scale_into(4.0, z, beta, k);
    } else if (v <= 1.25 * c && v <= c) {
      std::fill(beta, beta + k, 0.0);
    } else if (v <= 1.25 * c) {
      for (int j = 0; j < k; ++j) beta[j] = (1.0 - c / v) * 4.0 * z[j];
    } else if (v <= a * c / (a - 1.0)) {
      std::fill(beta, beta + k, 0.0);
    } else {
      for (int j = 0; j < k; ++j)
        beta[j] = 4.0 * (a - 1.0) / (a - 5.0) * (1.0 - a * c / ((a - 1.0) * v)) * z[j];
    }
  }
};

// ---- 1-norm coordinate rules: level = lambda K_g, s = the rest of the group.

struct CoordinateLasso {
  static constexpr StopMessage stop = kLassoStop;
  static constexpr bool uses_rest = false;
  double coordinate(double z, double level, double /*s*/) const {
    return 4.0 * soft_threshold(z, std::max(level, 0.0), z);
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
    if (std::fabs(z) < 0.25 * m / kappa)
      return soft_threshold(z, std::max(m, 0.0), z) / (0.25 - kappa);
    return 4.0 * z;
  }
  double zero_radius(double level, double s) const {
    const double m = level - kappa * s;
    return smaller(0.25 * m / kappa, std::max(m, 0.0));
  }
};

struct CoordinateScad {
  static constexpr StopMessage stop = kConcaveStop;
  static constexpr bool uses_rest = true;
  double a;
  explicit CoordinateScad(double kappa) : a(1.0 / checked_concavity(kappa)) {}
  double coordinate(double z, double level, double s) const {
    if (std::fabs(z) <= 1.25 * level - 0.25 * s)
      return 4.0 * soft_threshold(z, std::max(level, 0.0), z);
    const double t = a * level - s;
    if (std::fabs(z) < 0.25 * t)
      return 4.0 * (a - 1.0) * soft_threshold(z, std::max(t / (a - 1.0), 0.0), z) / (a - 5.0);
    return 4.0 * z;
  }
  // The first row alone.
  double zero_radius(double level, double s) const {
    return smaller(1.25 * level - 0.25 * s, std::max(level, 0.0));
  }
};

}  // namespace varkelt::logistic
