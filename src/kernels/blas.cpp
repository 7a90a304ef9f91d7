// Calls into the host's BLAS and LAPACK through R's declarations.
#define USE_FC_LEN_T
#include <Rconfig.h>
#include <R_ext/BLAS.h>
#include <R_ext/Lapack.h>
#ifndef FCONE
#define FCONE
#endif

#include <algorithm>

#include "kernels/blas.h"
#include "core/host.h"

#include <initializer_list>

namespace varkelt::blas {
namespace {
// BLAS and LAPACK reject a leading dimension below 1 even for an empty matrix, so 0 rows gives 1,
// while 5 stays 5.
int ld(int rows) { return std::max(1, rows); }
}  // namespace

// The host's BLAS error handler would unwind through C++ frames; a negative
// size never gets that far.
static void check(std::initializer_list<int> sizes) {
  // Zero passes here; each wrapper deals with it by an early return or in its own branch.
  for (int s : sizes)
    if (s < 0) throw HostStop("a matrix size passed to BLAS is negative");
}

void syrk_upper_t(int k, int n, const double* a, int lda, double* c, int ldc) {
  check({k, n});
  if (k <= 0) return;
  const double one = 1.0, zero = 0.0;
  lda = ld(lda);
  ldc = ld(ldc);
  // A zero beta means c is only written, so it may come in uninitialised; its strict lower
  // triangle keeps its old contents. With n = 0 the upper triangle becomes zero.
  F77_CALL(dsyrk)("U", "T", &k, &n, &one, a, &lda, &zero, c, &ldc FCONE FCONE);
}

int potrf_upper(int k, double* a, int lda) {
  check({k});
  if (k <= 0) return 0;
  int info = 0;
  lda = ld(lda);
  // A positive info i means the leading minor of order i is not positive definite and the factor
  // is incomplete, so callers must test it before using a.
  F77_CALL(dpotrf)("U", &k, a, &lda, &info FCONE);
  return info;
}

int potri_upper(int k, double* a, int lda) {
  check({k});
  if (k <= 0) return 0;
  int info = 0;
  lda = ld(lda);
  // Only the upper triangle of the symmetric inverse is written, which is the part
  // symm_right_upper reads.
  F77_CALL(dpotri)("U", &k, a, &lda, &info FCONE);
  return info;
}

int trtri_upper(int k, double* a, int lda) {
  check({k});
  if (k <= 0) return 0;
  int info = 0;
  lda = ld(lda);
  // A positive info marks an exactly zero diagonal entry: the matrix is singular and has no
  // inverse.
  F77_CALL(dtrtri)("U", "N", &k, a, &lda, &info FCONE FCONE);
  return info;
}

void symm_right_upper(int m, int k, const double* a, int lda, const double* b, int ldb,
                      double* c, int ldc) {
  check({m, k});
  if (m <= 0 || k <= 0) return;
  const double one = 1.0, zero = 0.0;
  lda = ld(lda);
  ldb = ld(ldb);
  ldc = ld(ldc);
  F77_CALL(dsymm)("R", "U", &m, &k, &one, a, &lda, b, &ldb, &zero, c, &ldc FCONE FCONE);
}

void gemv_t(int m, int k, double alpha, const double* a, int lda, const double* x,
            double beta, double* y) {
  check({m, k});
  if (k <= 0) return;
  // dgemv returns at once when either dimension is zero and leaves y unscaled, so beta is applied
  // here: beta 2 turns 3 into 6, and beta 0 overwrites even a NaN.
  if (m <= 0) {
    for (int j = 0; j < k; ++j) y[j] = beta == 0.0 ? 0.0 : beta * y[j];
    return;
  }
  const int inc = 1;
  lda = ld(lda);
  F77_CALL(dgemv)("T", &m, &k, &alpha, a, &lda, x, &inc, &beta, y, &inc FCONE);
}

void gemv_n(int m, int k, double alpha, const double* a, int lda, const double* x,
            double beta, double* y) {
  check({m, k});
  if (m <= 0) return;
  if (k <= 0) {
    for (int i = 0; i < m; ++i) y[i] = beta == 0.0 ? 0.0 : beta * y[i];
    return;
  }
  const int inc = 1;
  lda = ld(lda);
  F77_CALL(dgemv)("N", &m, &k, &alpha, a, &lda, x, &inc, &beta, y, &inc FCONE);
}

void trmm_right_upper(int m, int k, const double* r, int ldr, double* b, int ldb) {
  check({m, k});
  if (m <= 0 || k <= 0) return;
  const double one = 1.0;
  ldr = ld(ldr);
  ldb = ld(ldb);
  F77_CALL(dtrmm)("R", "U", "N", "N", &m, &k, &one, r, &ldr, b, &ldb FCONE FCONE FCONE FCONE);
}

void trmm_left_upper(int k, int m, const double* r, int ldr, double* b, int ldb) {
  check({m, k});
  if (m <= 0 || k <= 0) return;
  const double one = 1.0;
  ldr = ld(ldr);
  ldb = ld(ldb);
  // Here b has k rows and m columns, so k goes first, the reverse of trmm_right_upper.
  F77_CALL(dtrmm)("L", "U", "N", "N", &k, &m, &one, r, &ldr, b, &ldb FCONE FCONE FCONE FCONE);
}

}  // namespace varkelt::blas
