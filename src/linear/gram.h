// The linear model in its cross-product form, for tall problems (n much
// larger than p): the sweeps run on the working block's cross products
// G = X'X/n, X'Z/n and W'X (w = Z (Z'Z)^-1) instead of the n-row residual.
// The fit state carries s = X'r/n (p entries) and u = W'r (q entries) in
// place of r, so that a coefficient's move costs O(p + q) instead of O(n).
// The iterates are those of the residual form (LinearModel) up to rounding:
// a coordinate's value is beta_k + s_k, a move of beta_k by -d adds d G_k
// to s and d (W'X)_k to u, and the once-a-sweep refit of alpha adds u to
// alpha, as w'r does there. The residual's norm, and with it screening,
// is not tracked: stages run every update.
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

class GramModel {
 public:
  // The fit state holds the p + q scores, not n rows (kernels/active.h).
  static constexpr bool state_is_scores = true;
  GramModel(const Blocks& b, FitView fit, StageScratch& scratch)
      : b_(b), c_(*b.cross), s_(fit.state), u_(fit.state + b.p), plain_(scratch.plain) {}

  void finish() {}
  void refresh() {}
  const Majorizer& majorizer() const { return majorizer_; }

  double coordinate(int k, double beta_k) const { return beta_k + s_[k]; }
  void coordinates(int begin, int end, const double* beta, double* z) const {
    for (int k = begin; k < end; ++k) z[k] = beta[k] + s_[k];
  }

  // beta_k moved from beta0 to beta: r += (beta0 - beta) x_k, so s and u
  // take that multiple of x_k's cross products.
  void shift(int k, double delta) {
    const double* g = c_.gram.data() + static_cast<size_t>(b_.p) * k;
    for (int j = 0; j < b_.p; ++j) s_[j] += delta * g[j];
    const double* w = c_.wx.data() + static_cast<size_t>(b_.q) * k;
    for (int j = 0; j < b_.q; ++j) u_[j] += delta * w[j];
  }
  void shift_columns(const double* const*, const int* ks, double* deltas, int m) {
    for (int j = 0; j < m; ++j) shift(ks[j], deltas[j]);
  }

  // alpha += w'r; then r += (alpha0 - alpha) z_j for each j, which moves
  // u by the same amounts (w'Z = I) and s by those multiples of X'z_j/n.
  void refit(double* alpha, const double* alpha0) {
    if (b_.q <= 0) return;
    for (int j = 0; j < b_.q; ++j) alpha[j] += u_[j];
    for (int j = 0; j < b_.q; ++j) {
      const double delta = alpha0[j] - alpha[j];
      if (delta != 0.0 || plain_) {
        u_[j] += delta;
        const double* xz = c_.xz.data() + static_cast<size_t>(b_.p) * j;
        for (int k = 0; k < b_.p; ++k) s_[k] += delta * xz[k];
      }
    }
  }

  // Screening is paused for this form (the grid disables it): no movement
  // is tracked.
  double moved() const { return 0.0; }
  double residual_bound() const { return 0.0; }

  static double rest_of_group(const double* beta, int begin, int end, int k) {
    return LinearModel::rest_of_group(beta, begin, end, k);
  }

 private:
  const Majorizer majorizer_ = linear::kMajorizer;
  const Blocks& b_;
  const CrossProducts& c_;
  double* s_;
  double* u_;
  bool plain_;
};

}  // namespace varkelt
