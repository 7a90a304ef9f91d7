/* Exported linear model solvers: unpenalized starts with lambda max and the descent stages.
   Every argument by address; arrays are column-major with leading dimension
   equal to their row count. */
#ifndef VARKELT_LINEAR_H
#define VARKELT_LINEAR_H

#ifdef __cplusplus
extern "C" {
#endif

void l2maxga_(double* lmax, double* alpha, double* beta, double* w, double* r,
    const double* y, const double* z, const double* x, const int* n, const int* q,
    const int* p, const int* groups, const int* sizes, const int* first, const int* last);
void l1maxga_(double* lmax, double* alpha, double* beta, double* w, double* r,
    const double* y, const double* z, const double* x, const int* n, const int* q,
    const int* p, const int* groups, const int* sizes, const int* first, const int* last);
void l2iniga_(double* alpha, double* beta, double* r, const double* w, const double* lambda,
    const double* unread_y, const double* z, const double* x, const int* n, const int* q,
    const int* p, const int* groups, const int* sizes, const int* first, const int* last,
    const double* tol, const int* maxit);
void l1iniga_(double* alpha, double* beta, double* r, const double* w, const double* lambda,
    const double* unread_y, const double* z, const double* x, const int* n, const int* q,
    const int* p, const int* groups, const int* sizes, const int* first, const int* last,
    const double* tol, const int* maxit);
void l2lmga_(double* alpha, double* beta, double* r, const double* w, const double* lambda,
    const double* kappa, const double* unread_y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* first, const int* last, const double* tol, const int* maxit);
void l2scadga_(double* alpha, double* beta, double* r, const double* w, const double* lambda,
    const double* kappa, const double* unread_y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* first, const int* last, const double* tol, const int* maxit);
void l1lmga_(double* alpha, double* beta, double* r, const double* w, const double* lambda,
    const double* kappa, const double* unread_y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* first, const int* last, const double* tol, const int* maxit);
void l1scadga_(double* alpha, double* beta, double* r, const double* w, const double* lambda,
    const double* kappa, const double* unread_y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* first, const int* last, const double* tol, const int* maxit);

#ifdef __cplusplus
}
#endif

#endif
