// Whole solution grids on all rows: the path drivers (with model size,
// selected groups, AIC and BIC per grid point) and the full-data grid fits
// (model size only). Both compute the lambda sequence from lambda max.
#pragma once

#include <vector>

#include "kernels/kernels.h"
#include "paths/grid.h"

namespace varkelt {

struct GridRequest {
  const double* y;
  const double* z;
  const double* x;
  int n, q, p, groups;
  const int* sizes;
  int nkappa;
  const double* kappa;
  int nlambda;
  double ratio;
  Sweeps limit;
};

struct GridOutput {
  double* lambda;
  double* kappa;
  double* coef;
  int* df;
  int* ngroups = nullptr;  // path drivers only
  double* aic = nullptr;
  double* bic = nullptr;
};

enum class ChainOrder { AlongKappa, AlongLambda };

// Fits the grid; summaries are formed on the working scale before the
// coefficients go back to the caller's scale.
template <class M, class Concave>
void full_grid(const GridRequest& r, const GridOutput& out,
               ChainOrder order = ChainOrder::AlongKappa) {
  if (r.nlambda < 1 || r.nkappa < 1) return;
  const GroupIndex index(r.sizes, r.groups);
  Grid<M, Concave> grid(r.y, r.z, r.x, r.n, r.q, r.p, r.groups, r.sizes, index.first.data(),
                        index.last.data(), r.limit);
  const std::vector<double> lambda = lambda_sequence(grid.lambda_max(), r.ratio, r.nlambda);
  label_grid(lambda.data(), r.nlambda, r.kappa, r.nkappa, out.lambda, out.kappa);
  if (order == ChainOrder::AlongLambda)
    grid.fit_along_lambda(lambda.data(), r.nlambda, r.kappa, r.nkappa, out.coef);
  else
    grid.fit_chains(lambda.data(), r.nlambda, r.kappa, r.nkappa, [](int k) { return k > 0; },
                    out.coef);

  const Blocks& b = grid.blocks();
  const size_t points = static_cast<size_t>(r.nlambda) * r.nkappa;
  std::vector<double> predictor(out.aic ? static_cast<size_t>(std::max(r.n, 0)) : 0);
  for (size_t i = 0; i < points; ++i) {
    const double* col = out.coef + i * grid.rows();
    out.df[i] = M::Norm::Counting::model_size(col + b.q, b);
    if (!out.aic) continue;
    out.ngroups[i] = selected_groups(col + b.q, b.groups, b.first, b.last);
    active_predictor(b, col, M::Norm::Counting::group_active, predictor.data());
    M::Family::criteria(r.y, predictor.data(), r.n, out.df[i], &out.aic[i], &out.bic[i]);
  }
  grid.back_transform(out.coef, static_cast<int>(points));
}

}  // namespace varkelt

// The argument lists of the path drivers and of the full-data grid fits.
#define VARKELT_PATH_ARGS                                                                     \
  double *lamout, double *kapout, double *coef, double *aic, double *bic, int *df,            \
      int *ngroups, int * /*unwritten*/, const double *y, const double *z, const double *x,   \
      const int *n, const int *q, const int *p, const int *groups, const int *sizes,          \
      const int *nkappa, const double *kappa, const int *nlambda, const double *ratio,        \
      const double *tol, const int *maxit
#define VARKELT_FULL_ARGS                                                                     \
  double *lamout, double *kapout, double *coef, int *df, int * /*unwritten*/,                 \
      const double *y, const double *z, const double *x, const int *n, const int *q,          \
      const int *p, const int *groups, const int *sizes, const int *nkappa,                   \
      const double *kappa, const int *nlambda, const double *ratio, const double *tol,        \
      const int *maxit
#define VARKELT_GRID_REQUEST \
  varkelt::GridRequest { y, z, x, *n, *q, *p, *groups, sizes, *nkappa, kappa, *nlambda, *ratio, {*tol, *maxit} }
