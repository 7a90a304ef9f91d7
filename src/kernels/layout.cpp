// Group index table and per-group orthonormalisation, with their exported
// forms fseinx_, standard_ and grpstd_.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>
#include <string>

#include "kernels/blas.h"
#include "core/host.h"
#include "kernels/primitives.h"
#include "varkelt/kernels.h"

namespace varkelt {

void build_group_index(int* first, int* last, const int* sizes, int groups) {
  // Summed wide: sizes whose running sum leaves the range of an int give a
  // column number no index table entry can hold.
  constexpr char kRange[] = ", beyond the range of a column number (-2147483648 to 2147483647)";
  std::int64_t end = 0;  // the last column of the groups so far
  for (int g = 0; g < groups; ++g) {
    const std::int64_t start = end + 1;
    end += sizes[g];
    if (start > INT_MAX)
      throw HostStop("group " + std::to_string(g + 1) + " would start at column " +
                     std::to_string(start) + kRange);
    if (end > INT_MAX || end < INT_MIN)
      throw HostStop("the group sizes add up to " + std::to_string(end) + " by group " +
                     std::to_string(g + 1) + kRange);
    first[g] = static_cast<int>(start);
    last[g] = static_cast<int>(end);
  }
}

GroupIndex::GroupIndex(const int* sizes, int groups)
    : first(static_cast<size_t>(std::max(groups, 0))), last(first.size()) {
  build_group_index(first.data(), last.data(), sizes, groups);
}

int cholesky_upper_checked(double* a, int k) {
  std::vector<double> diagonal(static_cast<size_t>(k));
  for (int j = 0; j < k; ++j) diagonal[j] = a[j + static_cast<size_t>(j) * k];
  const int info = blas::potrf_upper(k, a, k);
  if (info != 0) return info;
  // A pivot that is rounding noise relative to its column means the column
  // is (numerically) a combination of the earlier ones: the factor would be
  // meaningless even though the factorization went through.
  for (int j = 0; j < k; ++j) {
    const double pivot = a[j + static_cast<size_t>(j) * k];
    if (!(pivot > kDependentPivot * std::sqrt(diagonal[j]))) return j + 1;
  }
  return 0;
}

namespace {
// The factor and the orthonormal block of x as it stands.
int orthonormalize_plain(double* rinv, double* xo, const double* x, int n, int k) {
  blas::syrk_upper_t(k, n, x, n, rinv, k);
  const double dn = static_cast<double>(n);
  for (int j = 0; j < k; ++j)
    for (int i = 0; i <= j; ++i) rinv[i + static_cast<size_t>(j) * k] /= dn;
  int info = cholesky_upper_checked(rinv, k);
  if (info == 0) info = blas::trtri_upper(k, rinv, k);
  if (info != 0) return info;
  if (xo != x) std::memcpy(xo, x, sizeof(double) * static_cast<size_t>(n) * k);
  blas::trmm_right_upper(n, k, rinv, k, xo, n);
  return 0;
}
}  // namespace

int orthonormalize_group(double* rinv, double* xo, const double* x, int n, int k) {
  if (k <= 0) return 0;
  if (k > n) return k;
  const size_t rows = static_cast<size_t>(n);
  std::vector<int> exponent(static_cast<size_t>(k));
  bool plain = true;
  for (int j = 0; j < k; ++j) {
    exponent[j] = scaling_exponent(largest_magnitude(x + rows * j, rows));
    plain = plain && exponent[j] == 0;
  }
  if (plain) return orthonormalize_plain(rinv, xo, x, n, k);
  // x'x would overflow or underflow: with every column divided by its power
  // of two, x = s D, the orthonormal block is the same and the group's
  // inverse factor is D^-1 times that of s, unless that is beyond the range
  // of a double.
  std::vector<double> scaled(rows * k);
  for (int j = 0; j < k; ++j)
    for (size_t i = 0; i < rows; ++i)
      scaled[i + rows * j] = std::ldexp(x[i + rows * j], -exponent[j]);
  const int info = orthonormalize_plain(rinv, xo, scaled.data(), n, k);
  if (info != 0) return info;
  bool representable = true;
  for (int j = 0; j < k; ++j)
    for (int i = 0; i <= j; ++i) {
      double& v = rinv[i + static_cast<size_t>(j) * k];
      v = std::ldexp(v, -exponent[i]);
      if (!std::isfinite(v) || (i == j && !(std::fabs(v) >= DBL_MIN))) representable = false;
    }
  return representable ? 0 : -1;
}

}  // namespace varkelt

using namespace varkelt;

extern "C" {

void fseinx_(int* first, int* last, const int* sizes, const int* groups) {
  run_guarded([&] { build_group_index(first, last, sizes, *groups); });
}

void standard_(double* scale, double* xs, const double* x, const int* n, const int* m) {
  const size_t rows = static_cast<size_t>(std::max(*n, 0));
  for (int j = 0; j < *m; ++j) {
    const double* col = x + rows * j;
    const double s = column_scale(col, *n);
    scale[j] = s;
    for (size_t i = 0; i < rows; ++i) xs[i + rows * j] = s * col[i];
  }
}

void grpstd_(double* rinv, double* xo, const double* x, const int* n, const int* k) {
  run_guarded([&] {
    const int kk = *k;
    if (kk <= 0) return;
    // The strict lower triangle is scratch: it is the caller's array divided
    // by n, as the whole k x k array is scaled.
    for (int j = 0; j < kk; ++j)
      for (int i = j + 1; i < kk; ++i) rinv[i + static_cast<size_t>(j) * kk] /= *n;
    const int info = orthonormalize_group(rinv, xo, x, *n, kk);
    if (info != 0) {
      // Leave nothing that looks like a factor behind.
      const size_t cells = static_cast<size_t>(std::max(*n, 0)) * kk;
      const double largest = largest_magnitude(x, cells);
      std::fill(rinv, rinv + static_cast<size_t>(kk) * kk, NAN);
      std::fill(xo, xo + cells, NAN);
      if (!std::isfinite(largest))
        throw HostStop("grpstd: the group has non-finite values (NaN or Inf)");
      if (info < 0)
        throw HostStop("grpstd: the group is out of range: its inverse factor is beyond the "
                       "range of a double");
      throw HostStop(std::string("grpstd: the group's columns are linearly dependent "
                                 "(x'x/n is not positive definite at column ") +
                     std::to_string(info) + ")");
    }
  });
}

}  // extern "C"
