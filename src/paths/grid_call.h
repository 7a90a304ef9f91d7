// What the R side's grid entries on its own matrix (vkgrid_call, and
// vksparse_grid_call for a sparse one) read of their named settings list,
// and the named list of outputs they hand back. The entries add only how
// they reach the caller's matrix.
#pragma once

#include "paths/path.h"
#include "core/settings.h"

namespace varkelt {

// The settings list, entry by entry (n, q, p, G, nkappa and nlambda are the
// lengths of y, the columns of z, column, sizes, kappa and lambda):
//   method      the path driver's routine name, as for vkgrid_
//   y           the response (n doubles)
//   z           the unpenalized block (an n x q double matrix)
//   column      the columns of x of the penalized block (1-based, group order)
//   centre      their centres (none: not centred)
//   sizes       the group sizes (integers, summing to p)
//   kappa       the concavity values (nkappa doubles)
//   lambda      the caller's lambda values (none: the usual sequence)
//   nlambda     the number of lambdas (the length of lambda when it is given)
//   ratio       the smallest lambda of the usual sequence over lambda max
//   tol, maxit  the stages' tolerance and sweep limit
//   saturation  the share of the null deviance after which the grid stops
//               (0: never)
//   cross       whether a linear method runs in its cross-product form
//               (linear/gram.h; other families ignore it)
//   chain       where the concave chains start: 0 from each lambda's lasso
//               fit, 1 along lambda, each from its fit at the lambda before
//   multiplier  each group's factor of lambda (none: the defaults)
//   rows        the rows of x the fit uses (1-based, n of them; none: every
//               row, and x then has n rows)
//   weight      the rows' weights, summing to n, by whose roots the rows of
//               y (linear model), z and the gathered columns come
//               multiplied (none: unweighted)
//   offset      the offset of the linear predictor on those rows (none)
//   dfmax       the grid stops after the first lambda at which some fit has
//               more penalized columns in its model than this (none: no
//               limit)
//   gmax        the same for the number of selected groups
//   alpha       the share of the penalty beside its ridge part, in (0, 1]
//               (none: 1, no ridge part)
//   exact       whether a Cox method runs its exact step-checked model in
//               every stage (the order its own sweeps fall back to) in
//               place of the once-per-sweep risk sets (cox/sweep.h); other
//               families ignore it (none: FALSE)
struct GridSettings {
  const char* method;
  int n, q, p, groups, nkappa, nlambda, maxit;
  int max_size, max_groups;
  const double *y, *z, *kappa, *lambda, *centre, *multiplier, *weight, *offset;
  const int* sizes;
  SEXP column, rows;
  double ratio, tol, saturation, alpha;
  bool cross, exact;
  ChainOrder order;

  // The request and run of the grid; the caller sets the request's x and
  // source.
  GridRequest request() const;
  GridRun run() const;
};

GridSettings read_grid_settings(SEXP settings, const char* who);

// The outputs of vkgrid_ by name (lamout, kapout, coef, aic, bic, df,
// ngroups, outcome and message), allocated and protected once; `out`
// points into them, `outcome` to the four outcome codes. finish_outputs
// sets the message and releases the protection.
SEXP grid_outputs(const GridSettings& s, GridOutput& out, int*& outcome);
SEXP finish_outputs(SEXP outputs, const char* message);

}  // namespace varkelt
