// Exported linear descent stages at one lambda: lasso, MCP and SCAD for the
// 2-norm group step and the 1-norm coordinate step.
#include "kernels/host.h"
#include "linear/linear.h"
#include "varkelt/linear.h"

using namespace varkelt;

namespace {
template <class Step, class Rule>
void linear_stage(double* alpha, double* beta, double* r, const double* w, double lambda,
                  const Rule& rule, const double* z, const double* x, const int* n,
                  const int* q, const int* p, const int* groups, const int* sizes,
                  const int* first, const int* last, const double* tol, const int* maxit) {
  const Blocks b{*n, *q, *p, *groups, nullptr, z, x, w, sizes, first, last};
  descend<LinearModel, Step>(b, {alpha, beta, r}, lambda, rule, {*tol, *maxit});
}
}  // namespace

#define LINEAR_STAGE_ARGS                                                                  \
  const double *z, const double *x, const int *n, const int *q, const int *p,              \
      const int *groups, const int *sizes, const int *first, const int *last,              \
      const double *tol, const int *maxit
#define LINEAR_STAGE_PASS z, x, n, q, p, groups, sizes, first, last, tol, maxit

extern "C" {

void l2iniga_(double* alpha, double* beta, double* r, const double* w, const double* lambda,
              const double* /*unread*/, LINEAR_STAGE_ARGS) {
  run_guarded([&] {
    linear_stage<GroupStep>(alpha, beta, r, w, *lambda, linear::GroupLasso{}, LINEAR_STAGE_PASS);
  });
}

void l2lmga_(double* alpha, double* beta, double* r, const double* w, const double* lambda,
             const double* kappa, const double* /*unread*/, LINEAR_STAGE_ARGS) {
  run_guarded([&] {
    linear_stage<GroupStep>(alpha, beta, r, w, *lambda, linear::GroupMcp(*kappa),
                            LINEAR_STAGE_PASS);
  });
}

void l2scadga_(double* alpha, double* beta, double* r, const double* w, const double* lambda,
               const double* kappa, const double* /*unread*/, LINEAR_STAGE_ARGS) {
  run_guarded([&] {
    linear_stage<GroupStep>(alpha, beta, r, w, *lambda, linear::GroupScad(*kappa),
                            LINEAR_STAGE_PASS);
  });
}

void l1iniga_(double* alpha, double* beta, double* r, const double* w, const double* lambda,
              const double* /*unread*/, LINEAR_STAGE_ARGS) {
  run_guarded([&] {
    linear_stage<CoordinateStep>(alpha, beta, r, w, *lambda, linear::CoordinateLasso{},
                                 LINEAR_STAGE_PASS);
  });
}

void l1lmga_(double* alpha, double* beta, double* r, const double* w, const double* lambda,
             const double* kappa, const double* /*unread*/, LINEAR_STAGE_ARGS) {
  run_guarded([&] {
    linear_stage<CoordinateStep>(alpha, beta, r, w, *lambda, linear::CoordinateMcp(*kappa),
                                 LINEAR_STAGE_PASS);
  });
}

void l1scadga_(double* alpha, double* beta, double* r, const double* w, const double* lambda,
               const double* kappa, const double* /*unread*/, LINEAR_STAGE_ARGS) {
  run_guarded([&] {
    linear_stage<CoordinateStep>(alpha, beta, r, w, *lambda, linear::CoordinateScad(*kappa),
                                 LINEAR_STAGE_PASS);
  });
}

}  // extern "C"
