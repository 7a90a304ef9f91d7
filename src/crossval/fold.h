// One fold of cross-validation: the grid fitted on the training rows at the
// caller's lambda values (no stage runs at or above the fold's lambda max),
// size flags against the training rows, and held-out scores of every grid
// point on the caller's scale.
#pragma once

#include <cmath>
#include <vector>

#include "paths/grid.h"
#include "varkelt/kernels.h"

namespace varkelt {

struct FoldRequest {
  const double* lambda;
  const double* kappa;
  int nlambda, nkappa, ntrain, nheld, q, p, groups;
  const int* sizes;
  const int* first;
  const int* last;
  const double* y;
  const double* z;
  const double* x;
  Sweeps limit;
  const double* yheld;
  const double* zheld;
  const double* xheld;
};

// Held-out linear predictor of one coefficient column: the unpenalized and
// the penalized sums formed separately, then added.
void held_out_predictor(const FoldRequest& r, const double* coef, double* out,
                        std::vector<double>& penalized);

// Mean squared error with divisor nheld; ROC area of unclamped probabilities.
double held_out_mse(const double* y, const double* fitted, int nheld);
double held_out_roc(const double* y, const double* eta, int nheld, std::vector<double>& prob);

template <class M, class Concave>
void evaluate_fold(const FoldRequest& r, double* score, int* flag) {
  if (r.nlambda < 1 || r.nkappa < 1) return;
  check_counts({{"nheld", r.nheld}});
  Grid<M, Concave> grid(r.y, r.z, r.x, r.ntrain, r.q, r.p, r.groups, r.sizes, r.first, r.last,
                        r.limit);
  const double lambda_max = grid.lambda_max();
  const size_t points = static_cast<size_t>(r.nlambda) * r.nkappa;
  const size_t rows = static_cast<size_t>(grid.rows());
  std::vector<double> coef(rows * points);
  grid.fit_chains(r.lambda, r.nlambda, r.kappa, r.nkappa,
                  [&](int k) { return !(r.lambda[k] >= lambda_max); }, coef.data());
  for (size_t i = 0; i < points; ++i)
    flag[i] = M::Norm::Counting::model_size(coef.data() + i * rows + r.q, grid.blocks()) > r.ntrain;
  grid.back_transform(coef.data(), static_cast<int>(points));

  std::vector<double> eta(static_cast<size_t>(std::max(r.nheld, 0))), scratch, prob;
  for (size_t i = 0; i < points; ++i) {
    held_out_predictor(r, coef.data() + i * rows, eta.data(), scratch);
    score[i] = M::Family::larger_is_better ? held_out_roc(r.yheld, eta.data(), r.nheld, prob)
                                           : held_out_mse(r.yheld, eta.data(), r.nheld);
  }
}

}  // namespace varkelt

#define VARKELT_FOLD_ARGS                                                                     \
  double *score, int *flag, int * /*spare*/, const double *lambda, const double *kappa,       \
      const int *nlambda, const int *nkappa, const int *ntrain, const int *nheld,             \
      const int *q, const int *p, const int *groups, const int *sizes, const int *first,      \
      const int *last, const double *y, const double *z, const double *x, const double *tol,  \
      const int *maxit, const double *yheld, const double *zheld, const double *xheld
#define VARKELT_FOLD_REQUEST                                                              \
  varkelt::FoldRequest {                                                                  \
    lambda, kappa, *nlambda, *nkappa, *ntrain, *nheld, *q, *p, *groups, sizes, first, last, \
        y, z, x, {*tol, *maxit}, yheld, zheld, xheld                                      \
  }
