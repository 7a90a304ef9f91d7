// Building the working penalized block and transforming solutions back.
#include "kernels/transform.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "kernels/blas.h"
#include "core/host.h"
#include "kernels/primitives.h"

namespace varkelt {

namespace {
std::string magnitude_text(double v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3g", v);
  return text;
}
// Columns from .. from + count - 1 of the block as the source gives them, in
// `out` (n rows each); the same values the caller would have laid out.
void gather_into(const ColumnSource& source, size_t rows, int from, int count, double* out) {
  const size_t stride = source.stride != 0 ? source.stride : rows;
  for (int j = 0; j < count; ++j) {
    const double* column = source.x + stride * static_cast<size_t>(source.column[from + j]);
    double* to = out + rows * j;
    const double c = source.centre ? source.centre[from + j] : 0.0;
    if (source.rows == nullptr && source.row_scale == nullptr) {
      if (source.centre) {
        for (size_t i = 0; i < rows; ++i) to[i] = column[i] - c;
      } else {
        std::copy(column, column + rows, to);
      }
      continue;
    }
    for (size_t i = 0; i < rows; ++i) {
      const double v = (source.rows ? column[source.rows[i]] : column[i]) - c;
      to[i] = source.row_scale ? source.row_scale[i] * v : v;
    }
  }
}

void gather(const ColumnSource& source, size_t rows, int from, int count, std::vector<double>& out) {
  out.resize(rows * static_cast<size_t>(count));
  gather_into(source, rows, from, count, out.data());
}
}  // namespace

Orthonormal::Orthonormal(const double* x, int n, int p, int groups, const int* sizes,
                         const int* first, const ColumnSource* source)
    : p_(p), groups_(groups), sizes_(sizes), first_(first),
      block_(static_cast<size_t>(std::max(n, 0)) * std::max(p, 0)),
      offset_(static_cast<size_t>(std::max(groups, 0))) {
  size_t total = 0;
  for (int g = 0; g < groups; ++g) {
    offset_[g] = total;
    total += static_cast<size_t>(sizes[g]) * sizes[g];
  }
  factors_.assign(total, 0.0);
  const size_t rows = static_cast<size_t>(std::max(n, 0));
  std::vector<double> gathered;
  // Several groups at once: each gathered into its place in the block and
  // transformed there (the same values as from a buffer); the first group
  // (in group order) that fails is gathered again below for its message,
  // as the loop would meet it.
  std::vector<int> failed;
  if (source != nullptr && source->spread != nullptr) {
    failed.assign(static_cast<size_t>(std::max(groups, 0)), 0);
    (*source->spread)(groups, [&](int g) {
      const int k = sizes[g];
      if (k == 0) return;
      double* at = block_.data() + rows * (first[g] - 1);
      gather_into(*source, rows, first[g] - 1, k, at);
      failed[g] = orthonormalize_group(factors_.data() + offset_[g], at, at, n, k);
    });
  }
  for (int g = 0; g < groups; ++g) {
    const int k = sizes[g];
    if (k == 0 || (!failed.empty() && failed[g] == 0)) continue;
    const size_t column = rows * (first[g] - 1);
    const double* from = x + column;
    if (source) {
      gather(*source, rows, first[g] - 1, k, gathered);
      from = gathered.data();
    }
    const int info = !failed.empty() ? failed[g]
        : orthonormalize_group(factors_.data() + offset_[g], block_.data() + column, from, n, k);
    if (info == 0) continue;
    const double largest = largest_magnitude(from, rows * k);
    throw HostStop("group " + std::to_string(g + 1) + " of the penalized block " +
                   (!std::isfinite(largest) ? std::string("has non-finite values (NaN or Inf)")
                    : info < 0 ? "is out of range: its largest magnitude " +
                                     magnitude_text(largest) + " has no representable inverse factor"
                               : std::string("has linearly dependent columns (its cross product "
                                             "is not positive definite)")));
  }
}

void Orthonormal::back(double* coef, int q, int ncol) const {
  const int rows = q + p_;
  for (int g = 0; g < groups_; ++g) {
    const int k = sizes_[g];
    if (k == 0 || ncol <= 0) continue;
    blas::trmm_left_upper(k, ncol, factors_.data() + offset_[g], k, coef + q + (first_[g] - 1),
                          rows);
  }
}

ColumnScale::ColumnScale(const double* x, int n, int p, int /*groups*/, const int* /*sizes*/,
                         const int* /*first*/, const ColumnSource* source)
    : p_(p), block_(static_cast<size_t>(std::max(n, 0)) * std::max(p, 0)),
      scale_(static_cast<size_t>(std::max(p, 0))) {
  const size_t rows = static_cast<size_t>(std::max(n, 0));
  std::vector<double> gathered;
  for (int j = 0; j < p; ++j) {
    const double* column = x + rows * j;
    if (source) {
      gather(*source, rows, j, 1, gathered);
      column = gathered.data();
    }
    const double s = column_scale(column, n);
    const double largest = largest_magnitude(column, rows);
    if (largest == 0.0)
      throw HostStop("column " + std::to_string(j + 1) +
                     " of the penalized block has no nonzero entry (its scale is infinite)");
    // A NaN or infinite entry is carried into the column's coefficients; a
    // finite column must have a scale that is a normal number.
    if (std::isfinite(largest) && !(s >= DBL_MIN && s <= DBL_MAX))
      throw HostStop("column " + std::to_string(j + 1) +
                     " of the penalized block is out of range: its largest magnitude " +
                     magnitude_text(largest) + " has no representable scale");
    scale_[j] = s;
    for (size_t i = 0; i < rows; ++i) block_[i + rows * j] = s * column[i];
  }
}

void ColumnScale::back(double* coef, int q, int ncol) const {
  const size_t rows = static_cast<size_t>(q) + p_;
  for (int c = 0; c < ncol; ++c)
    for (int j = 0; j < p_; ++j) coef[c * rows + q + j] *= scale_[j];
}

}  // namespace varkelt
