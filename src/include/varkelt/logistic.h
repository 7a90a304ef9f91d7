/* Exported logistic model solvers: unpenalized starts with lambda max and the descent stages.
   Every argument by address; arrays are column-major with leading dimension
   equal to their row count. */
#ifndef VARKELT_LOGISTIC_H
#define VARKELT_LOGISTIC_H

#ifdef __cplusplus
extern "C" {
#endif

void l2maxbi_(double* lmax, double* alpha, double* beta, double* w, double* eta,
    const double* y, const double* z, const double* x, const int* n, const int* q,
    const int* p, const int* groups, const int* sizes, const int* first, const int* last,
    const double* tol, const int* maxit);
void l1maxbi_(double* lmax, double* alpha, double* beta, double* w, double* eta,
    const double* y, const double* z, const double* x, const int* n, const int* q,
    const int* p, const int* groups, const int* sizes, const int* first, const int* last,
    const double* tol, const int* maxit);
void l2inibi_(double* alpha, double* beta, double* eta, const double* w,
    const double* lambda, const double* y, const double* z, const double* x, const int* n,
    const int* q, const int* p, const int* groups, const int* sizes, const int* first,
    const int* last, const double* tol, const int* maxit);
void l1inibi_(double* alpha, double* beta, double* eta, const double* w,
    const double* lambda, const double* y, const double* z, const double* x, const int* n,
    const int* q, const int* p, const int* groups, const int* sizes, const int* first,
    const int* last, const double* tol, const int* maxit);
void l2lmbi_(double* alpha, double* beta, double* eta, const double* w, const double* lambda,
    const double* kappa, const double* y, const double* z, const double* x, const int* n,
    const int* q, const int* p, const int* groups, const int* sizes, const int* first,
    const int* last, const double* tol, const int* maxit);
void l2scadbi_(double* alpha, double* beta, double* eta, const double* w,
    const double* lambda, const double* kappa, const double* y, const double* z,
    const double* x, const int* n, const int* q, const int* p, const int* groups,
    const int* sizes, const int* first, const int* last, const double* tol,
    const int* maxit);
void l2scadb_(double* alpha, double* beta, double* eta, const double* w,
    const double* lambda, const double* kappa, const double* y, const double* z,
    const double* x, const int* n, const int* q, const int* p, const int* groups,
    const int* sizes, const int* first, const int* last, const double* tol,
    const int* maxit);
void l1lmbi_(double* alpha, double* beta, double* eta, const double* w, const double* lambda,
    const double* kappa, const double* y, const double* z, const double* x, const int* n,
    const int* q, const int* p, const int* groups, const int* sizes, const int* first,
    const int* last, const double* tol, const int* maxit);
void l1scadbi_(double* alpha, double* beta, double* eta, const double* w,
    const double* lambda, const double* kappa, const double* y, const double* z,
    const double* x, const int* n, const int* q, const int* p, const int* groups,
    const int* sizes, const int* first, const int* last, const double* tol,
    const int* maxit);

#ifdef __cplusplus
}
#endif

#endif
