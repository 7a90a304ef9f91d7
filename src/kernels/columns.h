// The penalized columns as a model reads them: a column source. A model is
// written once over its source and reads the columns only through these
// operations, for column k of the working block:
//   dot(k, v)                  x_k'v
//   dots(begin, end, v, z)     z[k] = x_k'v for k = begin .. end - 1
//   add(k, d, v)               v += d x_k
//   add_columns(c, ks, d, m, v)  v += sum_j d[j] x_ks[j] (c: the columns' pointers)
//   move(k, d, w, eta, res)    eta -= d x_k and res += w d x_k
//   move_columns(c, ks, d, m, w, eta, res)  the same for m columns
//   mean_square(k, weight)     (1/n) sum_i weight_i x_ik^2
// and on a vector the model carries (a source's Vector):
//   over(state)               the vector a fit state holds
//   score(k, v), scores(begin, end, v, z)   x_k'v/n, one or a group's
//   unpenalized_scores(v, alpha)   alpha += W'v (W = Z (Z'Z)^-1)
//   add_unpenalized(j, d, v)  v += d z_j
//   settle(v)   every row holds its value (a source may keep part of v aside)
//   resync(v)   the model wrote v's rows itself; the source's records follow
// `rows` says whether a source's vectors are n rows: the cross products
// (linear/gram.h) hold the linear model's residual as its scores instead,
// and serve that model only.
// `deferred` says whether a source keeps part of its vectors aside: then
// their rows are exact only once settled, and screening, which reads them,
// is the model's to arrange. Dense columns (the working block) keep
// nothing aside and compute exactly as the dense kernels do; the sparse
// source is sparse/columns.h.
#pragma once

#include <algorithm>

#include "kernels/blas.h"
#include "kernels/dense.h"
#include "kernels/descent.h"

namespace varkelt {

// The moves of up to kMoveColumns columns in one pass over eta and res: with
// s = d[0] x_0[i] + d[1] x_1[i] + ..., eta[i] -= s and res[i] += w s.
inline constexpr int kMoveColumns = 8;

template <int C>
inline void move_columns_fixed(const double* const* x, const double* d, double w,
                               double* __restrict eta, double* __restrict res, int n) {
  int i = 0;
#if defined(VARKELT_SSE2)
  __m128d dd[C];
  VARKELT_UNROLL
  for (int j = 0; j < C; ++j) dd[j] = _mm_set1_pd(d[j]);
  const __m128d ww = _mm_set1_pd(w);
  for (; i + 4 <= n; i += 4) {
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
    VARKELT_UNROLL
    for (int j = 0; j < C; ++j) {
      const double* c = x[j] + i;
      s0 = _mm_add_pd(s0, _mm_mul_pd(dd[j], _mm_loadu_pd(c)));
      s1 = _mm_add_pd(s1, _mm_mul_pd(dd[j], _mm_loadu_pd(c + 2)));
    }
    _mm_storeu_pd(eta + i, _mm_sub_pd(_mm_loadu_pd(eta + i), s0));
    _mm_storeu_pd(eta + i + 2, _mm_sub_pd(_mm_loadu_pd(eta + i + 2), s1));
    _mm_storeu_pd(res + i, _mm_add_pd(_mm_loadu_pd(res + i), _mm_mul_pd(ww, s0)));
    _mm_storeu_pd(res + i + 2, _mm_add_pd(_mm_loadu_pd(res + i + 2), _mm_mul_pd(ww, s1)));
  }
#endif
  for (; i < n; ++i) {
    double s = 0.0;
    for (int j = 0; j < C; ++j) s += d[j] * x[j][i];
    eta[i] -= s;
    res[i] += w * s;
  }
}

VARKELT_LINE_ALIGNED_LOOPS inline void move_columns(const double* const* x, const double* d, int m,
                                                    double w, double* eta, double* res, int n) {
  for (; m >= kMoveColumns; m -= kMoveColumns, x += kMoveColumns, d += kMoveColumns)
    move_columns_fixed<kMoveColumns>(x, d, w, eta, res, n);
  switch (m) {
    case 7: move_columns_fixed<7>(x, d, w, eta, res, n); break;
    case 6: move_columns_fixed<6>(x, d, w, eta, res, n); break;
    case 5: move_columns_fixed<5>(x, d, w, eta, res, n); break;
    case 4: move_columns_fixed<4>(x, d, w, eta, res, n); break;
    case 3: move_columns_fixed<3>(x, d, w, eta, res, n); break;
    case 2: move_columns_fixed<2>(x, d, w, eta, res, n); break;
    case 1: move_columns_fixed<1>(x, d, w, eta, res, n); break;
    default: break;
  }
}

// (1/n) sum_i weight_i x_i^2 over a dense column.
inline double mean_weighted_square(const double* __restrict weight, const double* __restrict x,
                                   int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += weight[i] * x[i] * x[i];
  return sum / n;
}

// What every source over n rows shares: the scores from its dot products,
// and the unpenalized block's step, whose columns are dense rows whatever
// the penalized columns' storage. A source settles a vector before its
// rows are read here.
template <class Source>
class RowVectors {
 public:
  static constexpr bool rows = true;

