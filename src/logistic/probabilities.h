// The logistic probabilities and residuals the models are formed from: the
// fixed weight of the majorizer, the clamped probabilities of the exported
// routines and the unclamped ones of the R side's own orders, computed over
// lanes of rows (kernels/exponential.h).
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/descent.h"
#include "kernels/exponential.h"
#include "kernels/rules.h"

namespace varkelt {

namespace logistic {
// The weight of the fixed-weight quadratic majorizer. The sigmoid's slope
// mu (1 - mu) never exceeds 1/4, so one weight of 1/4 on every row bounds
// the negative log likelihood's curvature; 1 / kWeight is the step that
// takes a score to its unpenalized minimizer. Both are exact powers of two,
// fixed at compile time, so every product with them is the one the literal
// would give.
inline constexpr double kWeight = 0.25;
inline constexpr double kInverseWeight = 1.0 / kWeight;
// What the rules read (kernels/rules.h): the weight, the unpenalized branch
// tested first and SCAD's boundary formed through kappa.
inline constexpr Majorizer kMajorizer{kWeight, kInverseWeight, false, false};
}  // namespace logistic

// Clamp bounds of the fitted probabilities, single-precision values widened.
inline constexpr double kMuLow = static_cast<double>(0.0001f);
inline constexpr double kMuHigh = static_cast<double>(0.9999f);

inline double clamp(double mu) {
  if (mu < kMuLow) return 0.0;
  if (mu > kMuHigh) return 1.0;
  return mu;
}

// Linear predictors beyond which the clamp is certain: the probability there
// is 1e-10 past a clamp bound, far beyond any rounding of its computation
// (logit of the bounds, -9.21024039 and 9.21007442, widened by 1e-6).
inline constexpr double kEtaClampLow = -9.2102413922405;
inline constexpr double kEtaClampHigh = 9.210075424815608;

// fresh[i] = exp(-eta[i]); unless `plain`, rows whose clamp is certain get
// a value that clamps the same way (infinity below kEtaClampLow gives mu = 0,
// zero above kEtaClampHigh gives mu = 1), and the exponentials are computed
// only for the other rows, gathered through `rows` (n entries of scratch) so
// that the lanes are never spent on rows that do not need them.
inline void exponentials(const double* __restrict eta, double* __restrict fresh, int n, bool plain,
                         int* __restrict rows) {
#if defined(VARKELT_SSE2)
  // The plain computation takes every row through the same gathered loop,
  // so that each row's exponential comes from the same code either way.
  if (plain) {
    for (int i = 0; i < n; ++i) rows[i] = i;
    exp_gathered(eta, rows, n, fresh);
    return;
  }
  // Two rows at a time without branches: the clamp-certain value goes in
  // (infinity below, zero above; the others are overwritten), and the row
  // joins the list when its clamp is not certain.
  const __m128d low = _mm_set1_pd(kEtaClampLow), high = _mm_set1_pd(kEtaClampHigh),
                huge = _mm_set1_pd(HUGE_VAL);
  int m = 0, i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128d e = _mm_loadu_pd(eta + i);
    const __m128d below = _mm_cmplt_pd(e, low);
    _mm_storeu_pd(fresh + i, _mm_and_pd(below, huge));
    const int certain = _mm_movemask_pd(_mm_or_pd(below, _mm_cmpgt_pd(e, high)));
    rows[m] = i;
    m += !(certain & 1);
    rows[m] = i + 1;
    m += !(certain & 2);
  }
  for (; i < n; ++i) {
    const double e = eta[i];
    fresh[i] = e < kEtaClampLow ? HUGE_VAL : 0.0;
    rows[m] = i;
    m += !(e < kEtaClampLow || e > kEtaClampHigh);
  }
  exp_gathered(eta, rows, m, fresh);
#else
  (void)rows;
  for (int i = 0; i < n; ++i) {
    const double e = eta[i];
    fresh[i] = !plain && e < kEtaClampLow   ? HUGE_VAL
               : !plain && e > kEtaClampHigh ? 0.0
                                             : std::exp(-e);
  }
#endif
}

