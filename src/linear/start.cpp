// Unpenalized least-squares start of the linear model and its lambda max.
// The residual is formed as y - Z alpha directly, so nothing of size n x n
// is ever built.
#include <algorithm>
#include <cstring>

#include "entries.h"
#include "kernels/blas.h"
#include "core/host.h"
#include "kernels/unpenalized.h"
#include "linear/linear.h"
#include "paths/methods.h"
#include "varkelt/linear.h"

namespace varkelt {

void linear_start(const Blocks& b, FitView fit, double* alpha_update) {
  alpha_update_matrix(b.z, b.n, b.q, alpha_update);
  blas::gemv_t(b.n, b.q, 1.0, alpha_update, b.n, b.y, 0.0, fit.alpha);
  std::fill(fit.beta, fit.beta + std::max(b.p, 0), 0.0);
  if (b.n > 0) std::memcpy(fit.state, b.y, sizeof(double) * b.n);
  blas::gemv_n(b.n, b.q, -1.0, b.z, b.n, fit.alpha, 1.0, fit.state);
}

}  // namespace varkelt

using namespace varkelt;

namespace {
template <double (*LambdaMax)(const Blocks&, const double*)>
void linear_max(double* lmax, double* alpha, double* beta, double* w, double* r,
                const double* y, const double* z, const double* x, const int* n, const int* q,
                const int* p, const int* groups, const int* sizes, const int* first,
                const int* last) {
  run_guarded([&] {
    const Blocks b{*n, *q, *p, *groups, y, z, x, w, sizes, first, last};
    check_counts({{"n", b.n}, {"q", b.q}, {"p", b.p}, {"G", b.groups}});
    check_layout(b.p, b.groups, sizes, first, last);
    linear_start(b, {alpha, beta, r}, w);
    *lmax = LambdaMax(b, r);
  });
}
}  // namespace

// Each norm's start differs in its lambda max score only.
#define VARKELT_LINEAR_START_ENTRY(name, family, norm, penalty)                           \
  void name##_(VARKELT_LINEAR_START_ARGS) {                                               \
    linear_max<VARKELT_NORM(norm)::lambda_max>(lmax, alpha, beta, w, r, y, z, x, n, q, p, \
        groups, sizes, first, last);                                                      \
  }

extern "C" {
VARKELT_LINEAR_STARTS(VARKELT_ENTRY)
}  // extern "C"
