// Exported soft threshold and convergence tests.
#include "kernels/primitives.h"
#include "varkelt/kernels.h"

using namespace varkelt;

extern "C" {

// `*out` is also an input: a NaN `*z` leaves it unchanged.
void soft_(double* out, const double* z, double* t) {
  // The caller's `*t` is overwritten too: -2 becomes 0.
  if (*t <= 0.0) *t = 0.0;
  *out = soft_threshold(*z, *t, *out);
}

// Zero length for the second block keeps its null pointers unread.
void converge1_(int* flag, const double* v, const double* w, const int* m, const double* tol) {
  *flag = lengths_converged(v, w, *m, nullptr, nullptr, 0, *tol) ? 1 : 0;
}

// Compares joint lengths only, so (3, 4) against (5, 0) converges.
void converge2_(int* flag, const double* a, const double* a0, const int* q, const double* b,
                const double* b0, const int* p, const double* tol) {
  *flag = lengths_converged(a, a0, *q, b, b0, *p, *tol) ? 1 : 0;
}

}  // extern "C"
