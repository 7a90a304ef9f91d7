// Norm bounds for screening.
#include "kernels/screen.h"

#include <algorithm>

#include "kernels/descent.h"
#include "sparse/block.h"

namespace varkelt {

namespace {
// sqrt of a sum of squares, rounded up past any rounding of the sum.
double norm_bound(const double* v, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += v[i] * v[i];
  return std::sqrt(s * (1.0 + (n + 4) * DBL_EPSILON)) + DBL_MIN;
}
}  // namespace

BlockNorms::BlockNorms(const Blocks& b, bool gram)
    : column(static_cast<size_t>(std::max(b.p, 0))),
      group(static_cast<size_t>(std::max(b.groups, 0))),
      z(static_cast<size_t>(std::max(b.q, 0))) {
  for (int k = 0; k < b.p; ++k)
    column[k] = b.sparse != nullptr ? b.sparse->norm_bound(k) : norm_bound(b.x_column(k), b.n);
  for (int j = 0; j < b.q; ++j) z[j] = norm_bound(b.z_column(j), b.n);
  std::vector<double> cross;
  for (int g = 0; g < b.groups; ++g) {
    const int begin = b.first[g] - 1, end = b.last[g], k = end - begin;
    if (k <= 0) {
      group[g] = 0.0;
      continue;
    }
    double frobenius = 0.0;
    for (int j = begin; j < end; ++j) frobenius += column[j] * column[j];
    group[g] = std::sqrt(frobenius) * (1.0 + 4 * DBL_EPSILON);
    if (!gram || k == 1) {
      if (k == 1) group[g] = column[begin];
      continue;
    }
    // Largest eigenvalue of X_g'X_g is at most its largest absolute row sum;
    // each entry carries rounding of at most n eps ||x_i|| ||x_j||.
    cross.assign(static_cast<size_t>(k) * k, 0.0);
    blas::syrk_upper_t(k, b.n, b.x_column(begin), b.n, cross.data(), k);
    double widest = 0.0;
    for (int i = 0; i < k; ++i) {
      double row = 0.0;
      for (int j = 0; j < k; ++j) {
        const double v = i <= j ? cross[i + static_cast<size_t>(j) * k]
                                : cross[j + static_cast<size_t>(i) * k];
        row += std::fabs(v) + (b.n + 4) * DBL_EPSILON * column[begin + i] * column[begin + j];
      }
      widest = std::max(widest, row);
    }
    group[g] = std::min(group[g], std::sqrt(widest) * (1.0 + 4 * DBL_EPSILON));
  }
}

}  // namespace varkelt
