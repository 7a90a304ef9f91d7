// Exported linear descent stages at one lambda: lasso, MCP and SCAD for the
// 2-norm group step and the 1-norm coordinate step, one entry point per
// line of the table of routines.
#include "entries.h"
#include "core/host.h"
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

#define LINEAR_STAGE_PASS z, x, n, q, p, groups, sizes, first, last, tol, maxit

// The rules of the two kinds of stage: the lasso rule has no concavity.
#define VARKELT_LINEAR_LASSO_ENTRY(name, family, norm, penalty)                              \
  void name##_(VARKELT_LINEAR_LASSO_ARGS) {                                                  \
    run_guarded([&] {                                                                        \
      linear_stage<VARKELT_STEP(norm)>(alpha, beta, r, w, *lambda,                           \
                                       VARKELT_RULE(family, norm, penalty){}, LINEAR_STAGE_PASS); \
    });                                                                                      \
  }
#define VARKELT_LINEAR_CONCAVE_ENTRY(name, family, norm, penalty)                            \
  void name##_(VARKELT_LINEAR_CONCAVE_ARGS) {                                                \
    run_guarded([&] {                                                                        \
      linear_stage<VARKELT_STEP(norm)>(alpha, beta, r, w, *lambda,                           \
                                       VARKELT_RULE(family, norm, penalty)(PenaltyPoint{*kappa}),          \
                                       LINEAR_STAGE_PASS);                                   \
    });                                                                                      \
  }

extern "C" {
VARKELT_LINEAR_STAGES(VARKELT_ENTRY)
}  // extern "C"
