// The linear model in its cross-product form, for tall problems (n much
// larger than p): the sweeps run on the working block's cross products
// G = X'X/n, X'Z/n and W'X (w = Z (Z'Z)^-1) instead of the n-row residual.
// The fit state carries s = X'r/n (p entries) and u = W'r (q entries) in
// place of r, so that a coefficient's move costs O(p + q) instead of O(n).
// The model is the linear one (linear/model.h) over the cross products as
// its column source; its iterates are those of the residual form up to
// rounding. The residual's norm, and with it screening, is not tracked:
// stages run every update.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "core/spread.h"
#include "kernels/descent.h"
#include "linear/model.h"

namespace varkelt {

// The cross products of one fit, on the working scale: built once from the
// working block, the unpenalized block, its refit matrix and the start's
// residual r0 = y - Z alpha0, after which the block itself is not needed.
struct CrossProducts {
  int n = 0, p = 0, q = 0;
  std::vector<double> gram;     // p x p, X'X/n (both triangles)
  std::vector<double> xz;       // p x q, X'Z/n
  std::vector<double> wx;       // q x p, W'X
  std::vector<double> zz;       // q x q, Z'Z
  std::vector<double> score;    // p, X'r0/n
  std::vector<double> zr;       // q, Z'r0
  std::vector<double> alpha0;   // q, the start's alpha
  double squares = 0.0;         // r0'r0

  // From the blocks' x (n x p), z, alpha_update and the start's residual
  // and alpha; writes the start's state (s0 = X'r0/n, u0 = W'r0) into
  // `state` (p + q entries). X'X/n is spread over `threads` threads.
  void build(const Blocks& b, const double* residual, const double* alpha, double* state,
             int threads, const Spread& spread);

  // The residual sum of squares of a solution column (alpha then beta, on
  // the working scale): r0'r0 - 2 d'Z'r0 - 2n b's0 + d'Z'Z d + 2n d'(X'Z/n)'b
  // + n b'Gb with d = alpha - alpha0, summed over the nonzero coefficients
  // only. Never below zero.
  double residual_squares(const double* coef) const;
};

// How X'X/n sums its rows: in `count` parts of `rows` rows (the last
// shorter), a whole number of chunks each, from n and p alone.
struct ProductParts {
  int rows, count;
};
ProductParts product_parts(int n, int p);
// The most pieces X'X/n can be built in at once.
int cross_product_pieces(int n, int p);

// X'X/n, the upper triangle first and then mirrored, for the n x p block x,
// in pieces (parts of rows times shares of columns, enough for `threads`
// threads) run through `spread`; each entry sums its rows in a fixed order
// (four lanes, in chunks of rows, the chunks of a part in row order, then
// the parts in row order), whatever the block's width and the thread count.
// `others` more items, other(0) .. other(others - 1), run in the same
// spread (the caller's other passes over the rows).
void cross_product(const double* x, int n, int p, double* gram, int threads,
                   const Spread& spread, int others = 0,
                   const std::function<void(int)>& other = {});

// The cross products as the linear model's column source: the residual r
// is held as the scores it is read through, s = X'r/n (p entries) and
// u = W'r (q entries), so that a column's move costs O(p + q) instead of
// O(n): moving r by d x_k adds d G_k to s and d (W'X)_k to u, and moving it
// by d z_j adds d to u_j (W'Z = I) and d X'z_j/n to s. Only the linear
// model reads its columns this way: the other losses need the rows.
class CrossProductColumns {
 public:
  static constexpr bool rows = false;
  static constexpr bool deferred = false;

  struct Vector {
    double* s;
    double* u;
  };

  explicit CrossProductColumns(const Blocks& b) : c_(*b.cross), p_(b.p), q_(b.q) {}

  Vector over(double* state) const { return {state, state + p_}; }
  double score(int k, const Vector& v) const { return v.s[k]; }
  void scores(int begin, int end, const Vector& v, double* z) const {
    for (int k = begin; k < end; ++k) z[k] = v.s[k];
  }
  void add(int k, double d, Vector& v) const {
    const double* g = c_.gram.data() + static_cast<size_t>(p_) * k;
    for (int j = 0; j < p_; ++j) v.s[j] += d * g[j];
    const double* w = c_.wx.data() + static_cast<size_t>(q_) * k;
    for (int j = 0; j < q_; ++j) v.u[j] += d * w[j];
  }
  void add_columns(const double* const* /*columns*/, const int* ks, const double* d, int m,
                   Vector& v) const {
    for (int j = 0; j < m; ++j) add(ks[j], d[j], v);
  }
  void unpenalized_scores(const Vector& v, double* alpha) const {
    for (int j = 0; j < q_; ++j) alpha[j] += v.u[j];
  }
  void add_unpenalized(int j, double d, Vector& v) const {
    v.u[j] += d;
    const double* xz = c_.xz.data() + static_cast<size_t>(p_) * j;
    for (int k = 0; k < p_; ++k) v.s[k] += d * xz[k];
  }
  void settle(Vector&) const {}
  void resync(Vector&) const {}

 private:
  const CrossProducts& c_;
  int p_, q_;
};

// Screening is paused for this form (the grid disables it): a residual
// held as scores has no norm to track.
using GramModel = LinearModelOn<CrossProductColumns>;

}  // namespace varkelt
