// The penalized block kept as compressed sparse columns, with each column's
// centre m_k and scale s_k applied implicitly: the working column is
// s_k (x_k - m_k), never formed. A product with it is
// s_k (x_k'v - m_k sum(v)); an update v += d s_k (x_k - m_k) is a sparse
// axpy on the column's entries plus the constant -d s_k m_k on every row,
// which the models keep aside and add once. With row weights every row of
// the working column is multiplied by the root u_i of its weight, as the
// dense block's rows are: the stored entries come multiplied by their rows'
// roots, the column is s_k (u x_k - m_k u), and what is owed to every row is
// a multiple of u in place of a constant (sum(v) becomes u'v). The 1-norm working scale
// (SparseScale) builds it; the models, the lambda max scores, the norm
// bounds of screening and the summaries read it.
#pragma once

#include <cstddef>
#include <vector>

#include "kernels/dense.h"
#include "kernels/transform.h"

namespace varkelt {

// A caller's sparse matrix in compressed sparse columns (R's dgCMatrix
// slots x, i, p: values, 0-based row numbers, column starts), the block's
// columns in it (`column`, 0-based, in group order), their centres (null:
// not centred) and the rows the block has (`rows`, 0-based and increasing;
// null: every row). The roots of the row weights come as the ColumnSource's
// row_scale (kernels/transform.h).
struct SparseSource {
  const double* value = nullptr;
  const int* row = nullptr;
  const int* start = nullptr;
  int nrow = 0;
  const int* column = nullptr;
  const double* centre = nullptr;
  const int* rows = nullptr;
  int nrows = 0;
};

struct SparseBlock {
  int n = 0, p = 0;
  // Column k's entries are value[i], row[i] for i in begin[k] .. end[k] - 1,
  // rows increasing.
  const double* value = nullptr;
  const int* row = nullptr;
  std::vector<std::size_t> begin, end;
  std::vector<double> centre, scale;
  // u'x_k over column k's stored entries (on the caller's scale, unless the
  // column is prescaled: SparseScale).
  std::vector<double> sum;
  // The roots u of the row weights (null: every weight 1) and u'u.
  const double* root = nullptr;
  double root_squares = 0.0;

  // s_k (x_k'v - m_k v_sum), v_sum = u'v (weighted_sum).
  VARKELT_LINE_ALIGNED_LOOPS double dot(int k, const double* v, double v_sum) const {
    double s = 0.0;
    for (std::size_t i = begin[k]; i < end[k]; ++i) s += value[i] * v[row[i]];
    return scale[k] * (s - centre[k] * v_sum);
  }
  // v += d s_k x_k on the column's entries; returns the constant
  // -d s_k m_k that the rows still owe.
  VARKELT_LINE_ALIGNED_LOOPS double add(int k, double d, double* v) const {
    const double w = d * scale[k];
    for (std::size_t i = begin[k]; i < end[k]; ++i) v[row[i]] += w * value[i];
    return -w * centre[k];
  }
  // u' times what add(k, d, .) adds (the part owed excluded).
  double added_sum(int k, double d) const { return d * scale[k] * sum[k]; }
  // u'v.
  double weighted_sum(const double* v) const {
    double s = 0.0;
    if (root == nullptr)
      for (int i = 0; i < n; ++i) s += v[i];
    else
      for (int i = 0; i < n; ++i) s += root[i] * v[i];
    return s;
  }
  // v += c u: what add() left owed to every row.
  void owe(double c, double* v) const {
    if (c == 0.0) return;
    if (root == nullptr)
      for (int i = 0; i < n; ++i) v[i] += c;
    else
      for (int i = 0; i < n; ++i) v[i] += c * root[i];
  }
  // u_i of a row (1 without weights).
  double root_of(int i) const { return root != nullptr ? root[i] : 1.0; }
  // An upper bound on the working column's 2-norm.
  double norm_bound(int k) const;
};

// The 1-norm working scale of a sparse block: the column scales and the way
// back to the caller's scale, as ColumnScale for a dense block. The columns
// are read where they lie when every row is in the block and there are no
// row weights, and copied (the block's rows only, renumbered, multiplied by
// their roots) otherwise.
class SparseScale {
 public:
  SparseScale(const double* x, int n, int p, int groups, const int* sizes, const int* first,
              const ColumnSource* source);
  const double* block() const { return nullptr; }
  const SparseBlock& columns() const { return block_; }
  void back(double* coef, int q, int ncol) const;

 private:
  // A column of extreme magnitude (outside [2^-480, 2^480]) is kept scaled
  // by a power of two, 2^-exponent_[k], with its centre, so that no product
  // or sum over its entries overflows or underflows: its scale then holds the
  // factor 2^exponent_[k], and the working column is the same.
  void prescale(const SparseSource& s);

  SparseBlock block_;
  std::vector<double> value_;
  std::vector<int> row_;
  std::vector<int> exponent_;
};

// The sparse block of a working scale, for the models (null: dense).
inline const SparseBlock* sparse_block_of(const SparseScale& scale) { return &scale.columns(); }

}  // namespace varkelt