// res[i] = y[i] - clamp(1 / (fresh[i] + 1)). With `eta_refreshed`, also eta_refreshed[i] =
// eta[i], and the sums of squares of res's moves and of res itself, in two
// parts (moved[0] + moved[1], norm[0] + norm[1], both zero on entry); they
// only feed screening bounds, whose padding covers any order of summation.
#if defined(VARKELT_AVX2_DISPATCH)
// The rows a multiple of four covers, four at a time (the same operations
// row by row); returns where it stopped. The two sums are folded into the
// even and odd lanes at the end: they only bound distances for screening.
VARKELT_AVX2 inline int responses_avx2(const double* __restrict y, const double* __restrict fresh,
                                       double* __restrict res, int n,
                                       const double* __restrict eta, double* __restrict eta_refreshed,
                                       double* moved, double* norm) {
  const __m256d one = _mm256_set1_pd(1.0), low = _mm256_set1_pd(kMuLow),
                high = _mm256_set1_pd(kMuHigh);
  __m256d moves = _mm256_setzero_pd(), squares = _mm256_setzero_pd();
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d mu = _mm256_div_pd(one, _mm256_add_pd(_mm256_loadu_pd(fresh + i), one));
    const __m256d below = _mm256_cmp_pd(mu, low, _CMP_LT_OQ);
    const __m256d above = _mm256_cmp_pd(mu, high, _CMP_GT_OQ);
    const __m256d clamped = _mm256_or_pd(_mm256_and_pd(above, one),
                                         _mm256_andnot_pd(_mm256_or_pd(below, above), mu));
    const __m256d r = _mm256_sub_pd(_mm256_loadu_pd(y + i), clamped);
    if (eta_refreshed != nullptr) {
      const __m256d d = _mm256_sub_pd(r, _mm256_loadu_pd(res + i));
      moves = _mm256_add_pd(moves, _mm256_mul_pd(d, d));
      squares = _mm256_add_pd(squares, _mm256_mul_pd(r, r));
      _mm256_storeu_pd(eta_refreshed + i, _mm256_loadu_pd(eta + i));
    }
    _mm256_storeu_pd(res + i, r);
  }
  if (eta_refreshed != nullptr) {
    double a[4], b[4];
    _mm256_storeu_pd(a, moves);
    _mm256_storeu_pd(b, squares);
    moved[0] = a[0] + a[2];
    moved[1] = a[1] + a[3];
    norm[0] = b[0] + b[2];
    norm[1] = b[1] + b[3];
  }
  return i;
}
#endif

inline void responses(const double* __restrict y, const double* __restrict fresh,
                      double* __restrict res, int n, const double* __restrict eta,
                      double* __restrict eta_refreshed, double* moved, double* norm) {
  int i = 0;
#if defined(VARKELT_AVX2_DISPATCH)
  if (have_avx2()) i = responses_avx2(y, fresh, res, n, eta, eta_refreshed, moved, norm);
#endif
#if defined(VARKELT_SSE2)
  const __m128d one = _mm_set1_pd(1.0), low = _mm_set1_pd(kMuLow), high = _mm_set1_pd(kMuHigh);
  __m128d moves = _mm_setzero_pd(), squares = _mm_setzero_pd();
  for (; i + 2 <= n; i += 2) {
    const __m128d mu = _mm_div_pd(one, _mm_add_pd(_mm_loadu_pd(fresh + i), one));
    const __m128d below = _mm_cmplt_pd(mu, low), above = _mm_cmpgt_pd(mu, high);
    const __m128d clamped =
        _mm_or_pd(_mm_and_pd(above, one), _mm_andnot_pd(_mm_or_pd(below, above), mu));
    const __m128d r = _mm_sub_pd(_mm_loadu_pd(y + i), clamped);
    if (eta_refreshed != nullptr) {
      const __m128d d = _mm_sub_pd(r, _mm_loadu_pd(res + i));
      moves = _mm_add_pd(moves, _mm_mul_pd(d, d));
      squares = _mm_add_pd(squares, _mm_mul_pd(r, r));
      _mm_storeu_pd(eta_refreshed + i, _mm_loadu_pd(eta + i));
    }
    _mm_storeu_pd(res + i, r);
  }
  if (eta_refreshed != nullptr) {
    _mm_storeu_pd(moved, _mm_add_pd(_mm_loadu_pd(moved), moves));
    _mm_storeu_pd(norm, _mm_add_pd(_mm_loadu_pd(norm), squares));
  }
#endif
  for (; i < n; ++i) {
    const double r = y[i] - clamp(1.0 / (fresh[i] + 1.0));
    if (eta_refreshed != nullptr) {
      const double d = r - res[i];
      moved[i & 1] += d * d;
      norm[i & 1] += r * r;
      eta_refreshed[i] = eta[i];
    }
    res[i] = r;
  }
}

