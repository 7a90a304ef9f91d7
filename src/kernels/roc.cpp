// Area under the ROC curve as a rank-sum statistic with mid-ranks for ties,
// found by sorting (n log n). NaN scores sit below every other score for the
// other rows and have a NaN rank of their own. roc_area orients the area
// (the larger of the area and its complement), and the caller may ask
// whether the scores ranked class 1 below class 0, the complement being
// reported; plain_roc_area gives the area as it is.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "core/host.h"
#include "varkelt/kernels.h"

namespace varkelt {

namespace {

// The rank sum of class 0 as the share `a` of (class 0, class 1) pairs in
// which class 0 scores above class 1 (ties half): the ROC area of the scores
// as predictors of class 1 is 1 - a.
double class0_share(const double* y, const double* score, int n) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (n <= 0) return nan;
  int64_t zeros = 0;
  for (int i = 0; i < n; ++i)
    if (y[i] == 0.0) ++zeros;

  std::vector<int> order;
  order.reserve(static_cast<size_t>(n));
  bool nan_in_class0 = false;
  for (int i = 0; i < n; ++i) {
    if (std::isnan(score[i])) {
      if (y[i] == 0.0) nan_in_class0 = true;
    } else {
      order.push_back(i);
    }
  }
  const int64_t nan_rows = n - static_cast<int64_t>(order.size());
  std::sort(order.begin(), order.end(), [&](int a, int b) { return score[a] < score[b]; });

  // Walk the runs of equal scores; a run spanning sorted positions
  // [lo, hi) has `smaller` = nan rows + lo and `greater` = rows after it.
  double u = -static_cast<double>(zeros * (zeros + 1) / 2);
  const int64_t m = static_cast<int64_t>(order.size());
  std::vector<double> rank(static_cast<size_t>(n), 0.0);
  for (int64_t lo = 0; lo < m;) {
    int64_t hi = lo + 1;
    while (hi < m && score[order[hi]] == score[order[lo]]) ++hi;
    const int64_t equal = hi - lo;
    const int64_t smaller = nan_rows + lo;
    const int64_t greater = m - hi;
    const int64_t top = n - greater;
    double r;
    if (equal == 1) {
      r = static_cast<double>(top);
    } else {
      const int64_t sum = (smaller + 1 + top) * equal / 2;
      r = static_cast<double>(sum) / static_cast<double>(equal);
    }
    for (int64_t s = lo; s < hi; ++s) rank[order[s]] = r;
    lo = hi;
  }
  // Class-0 ranks are added in row order, as the rank-sum defines it.
  for (int i = 0; i < n; ++i)
    if (y[i] == 0.0) u += std::isnan(score[i]) ? nan : rank[i];
  if (nan_in_class0) u = nan;
  const double pairs = static_cast<double>(zeros * (n - zeros));
  return u / pairs;
}

}  // namespace

double roc_area(const double* y, const double* score, int n, bool* flipped) {
  // The area 1 - a is below one half (the area reported is its complement,
  // a) exactly when a is above one half. NaN compares false: a NaN area is
  // never flipped.
  const double a = class0_share(y, score, n);
  if (flipped) *flipped = a > 0.5;
  return a < 0.5 ? 1.0 - a : a;
}

double plain_roc_area(const double* y, const double* score, int n) {
  return 1.0 - class0_share(y, score, n);
}

double weighted_roc_area(const double* y, const double* score, const double* weight, int n,
                         bool oriented, bool* flipped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (flipped) *flipped = false;
  std::vector<int> order;
  order.reserve(static_cast<size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    if (std::isnan(score[i])) return nan;
    order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [score](int a, int b) { return score[a] < score[b]; });
  // Along increasing scores, tie by tie: class 1 weight below, and the pairs
  // in which class 0 scores above class 1.
  double ones_below = 0.0, ones = 0.0, zeros = 0.0, above = 0.0;
  for (size_t at = 0; at < order.size();) {
    size_t end = at;
    double zero_here = 0.0, one_here = 0.0;
    while (end < order.size() && score[order[end]] == score[order[at]]) {
      const int i = order[end++];
      (y[i] == 0.0 ? zero_here : one_here) += weight[i];
    }
    above += zero_here * (ones_below + 0.5 * one_here);
    ones_below += one_here;
    ones += one_here;
    zeros += zero_here;
    at = end;
  }
  if (!(ones > 0.0 && zeros > 0.0)) return nan;
  const double a = above / (zeros * ones);
  if (!oriented) return 1.0 - a;
  if (flipped) *flipped = a > 0.5;
  return a < 0.5 ? 1.0 - a : a;
}

}  // namespace varkelt

extern "C" void aucroc_(double* auc, const double* y, const double* score, const int* n) {
  varkelt::run_guarded([&] { *auc = varkelt::roc_area(y, score, *n); });
}
