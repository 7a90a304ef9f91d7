// exp on two SSE2 lanes, for the loops that recompute fitted probabilities
// row by row. The argument is reduced to x = k ln2 + r with |r| <= ln2 / 2
// (ln2 split in two parts so that k ln2 carries no rounding), exp(r) comes
// from its Taylor polynomial of degree 13 (truncation below 5e-18 relative),
// and 2^k is put into the exponent field. The result is
// within about one unit in the last place of the exact value. Arguments
// outside [-700, 700], NaN among them, go to std::exp one at a time, so
// overflow, underflow and NaN behave as the C library says.
//
// Where the processor has AVX2, the gathered form runs four lanes at a time
// with the same operations. Without SSE2, std::exp is used throughout.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/dense.h"

// System headers at file scope: included inside the namespace they would
// declare their intrinsics there, and a later include would be skipped.
#if defined(VARKELT_SSE2) && (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VARKELT_AVX2_DISPATCH 1
#endif

namespace varkelt {

#if defined(VARKELT_SSE2)

namespace detail {
// ln2 = kLn2High + kLn2Low; kLn2High has 18 significant bits, so k kLn2High
// is exact for every |k| below 2^35.
inline constexpr double kLn2High = 0.693145751953125;
inline constexpr double kLn2Low = 1.42860682030941723212e-6;
inline constexpr double kLog2e = 1.4426950408889634074;
// 1.5 * 2^52: adding it rounds to an integer held in the low mantissa bits.
inline constexpr double kShifter = 6755399441055744.0;
inline constexpr double kFastRange = 700.0;
}  // namespace detail

// exp of both lanes of x.
inline __m128d exp2_lanes(__m128d x) {
  using namespace detail;
  const __m128d t = _mm_add_pd(_mm_mul_pd(x, _mm_set1_pd(kLog2e)), _mm_set1_pd(kShifter));
  const __m128d k = _mm_sub_pd(t, _mm_set1_pd(kShifter));
  __m128d r = _mm_sub_pd(x, _mm_mul_pd(k, _mm_set1_pd(kLn2High)));
  r = _mm_sub_pd(r, _mm_mul_pd(k, _mm_set1_pd(kLn2Low)));
  // exp(r) = 1 + (r + r^2 q(r)), q(r) = 1/2 + r/6 + ... + r^11/13!, with q
  // in Estrin's form (short dependency chains); q is multiplied by r^2 <
  // 0.121, so its rounding reaches the result only scaled down.
  const __m128d r2 = _mm_mul_pd(r, r);
  const __m128d r4 = _mm_mul_pd(r2, r2);
  const __m128d r8 = _mm_mul_pd(r4, r4);
  auto pair = [&](double a, double b) {
    return _mm_add_pd(_mm_set1_pd(a), _mm_mul_pd(_mm_set1_pd(b), r));
  };
  const __m128d q01 = pair(1.0 / 2, 1.0 / 6), q23 = pair(1.0 / 24, 1.0 / 120);
  const __m128d q45 = pair(1.0 / 720, 1.0 / 5040), q67 = pair(1.0 / 40320, 1.0 / 362880);
  const __m128d q89 = pair(1.0 / 3628800, 1.0 / 39916800);
  const __m128d q1011 = pair(1.0 / 479001600, 1.0 / 6227020800.0);
  const __m128d low = _mm_add_pd(_mm_add_pd(q01, _mm_mul_pd(r2, q23)),
                                 _mm_mul_pd(r4, _mm_add_pd(q45, _mm_mul_pd(r2, q67))));
  const __m128d high = _mm_add_pd(q89, _mm_mul_pd(r2, q1011));
  const __m128d q = _mm_add_pd(low, _mm_mul_pd(r8, high));
  const __m128d p =
      _mm_add_pd(_mm_set1_pd(1.0), _mm_add_pd(r, _mm_mul_pd(r2, q)));
  // 2^k: the low mantissa bits of t hold 2^51 + k.
  const __m128i bits = _mm_slli_epi64(
      _mm_add_epi64(_mm_castpd_si128(t), _mm_set1_epi64x(1023 - (int64_t{1} << 51))), 52);
  __m128d result = _mm_mul_pd(p, _mm_castsi128_pd(bits));
  const __m128d inside = _mm_cmple_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), x), _mm_set1_pd(kFastRange));
  const int fast = _mm_movemask_pd(inside);
  if (fast != 3) {
    double lane[2], out[2];
    _mm_storeu_pd(lane, x);
    _mm_storeu_pd(out, result);
    for (int l = 0; l < 2; ++l)
      if (!(fast & (1 << l))) out[l] = std::exp(lane[l]);
    result = _mm_loadu_pd(out);
  }
  return result;
}

#if defined(VARKELT_AVX2_DISPATCH)
// The same operations on four lanes, for processors with AVX2 (multiply
// and add stay separate: the function does not enable fused multiply-add),
// so every lane gets the value exp2_lanes gives it.
#define VARKELT_AVX2 __attribute__((target("avx2")))
#define VARKELT_AVX2_PAIR(a, b) \
  _mm256_add_pd(_mm256_set1_pd(a), _mm256_mul_pd(_mm256_set1_pd(b), r))

