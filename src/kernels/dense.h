// Dense column kernels of the descent stages: dot products of columns with
// an n-vector, and updates v := v + d x along columns.
//
// Every dot product sums in eight fixed lanes (row i goes to lane i mod 8,
// the rows past the last multiple of eight to lane 0) and combines them as
// ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)), so that the additions
// do not wait on each other. The SSE2 code keeps the lanes in four registers, so
// it does exactly the additions the plain loop does; the several-column
// forms only interleave independent sums, and each column's result is the
// one dot() gives. An update adds d_j x_j to each entry in column order
// j = 0, 1, ..., exactly as one axpy after the other would. Multiplications
// and additions are written separately; a build that lets the compiler fuse
// them (for a processor with FMA) may round differently, but the screened
// and the plain computation still run the same loops.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VARKELT_SSE2 1
#endif

// The column loops have a fixed, small trip count; unrolled, their sums
// stay in registers.
#if defined(__GNUC__) && !defined(__clang__)
#define VARKELT_UNROLL _Pragma("GCC unroll 4")
#elif defined(__clang__)
#define VARKELT_UNROLL _Pragma("unroll")
#else
#define VARKELT_UNROLL
#endif

// A hot loop of about a hundred bytes runs measurably slower (5% on a
// logistic 1-norm path) when it straddles three cache lines instead of two,
// which the code before it decides: the kernels marked with this start
// their loops on a cache line, where the compiler lets them say so, so that
// their speed does not move with every change elsewhere in the library.
// (A function so marked is not inlined into others: only kernels whose
// loops outweigh a call carry it.)
#if defined(__GNUC__) && !defined(__clang__)
#define VARKELT_LINE_ALIGNED_LOOPS __attribute__((optimize("align-loops=64")))
#else
#define VARKELT_LINE_ALIGNED_LOOPS
#endif

namespace varkelt {

#if defined(VARKELT_SSE2)

inline double combine_lanes(const __m128d* acc, const double* __restrict a,
                            const double* __restrict b, int from, int n) {
  double s[8];
  for (int l = 0; l < 4; ++l) _mm_storeu_pd(s + 2 * l, acc[l]);
  for (int i = from; i < n; ++i) s[0] += a[i] * b[i];
  return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

// out[j] = dot(x_j, r) for C consecutive columns of length n (stride n).
template <int C>
inline void dots_fixed(const double* __restrict x, size_t stride, int n, const double* __restrict r,
                       double* out) {
  __m128d acc[C][4];
  VARKELT_UNROLL
  for (int j = 0; j < C; ++j) acc[j][0] = acc[j][1] = acc[j][2] = acc[j][3] = _mm_setzero_pd();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128d r0 = _mm_loadu_pd(r + i), r1 = _mm_loadu_pd(r + i + 2);
    const __m128d r2 = _mm_loadu_pd(r + i + 4), r3 = _mm_loadu_pd(r + i + 6);
    VARKELT_UNROLL
    for (int j = 0; j < C; ++j) {
      const double* a = x + stride * j + i;
      acc[j][0] = _mm_add_pd(acc[j][0], _mm_mul_pd(_mm_loadu_pd(a), r0));
      acc[j][1] = _mm_add_pd(acc[j][1], _mm_mul_pd(_mm_loadu_pd(a + 2), r1));
      acc[j][2] = _mm_add_pd(acc[j][2], _mm_mul_pd(_mm_loadu_pd(a + 4), r2));
      acc[j][3] = _mm_add_pd(acc[j][3], _mm_mul_pd(_mm_loadu_pd(a + 6), r3));
    }
  }
  VARKELT_UNROLL
  for (int j = 0; j < C; ++j) out[j] = combine_lanes(acc[j], x + stride * j, r, i, n);
}

// v[i] += d[0] x_0[i], then += d[1] x_1[i], ... for C columns given by
// pointers.
template <int C>
inline void axpys_fixed(const double* const* x, const double* d, double* __restrict v, int n) {
  __m128d dd[C];
  VARKELT_UNROLL
  for (int j = 0; j < C; ++j) dd[j] = _mm_set1_pd(d[j]);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128d a0 = _mm_loadu_pd(v + i), a1 = _mm_loadu_pd(v + i + 2);
    __m128d a2 = _mm_loadu_pd(v + i + 4), a3 = _mm_loadu_pd(v + i + 6);
    VARKELT_UNROLL
    for (int j = 0; j < C; ++j) {
      const double* c = x[j] + i;
      a0 = _mm_add_pd(a0, _mm_mul_pd(dd[j], _mm_loadu_pd(c)));
      a1 = _mm_add_pd(a1, _mm_mul_pd(dd[j], _mm_loadu_pd(c + 2)));
      a2 = _mm_add_pd(a2, _mm_mul_pd(dd[j], _mm_loadu_pd(c + 4)));
      a3 = _mm_add_pd(a3, _mm_mul_pd(dd[j], _mm_loadu_pd(c + 6)));
    }
    _mm_storeu_pd(v + i, a0);
    _mm_storeu_pd(v + i + 2, a1);
    _mm_storeu_pd(v + i + 4, a2);
    _mm_storeu_pd(v + i + 6, a3);
  }
  for (; i < n; ++i)
    for (int j = 0; j < C; ++j) v[i] += d[j] * x[j][i];
}

inline double dot(const double* __restrict a, const double* __restrict b, int n) {
  double out;
  dots_fixed<1>(a, 0, n, b, &out);
  return out;
}

#else  // plain loops with the same lanes and the same order

template <int C>
inline void dots_fixed(const double* __restrict x, size_t stride, int n, const double* __restrict r,
                       double* out) {
  for (int j = 0; j < C; ++j) {
    const double* a = x + stride * j;
    double s[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    int i = 0;
    for (; i + 8 <= n; i += 8)
      for (int l = 0; l < 8; ++l) s[l] += a[i + l] * r[i + l];
    for (; i < n; ++i) s[0] += a[i] * r[i];
    out[j] = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
  }
}

template <int C>
inline void axpys_fixed(const double* const* x, const double* d, double* __restrict v, int n) {
  for (int j = 0; j < C; ++j)
    for (int i = 0; i < n; ++i) v[i] += d[j] * x[j][i];
}

inline double dot(const double* __restrict a, const double* __restrict b, int n) {
  double out;
  dots_fixed<1>(a, 0, n, b, &out);
  return out;
}

#endif

// out[j] = dot(x_j, r) for the k consecutive columns starting at x.
inline void dots(const double* x, int n, int k, const double* r, double* out) {
  const size_t stride = static_cast<size_t>(n);
  int j = 0;
  for (; j + 2 <= k; j += 2) dots_fixed<2>(x + stride * j, stride, n, r, out + j);
  if (j < k) dots_fixed<1>(x + stride * j, stride, n, r, out + j);
}

// v := v + d[0] x[0] + d[1] x[1] + ..., each entry in that order.
inline void axpys(const double* const* x, const double* d, int m, double* v, int n) {
  int j = 0;
  for (; j + 4 <= m; j += 4) axpys_fixed<4>(x + j, d + j, v, n);
  switch (m - j) {
    case 3: axpys_fixed<3>(x + j, d + j, v, n); break;
    case 2: axpys_fixed<2>(x + j, d + j, v, n); break;
    case 1: axpys_fixed<1>(x + j, d + j, v, n); break;
    default: break;
  }
}

// v := v + d x
inline void axpy(double d, const double* x, double* v, int n) { axpys_fixed<1>(&x, &d, v, n); }

}  // namespace varkelt