  explicit RowVectors(const Blocks& b) : block_(b), dn_(b.n) {}

  template <class S = Source>
  static typename S::Vector over(double* state) {
    return typename S::Vector{state};
  }
  template <class Vector>
  double score(int k, const Vector& v) const {
    return source().dot(k, v) / dn_;
  }
  template <class Vector>
  void scores(int begin, int end, const Vector& v, double* z) const {
    source().dots(begin, end, v, z);
    for (int k = begin; k < end; ++k) z[k] /= dn_;
  }
  template <class Vector>
  void unpenalized_scores(const Vector& v, double* alpha) const {
    blas::gemv_t(block_.n, block_.q, 1.0, block_.alpha_update, block_.n, v.data, 1.0, alpha);
  }
  template <class Vector>
  void add_unpenalized(int j, double d, Vector& v) const {
    axpy(d, block_.z_column(j), v.data, block_.n);
  }

 private:
  const Source& source() const { return static_cast<const Source&>(*this); }

  const Blocks& block_;
  double dn_;
};

class DenseColumns : public RowVectors<DenseColumns> {
 public:
  static constexpr bool deferred = false;

  // A vector of n rows, every one of them exact.
  struct Vector {
    double* data;
  };

  explicit DenseColumns(const Blocks& b) : RowVectors(b), b_(b) {}

  double dot(int k, const Vector& v) const { return varkelt::dot(b_.x_column(k), v.data, b_.n); }
  void dots(int begin, int end, const Vector& v, double* z) const {
    varkelt::dots(b_.x_column(begin), b_.n, end - begin, v.data, z + begin);
  }
  void add(int k, double d, Vector& v) const { axpy(d, b_.x_column(k), v.data, b_.n); }
  void add_columns(const double* const* columns, const int* /*ks*/, const double* d, int m,
                   Vector& v) const {
    axpys(columns, d, m, v.data, b_.n);
  }
  void move(int k, double d, double w, Vector& eta, Vector& res) const {
    const double* x = b_.x_column(k);
    varkelt::move_columns(&x, &d, 1, w, eta.data, res.data, b_.n);
  }
  void move_columns(const double* const* columns, const int* /*ks*/, const double* d, int m,
                    double w, Vector& eta, Vector& res) const {
    varkelt::move_columns(columns, d, m, w, eta.data, res.data, b_.n);
  }
  double mean_square(int k, const double* weight) const {
    return mean_weighted_square(weight, b_.x_column(k), b_.n);
  }
  void settle(Vector&) const {}
  void resync(Vector&) const {}

 private:
  const Blocks& b_;
};

}  // namespace varkelt
