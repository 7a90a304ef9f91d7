// The two working scales of the penalized block and the way back to the
// caller's scale: orthonormalised groups with their inverse factors (2-norm)
// and scaled columns with their scales (1-norm). Both stop the call with a
// message naming the group or column that cannot be transformed. The group
// table is the caller's, already checked against the sizes and p (the Grid
// builds both transforms only after that check).
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "core/spread.h"

namespace varkelt {

// Where the penalized block's columns come from when the caller has not laid
// them out: column j of the block is column column[j] (0-based) of the
// matrix x (`stride` rows; 0: the block's n), minus centre[j] when centre is
// given, at the rows `rows` (0-based, n of them; null: the first n) and
// multiplied row by row by row_scale (when given). The transforms gather one
// group (or column) at a time, so the block is never held twice.
struct SparseSource;  // sparse/block.h
struct ColumnSource {
  const double* x = nullptr;
  const int* column = nullptr;
  const double* centre = nullptr;
  std::size_t stride = 0;
  const int* rows = nullptr;
  const double* row_scale = nullptr;
  // Set instead of x for a sparse matrix, which only the sparse working
  // scale (sparse/block.h) reads.
  const SparseSource* sparse = nullptr;
  // When set, the dense transforms gather and transform their groups (or
  // columns) through it, several at once, each as it would alone.
  const Spread* spread = nullptr;
};

// An allocator whose vectors leave their doubles unset, for a block whose
// every entry is written before it is read (the pages are touched first by
// the threads that fill them).
template <class T>
struct Unset : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Unset<U>;
  };
  Unset() = default;
  template <class U>
  Unset(const Unset<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

class Orthonormal {
 public:
  Orthonormal(const double* x, int n, int p, int groups, const int* sizes, const int* first,
              const ColumnSource* source = nullptr);
  const double* block() const { return block_.data(); }
  // Frees the working block (the factors stay for back()).
  void release() { decltype(block_)().swap(block_); }
  // Rows q + first(g) .. q + last(g) of every column of the (q + p) x ncol
  // matrix coef are multiplied on the left by the group's inverse factor.
  void back(double* coef, int q, int ncol) const;

 private:
  int p_, groups_;
  const int* sizes_;
  const int* first_;
  std::vector<double, Unset<double>> block_;  // every column written by its group
  std::vector<double> factors_;
  std::vector<std::size_t> offset_;
};

class ColumnScale {
 public:
  ColumnScale(const double* x, int n, int p, int groups, const int* sizes, const int* first,
              const ColumnSource* source = nullptr);
  const double* block() const { return block_.data(); }
  // Frees the working block (the scales stay for back()).
  void release() { std::vector<double>().swap(block_); }
  // Row q + j of every column is multiplied by the scale of column j.
  void back(double* coef, int q, int ncol) const;

 private:
  int p_;
  std::vector<double> block_, scale_;
};

}  // namespace varkelt
