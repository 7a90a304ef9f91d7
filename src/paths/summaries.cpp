// Model sizes and criteria, and their exported forms.
#include "paths/summaries.h"

#include <cmath>
#include <vector>

#include "core/host.h"
#include "sparse/block.h"
#include "varkelt/paths.h"

namespace varkelt {

namespace {
// Measures a solution column, laid out as q unpenalized coefficients followed by the penalized
// ones. It counts the selected groups and the model size, rebuilds the linear predictor from the
// active columns, and turns that predictor and the size into AIC and BIC. The exported functions
// are thin wrappers. The criteria entries share one template that checks the arguments, stores the
// size, builds the predictor and then scores it, while the others return just a size or a flag for
// a size above a limit. Group bounds arrive 1-based and inclusive.
bool group_selected(const double* beta, int begin, int end);

// The same over a sparse block: the unpenalized columns, then the active
// columns' entries, then the centring of the active columns on every row
// (times the root of the row's weight).
void sparse_active_predictor(const Blocks& b, const double* coef, bool group_active,
                             double* out) {
  for (int j = 0; j < b.q; ++j) axpy(coef[j], b.z_column(j), out, b.n);
  const double* beta = coef + b.q;
  // Collects what each add call returns, so the part common to the rows is settled once by owe
  // after the last column instead of once per column.
  double constant = 0.0;
  for (int g = 0; g < b.groups; ++g) {
    if (b.first[g] > b.last[g]) continue;
    // The 1-based inclusive bounds become a 0-based half-open range: first 3 and last 5 give [2,
    // 5), the entries 2, 3 and 4.
    const bool selected = group_selected(beta, b.first[g] - 1, b.last[g]);
    for (int k = b.first[g] - 1; k < b.last[g]; ++k)
      if (group_active ? selected : beta[k] != 0.0) constant += b.sparse->add(k, beta[k], out);
  }
  b.sparse->owe(constant, out);
}
// The criteria's log(2 pi) term: the decimal 1.8378771 as a single-precision
// number, widened. It is not log(2 pi) rounded to single precision
// (1.8378770351409912); it sits 8.8e-8 above log(2 pi) itself.
constexpr double kLogTwoPi = 1.8378771543502808;

// Absolute values keep opposite signs from cancelling: 2 and -2 sum to 4, not 0. A NaN coefficient
// makes the sum NaN, which compares unequal to 0, so its group counts as selected. An empty range
// gives false.
bool group_selected(const double* beta, int begin, int end) {
  double s = 0.0;
  for (int k = begin; k < end; ++k) s += std::fabs(beta[k]);
  return s != 0.0;
}
}  // namespace

int selected_groups(const double* beta, int groups, const int* first, const int* last) {
  int count = 0;
  for (int g = 0; g < groups; ++g)
    if (first[g] <= last[g] && group_selected(beta, first[g] - 1, last[g])) ++count;
  return count;
}

// A selected group counts at full width, zeros included. With q = 1 and one group of three holding
// (0, 0.5, 0) the result is 1 + 3 = 4, where coefficient_model_size gives 2. Here beta points past
// the unpenalized coefficients, which enter through q alone.
int group_model_size(const double* beta, int q, int groups, const int* first, const int* last) {
  int df = q;
  for (int g = 0; g < groups; ++g)
    if (first[g] <= last[g] && group_selected(beta, first[g] - 1, last[g]))
      df += last[g] - first[g] + 1;
  return df;
}

int coefficient_model_size(const double* beta, int q, int p) {
  int df = q;
  for (int k = 0; k < p; ++k)
    if (beta[k] != 0.0) ++df;
  return df;
}

void active_predictor(const Blocks& b, const double* coef, bool group_active, double* out) {
  // Both the sparse and the dense path add into out, so it has to start at zero.
  for (int i = 0; i < b.n; ++i) out[i] = 0.0;
  if (b.sparse != nullptr) return sparse_active_predictor(b, coef, group_active, out);
  // The active columns in order, added entry by entry in that order.
  std::vector<const double*> columns;
  std::vector<double> weights;
  // Stores the column's address, not its values; the arithmetic waits for the single axpys call
  // below.
  auto add = [&](double c, const double* column) {
    columns.push_back(column);
    weights.push_back(c);
  };
  for (int j = 0; j < b.q; ++j) add(coef[j], b.z_column(j));
  const double* beta = coef + b.q;
  if (group_active) {
    for (int g = 0; g < b.groups; ++g) {
      // Once a group is selected, its zero coefficients are added too, so the columns used match
      // the width that group_model_size counts.
      if (b.first[g] > b.last[g] || !group_selected(beta, b.first[g] - 1, b.last[g])) continue;
      for (int k = b.first[g] - 1; k < b.last[g]; ++k) add(beta[k], b.x_column(k));
    }
  } else {
    for (int k = 0; k < b.p; ++k)
      if (beta[k] != 0.0) add(beta[k], b.x_column(k));
  }
  // With q = 0 and nothing active there is nothing to add, and out keeps its zeros.
  if (!columns.empty())
    axpys(columns.data(), weights.data(), static_cast<int>(columns.size()), out, b.n);
}

void linear_criteria(const double* y, const double* fitted, int n, int df, double* aic,
                     double* bic) {
  double rss = 0.0;
  for (int i = 0; i < n; ++i) {
    const double e = y[i] - fitted[i];
    rss += e * e;
  }
  linear_criteria_from_squares(rss, n, df, aic, bic);
}

// Minus twice the Gaussian log-likelihood at variance rss/n, that is n (log(2 pi rss/n) + 1), plus
// the penalty for size. For n = 100, rss = 100 and df = 3 the logs of rss and n cancel, the
// deviance is 283.79, AIC is 289.79 and BIC is 297.60. With n positive, an rss of 0 makes both
// criteria minus infinity.
void linear_criteria_from_squares(double rss, int n, int df, double* aic, double* bic) {
  const double dn = n;
  const double deviance = dn * (std::log(rss) + kLogTwoPi - std::log(dn) + 1.0);
  *aic = deviance + 2.0 * df;
  *bic = deviance + std::log(dn) * df;
}

void logistic_criteria(const double* y, const double* eta, int n, int df, double* aic,
                       double* bic) {
  logistic_weighted_criteria(y, eta, n, df, aic, bic, nullptr);
}

// Each row adds y eta - log(1 + e^eta). With four unweighted rows at eta = 0 and df = 1, ll is -4
// log 2 = -2.7726, so AIC is 7.545 and BIC is 6.931.
void logistic_weighted_criteria(const double* y, const double* eta, int n, int df, double* aic,
                                double* bic, const double* weight) {
  double ll = 0.0;
  if (weight != nullptr) {
    for (int i = 0; i < n; ++i) ll += weight[i] * (eta[i] * y[i] - std::log(std::exp(eta[i]) + 1.0));
  } else {
    // Updates the sum twice per row, where the weighted branch forms the row's term first. The
    // rounding can differ, so unit weights need not reproduce this branch to the last bit.
    for (int i = 0; i < n; ++i) {
      ll += eta[i] * y[i];
      ll -= std::log(std::exp(eta[i]) + 1.0);
    }
  }
  // The BIC penalty uses the number of rows, not the sum of the weights.
  const double dn = n;
  *aic = 2.0 * df - 2.0 * ll;
  *bic = std::log(dn) * df - 2.0 * ll;
}

double log_gamma(double x) {
  // The negated comparison also catches NaN, which a plain x < 1.0 would let through.
  if (!(x >= 1.0)) return std::nan("");
  if (std::isinf(x) || x == 1.0 || x == 2.0) return std::isinf(x) ? x : 0.0;
  // Up to 15 by the recurrence Gamma(x + 1) = x Gamma(x), then Stirling's
  // series to the x^-9 term (its next term is below 3e-16 of the result).
  double shift = 0.0;
  // Raises x to at least 15, where the series is accurate, and records the logs of the factors to
  // subtract at the end. For x = 3 the factors are 3 to 14, so the result is log(14!) - log(14!/2)
  // = log 2.
  while (x < 15.0) {
    shift += std::log(x);
    x += 1.0;
  }
  const double r = 1.0 / x, r2 = r * r;
  // Nested form of r/12 - r^3/360 + r^5/1260 - r^7/1680 + r^9/1188, with r = 1/x.
  const double series =
      r * (1.0 / 12 - r2 * (1.0 / 360 - r2 * (1.0 / 1260 - r2 * (1.0 / 1680 - r2 / 1188))));
  // The decimal constant is half of log(2 pi).
  return (x - 0.5) * std::log(x) - x + 0.91893853320467274178 + series - shift;
}

void poisson_criteria(const double* y, const double* eta, int n, int df, double* aic,
                      double* bic) {
  poisson_weighted_criteria(y, eta, n, df, aic, bic, nullptr);
}

void poisson_weighted_criteria(const double* y, const double* eta, int n, int df, double* aic,
                               double* bic, const double* weight) {
  double ll = 0.0;
  for (int i = 0; i < n; ++i) {
    // Counts of 0 and 1 hit log_gamma's exact zeros at 1 and 2. A negative y takes its argument
    // below 1, and the resulting NaN carries into both criteria. For y = 2 and eta = 0 the term is
    // 0 - 1 - log 2 = -1.693.
    const double l = y[i] * eta[i] - std::exp(eta[i]) - log_gamma(y[i] + 1.0);
    ll += weight != nullptr ? weight[i] * l : l;
  }
  const double dn = n;
  *aic = 2.0 * df - 2.0 * ll;
  *bic = std::log(dn) * df - 2.0 * ll;
}

}  // namespace varkelt

