// Threshold rules of the linear model. Each applies its comparisons in a
// fixed order, with every boundary on a fixed side; callers compare results
// number for number, so the order is part of the contract.
#pragma once

#include <algorithm>
#include <cmath>

#include "kernels/arguments.h"
#include "kernels/host.h"
#include "kernels/kernels.h"

namespace varkelt::linear {

// ---- 2-norm group rules: z is the group's vector, t = |z|, c = lambda sqrt(K).

// Every group rule's first comparison sends t <= c to zero.
struct GroupRadius {
  double zero_radius(double c) const { return c; }
};

struct GroupLasso : GroupRadius {
  static constexpr StopMessage stop = kLassoStop;
  void group(const double* z, double* beta, int k, double t, double c) const {
    if (t <= c) {
      std::fill(beta, beta + k, 0.0);
      return;
    }
    for (int j = 0; j < k; ++j) beta[j] = (1.0 - c / t) * z[j];
  }
};

struct GroupMcp : GroupRadius {
  static constexpr StopMessage stop = kConcaveStop;
  double kappa;
  explicit GroupMcp(double kappa_value) : kappa(checked_concavity(kappa_value)) {}
  void group(const double* z, double* beta, int k, double t, double c) const {
    if (t <= c) {
      std::fill(beta, beta + k, 0.0);
    } else if (t >= c / kappa) {
      std::copy(z, z + k, beta);
    } else {
      for (int j = 0; j < k; ++j) beta[j] = (1.0 - c / t) * z[j] / (1.0 - kappa);
    }
  }
};

struct GroupScad : GroupRadius {
  static constexpr StopMessage stop = kConcaveStop;
  double v;  // the SCAD parameter, 1 / kappa
  explicit GroupScad(double kappa) : v(1.0 / checked_concavity(kappa)) {}
  void group(const double* z, double* beta, int k, double t, double c) const {
    if (t <= 2.0 * c) {
      if (t <= c) {
        std::fill(beta, beta + k, 0.0);
      } else {
        for (int j = 0; j < k; ++j) beta[j] = (1.0 - c / t) * z[j];
      }
    } else if (t >= v * c) {
      std::copy(z, z + k, beta);
    } else if (t <= v * c / (v - 1.0)) {
      std::fill(beta, beta + k, 0.0);
    } else {
      for (int j = 0; j < k; ++j)
        beta[j] = ((v - 1.0) / (v - 2.0)) * (1.0 - v * c / ((v - 1.0) * t)) * z[j];
    }
  }
};

// ---- 1-norm coordinate rules: h = lambda K_g, s = sum of |beta| over the rest
// of the group.

struct CoordinateLasso {
  static constexpr StopMessage stop = kLassoStop;
  static constexpr bool uses_rest = false;
  double coordinate(double z, double h, double /*s*/) const {
    return soft_threshold(z, std::max(h, 0.0), z);
  }
  double zero_radius(double h, double /*s*/) const { return std::max(h, 0.0); }
};

struct CoordinateMcp {
  static constexpr StopMessage stop = kConcaveStop;
  static constexpr bool uses_rest = true;
  double kappa;
  explicit CoordinateMcp(double kappa_value) : kappa(checked_concavity(kappa_value)) {}
  double coordinate(double z, double h, double s) const {
    const double m = h - kappa * s;
    if (m / kappa > std::fabs(z)) return soft_threshold(z, std::max(m, 0.0), z) / (1.0 - kappa);
    return z;
  }
  double zero_radius(double h, double s) const {
    const double m = h - kappa * s;
    return smaller(m / kappa, std::max(m, 0.0));
  }
};

struct CoordinateScad {
  static constexpr StopMessage stop = kConcaveStop;
  static constexpr bool uses_rest = true;
  double v;
  explicit CoordinateScad(double kappa) : v(1.0 / checked_concavity(kappa)) {}
  double coordinate(double z, double h, double s) const {
    if (std::fabs(z) <= 2.0 * h - s) return soft_threshold(z, std::max(h, 0.0), z);
    if (std::fabs(z) < v * h - s)
      return ((v - 1.0) / (v - 2.0)) *
             soft_threshold(z, std::max((v * h - s) / (v - 1.0), 0.0), z);
    return z;
  }
  // Only the soft-threshold branch's zeros (|z| <= h); the zeros of the
  // middle branch are not screened.
  double zero_radius(double h, double s) const { return smaller(2.0 * h - s, std::max(h, 0.0)); }
};

}  // namespace varkelt::linear
