// Exported path drivers: the whole lambda x concavity grid of one model,
// norm and penalty, with model size, selected groups, AIC and BIC; one entry
// point per path-driver line of the table of routines.
#include "entries.h"
#include "core/host.h"
#include "paths/path.h"
#include "varkelt/paths.h"

using namespace varkelt;

#define VARKELT_PATH_ENTRY(name, family, norm, penalty)                                   \
  void name##_(VARKELT_PATH_ARGS) {                                                       \
    run_guarded([&] {                                                                     \
      full_grid<VARKELT_METHOD(family, norm), VARKELT_RULE(family, norm, penalty)>(       \
          VARKELT_GRID_REQUEST, {lamout, kapout, coef, df, ngroups, aic, bic});           \
    });                                                                                   \
  }

extern "C" {
VARKELT_PATH_DRIVERS(VARKELT_ENTRY)
}  // extern "C"