using namespace varkelt;

namespace {
// Counting picks both the size rule and the matching set of active columns, so the two cannot
// disagree. Criteria receives the predictor, which serves as fitted values in the linear case and
// as eta in the logistic one.
template <class Counting, void (*Criteria)(const double*, const double*, int, int, double*,
                                           double*)>
void criteria(int* df, int* ngroups, double* aic, double* bic, const double* coef,
              const double* y, const double* z, const double* x, const int* n, const int* q,
              const int* p, const int* groups, const int* first, const int* last) {
  run_guarded([&] {
    // The initializers are positional and depend on the order of the fields in Blocks.
    const Blocks b{*n, *q, *p, *groups, y, z, x, nullptr, nullptr, first, last};
    check_counts({{"n", b.n}, {"q", b.q}, {"p", b.p}, {"G", b.groups}});
    // The table is checked before its bounds are used to index the coefficients.
    check_group_table(b.p, b.groups, first, last);
    *df = Counting::model_size(coef + b.q, b);
    *ngroups = selected_groups(coef + b.q, b.groups, first, last);
    std::vector<double> predictor(static_cast<size_t>(std::max(b.n, 0)));
    active_predictor(b, coef, Counting::group_active, predictor.data());
    // Reads *df back, so the size has to be stored before this call.
    Criteria(y, predictor.data(), b.n, *df, aic, bic);
  });
}
}  // namespace

