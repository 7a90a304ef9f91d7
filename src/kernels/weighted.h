// The kernels of the Newton-weighted orders (logistic/newton.h for the
// logistic 2-norm, cox/sweep.h for the Cox model): a weighted quadratic of
// the loss at an outer point, with row weights h, descended by coordinates
// with the working residual u. The row kernels, the small Cholesky solves,
// a unit's weighted block and curvature, the unpenalized block's Newton
// step, and each concave rule's penalty and the length from which it is
// flat.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/dense.h"
#include "kernels/descent.h"
#include "kernels/rules.h"

namespace varkelt {

// eta -= d x and u += d h x, row by row.
inline void newton_move(const double* __restrict x, double d, const double* __restrict h,
                        double* __restrict eta, double* __restrict u, int n) {
  int i = 0;
#if defined(VARKELT_SSE2)
  const __m128d dd = _mm_set1_pd(d);
  for (; i + 4 <= n; i += 4) {
    const __m128d s0 = _mm_mul_pd(dd, _mm_loadu_pd(x + i));
    const __m128d s1 = _mm_mul_pd(dd, _mm_loadu_pd(x + i + 2));
    _mm_storeu_pd(eta + i, _mm_sub_pd(_mm_loadu_pd(eta + i), s0));
    _mm_storeu_pd(eta + i + 2, _mm_sub_pd(_mm_loadu_pd(eta + i + 2), s1));
    _mm_storeu_pd(u + i, _mm_add_pd(_mm_loadu_pd(u + i), _mm_mul_pd(_mm_loadu_pd(h + i), s0)));
    _mm_storeu_pd(u + i + 2,
                  _mm_add_pd(_mm_loadu_pd(u + i + 2), _mm_mul_pd(_mm_loadu_pd(h + i + 2), s1)));
  }
#endif
  for (; i < n; ++i) {
    const double s = d * x[i];
    eta[i] -= s;
    u[i] += h[i] * s;
  }
}

// sum_i h_i a_i b_i
inline double weighted_dot(const double* __restrict a, const double* __restrict b,
                           const double* __restrict h, int n) {
  double s0 = 0.0, s1 = 0.0;
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    s0 += h[i] * a[i] * b[i];
    s1 += h[i + 1] * a[i + 1] * b[i + 1];
  }
  if (i < n) s0 += h[i] * a[i] * b[i];
  return s0 + s1;
}

// The lower Cholesky factor of the symmetric m x m matrix a (its lower
// triangle, column-major), in place; false when a is not numerically
// positive definite.
inline bool cholesky_lower(double* a, int m) {
  const size_t ld = static_cast<size_t>(m);
  for (int j = 0; j < m; ++j) {
    double d = a[j + ld * j];
    for (int l = 0; l < j; ++l) d -= a[j + ld * l] * a[j + ld * l];
    if (!(d > 0.0) || !std::isfinite(d)) return false;
    const double root = std::sqrt(d);
    a[j + ld * j] = root;
    for (int i = j + 1; i < m; ++i) {
      double s = a[i + ld * j];
      for (int l = 0; l < j; ++l) s -= a[i + ld * l] * a[j + ld * l];
      a[i + ld * j] = s / root;
    }
  }
  return true;
}

// x = (L L')^-1 x, L the factor cholesky_lower left in a.
inline void cholesky_solve(const double* a, int m, double* x) {
  const size_t ld = static_cast<size_t>(m);
  for (int j = 0; j < m; ++j) {
    double s = x[j];
    for (int l = 0; l < j; ++l) s -= a[j + ld * l] * x[l];
    x[j] = s / a[j + ld * j];
  }
  for (int j = m - 1; j >= 0; --j) {
    double s = x[j];
    for (int l = j + 1; l < m; ++l) s -= a[l + ld * j] * x[l];
    x[j] = s / a[j + ld * j];
  }
}

// The largest Gershgorin row sum of X_g'HX_g / n over the columns begin ..
// end - 1 (x_k'Hx_k / n for one column); with `block`, the matrix's lower
// triangle (column-major, m x m) is written there with `ridge` added to its
// diagonal.
inline double weighted_block(const Blocks& b, const double* h, int n, double dn, int begin,
                             int end, double ridge, double* block, std::vector<double>& rowsum) {
  const int m = end - begin;
  if (m == 1) {
    const double bound = weighted_dot(b.x_column(begin), b.x_column(begin), h, n) / dn;
    if (block != nullptr) block[0] = ridge != 0.0 ? bound + ridge : bound;
    return bound;
  }
  rowsum.assign(static_cast<size_t>(m), 0.0);
  for (int j = 0; j < m; ++j)
    for (int l = 0; l <= j; ++l) {
      const double entry = weighted_dot(b.x_column(begin + j), b.x_column(begin + l), h, n) / dn;
      if (block != nullptr)
        block[j + static_cast<size_t>(m) * l] = l == j && ridge != 0.0 ? entry + ridge : entry;
      const double c = std::fabs(entry);
      rowsum[j] += c;
      if (l != j) rowsum[l] += c;
    }
  double bound = 0.0;
  for (int j = 0; j < m; ++j) bound = std::max(bound, rowsum[j]);
  return bound;
}

