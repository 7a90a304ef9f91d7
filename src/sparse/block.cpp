// Building the sparse working block (the columns' entries, centres, scales
// and sums) and transforming solutions back to the caller's scale.
#include "sparse/block.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/host.h"
#include "kernels/primitives.h"

namespace varkelt {

namespace {
// u'u over the rows column k does not store.
double unstored_squares(const SparseBlock& b, int k) {
  // Without weights each u_i is 1, so u'u is a count of rows: n = 10 with 3 stored entries gives
  // 7.
  if (b.root == nullptr)
    return static_cast<double>(b.n) - static_cast<double>(b.end[k] - b.begin[k]);
  double stored = 0.0;
  for (std::size_t i = b.begin[k]; i < b.end[k]; ++i) stored += b.root[b.row[i]] * b.root[b.row[i]];
  // The two sums round separately, so a column that stores every row can leave a tiny negative
  // difference; the clamp keeps later square roots real.
  return std::max(b.root_squares - stored, 0.0);
}
}  // namespace

double SparseBlock::norm_bound(int k) const {
  const double s = scale[k], m = centre[k];
  double squares = 0.0;
  for (std::size_t i = begin[k]; i < end[k]; ++i) {
    const double v = s * (value[i] - m * root_of(row[i]));
    squares += v * v;
  }
  // An unstored row holds -s m u_i, so those rows together add (s m)^2 times their u'u, with no
  // loop over them.
  squares += unstored_squares(*this, k) * (s * m) * (s * m);
  // The factors widen the result by more than the rounding that can build up over n terms, and
  // DBL_MIN keeps the bound positive when the squares underflow to zero.
  return std::sqrt(squares * (1.0 + (n + 4) * DBL_EPSILON)) * (1.0 + 4 * DBL_EPSILON) + DBL_MIN;
}

namespace {

std::string magnitude_text(double v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3g", v);
  return text;
}

// n / (sum of squares of the column's values on the block's rows), as
// column_scale() forms it for a dense column: a power of two brings a
// column of extreme magnitude to 1 first.
double sparse_column_scale(const SparseBlock& b, int k, double largest) {
  const double m = b.centre[k];
  const double rest = unstored_squares(b, k);
  auto squares_at = [&](int exponent) {
    double squares = 0.0;
    for (std::size_t i = b.begin[k]; i < b.end[k]; ++i) {
      const double v = std::ldexp(b.value[i] - m * b.root_of(b.row[i]), -exponent);
      squares += v * v;
    }
    const double c = std::ldexp(m, -exponent);
    return squares + rest * (c * c);
  };
  const double squares = squares_at(0);
  // Inside this range the plain sum neither overflowed nor lost its leading terms to underflow, so
  // the second pass is skipped.
  if (squares >= 0x1p-960 && squares <= 0x1p+960) return std::sqrt(b.n / squares);
  const int exponent = scaling_exponent(largest);
  if (exponent == 0) return std::sqrt(b.n / squares);
  // The squares are those of the column times 2^-exponent, which makes the root 2^exponent too
  // large. With n = 4, one entry 2^600 and exponent 600, the sum is 1, the root 2 and the scale 2
  // * 2^-600.
  return std::ldexp(std::sqrt(b.n / squares_at(exponent)), -exponent);
}

}  // namespace

SparseScale::SparseScale(const double* /*x*/, int n, int p, int /*groups*/, const int* /*sizes*/,
                         const int* /*first*/, const ColumnSource* source) {
  if (source == nullptr || source->sparse == nullptr)
    throw HostStop("the sparse working scale was given no sparse matrix");
  const SparseSource& s = *source->sparse;
  const size_t columns = static_cast<size_t>(std::max(p, 0));
  SparseBlock& b = block_;
  b.n = n;
  b.p = p;
  b.begin.resize(columns);
  b.end.resize(columns);
  b.centre.assign(columns, 0.0);
  b.scale.resize(columns);
  b.sum.resize(columns);
  b.root = source->row_scale;
  b.root_squares = static_cast<double>(n);
  if (b.root != nullptr) {
    b.root_squares = 0.0;
    for (int i = 0; i < n; ++i) b.root_squares += b.root[i] * b.root[i];
  }
  // The renumbering below indexes by n, so n must equal the number of selected rows, or the
  // matrix's own row count when none are selected.
  if (n != (s.rows == nullptr ? s.nrow : s.nrows))
    throw HostStop("the sparse matrix's rows do not match the block's");
  // Here the block only borrows the caller's arrays, which must outlive it; begin and end index
  // straight into them.
  if (s.rows == nullptr && b.root == nullptr) {
    b.value = s.value;
    b.row = s.row;
    for (int k = 0; k < p; ++k) {
      b.begin[k] = static_cast<size_t>(s.start[s.column[k]]);
      b.end[k] = static_cast<size_t>(s.start[s.column[k] + 1]);
    }
  } else {
    // The block's rows renumbered 0 .. n - 1 in their order; other rows -1.
    std::vector<int> at(static_cast<size_t>(std::max(s.nrow, 0)), -1);
    // Rows {1, 4, 5} give at[1] = 0, at[4] = 1 and at[5] = 2, and an entry in row 2 is dropped.
    // Increasing rows keep each column's renumbered entries in order.
    for (int j = 0; j < n; ++j) at[s.rows != nullptr ? s.rows[j] : j] = j;
    size_t count = 0;
    for (int k = 0; k < p; ++k)
      for (int i = s.start[s.column[k]]; i < s.start[s.column[k] + 1]; ++i) count += at[s.row[i]] >= 0;
    value_.resize(count);
    row_.resize(count);
    size_t to = 0;
    for (int k = 0; k < p; ++k) {
      b.begin[k] = to;
      for (int i = s.start[s.column[k]]; i < s.start[s.column[k] + 1]; ++i) {
        const int r = at[s.row[i]];
        if (r < 0) continue;
        value_[to] = b.root != nullptr ? b.root[r] * s.value[i] : s.value[i];
        row_[to] = r;
        ++to;
      }
      b.end[k] = to;
    }
    b.value = value_.data();
    b.row = row_.data();
  }
  if (s.centre != nullptr)
    for (int k = 0; k < p; ++k) b.centre[k] = s.centre[k];
  // This needs the centres in place, since it scales them with the entries, and must precede the
  // sums and scales, which are formed from the scaled values.
  prescale(s);
  for (int k = 0; k < p; ++k) {
    const double m = b.centre[k];
    // A column with unstored rows has the centre's magnitude there, so the search starts from |m|;
    // a fully stored one starts from 0, and if it equals its centre everywhere it is stopped
    // below.
    double sum = 0.0, largest = b.end[k] - b.begin[k] < static_cast<size_t>(n) ? std::fabs(m) : 0.0;
    for (size_t i = b.begin[k]; i < b.end[k]; ++i) {
      const double u = b.root_of(b.row[i]);
      sum += u * b.value[i];
      const double a = std::fabs(b.value[i] - m * u);
      // std::max would drop a NaN in its second argument, so it is carried by hand; such a column
      // passes the checks below and gets a NaN scale.
      largest = std::isnan(a) || std::isnan(largest) ? NAN : std::max(largest, a);
    }
    b.sum[k] = sum;
    if (largest == 0.0)
      throw HostStop("column " + std::to_string(k + 1) +
                     " of the penalized block has no nonzero entry (its scale is infinite)");
    const double scale = sparse_column_scale(b, k, largest);
    // The scale on the caller's units (the same number unless the column
    // was prescaled).
    const double caller = std::ldexp(scale, -exponent_[k]);
    if (std::isfinite(largest) && !(caller >= DBL_MIN && caller <= DBL_MAX))
      throw HostStop("column " + std::to_string(k + 1) +
                     " of the penalized block is out of range: its largest magnitude " +
                     magnitude_text(std::ldexp(largest, exponent_[k])) +
                     " has no representable scale");
    // The scale kept is the one that matches the prescaled entries, not the caller's; back()
    // applies the exponent.
    b.scale[k] = scale;
  }
}

void SparseScale::prescale(const SparseSource& s) {
  SparseBlock& b = block_;
  exponent_.assign(static_cast<size_t>(std::max(b.p, 0)), 0);
  bool any = false;
  for (int k = 0; k < b.p; ++k) {
    double largest = std::fabs(b.centre[k]);
    for (size_t i = b.begin[k]; i < b.end[k]; ++i) largest = std::max(largest, std::fabs(b.value[i]));
    exponent_[k] = std::isnan(largest) ? 0 : scaling_exponent(largest);
    any = any || exponent_[k] != 0;
  }
  if (!any) return;
  // Equal pointers mean the entries are still the caller's. Otherwise the constructor has already
  // filled value_, which can be scaled in place.
  if (b.value == s.value) {
    // A block that reads the caller's values in place has its columns
    // copied (in block order) before they are scaled, so that the caller's
    // matrix is left as it is.
    size_t count = 0;
    for (int k = 0; k < b.p; ++k) count += b.end[k] - b.begin[k];
    value_.resize(count);
    row_.resize(count);
    size_t to = 0;
    for (int k = 0; k < b.p; ++k) {
      // Both are read before begin[k] and end[k] are overwritten. Columns at 10..12 and 2..3 move
      // to 0..2 and 3..4.
      const size_t from = b.begin[k], stored = b.end[k] - b.begin[k];
      std::copy(b.value + from, b.value + from + stored, value_.begin() + to);
      std::copy(b.row + from, b.row + from + stored, row_.begin() + to);
      b.begin[k] = to;
      to += stored;
      b.end[k] = to;
    }
    b.value = value_.data();
    b.row = row_.data();
  }
  for (int k = 0; k < b.p; ++k) {
    const int e = exponent_[k];
    if (e == 0) continue;
    for (size_t i = b.begin[k]; i < b.end[k]; ++i) value_[i] = std::ldexp(value_[i], -e);
    // Entries and centre take the same power of two, so x_k - m_k u as a whole is multiplied by
    // 2^-e.
    b.centre[k] = std::ldexp(b.centre[k], -e);
  }
}

// Each of the ncol columns of coef holds q unpenalized coefficients, left alone here, then the p
// of the block. A working column is s_k 2^-e (x_k - m_k u) in the caller's units, so its
// coefficient is multiplied by s_k 2^-e.
void SparseScale::back(double* coef, int q, int ncol) const {
  const size_t rows = static_cast<size_t>(q) + block_.p;
  for (int c = 0; c < ncol; ++c)
    for (int j = 0; j < block_.p; ++j)
      coef[c * rows + q + j] *=
          exponent_[j] == 0 ? block_.scale[j] : std::ldexp(block_.scale[j], -exponent_[j]);
}

}  // namespace varkelt
