// Exported logistic descent stages at one lambda: lasso, MCP and SCAD for
// the 2-norm group step and the 1-norm coordinate step, and the SCAD stage
// that traces its lambda and kappa on the host console, one entry point per
// line of the table of routines.
#include "entries.h"
#include "core/host.h"
#include "logistic/logistic.h"
#include "varkelt/logistic.h"

using namespace varkelt;

namespace {
template <class Step, class Rule>
void logistic_stage(double* alpha, double* beta, double* eta, const double* w, double lambda,
                    const Rule& rule, const double* y, const double* z, const double* x,
                    const int* n, const int* q, const int* p, const int* groups,
                    const int* sizes, const int* first, const int* last, const double* tol,
                    const int* maxit) {
  const Blocks b{*n, *q, *p, *groups, y, z, x, w, sizes, first, last};
  descend<LogisticModel, Step>(b, {alpha, beta, eta}, lambda, rule, {*tol, *maxit});
}

void trace_value(const char* label, int label_chars, const double* value) {
  const int measure = -1, count = 1;
  dblepr_(label, &measure, value, &count, label_chars);
}
}  // namespace

#define LOGISTIC_STAGE_PASS y, z, x, n, q, p, groups, sizes, first, last, tol, maxit

// The rules of the three kinds of stage: the lasso rule has no concavity,
// and the traced stage prints before it runs.
#define VARKELT_LOGISTIC_LASSO_ENTRY(name, family, norm, penalty)                       \
  void name##_(VARKELT_LOGISTIC_LASSO_ARGS) {                                           \
    run_guarded([&] {                                                                   \
      logistic_stage<VARKELT_STEP(norm)>(alpha, beta, eta, w, *lambda,                  \
                                         VARKELT_RULE(family, norm, penalty){},         \
                                         LOGISTIC_STAGE_PASS);                          \
    });                                                                                 \
  }
#define VARKELT_LOGISTIC_CONCAVE_ENTRY(name, family, norm, penalty)                     \
  void name##_(VARKELT_LOGISTIC_CONCAVE_ARGS) {                                         \
    run_guarded([&] {                                                                   \
      logistic_stage<VARKELT_STEP(norm)>(alpha, beta, eta, w, *lambda,                  \
                                         VARKELT_RULE(family, norm, penalty)(PenaltyPoint{*kappa}),   \
                                         LOGISTIC_STAGE_PASS);                          \
    });                                                                                 \
  }
#define VARKELT_LOGISTIC_TRACED_ENTRY(name, family, norm, penalty)                      \
  void name##_(VARKELT_LOGISTIC_TRACED_ARGS) {                                          \
    trace_value("lmda", 4, lambda);                                                     \
    trace_value("ka", 2, kappa);                                                        \
    run_guarded([&] {                                                                   \
      logistic_stage<VARKELT_STEP(norm)>(alpha, beta, eta, w, *lambda,                  \
                                         VARKELT_RULE(family, norm, penalty)(PenaltyPoint{*kappa}),   \
                                         LOGISTIC_STAGE_PASS);                          \
    });                                                                                 \
  }

extern "C" {
VARKELT_LOGISTIC_STAGES(VARKELT_ENTRY)
}  // extern "C"
