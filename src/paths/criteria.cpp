// AIC and BIC of caller-formed linear predictors through each family's
// criteria: the R side's logLik(), AIC() and BIC() between the grid's
// lambdas, with the likelihood the grid's own criteria use.
#include <cstddef>

#include "internal.h"
#include "core/host.h"
#include "paths/methods.h"

using namespace varkelt;

extern "C" void vkcriteria_(VARKELT_OWN_CRITERIA_ARGS) {
  run_guarded([&] {
    check_counts({{"n", *n}, {"points", *points}});
    with_method(*method, [&](auto tag) {
      using Family = typename decltype(tag)::Method::Family;
      for (int i = 0; i < *points; ++i)
        Family::criteria(y, eta + static_cast<size_t>(i) * *n, *n, df[i], aic + i, bic + i);
    });
  });
}
