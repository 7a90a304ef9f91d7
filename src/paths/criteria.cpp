// AIC and BIC of caller-formed linear predictors through each family's
// criteria, so that the R side computes no likelihood of its own.
#include "paths/criteria.h"

#include <cstddef>

#include "kernels/host.h"
#include "paths/methods.h"

using namespace varkelt;

void vkcriteria_(double* aic, double* bic, const int* method, const int* n, const int* points,
                 const double* y, const double* eta, const int* df) {
  run_guarded([&] {
    check_counts({{"n", *n}, {"points", *points}});
    with_method(*method, [&](auto tag) {
      using Family = typename decltype(tag)::Method::Family;
      for (int i = 0; i < *points; ++i)
        Family::criteria(y, eta + static_cast<size_t>(i) * *n, *n, df[i], aic + i, bic + i);
    });
  });
}