// The rows' residuals and slopes from their exponentials; the sum of the
// (weighted) slopes. Each combination of slopes kept and weights given is a
// loop of its own, with no test per row.
template <bool Slopes, bool Weighted>
inline double response_rows(const double* y, const double* eta, const double* fresh, double* res,
                            double* h, int n, const double* weight) {
  double slopes = 0.0;
  for (int i = 0; i < n; ++i) {
    const double e = fresh[i], inverse = 1.0 / (1.0 + e), yi = y[i];
    const double r = eta[i] >= 0.0 ? (yi * e - (1.0 - yi)) * inverse : (yi - (1.0 - yi) * e) * inverse;
    const double slope = e * inverse * inverse;
    if constexpr (Slopes) h[i] = slope;
    if constexpr (Weighted)
      slopes += weight[i] * slope;
    else
      slopes += slope;
    res[i] = r;
  }
  return slopes;
}

// The R side's own logistic models fit the log likelihood itself, without
// the clamp: res[i] = y[i] - mu[i] with mu = 1 / (1 + exp(-eta)) and, when
// h is given, the slope h[i] = mu (1 - mu), all from e = exp(-|eta|) (in
// `fresh`): e never overflows, and 1 - mu = e / (1 + e) (eta >= 0) or mu =
// e / (1 + e) (eta < 0) keeps its digits where the other side is near 1, at
// any eta (|eta| past 745 gives mu exactly 0 or 1 and a finite residual). A
// NaN eta gives a NaN residual. `magnitudes` is scratch, `rows` n ints; res
// may be eta itself. Returns the mean slope (1/n) sum_i w_i h_i (w the row
// weights, when given): the loss's curvature along a unit column, were the
// slopes alike.
inline double unclamped_responses(const double* y, const double* eta, double* fresh,
                                  std::vector<double>& magnitudes, int* rows, double* res,
                                  double* h, int n, const double* weight = nullptr) {
  magnitudes.resize(static_cast<size_t>(std::max(n, 0)));
  double* a = magnitudes.data();
  for (int i = 0; i < n; ++i) a[i] = std::fabs(eta[i]);
#if defined(VARKELT_SSE2)
  for (int i = 0; i < n; ++i) rows[i] = i;
  exp_gathered(a, rows, n, fresh);
#else
  (void)rows;
  for (int i = 0; i < n; ++i) fresh[i] = std::exp(-a[i]);
#endif
  const double slopes =
      h != nullptr ? (weight != nullptr ? response_rows<true, true>(y, eta, fresh, res, h, n, weight)
                                        : response_rows<true, false>(y, eta, fresh, res, h, n, weight))
                   : (weight != nullptr ? response_rows<false, true>(y, eta, fresh, res, h, n, weight)
                                        : response_rows<false, false>(y, eta, fresh, res, h, n, weight));
  return n > 0 ? slopes / n : 0.0;
}

}  // namespace varkelt