extern "C" {

// Unnamed parameters hold their place in the argument list and are not read.
void fmsevabic_(int* df, int* ngroups, const int*, double* aic, double* bic, const double* coef,
                const double* y, const double* z, const double* x, const int* n, const int* q,
                const int* p, const int* groups, const int*, const int* first, const int* last) {
  criteria<GroupCounting, linear_criteria>(df, ngroups, aic, bic, coef, y, z, x, n, q, p, groups,
                                           first, last);
}

// The size counts nonzero coefficients here, but ngroups still counts selected groups.
void f1msevab_(int* df, int* ngroups, const int*, double* aic, double* bic, const double* coef,
               const double* y, const double* z, const double* x, const int* n, const int* q,
               const int* p, const int* groups, const int*, const int* first, const int* last) {
  criteria<CoefficientCounting, linear_criteria>(df, ngroups, aic, bic, coef, y, z, x, n, q, p,
                                                 groups, first, last);
}

void bimsevab_(int* df, int* ngroups, const int*, double* aic, double* bic, const double* coef,
               const double* y, const double* z, const double* x, const int* n, const int* q,
               const int* p, const int* groups, const int*, const int* first, const int* last,
               const double*, const double*) {
  criteria<GroupCounting, logistic_criteria>(df, ngroups, aic, bic, coef, y, z, x, n, q, p,
                                             groups, first, last);
}

void bi1msevab_(int* df, int* ngroups, const int*, double* aic, double* bic, const double* coef,
                const double* y, const double* z, const double* x, const int* n, const int* q,
                const int* p, const int* groups, const int*, const int* first, const int* last,
                const double*, const double*) {
  criteria<CoefficientCounting, logistic_criteria>(df, ngroups, aic, bic, coef, y, z, x, n, q,
                                                   p, groups, first, last);
}

void fmsev_(int* df, const int*, const double* coef, const double*, const double*, const double*,
            const int*, const int* q, const int* p, const int* groups, const int*,
            const int* first, const int* last) {
  // coef starts with the q unpenalized values, so the size function gets a pointer past them.
  run_guarded([&] {
    check_counts({{"q", *q}, {"p", *p}, {"G", *groups}});
    check_group_table(*p, *groups, first, last);
    *df = group_model_size(coef + *q, *q, *groups, first, last);
  });
}

void bimsev_(int* df, const int*, const double* coef, const double*, const double*,
             const double*, const int*, const int* q, const int* p, const int* groups, const int*,
             const int* first, const int* last, const double*, const double*) {
  run_guarded([&] {
    check_counts({{"q", *q}, {"p", *p}, {"G", *groups}});
    check_group_table(*p, *groups, first, last);
    *df = group_model_size(coef + *q, *q, *groups, first, last);
  });
}

void f1msev_(int* df, const int*, const double* coef, const double*, const double*,
             const double*, const int*, const int* q, const int* p) {
  run_guarded([&] {
    check_counts({{"q", *q}, {"p", *p}});
    *df = coefficient_model_size(coef + *q, *q, *p);
  });
}

void bi1msev_(int* df, const int*, const double* coef, const double*, const double*,
              const double*, const int*, const int* q, const int* p) {
  run_guarded([&] {
    check_counts({{"q", *q}, {"p", *p}});
    *df = coefficient_model_size(coef + *q, *q, *p);
  });
}

// The flag is 1 only when the size exceeds the limit: with q = 2 and maxdf = 5, a selected group
// of three gives 5 and flag 0, a group of four gives 6 and flag 1. Unlike fmsev_, it takes beta
// without the leading unpenalized values and uses the counts and group table unchecked, so they
// must already be valid.
void fmsev2_(int* flag, const int*, const int*, const double* beta, const double*, const double*,
             const double*, const int* maxdf, const int* q, const int*, const int* groups,
             const int*, const int* first, const int* last) {
  *flag = group_model_size(beta, *q, *groups, first, last) > *maxdf ? 1 : 0;
}

// The limit here is the number of rows instead of a maxdf argument.
void bimsev2_(int* flag, const int*, const int*, const double* beta, const double*,
              const double*, const double*, const int* n, const int* q, const int*,
              const int* groups, const int*, const int* first, const int* last) {
  *flag = group_model_size(beta, *q, *groups, first, last) > *n ? 1 : 0;
}

void f1msev2_(int* flag, const int*, const int*, const double* beta, const double*,
              const double*, const double*, const int* maxdf, const int* q, const int* p) {
  *flag = coefficient_model_size(beta, *q, *p) > *maxdf ? 1 : 0;
}

// Same row-count limit, applied to the number of nonzero coefficients plus q; no group table is
// needed.
void bi1msev2_(int* flag, const int*, const int*, const double* beta, const double*,
               const double*, const double*, const int* n, const int* q, const int* p) {
  *flag = coefficient_model_size(beta, *q, *p) > *n ? 1 : 0;
}

}  // extern "C"
