// The cross products of the linear model's cross-product form.
#include "linear/gram.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "kernels/blas.h"
#include "core/parallel.h"
#include "kernels/dense.h"

namespace varkelt {

namespace {

// Four rows at a time, lane l taking rows 4m + l of a chunk; multiplications
// and additions are separate operations in every build (no fused form), so
// the processor's vector width changes only the speed.
typedef double Lanes __attribute__((vector_size(32)));

constexpr int kChunkRows = 512;
constexpr int kBlock = 4;

// Entries (i + a, j + b), a < ca, b < cb, of the cross product of the rows
// from .. from + rows - 1, added to out (leading dimension ld). Each entry
// sums four lanes over the rows in multiples of four, the remaining rows
// into lane 0, and adds ((l0 + l1) + (l2 + l3)) to its running total, the
// same operations whatever the block's shape.
template <int CA, int CB>
inline __attribute__((always_inline)) void block_body(const double* x, size_t stride, int from,
                                                      int rows, int i, int ca, int j, int cb,
                                                      double* out, int ld) {
  const int na = CA > 0 ? CA : ca, nb = CB > 0 ? CB : cb;
  Lanes acc[kBlock][kBlock];
  for (int a = 0; a < kBlock; ++a)
    for (int b = 0; b < kBlock; ++b) acc[a][b] = Lanes{0.0, 0.0, 0.0, 0.0};
  const double* xa[kBlock];
  const double* xb[kBlock];
  for (int a = 0; a < na; ++a) xa[a] = x + stride * (i + a) + from;
  for (int b = 0; b < nb; ++b) xb[b] = x + stride * (j + b) + from;
  const int full = rows & ~3;
  // Unrolled, so that the accumulators of a whole block live in registers.
  for (int r = 0; r < full; r += 4) {
    Lanes va[kBlock] = {}, vb[kBlock] = {};
#pragma GCC unroll 4
    for (int a = 0; a < na; ++a) std::memcpy(&va[a], xa[a] + r, sizeof(Lanes));
#pragma GCC unroll 4
    for (int b = 0; b < nb; ++b) std::memcpy(&vb[b], xb[b] + r, sizeof(Lanes));
#pragma GCC unroll 4
    for (int a = 0; a < na; ++a)
#pragma GCC unroll 4
      for (int b = 0; b < nb; ++b) acc[a][b] += va[a] * vb[b];
  }
  for (int a = 0; a < na; ++a)
    for (int b = 0; b < nb; ++b) {
      double l0 = acc[a][b][0];
      for (int r = full; r < rows; ++r) l0 += xa[a][r] * xb[b][r];
      out[(i + a) + static_cast<size_t>(ld) * (j + b)] +=
          (l0 + acc[a][b][1]) + (acc[a][b][2] + acc[a][b][3]);
    }
}

// The column blocks `blocks` (the j of each block column) of the rows
// from .. from + rows - 1.
inline __attribute__((always_inline)) void chunk_body(const double* x, size_t stride, int from,
                                                      int rows, int p, const int* blocks,
                                                      int nblocks, double* out) {
  for (int t = 0; t < nblocks; ++t) {
    const int j = blocks[t];
    for (int i = 0; i <= j; i += kBlock) {
      const int ca = std::min(kBlock, p - i), cb = std::min(kBlock, p - j);
      if (ca == kBlock && cb == kBlock)
        block_body<kBlock, kBlock>(x, stride, from, rows, i, ca, j, cb, out, p);
      else
        block_body<0, 0>(x, stride, from, rows, i, ca, j, cb, out, p);
    }
  }
}

__attribute__((target("avx2"))) void chunk_avx2(const double* x, size_t stride, int from,
                                                int rows, int p, const int* blocks, int nblocks,
                                                double* out) {
  chunk_body(x, stride, from, rows, p, blocks, nblocks, out);
}

// The same operations with AVX-512's 32 vector registers, which hold a
// whole block's accumulators; contraction into fused multiply-adds, which
// that instruction set has, is kept off so that every bit stays the same.
__attribute__((target("avx512f,avx512vl"), optimize("fp-contract=off"))) void chunk_avx512(
    const double* x, size_t stride, int from, int rows, int p, const int* blocks, int nblocks,
    double* out) {
  chunk_body(x, stride, from, rows, p, blocks, nblocks, out);
}

void chunk_plain(const double* x, size_t stride, int from, int rows, int p, const int* blocks,
                 int nblocks, double* out) {
  chunk_body(x, stride, from, rows, p, blocks, nblocks, out);
}

// The rows from .. to - 1 (from a multiple of kChunkRows) of the block
// columns `blocks`, chunk by chunk in row order.
void block_columns(const double* x, int n, int p, int from, int to, const std::vector<int>& blocks,
                   double* gram) {
  const size_t stride = static_cast<size_t>(std::max(n, 0));
  const bool wide = __builtin_cpu_supports("avx2");
  const bool wider = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  const int nblocks = static_cast<int>(blocks.size());
  for (; from < to; from += kChunkRows) {
    const int rows = std::min(kChunkRows, to - from);
    if (wider)
      chunk_avx512(x, stride, from, rows, p, blocks.data(), nblocks, gram);
    else if (wide)
      chunk_avx2(x, stride, from, rows, p, blocks.data(), nblocks, gram);
    else
      chunk_plain(x, stride, from, rows, p, blocks.data(), nblocks, gram);
  }
}

// Rows in parts of about kPartRows (whole chunks), each part's sums kept
// apart; no more parts than kPartBytes of partial sums allow.
constexpr int kPartRows = 32 * kChunkRows;
constexpr double kPartBytes = 4.0 * 1024 * 1024;

}  // namespace

ProductParts product_parts(int n, int p) {
  const int chunks = (std::max(n, 1) + kChunkRows - 1) / kChunkRows;
  const double cells = 8.0 * std::max(p, 1) * std::max(p, 1);
  const int most = 1 + static_cast<int>(std::min(1e6, kPartBytes / cells));
  const int parts = std::max(1, std::min((n + kPartRows - 1) / kPartRows, most));
  const int rows = (chunks + parts - 1) / parts * kChunkRows;
  return {rows, (std::max(n, 1) + rows - 1) / rows};
}

int cross_product_pieces(int n, int p) {
  return product_parts(n, p).count * std::max(1, (p + kBlock - 1) / kBlock);
}

void cross_product(const double* x, int n, int p, double* gram, int threads,
                   const Spread& spread, int others, const std::function<void(int)>& other) {
  if (p <= 0) {
    spread(others, other);
    return;
  }
  const size_t cells = static_cast<size_t>(p) * p;
  std::fill(gram, gram + cells, 0.0);
  // Each entry sums the rows of a part chunk by chunk in row order, and the
  // parts in row order: the parts and chunks depend on n and p alone, so
  // the thread count changes no bit. Part 0 sums into gram itself.
  const ProductParts parts = product_parts(n, p);
  std::vector<double> partial(cells * (parts.count - 1), 0.0);
  // The block columns of every part are dealt into shares (block column j
  // holds j / kBlock + 1 blocks: the widest go first, each to the share
  // with the least work so far), enough for the threads to keep busy.
  const int columns = (p + kBlock - 1) / kBlock;
  const int nshares = std::max(1, std::min(columns, (2 * threads + parts.count - 1) / parts.count));
  std::vector<std::vector<int>> share(static_cast<size_t>(nshares));
  std::vector<double> load(static_cast<size_t>(nshares), 0.0);
  for (int c = columns - 1; c >= 0; --c) {
    const size_t t = std::min_element(load.begin(), load.end()) - load.begin();
    share[t].push_back(c * kBlock);
    load[t] += c + 1.0;
  }
  // The other items first, so that none of them is the last to end.
  spread(others + parts.count * nshares, [&](int item) {
    if (item < others) {
      other(item);
      return;
    }
    item -= others;
    const int part = item / nshares;
    const int from = part * parts.rows, to = std::min(n, from + parts.rows);
    double* out = part == 0 ? gram : partial.data() + cells * (part - 1);
    block_columns(x, n, p, from, to, share[item % nshares], out);
  });
  for (int part = 1; part < parts.count; ++part) {
    const double* add = partial.data() + cells * (part - 1);
    for (int c = 0; c < p; ++c)
      for (int r = 0; r <= c; ++r) gram[r + static_cast<size_t>(p) * c] += add[r + static_cast<size_t>(p) * c];
  }
  const double dn = n;
  for (int c = 0; c < p; ++c)
    for (int r = 0; r <= c; ++r) {
      const double v = gram[r + static_cast<size_t>(p) * c] / dn;
      gram[r + static_cast<size_t>(p) * c] = v;
      gram[c + static_cast<size_t>(p) * r] = v;
    }
}

void CrossProducts::build(const Blocks& b, const double* residual, const double* alpha,
                          double* state, int threads, const Spread& spread) {
  n = b.n;
  p = b.p;
  q = b.q;
  const size_t pp = static_cast<size_t>(std::max(p, 0)), qq = static_cast<size_t>(std::max(q, 0));
  const double dn = n;
  gram.assign(pp * pp, 0.0);
  xz.assign(pp * qq, 0.0);
  wx.assign(qq * pp, 0.0);
  zz.assign(qq * qq, 0.0);
  score.assign(pp, 0.0);
  zr.assign(qq, 0.0);
  alpha0.assign(alpha, alpha + qq);
  // The other passes over the rows run beside the pieces of X'X, each as
  // one thread would run it: X'z_j and X'w_j (one item each), the scores
  // in slices of columns, and the unpenalized block's products.
  constexpr int kScoreColumns = 16;
  const int slices = (p + kScoreColumns - 1) / kScoreColumns;
  std::vector<double> columns(pp * qq * 2);
  const auto other = [&](int item) {
    if (item < 2 * q) {
      const int j = item / 2;
      double* column = columns.data() + pp * item;
      if (item % 2 == 0) {
        blas::gemv_t(n, p, 1.0, b.x, n, b.z_column(j), 0.0, column);
        for (int k = 0; k < p; ++k) xz[k + pp * j] = column[k] / dn;
      } else {
        blas::gemv_t(n, p, 1.0, b.x, n, b.alpha_update + static_cast<size_t>(n) * j, 0.0, column);
        for (int k = 0; k < p; ++k) wx[j + qq * k] = column[k];
      }
    } else if (item < 2 * q + slices) {
      const int from = (item - 2 * q) * kScoreColumns, to = std::min(p, from + kScoreColumns);
      for (int k = from; k < to; ++k) score[k] = dot(b.x_column(k), residual, n) / dn;
    } else {
      for (int j = 0; j < q; ++j)
        for (int l = 0; l < q; ++l) zz[l + qq * j] = dot(b.z_column(l), b.z_column(j), n);
      for (int j = 0; j < q; ++j) zr[j] = dot(b.z_column(j), residual, n);
      squares = dot(residual, residual, n);
      blas::gemv_t(n, q, 1.0, b.alpha_update, n, residual, 0.0, state + p);
    }
  };
  cross_product(b.x, n, p, gram.data(), threads, spread, 2 * q + slices + 1, other);
  std::copy(score.begin(), score.end(), state);
}

double CrossProducts::residual_squares(const double* coef) const {
  const double* alpha = coef;
  const double* beta = coef + q;
  const size_t pp = static_cast<size_t>(p), qq = static_cast<size_t>(q);
  std::vector<int> active;
  for (int k = 0; k < p; ++k)
    if (beta[k] != 0.0) active.push_back(k);
  std::vector<double> d(qq);
  for (int j = 0; j < q; ++j) d[j] = alpha[j] - alpha0[j];
  const double dn = n;
  // The linear terms, then the quadratic ones.
  double linear = 0.0;
  for (int j = 0; j < q; ++j) linear += d[j] * zr[j];
  for (int k : active) linear += dn * beta[k] * score[k];
  double quadratic = 0.0;
  for (int j = 0; j < q; ++j) {
    double row = 0.0;
    for (int l = 0; l < q; ++l) row += zz[l + qq * j] * d[l];
    double cross = 0.0;
    for (int k : active) cross += xz[k + pp * j] * beta[k];
    quadratic += d[j] * (row + 2.0 * dn * cross);
  }
  for (int k : active) {
    double row = 0.0;
    for (int l : active) row += gram[l + pp * k] * beta[l];
    quadratic += dn * beta[k] * row;
  }
  return std::max(0.0, (squares - 2.0 * linear) + quadratic);
}

}  // namespace varkelt