// The unpenalized block's step on the weighted quadratic: exact through
// Z'HZ, factored at each outer point, or a fixed-weight step through
// w = Z (Z'Z)^-1 where Z'HZ is not positive definite.
class UnpenalizedNewton {
 public:
  // Z'HZ and its Cholesky factor (lower, in place).
  void factor(const Blocks& b, const double* h, int n) {
    const int q = b.q;
    if (q <= 0) return;
    zhz_.assign(static_cast<size_t>(q) * q, 0.0);
    for (int j = 0; j < q; ++j)
      for (int l = 0; l <= j; ++l)
        zhz_[j + static_cast<size_t>(q) * l] = weighted_dot(b.z_column(j), b.z_column(l), h, n);
    exact_ = cholesky_lower(zhz_.data(), q);
  }

  bool exact() const { return exact_; }

  // The step for the working residual u: (Z'HZ)^-1 Z'u, or fixed(w_j'u)
  // for each column j where the factor failed.
  template <class Fixed>
  const std::vector<double>& step(const Blocks& b, const double* u, int n, Fixed&& fixed) {
    const int q = b.q;
    step_.resize(static_cast<size_t>(q));
    if (exact_) {
      for (int j = 0; j < q; ++j) step_[j] = dot(b.z_column(j), u, n);
      cholesky_solve(zhz_.data(), q, step_.data());
    } else {
      for (int j = 0; j < q; ++j) step_[j] = fixed(dot(b.alpha_update + static_cast<size_t>(n) * j, u, n));
    }
    return step_;
  }

  // The exact step's measure d'(Z'HZ)d / n = |L'd|^2 / n, L the lower
  // factor, d = alpha - alpha0.
  double measure(const double* alpha, const double* alpha0, int q, double dn) const {
    double block = 0.0;
    for (int j = 0; j < q; ++j) {
      double s = 0.0;
      for (int i = j; i < q; ++i) s += zhz_[i + static_cast<size_t>(q) * j] * (alpha[i] - alpha0[i]);
      block += s * s;
    }
    return block / dn;
  }

 private:
  std::vector<double> zhz_, step_;
  bool exact_ = false;
};

// The step test's measure (kernels/active.h) of a Newton-weighted order:
// the largest v_u |beta_u - beta0_u|^2 over the units (groups, or
// coefficients when not Group), v_u the unit's curvature as its last step
// took it (`unset` for a unit that has none: stamp -1), beside the
// unpenalized block's step, measured by Z'HZ/n where it took the exact step
// and by `fixed` times its Gram measure where it did not.
template <bool Group>
double newton_step_measure(const Blocks& b, FitView fit, const double* alpha0,
                           const double* beta0, const std::vector<int>& stamp,
                           const std::vector<double>& curvature, double unset,
                           const UnpenalizedNewton& unpenalized, double fixed,
                           const Sweeps& limit, double dn, const StageScratch& scratch) {
  double units = 0.0;
  const int count = Group ? b.groups : b.p;
  for (int unit = 0; unit < count; ++unit) {
    int begin = unit, end = unit + 1;
    if constexpr (Group) begin = b.first[unit] - 1, end = b.last[unit];
    double squares = 0.0;
    for (int k = begin; k < end; ++k) {
      const double d = fit.beta[k] - beta0[k];
      squares += d * d;
    }
    if (squares == 0.0) continue;
    const double v = stamp[unit] >= 0 ? curvature[unit] : unset;
    units = std::max(units, std::isnan(squares) ? squares : v * squares);
    if (std::isnan(units)) break;
  }
  double block = 0.0;
  const int q = b.q;
  if (q > 0 && unpenalized.exact()) {
    block = unpenalized.measure(fit.alpha, alpha0, q, dn);
  } else if (q > 0) {
    block = fixed * unpenalized_step(limit.unpenalized_gram, q, fit.alpha, alpha0);
  }
  if (!std::isfinite(units) || !std::isfinite(block)) stop_non_finite(scratch);
  return std::max(units, block);
}

// The penalty of a unit (a group's 2-norm under the group step, its 1-norm
// under the coordinate step) of length t at its level c, through the
// penalty whose derivative the rule's thresholds invert (kernels/rules.h),
// and the length from which a concave rule's penalty is flat (the unit is
// then unpenalized). The 1-norm rules are the same penalties of the group's
// sum of |beta|.
inline double mcp_penalty(double kappa, double t, double c) {
  return t <= c / kappa ? c * t - kappa * t * t / 2 : c * c / (2 * kappa);
}
inline double scad_penalty(double a, double t, double c) {
  if (t <= c) return c * t;
  if (t <= a * c) return (2 * a * c * t - t * t - c * c) / (2 * (a - 1));
  return c * c * (a + 1) / 2;
}
inline double unit_penalty(const GroupLasso&, double t, double c) { return c * t; }
inline double unit_penalty(const CoordinateLasso&, double t, double c) { return c * t; }
inline double unit_penalty(const GroupMcp& rule, double t, double c) {
  return mcp_penalty(rule.kappa, t, c);
}
inline double unit_penalty(const CoordinateMcp& rule, double t, double c) {
  return mcp_penalty(rule.kappa, t, c);
}
inline double unit_penalty(const GroupScad& rule, double t, double c) {
  return scad_penalty(rule.a, t, c);
}
inline double unit_penalty(const CoordinateScad& rule, double t, double c) {
  return scad_penalty(rule.a, t, c);
}
inline double flat_from(const GroupMcp& rule, double c) { return c / rule.kappa; }
inline double flat_from(const GroupScad& rule, double c) { return rule.a * c; }
inline double flat_from(const CoordinateMcp& rule, double c) { return c / rule.kappa; }
inline double flat_from(const CoordinateScad& rule, double c) { return rule.a * c; }

}  // namespace varkelt
