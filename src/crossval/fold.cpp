// Held-out linear predictors and the exported fold evaluators, one entry
// point per fold-evaluator line of the table of routines.
#include "crossval/fold.h"

#include "entries.h"
#include "core/host.h"
#include "sparse/block.h"
#include "varkelt/crossval.h"

namespace varkelt {

void held_out_predictor(const FoldRequest& r, const double* coef, double* out,
                        std::vector<double>& penalized) {
  const int m = r.nheld;
  const size_t rows = static_cast<size_t>(std::max(m, 0));
  penalized.assign(rows, 0.0);
  for (int i = 0; i < m; ++i) out[i] = 0.0;
  // Column by column, each row's sum still runs over the columns in order.
  for (int a = 0; a < r.q; ++a) {
    const double* column = r.zheld + rows * a;
    for (int i = 0; i < m; ++i) out[i] += column[i] * coef[a];
  }
  const double* beta = coef + r.q;
  // Zero coefficients take part too: a non-finite held-out value times 0
  // must make the prediction NaN.
  for (int b = 0; b < r.p; ++b) {
    const double* column = r.xheld + rows * b;
    for (int i = 0; i < m; ++i) penalized[i] += column[i] * beta[b];
  }
  for (int i = 0; i < m; ++i) out[i] += penalized[i];
}

void gather_held_out(const FoldRequest& r, std::vector<double>& block) {
  const ColumnSource& s = *r.held;
  const size_t rows = static_cast<size_t>(std::max(r.nheld, 0));
  block.resize(rows * static_cast<size_t>(std::max(r.p, 0)));
  for (int b = 0; b < r.p; ++b) {
    const double* column = s.x + s.stride * static_cast<size_t>(s.column[b]);
    double* to = block.data() + rows * b;
    if (s.centre == nullptr) {
      for (size_t i = 0; i < rows; ++i) to[i] = column[s.rows[i]];
    } else {
      const double c = s.centre[b];
      for (size_t i = 0; i < rows; ++i) to[i] = column[s.rows[i]] - c;
    }
  }
}

void held_out_index(const FoldRequest& r, std::vector<int>& index) {
  const SparseSource& s = *r.held->sparse;
  index.assign(static_cast<size_t>(std::max(s.nrow, 0)), -1);
  for (int i = 0; i < s.nrows; ++i) index[static_cast<size_t>(s.rows[i])] = i;
}

void sparse_held_out_predictor(const FoldRequest& r, const double* coef,
                               const std::vector<int>& index, double* out) {
  const SparseSource& s = *r.held->sparse;
  const int m = r.nheld;
  const size_t rows = static_cast<size_t>(std::max(m, 0));
  for (int i = 0; i < m; ++i) out[i] = 0.0;
  for (int a = 0; a < r.q; ++a) {
    const double* column = r.zheld + rows * a;
    for (int i = 0; i < m; ++i) out[i] += column[i] * coef[a];
  }
  // The column's entries are finite (the column checks refuse others), so
  // a zero coefficient adds nothing.
  const double* beta = coef + r.q;
  double shift = 0.0;
  for (int b = 0; b < r.p; ++b) {
    if (beta[b] == 0.0) continue;
    const int c = s.column[b];
    for (int e = s.start[c]; e < s.start[c + 1]; ++e) {
      const int at = index[static_cast<size_t>(s.row[e])];
      if (at >= 0) out[at] += s.value[e] * beta[b];
    }
    if (s.centre != nullptr) shift += s.centre[b] * beta[b];
  }
  if (shift != 0.0)
    for (int i = 0; i < m; ++i) out[i] -= shift;
}

}  // namespace varkelt

using namespace varkelt;

#define VARKELT_FOLD_ENTRY(name, family, norm, penalty)                                     \
  void name##_(VARKELT_FOLD_ARGS) {                                                         \
    run_guarded([&] {                                                                       \
      evaluate_fold<VARKELT_METHOD(family, norm), VARKELT_RULE(family, norm, penalty)>(     \
          VARKELT_FOLD_REQUEST, score, flag);                                               \
    });                                                                                     \
  }

extern "C" {
VARKELT_FOLD_EVALUATORS(VARKELT_ENTRY)
}  // extern "C"
