// Exported logistic descent stages at one lambda: lasso, MCP and SCAD for
// the 2-norm group step and the 1-norm coordinate step, and the SCAD stage
// that traces its lambda and kappa on the host console.
#include "kernels/host.h"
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

#define LOGISTIC_STAGE_ARGS                                                                  \
  const double *y, const double *z, const double *x, const int *n, const int *q,             \
      const int *p, const int *groups, const int *sizes, const int *first, const int *last,  \
      const double *tol, const int *maxit
#define LOGISTIC_STAGE_PASS y, z, x, n, q, p, groups, sizes, first, last, tol, maxit

extern "C" {

void l2inibi_(double* alpha, double* beta, double* eta, const double* w, const double* lambda,
              LOGISTIC_STAGE_ARGS) {
  run_guarded([&] {
    logistic_stage<GroupStep>(alpha, beta, eta, w, *lambda, logistic::GroupLasso{},
                              LOGISTIC_STAGE_PASS);
  });
}

void l2lmbi_(double* alpha, double* beta, double* eta, const double* w, const double* lambda,
             const double* kappa, LOGISTIC_STAGE_ARGS) {
  run_guarded([&] {
    logistic_stage<GroupStep>(alpha, beta, eta, w, *lambda, logistic::GroupMcp(*kappa),
                              LOGISTIC_STAGE_PASS);
  });
}

void l2scadbi_(double* alpha, double* beta, double* eta, const double* w, const double* lambda,
               const double* kappa, LOGISTIC_STAGE_ARGS) {
  run_guarded([&] {
    logistic_stage<GroupStep>(alpha, beta, eta, w, *lambda, logistic::GroupScad(*kappa),
                              LOGISTIC_STAGE_PASS);
  });
}

void l2scadb_(double* alpha, double* beta, double* eta, const double* w, const double* lambda,
              const double* kappa, LOGISTIC_STAGE_ARGS) {
  trace_value("lmda", 4, lambda);
  trace_value("ka", 2, kappa);
  l2scadbi_(alpha, beta, eta, w, lambda, kappa, LOGISTIC_STAGE_PASS);
}

void l1inibi_(double* alpha, double* beta, double* eta, const double* w, const double* lambda,
              LOGISTIC_STAGE_ARGS) {
  run_guarded([&] {
    logistic_stage<CoordinateStep>(alpha, beta, eta, w, *lambda, logistic::CoordinateLasso{},
                                   LOGISTIC_STAGE_PASS);
  });
}

void l1lmbi_(double* alpha, double* beta, double* eta, const double* w, const double* lambda,
             const double* kappa, LOGISTIC_STAGE_ARGS) {
  run_guarded([&] {
    logistic_stage<CoordinateStep>(alpha, beta, eta, w, *lambda, logistic::CoordinateMcp(*kappa),
                                   LOGISTIC_STAGE_PASS);
  });
}

void l1scadbi_(double* alpha, double* beta, double* eta, const double* w, const double* lambda,
               const double* kappa, LOGISTIC_STAGE_ARGS) {
  run_guarded([&] {
    logistic_stage<CoordinateStep>(alpha, beta, eta, w, *lambda,
                                   logistic::CoordinateScad(*kappa), LOGISTIC_STAGE_PASS);
  });
}

}  // extern "C"
