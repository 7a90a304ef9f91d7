// The alpha update matrix and the lambda max scores.
#include "kernels/unpenalized.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kernels/blas.h"
#include "core/host.h"
#include "kernels/primitives.h"
#include "sparse/block.h"

namespace varkelt {

// Forms the upper triangle of Z'Z, factors it, inverts it from the factor and multiplies Z by the
// result. With q <= 0 it returns at once and w stays unwritten.
void alpha_update_matrix(const double* z, int n, int q, double* w) {
  if (q <= 0) return;
  // Z'Z of a non-finite block fails its factorization, which would read as
  // a rank-deficient block.
  const size_t rows = static_cast<size_t>(std::max(n, 0));
  for (int j = 0; j < q; ++j)
    for (size_t i = 0; i < rows; ++i)
      if (!std::isfinite(z[i + rows * j]))
        throw HostStop("the unpenalized block has a non-finite value (NaN or Inf) in row " +
                       std::to_string(i + 1) + ", column " + std::to_string(j + 1));
  std::vector<double> a(static_cast<size_t>(q) * q, 0.0);
  blas::syrk_upper_t(q, n, z, n, a.data(), q);
  int info = cholesky_upper_checked(a.data(), q);
  // The inverse is built in place from the Cholesky factor, so it runs only after a factorization
  // that succeeded; otherwise info keeps the failing column for the message.
  if (info == 0) info = blas::potri_upper(q, a.data(), q);
  if (info != 0)
    throw HostStop("the unpenalized block is rank-deficient: Z'Z is not positive definite "
                   "at column " + std::to_string(info) + " of the unpenalized block");
  blas::symm_right_upper(n, q, a.data(), q, z, n, w, n);
}

namespace {
// Scores of 2, NaN and 5 give 5. An empty vector gives -DBL_MAX, since all_nan starts false there.
double nan_skipping_max(const std::vector<double>& scores) {
  double best = -DBL_MAX;
  bool all_nan = !scores.empty();
  for (double s : scores) {
    if (std::isnan(s)) continue;
    all_nan = false;
    if (s > best) best = s;
  }
  return all_nan ? std::numeric_limits<double>::quiet_NaN() : best;
}
}  // namespace

double group_lambda_max(const Blocks& b, const double* residual) {
  const double dn = b.n;
  std::vector<double> score(static_cast<size_t>(std::max(b.groups, 0)));
  for (int g = 0; g < b.groups; ++g) {
    double sum = 0.0;
    // first and last are 1-based and inclusive: first 3 and last 5 visit columns 2, 3 and 4. A NaN
    // product makes the whole group's score NaN, which the final maximum then skips.
    for (int k = b.first[g] - 1; k < b.last[g]; ++k) {
      const double c = dot(b.x_column(k), residual, b.n) / dn;
      sum += c * c;
    }
    // A given multiplier takes the place of sqrt(K_g). Without one, products 3 and 4 in a group of
    // two score sqrt(25 / 2), about 3.54.
    score[g] = b.multiplier != nullptr ? std::sqrt(sum) / b.multiplier[g]
                                       : std::sqrt(sum / static_cast<double>(b.sizes[g]));
  }
  return nan_skipping_max(score);
}

double coordinate_lambda_max(const Blocks& b, const double* residual) {
  const double dn = b.n;
  std::vector<double> score(static_cast<size_t>(std::max(b.groups, 0)));
  std::vector<double> column;
  double sum = 0.0;
  // Depends on the residual alone, so it is formed once and handed to each sparse dot.
  if (b.sparse != nullptr) sum = b.sparse->weighted_sum(residual);
  for (int g = 0; g < b.groups; ++g) {
    column.clear();
    for (int k = b.first[g] - 1; k < b.last[g]; ++k)
      column.push_back(std::fabs((b.sparse != nullptr ? b.sparse->dot(k, residual, sum)
                                                      : dot(b.x_column(k), residual, b.n)) /
                                 dn));
    // Unlike in the 2-norm score, a NaN column is dropped here while its group has another that is
    // not NaN.
    const double m = column.empty() ? -DBL_MAX : nan_skipping_max(column);
    score[g] = m / b.coordinate_factor(g);
  }
  return nan_skipping_max(score);
}

}  // namespace varkelt
