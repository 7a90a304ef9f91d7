// Exported full-data grid fits: the path drivers' grids with the model size
// as their only summary, and the variant that warm-starts MCP along lambda.
#include "kernels/host.h"
#include "paths/path.h"
#include "varkelt/crossval.h"

using namespace varkelt;

namespace {
template <class M, class Concave>
void full(VARKELT_FULL_ARGS, ChainOrder order = ChainOrder::AlongKappa) {
  run_guarded([&] {
    full_grid<M, Concave>(VARKELT_GRID_REQUEST, {lamout, kapout, coef, df}, order);
  });
}
}  // namespace

#define VARKELT_FULL_PASS \
  lamout, kapout, coef, df, nullptr, y, z, x, n, q, p, groups, sizes, nkappa, kappa, nlambda, \
      ratio, tol, maxit

extern "C" {
void bfl2gmcpga_(VARKELT_FULL_ARGS) { full<LinearGroup, LinearGroup::McpRule>(VARKELT_FULL_PASS); }
void bfl2gscadga_(VARKELT_FULL_ARGS) {
  full<LinearGroup, LinearGroup::ScadRule>(VARKELT_FULL_PASS);
}
void bfl1gmcpga_(VARKELT_FULL_ARGS) {
  full<LinearCoordinate, LinearCoordinate::McpRule>(VARKELT_FULL_PASS);
}
void bfl1gscadga_(VARKELT_FULL_ARGS) {
  full<LinearCoordinate, LinearCoordinate::ScadRule>(VARKELT_FULL_PASS);
}
void bfl2gmcpgalm_(VARKELT_FULL_ARGS) {
  full<LinearGroup, LinearGroup::McpRule>(VARKELT_FULL_PASS, ChainOrder::AlongLambda);
}
void bfl2gmcpbi_(VARKELT_FULL_ARGS) {
  full<LogisticGroup, LogisticGroup::McpRule>(VARKELT_FULL_PASS);
}
void bfl2gscadbi_(VARKELT_FULL_ARGS) {
  full<LogisticGroup, LogisticGroup::ScadRule>(VARKELT_FULL_PASS);
}
void bfl1gmcpbi_(VARKELT_FULL_ARGS) {
  full<LogisticCoordinate, LogisticCoordinate::McpRule>(VARKELT_FULL_PASS);
}
void bfl1gscadbi_(VARKELT_FULL_ARGS) {
  full<LogisticCoordinate, LogisticCoordinate::ScadRule>(VARKELT_FULL_PASS);
}
}  // extern "C"
