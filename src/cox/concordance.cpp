// Harrell's concordance of a linear predictor with right-censored times, in
// n log n: the rows by decreasing time, a Fenwick tree of the weights of the
// rows seen so far by the rank of their predictor.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "cox/cox.h"

namespace varkelt {

namespace {

// Sums of weights by predictor rank (1-based positions).
class RankSums {
 public:
  explicit RankSums(int size) : tree_(static_cast<size_t>(size) + 1, 0.0) {}
  void add(int rank, double w) {
    for (int i = rank; i < static_cast<int>(tree_.size()); i += i & -i) tree_[i] += w;
  }
  double below(int rank) const {  // ranks 1 .. rank - 1
    double s = 0.0;
    for (int i = rank - 1; i > 0; i -= i & -i) s += tree_[i];
    return s;
  }
  double upto(int rank) const { return below(rank + 1); }

 private:
  std::vector<double> tree_;
};

}  // namespace

double cox_concordance(const double* y, const double* eta, int n, const double* weight) {
  if (n <= 0) return std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < n; ++i)
    if (std::isnan(eta[i])) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> values(eta, eta + n);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::vector<int> rank(static_cast<size_t>(n)), order(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    rank[i] = static_cast<int>(std::lower_bound(values.begin(), values.end(), eta[i]) - values.begin()) + 1;
    order[i] = i;
  }
  auto time = [y](int i) { return std::floor(y[i] / 2.0); };
  auto event = [y, time](int i) { return y[i] - 2.0 * time(i) > 0.5; };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return time(a) > time(b); });
  RankSums later(static_cast<int>(values.size()));
  double total = 0.0, concordant = 0.0, tied = 0.0;
  // A pair is comparable when the earlier time is an event: the later row
  // outlived it, as does a row censored at the event's time (as
  // survival::concordance counts them); two events at one time are not
  // compared.
  for (int s = 0; s < n;) {
    int e = s;
    while (e < n && time(order[e]) == time(order[s])) ++e;
    for (int t = s; t < e; ++t) {
      const int i = order[t];
      if (!event(i)) later.add(rank[i], weight != nullptr ? weight[i] : 1.0);
    }
    for (int t = s; t < e; ++t) {
      const int i = order[t];
      if (!event(i)) continue;
      const double w = weight != nullptr ? weight[i] : 1.0;
      const double lower = later.below(rank[i]), equal = later.upto(rank[i]) - lower;
      const double all = later.upto(static_cast<int>(values.size()));
      total += w * all;
      concordant += w * lower;
      tied += w * equal;
    }
    for (int t = s; t < e; ++t) {
      const int i = order[t];
      if (event(i)) later.add(rank[i], weight != nullptr ? weight[i] : 1.0);
    }
    s = e;
  }
  return total > 0.0 ? (concordant + 0.5 * tied) / total : std::numeric_limits<double>::quiet_NaN();
}

double cox_grouped_deviance(const double* y, const double* eta, int n, const double* weight,
                            const double* yheld, const double* etaheld, int nheld,
                            const double* wheld, bool efron) {
  const size_t all = static_cast<size_t>(std::max(n, 0) + std::max(nheld, 0));
  std::vector<double> codes(all), predictor(all), weights(weight != nullptr || wheld != nullptr ? all : 0);
  double held = 0.0;
  for (int i = 0; i < n; ++i) {
    codes[i] = y[i];
    predictor[i] = eta[i];
    if (!weights.empty()) weights[i] = weight != nullptr ? weight[i] : 1.0;
  }
  for (int i = 0; i < nheld; ++i) {
    const size_t at = static_cast<size_t>(std::max(n, 0) + i);
    codes[at] = yheld[i];
    predictor[at] = etaheld[i];
    const double w = wheld != nullptr ? wheld[i] : 1.0;
    if (!weights.empty()) weights[at] = w;
    held += w;
  }
  const double full = cox_deviance(codes.data(), predictor.data(), static_cast<int>(all),
                                   weights.empty() ? nullptr : weights.data(), efron);
  const double train = cox_deviance(y, eta, n, weight, efron);
  return (full - train) / held;
}

}  // namespace varkelt
