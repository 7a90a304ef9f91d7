// Checks of the caller's values that no arithmetic can make sense of: a
// tolerance or concavity value that is not a number, a negative or NaN
// lambda, a group table that does not match its sizes or leaves columns
// outside every group, a logistic response other than 0 and 1. Each stops
// the call with a message naming the argument instead of returning numbers
// that look like a fit.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/host.h"

namespace varkelt {

namespace detail {
inline std::string number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char text[32];
  std::snprintf(text, sizeof(text), "%.17g", v);
  return text;
}
}  // namespace detail

// A NaN tolerance accepts every sweep and an infinite one the first: either
// reports convergence after one sweep whatever it did.
inline void check_tolerance(double tol) {
  if (!std::isfinite(tol))
    throw HostStop("tol must be a finite number (it is " + detail::number_text(tol) + ")");
}

// A concave rule at a NaN concavity value matches none of its comparisons.
inline double checked_concavity(double kappa) {
  if (std::isnan(kappa)) throw HostStop("kappa is NaN: a concavity value must be a number");
  return kappa;
}

// The concavity values a grid passes to its concave stages (the first one
// stands for the lasso and is never read).
inline void check_concavities(const double* kappa, int nkappa) {
  for (int g = 1; g < nkappa; ++g)
    if (std::isnan(kappa[g]))
      throw HostStop("kappa[" + std::to_string(g + 1) +
                     "] is NaN: every concavity value after the first must be a number");
}

// The share alpha of the penalty beside its ridge part: in (0, 1], 1 being
// no ridge part (alpha 0 would leave a ridge alone, with no lambda max).
inline void check_alpha(double alpha) {
  if (!(alpha > 0.0 && alpha <= 1.0))
    throw HostStop("alpha must be a number in (0, 1] (it is " + detail::number_text(alpha) + ")");
}

// A grid has at least one lambda and one concavity value: an empty one
// would return with nothing written, as if it had been fitted.
inline void check_grid_counts(int nlambda, int nkappa) {
  if (nlambda < 1)
    throw HostStop("nlambda must be at least 1 (it is " + std::to_string(nlambda) + ")");
  if (nkappa < 1)
    throw HostStop("nkappa must be at least 1 (it is " + std::to_string(nkappa) + ")");
}

// Lambda values given by the caller: 0 and above (infinity included, which
// keeps every penalized coefficient at zero).
inline void check_lambdas(const double* lambda, int nlambda, bool indexed) {
  for (int k = 0; k < nlambda; ++k)
    if (!(lambda[k] >= 0.0))
      throw HostStop((indexed ? "lambda[" + std::to_string(k + 1) + "]" : std::string("lambda")) +
                     " must be a number of at least 0 (it is " + detail::number_text(lambda[k]) +
                     ")");
}

// The group index table must be the one the sizes give (each group right
// after the previous one, empty groups allowed), and the groups must cover
// the p penalized columns exactly: a column outside every group would
// silently keep a zero coefficient.
inline void check_layout(int p, int groups, const int* sizes, const int* first, const int* last) {
  std::int64_t next = 1;
  for (int g = 0; g < groups; ++g) {
    const std::int64_t size = sizes[g];
    auto group = [g] { return "group " + std::to_string(g + 1); };
    if (size < 0) throw HostStop(group() + " has a negative size (" + std::to_string(size) + ")");
    if (first[g] != next || last[g] != next + size - 1)
      throw HostStop(group() + " has index table entry first " + std::to_string(first[g]) +
                     ", last " + std::to_string(last[g]) + ", which does not match its size " +
                     std::to_string(size) + " (first " + std::to_string(next) + ", last " +
                     std::to_string(next + size - 1) + ")");
    next += size;
    if (next - 1 > p)
      throw HostStop(group() + " does not fit the penalized block: it ends at column " +
                     std::to_string(next - 1) + " of " + std::to_string(p));
  }
  if (next - 1 != p)
    throw HostStop("the group sizes add up to " + std::to_string(next - 1) +
                   " but the penalized block has " + std::to_string(p) +
                   " columns: every penalized column must belong to a group");
}

// The logistic model's response, checked where a fit starts: a class 0 or
// 1, or a proportion between them. Beyond [0, 1] the likelihood has no
// maximum and the fit diverges. A NaN is carried through the arithmetic
// (and shows in every output) rather than refused. (A single stage takes
// its fit state as given: it is one majorized step, defined for any y.)
inline void check_binary_response(const double* y, int n) {
  for (int i = 0; i < n; ++i)
    if (y[i] < 0.0 || y[i] > 1.0)
      throw HostStop("the response must lie between 0 and 1 for the logistic model (row " +
                     std::to_string(i + 1) + " is " + detail::number_text(y[i]) + ")");
}

// The Poisson model's response, checked where a fit starts: counts, 0 or
// more (a non-integer value is taken as it is: the fit is then the
// quasi-Poisson one, as glm's). Below 0, or NaN, the likelihood has no
// maximum; all zero, the fit runs off to an intercept of -Inf.
inline void check_count_response(const double* y, int n) {
  bool positive = false;
  for (int i = 0; i < n; ++i) {
    if (!(y[i] >= 0.0) || std::isinf(y[i]))
      throw HostStop("the response must be a finite count of at least 0 for the Poisson model (row " +
                     std::to_string(i + 1) + " is " + detail::number_text(y[i]) + ")");
    positive = positive || y[i] > 0.0;
  }
  if (!positive && n > 0)
    throw HostStop("the response is 0 in every row: the Poisson model has no finite fit");
}

}  // namespace varkelt
