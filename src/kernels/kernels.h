// Internal forms of the shared kernels: the group index table, the soft
// threshold, the length-based convergence test and the column transforms.
#pragma once

#include <cmath>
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

// Fills first/last from the group sizes (the caller supplies groups >= 1).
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

// Column scale sqrt(n / sum of squares) of one column.
inline double column_scale(const double* x, int n) {
  return std::sqrt(static_cast<double>(n) / sum_of_squares(x, n));
}

// Relative size below which a Cholesky pivot is taken as a dependent column.
inline constexpr double kDependentPivot = 1e-7;

// Upper Cholesky factor of the k x k matrix a (leading dimension k) in place.
// Returns 0, or the 1-based column at which a is not (numerically) positive
// definite.
int cholesky_upper_checked(double* a, int k);

// Orthonormalises one group: rinv (k x k, leading dimension k) receives the
// inverse of the upper Cholesky factor of x'x/n, xo = x * rinv. Returns the
// LAPACK status (0 on success, > 0 when the columns are dependent).
int orthonormalize_group(double* rinv, double* xo, const double* x, int n, int k);

}  // namespace varkelt
