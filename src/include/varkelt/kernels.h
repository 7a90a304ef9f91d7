/* Exported shared kernels: group layout, scaling, orthonormalisation, soft
   threshold, convergence tests and the ROC area. Every argument by address. */
#ifndef VARKELT_KERNELS_H
#define VARKELT_KERNELS_H

#ifdef __cplusplus
extern "C" {
#endif

void fseinx_(int* first, int* last, const int* sizes, const int* groups);
void standard_(double* scale, double* xs, const double* x, const int* n, const int* m);
void grpstd_(double* rinv, double* xo, const double* x, const int* n, const int* k);
void soft_(double* out, const double* z, double* t);
void converge1_(int* flag, const double* v, const double* w, const int* m, const double* tol);
void converge2_(int* flag, const double* a, const double* a0, const int* q, const double* b,
                const double* b0, const int* p, const double* tol);
void aucroc_(double* auc, const double* y, const double* score, const int* n);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace varkelt {
double roc_area(const double* y, const double* score, int n);
}
#endif

#endif
