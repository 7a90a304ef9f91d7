// Thin wrappers over the BLAS and LAPACK routines of the host's libraries.
// They never pass an invalid dimension (a zero size returns at once), so the
// host's error handler is never reached from inside C++ frames.
#pragma once

namespace varkelt::blas {

// c(k, k) := a' a, upper triangle, for a of n rows and k columns.
void syrk_upper_t(int k, int n, const double* a, int lda, double* c, int ldc);
// Cholesky a = u'u in place (upper); returns LAPACK's info.
int potrf_upper(int k, double* a, int lda);
// Inverse from the Cholesky factor (upper); returns info.
int potri_upper(int k, double* a, int lda);
// Inverse of an upper triangular matrix in place; returns info.
int trtri_upper(int k, double* a, int lda);
// c(m, k) := b(m, k) * a(k, k), a symmetric with its upper triangle stored.
void symm_right_upper(int m, int k, const double* a, int lda, const double* b, int ldb,
                      double* c, int ldc);
// y := alpha a' x + beta y, a of m rows and k columns.
void gemv_t(int m, int k, double alpha, const double* a, int lda, const double* x,
            double beta, double* y);
// y := alpha a x + beta y.
void gemv_n(int m, int k, double alpha, const double* a, int lda, const double* x,
            double beta, double* y);
// b(m, k) := b * r, r upper triangular k x k.
void trmm_right_upper(int m, int k, const double* r, int ldr, double* b, int ldb);
// b(k, m) := r * b, r upper triangular k x k.
void trmm_left_upper(int k, int m, const double* r, int ldr, double* b, int ldb);

}  // namespace varkelt::blas