VARKELT_AVX2 inline void exp4_lanes(const double* in, double* out) {
  using namespace detail;
  const __m256d x = _mm256_loadu_pd(in);
  const __m256d t =
      _mm256_add_pd(_mm256_mul_pd(x, _mm256_set1_pd(kLog2e)), _mm256_set1_pd(kShifter));
  const __m256d k = _mm256_sub_pd(t, _mm256_set1_pd(kShifter));
  __m256d r = _mm256_sub_pd(x, _mm256_mul_pd(k, _mm256_set1_pd(kLn2High)));
  r = _mm256_sub_pd(r, _mm256_mul_pd(k, _mm256_set1_pd(kLn2Low)));
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d r4 = _mm256_mul_pd(r2, r2);
  const __m256d r8 = _mm256_mul_pd(r4, r4);
  const __m256d q01 = VARKELT_AVX2_PAIR(1.0 / 2, 1.0 / 6), q23 = VARKELT_AVX2_PAIR(1.0 / 24, 1.0 / 120);
  const __m256d q45 = VARKELT_AVX2_PAIR(1.0 / 720, 1.0 / 5040);
  const __m256d q67 = VARKELT_AVX2_PAIR(1.0 / 40320, 1.0 / 362880);
  const __m256d q89 = VARKELT_AVX2_PAIR(1.0 / 3628800, 1.0 / 39916800);
  const __m256d q1011 = VARKELT_AVX2_PAIR(1.0 / 479001600, 1.0 / 6227020800.0);
  const __m256d low = _mm256_add_pd(_mm256_add_pd(q01, _mm256_mul_pd(r2, q23)),
                                    _mm256_mul_pd(r4, _mm256_add_pd(q45, _mm256_mul_pd(r2, q67))));
  const __m256d high = _mm256_add_pd(q89, _mm256_mul_pd(r2, q1011));
  const __m256d q = _mm256_add_pd(low, _mm256_mul_pd(r8, high));
  const __m256d p = _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_add_pd(r, _mm256_mul_pd(r2, q)));
  const __m256i bits = _mm256_slli_epi64(
      _mm256_add_epi64(_mm256_castpd_si256(t), _mm256_set1_epi64x(1023 - (int64_t{1} << 51))), 52);
  _mm256_storeu_pd(out, _mm256_mul_pd(p, _mm256_castsi256_pd(bits)));
  const __m256d inside = _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), x),
                                       _mm256_set1_pd(kFastRange), _CMP_LE_OQ);
  const int fast = _mm256_movemask_pd(inside);
  if (fast != 15)
    for (int l = 0; l < 4; ++l)
      if (!(fast & (1 << l))) out[l] = std::exp(in[l]);
}
#undef VARKELT_AVX2_PAIR

// fresh[rows[j]] = exp(-eta[rows[j]]) for j < m, four rows at a time (the
// last group padded with zeros).
VARKELT_AVX2 inline void exp_gathered_avx2(const double* __restrict eta, const int* __restrict rows,
                                           int m, double* __restrict fresh) {
  int j = 0;
  for (; j + 4 <= m; j += 4) {
    const double in[4] = {-eta[rows[j]], -eta[rows[j + 1]], -eta[rows[j + 2]], -eta[rows[j + 3]]};
    double out[4];
    exp4_lanes(in, out);
    for (int l = 0; l < 4; ++l) fresh[rows[j + l]] = out[l];
  }
  if (j < m) {
    double in[4] = {0.0, 0.0, 0.0, 0.0}, out[4];
    for (int l = 0; j + l < m; ++l) in[l] = -eta[rows[j + l]];
    exp4_lanes(in, out);
    for (int l = 0; j + l < m; ++l) fresh[rows[j + l]] = out[l];
  }
}

// Reads the processor's feature flags, which the runtime fills in once at
// load time; nothing is kept here.
inline bool have_avx2() { return __builtin_cpu_supports("avx2"); }
#endif

// fresh[rows[j]] = exp(-eta[rows[j]]) for j < m. On a given processor
// every row goes through the same lane code, whatever its place in the
// list, so a row's value does not depend on which other rows are listed.
inline void exp_gathered(const double* __restrict eta, const int* __restrict rows, int m,
                         double* __restrict fresh) {
#if defined(VARKELT_AVX2_DISPATCH)
  if (have_avx2()) {
    exp_gathered_avx2(eta, rows, m, fresh);
    return;
  }
#endif
  for (int j = 0; j < m; j += 2) {
    const bool pair = j + 1 < m;
    double out[2];
    _mm_storeu_pd(out, exp2_lanes(_mm_set_pd(pair ? -eta[rows[j + 1]] : 0.0, -eta[rows[j]])));
    fresh[rows[j]] = out[0];
    if (pair) fresh[rows[j + 1]] = out[1];
  }
}

#endif

}  // namespace varkelt
