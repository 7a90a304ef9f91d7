// Exported path drivers: the whole lambda x concavity grid of one model,
// norm and penalty, with model size, selected groups, AIC and BIC.
#include "kernels/host.h"
#include "paths/path.h"
#include "varkelt/paths.h"

using namespace varkelt;

namespace {
template <class M, class Concave>
void path(VARKELT_PATH_ARGS) {
  run_guarded([&] {
    full_grid<M, Concave>(VARKELT_GRID_REQUEST, {lamout, kapout, coef, df, ngroups, aic, bic});
  });
}
}  // namespace

#define VARKELT_PATH_PASS \
  lamout, kapout, coef, aic, bic, df, ngroups, nullptr, y, z, x, n, q, p, groups, sizes, \
      nkappa, kappa, nlambda, ratio, tol, maxit

extern "C" {
void l2gmcpga_(VARKELT_PATH_ARGS) { path<LinearGroup, LinearGroup::McpRule>(VARKELT_PATH_PASS); }
void l2gscadga_(VARKELT_PATH_ARGS) { path<LinearGroup, LinearGroup::ScadRule>(VARKELT_PATH_PASS); }
void l1gmcpga_(VARKELT_PATH_ARGS) {
  path<LinearCoordinate, LinearCoordinate::McpRule>(VARKELT_PATH_PASS);
}
void l1gscadga_(VARKELT_PATH_ARGS) {
  path<LinearCoordinate, LinearCoordinate::ScadRule>(VARKELT_PATH_PASS);
}
void l2gmcpbi_(VARKELT_PATH_ARGS) { path<LogisticGroup, LogisticGroup::McpRule>(VARKELT_PATH_PASS); }
void l2gscadbi_(VARKELT_PATH_ARGS) {
  path<LogisticGroup, LogisticGroup::ScadRule>(VARKELT_PATH_PASS);
}
void l1gmcpbi_(VARKELT_PATH_ARGS) {
  path<LogisticCoordinate, LogisticCoordinate::McpRule>(VARKELT_PATH_PASS);
}
void l1gscadbi_(VARKELT_PATH_ARGS) {
  path<LogisticCoordinate, LogisticCoordinate::ScadRule>(VARKELT_PATH_PASS);
}
}  // extern "C"
