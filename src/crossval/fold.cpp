// Held-out linear predictors and the exported fold evaluators.
#include "crossval/fold.h"

#include "kernels/host.h"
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

}  // namespace varkelt

using namespace varkelt;

namespace {
template <class M, class Concave>
void fold(VARKELT_FOLD_ARGS) {
  run_guarded([&] { evaluate_fold<M, Concave>(VARKELT_FOLD_REQUEST, score, flag); });
}
}  // namespace

#define VARKELT_FOLD_PASS                                                                    \
  score, flag, nullptr, lambda, kappa, nlambda, nkappa, ntrain, nheld, q, p, groups, sizes, \
      first, last, y, z, x, tol, maxit, yheld, zheld, xheld

extern "C" {
void l2cvga_(VARKELT_FOLD_ARGS) { fold<LinearGroup, LinearGroup::McpRule>(VARKELT_FOLD_PASS); }
void l2cvscadga_(VARKELT_FOLD_ARGS) { fold<LinearGroup, LinearGroup::ScadRule>(VARKELT_FOLD_PASS); }
void l1cvga_(VARKELT_FOLD_ARGS) {
  fold<LinearCoordinate, LinearCoordinate::McpRule>(VARKELT_FOLD_PASS);
}
void l1cvscadga_(VARKELT_FOLD_ARGS) {
  fold<LinearCoordinate, LinearCoordinate::ScadRule>(VARKELT_FOLD_PASS);
}
void l2cvbi_(VARKELT_FOLD_ARGS) { fold<LogisticGroup, LogisticGroup::McpRule>(VARKELT_FOLD_PASS); }
void l2cvscadbi_(VARKELT_FOLD_ARGS) {
  fold<LogisticGroup, LogisticGroup::ScadRule>(VARKELT_FOLD_PASS);
}
void l1cvbi_(VARKELT_FOLD_ARGS) {
  fold<LogisticCoordinate, LogisticCoordinate::McpRule>(VARKELT_FOLD_PASS);
}
void l1cvscadbi_(VARKELT_FOLD_ARGS) {
  fold<LogisticCoordinate, LogisticCoordinate::ScadRule>(VARKELT_FOLD_PASS);
}
}  // extern "C"
