// The sparse block (sparse/block.h) as a column source (kernels/columns.h):
// every product and update goes through the column's stored entries, and
// the constant part of an update (the centring) is kept aside in the
// vector as one number, added to every row when the vector is settled.
// The models settle their vectors where they read every row (the refit,
// the recomputation of a residual), so that between sweeps the state
// holds its true values. With row weights the part kept aside is a
// multiple of the roots u of the weights (sparse/block.h), and the sums are
// u'v.
#pragma once

#include <algorithm>
#include <cstddef>

#include "kernels/columns.h"
#include "kernels/descent.h"
#include "sparse/block.h"

namespace varkelt {

class SparseColumns : public RowVectors<SparseColumns> {
 public:
  static constexpr bool deferred = true;

  // The vector data + shift u; sum is u'data.
  struct Vector {
    double* data;
    double shift = 0.0, sum = 0.0;
  };

  explicit SparseColumns(const Blocks& b)
      : RowVectors(b), x_(*b.sparse), n_(b.n), dn_(b.n), squares_(b.sparse->root_squares) {}

  // s_k (x_k'v - m_k u'v) with v = data + shift u.
  double dot(int k, const Vector& v) const {
    const double total = v.sum + squares_ * v.shift;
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
  // (s_k^2 / n) (sum over stored rows of weight_i (x_ik - m_k u_i)^2 +
  // m_k^2 times the sum of weight_i u_i^2 over the other rows): both parts
  // are sums of squares.
  double mean_square(int k, const double* weight) const {
    double all = 0.0;
    for (int i = 0; i < n_; ++i) {
      const double u = x_.root_of(i);
      all += weight[i] * (u * u);
    }
    const double m = x_.centre[k];
    double stored = 0.0, held = 0.0;
    for (std::size_t i = x_.begin[k]; i < x_.end[k]; ++i) {
      const int r = x_.row[i];
      const double u = x_.root_of(r), w = weight[r], d = x_.value[i] - m * u;
      stored += w * d * d;
      held += w * (u * u);
    }
    const double s = x_.scale[k];
    return s * s * (stored + m * m * std::max(all - held, 0.0)) / dn_;
  }
  void settle(Vector& v) const {
    if (v.shift == 0.0) return;
    x_.owe(v.shift, v.data);
    v.sum += squares_ * v.shift;
    v.shift = 0.0;
  }
  void resync(Vector& v) const { v.sum = x_.weighted_sum(v.data); }

 private:
  const SparseBlock& x_;
  int n_;
  double dn_, squares_;  // n and u'u
};

}  // namespace varkelt
