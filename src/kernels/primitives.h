// Internal forms of the shared kernels: the group index table, the soft
// threshold, the length-based convergence test and the column transforms.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace varkelt {

// The 0.01 damping constant of the convergence test, as its single-precision
// value widened to double.
inline constexpr double kDamping = static_cast<double>(0.01f);

// Group index table: 1-based first and last penalized column of each group.
struct GroupIndex {
  std::vector<int> first, last;
  GroupIndex(const int* sizes, int groups);
};

// Fills first/last from the group sizes (nothing when groups < 1); stops
// when a column number would leave the range of an int.
void build_group_index(int* first, int* last, const int* sizes, int groups);

// Soft threshold of z at t >= 0 (t is never raised here). A NaN z matches no
// branch and the result stays at `unchanged`.
inline double soft_threshold(double z, double t, double unchanged) {
  if (t >= std::fabs(z)) return 0.0;
  if (z > t) return z - t;
  if (z < -t) return z + t;
  return unchanged;
}

// The smaller of two values, NaN when either is NaN.
inline double smaller(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::nan("");
  return a < b ? a : b;
}

inline double sum_of_squares(const double* v, int m) {
  double s = 0.0;
  for (int k = 0; k < m; ++k) s += v[k] * v[k];
  return s;
}

// True when the length of (a, b) moved by at most tol relative to the
// previous length (a0, b0) plus the damping constant. A NaN ratio converges.
inline bool lengths_converged(const double* a, const double* a0, int q, const double* b,
                              const double* b0, int p, double tol) {
  const double now = std::sqrt(sum_of_squares(a, q) + sum_of_squares(b, p));
  const double before = std::sqrt(sum_of_squares(a0, q) + sum_of_squares(b0, p));
  const double d = std::fabs(now - before) / (before + kDamping);
  return !(d > tol);
}

// Magnitudes outside [kScaledBelow, kScaledAbove] are where a plain sum of
// squares can overflow or lose its digits to underflow; such blocks are
// brought to magnitude 1 by a power of two (exact) first.
inline constexpr double kScaledAbove = 0x1p+480;
inline constexpr double kScaledBelow = 0x1p-480;

// The largest magnitude of m values, NaN when any is NaN.
inline double largest_magnitude(const double* v, size_t m) {
  double largest = 0.0;
  for (size_t i = 0; i < m; ++i) {
    const double a = std::fabs(v[i]);
    if (std::isnan(a)) return a;
    if (a > largest) largest = a;
  }
  return largest;
}

// The power of two that brings a finite nonzero magnitude to [1/2, 1), when
// it lies outside the plain range; 0 otherwise.
inline int scaling_exponent(double largest) {
  if (!(largest > 0.0) || std::isinf(largest)) return 0;
  if (largest >= kScaledBelow && largest <= kScaledAbove) return 0;
  int exponent = 0;
  std::frexp(largest, &exponent);
  return exponent;
}

// Column scale sqrt(n / sum of squares) of one column. A column whose plain
// sum of squares would overflow or underflow gets its scale from the column
// scaled by a power of two, so that its fit does not depend on its units.
inline double column_scale(const double* x, int n) {
  const double squares = sum_of_squares(x, n);
  if (squares >= 0x1p-960 && squares <= 0x1p+960)
    return std::sqrt(static_cast<double>(n) / squares);
  const int exponent = scaling_exponent(largest_magnitude(x, static_cast<size_t>(std::max(n, 0))));
  if (exponent == 0) return std::sqrt(static_cast<double>(n) / squares);
  double scaled = 0.0;
  for (int i = 0; i < n; ++i) {
    const double v = std::ldexp(x[i], -exponent);
    scaled += v * v;
  }
  return std::ldexp(std::sqrt(static_cast<double>(n) / scaled), -exponent);
}

// Relative size below which a Cholesky pivot is taken as a dependent column.
inline constexpr double kDependentPivot = 1e-7;

// Upper Cholesky factor of the k x k matrix a (leading dimension k) in place.
// Returns 0, or the 1-based column at which a is not (numerically) positive
// definite.
int cholesky_upper_checked(double* a, int k);

// Orthonormalises one group: rinv (k x k, leading dimension k) receives the
// inverse of the upper Cholesky factor of x'x/n, xo = x * rinv. Returns the
// LAPACK status (0 on success, > 0 when the columns are dependent), or -1
// when the inverse factor of a group of extreme magnitude is beyond the
// range of a double. xo may be x itself.
int orthonormalize_group(double* rinv, double* xo, const double* x, int n, int k);

}  // namespace varkelt
