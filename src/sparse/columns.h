// The sparse block (sparse/block.h) as a column source (kernels/columns.h):
// every product and update goes through the column's stored entries, and
// the constant part of an update (the centring) is kept aside in the
// vector as one number, added to every row when the vector is settled.
// The models settle their vectors where they read every row (the refit,
// the recomputation of a residual), so that between sweeps the state
// holds its true values.
#pragma once

#include <algorithm>
#include <cstddef>

#include "kernels/descent.h"
#include "sparse/block.h"

namespace varkelt {

class SparseColumns {
 public:
  static constexpr bool deferred = true;

  // The vector data + shift (on every row); sum is the sum of data.
  struct Vector {
    double* data;
    double shift = 0.0, sum = 0.0;
  };

  explicit SparseColumns(const Blocks& b) : x_(*b.sparse), n_(b.n), dn_(b.n) {}

  // s_k (x_k'v - m_k sum(v)) with v = data + shift.
  double dot(int k, const Vector& v) const {
    const double total = v.sum + dn_ * v.shift;
    return x_.dot(k, v.data, total) + x_.scale[k] * (v.shift * x_.sum[k]);
  }
  void dots(int begin, int end, const Vector& v, double* z) const {
    for (int k = begin; k < end; ++k) z[k] = dot(k, v);
  }
  void add(int k, double d, Vector& v) const {
    v.shift += x_.add(k, d, v.data);
    v.sum += x_.added_sum(k, d);
  }
  void add_columns(const double* const* /*columns*/, const int* ks, const double* d, int m,
                   Vector& v) const {
    for (int j = 0; j < m; ++j) add(ks[j], d[j], v);
  }
  void move(int k, double d, double w, Vector& eta, Vector& res) const {
    add(k, -d, eta);
    add(k, w * d, res);
  }
  void move_columns(const double* const* /*columns*/, const int* ks, const double* d, int m,
                    double w, Vector& eta, Vector& res) const {
    for (int j = 0; j < m; ++j) move(ks[j], d[j], w, eta, res);
  }
  // (s_k^2 / n) (sum over stored rows of weight_i (x_ik - m_k)^2 + m_k^2
  // times the weight of the other rows): both parts are sums of squares.
  double mean_square(int k, const double* weight) const {
    double all = 0.0;
    for (int i = 0; i < n_; ++i) all += weight[i];
    const double m = x_.centre[k];
    double stored = 0.0, held = 0.0;
    for (std::size_t i = x_.begin[k]; i < x_.end[k]; ++i) {
      const double w = weight[x_.row[i]], d = x_.value[i] - m;
      stored += w * d * d;
      held += w;
    }
    const double s = x_.scale[k];
    return s * s * (stored + m * m * std::max(all - held, 0.0)) / dn_;
  }
  void settle(Vector& v) const {
    if (v.shift == 0.0) return;
    for (int i = 0; i < n_; ++i) v.data[i] += v.shift;
    v.sum += dn_ * v.shift;
    v.shift = 0.0;
  }
  void resync(Vector& v) const {
    double s = 0.0;
    for (int i = 0; i < n_; ++i) s += v.data[i];
    v.sum = s;
  }

 private:
  const SparseBlock& x_;
  int n_;
  double dn_;
};

}  // namespace varkelt
