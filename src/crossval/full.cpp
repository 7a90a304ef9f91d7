// Exported full-data grid fits: the path drivers' grids with the model size
// as their only summary, and the variant that warm-starts MCP along lambda;
// one entry point per full-grid line of the table of routines.
#include "entries.h"
#include "core/host.h"
#include "paths/path.h"
#include "varkelt/crossval.h"

using namespace varkelt;

// The two kinds differ in the order of the concave chains only.
#define VARKELT_FULL_GRID(name, family, norm, penalty, order)                              \
  void name##_(VARKELT_FULL_ARGS) {                                                        \
    run_guarded([&] {                                                                      \
      full_grid<VARKELT_METHOD(family, norm), VARKELT_RULE(family, norm, penalty)>(        \
          VARKELT_GRID_REQUEST, {lamout, kapout, coef, df}, ChainOrder::order);            \
    });                                                                                    \
  }
#define VARKELT_FULL_ENTRY(name, family, norm, penalty) \
  VARKELT_FULL_GRID(name, family, norm, penalty, AlongKappa)
#define VARKELT_FULL_ALONG_LAMBDA_ENTRY(name, family, norm, penalty) \
  VARKELT_FULL_GRID(name, family, norm, penalty, AlongLambda)

extern "C" {
VARKELT_FULL_GRIDS(VARKELT_ENTRY)
}  // extern "C"
