/* Exported linear model solvers: unpenalized starts with lambda max and the
   descent stages (the linear lines of routines.h). Every argument by address;
   arrays are column-major with leading dimension equal to their row count. */
#ifndef VARKELT_LINEAR_H
#define VARKELT_LINEAR_H

#include "routines.h"

/* l2maxga_, l1maxga_: least-squares start, residual r and lambda max. */
#define VARKELT_LINEAR_START_ARGS                                                   \
  double* lmax, double* alpha, double* beta, double* w, double* r, const double* y, \
      const double* z, const double* x, const int* n, const int* q, const int* p,   \
      const int* groups, const int* sizes, const int* first, const int* last
/* The lasso stages l2iniga_, l1iniga_ on the fit state (alpha, beta, r). */
#define VARKELT_LINEAR_LASSO_ARGS                                                    \
  double* alpha, double* beta, double* r, const double* w, const double* lambda,     \
      VARKELT_UNREAD const double* unread_y, const double* z, const double* x,       \
      const int* n, const int* q, const int* p, const int* groups, const int* sizes, \
      const int* first, const int* last, const double* tol, const int* maxit
/* The MCP and SCAD stages l2lmga_, l2scadga_, l1lmga_, l1scadga_. */
#define VARKELT_LINEAR_CONCAVE_ARGS                                                 \
  double* alpha, double* beta, double* r, const double* w, const double* lambda,    \
      const double* kappa, VARKELT_UNREAD const double* unread_y, const double* z,  \
      const double* x, const int* n, const int* q, const int* p, const int* groups, \
      const int* sizes, const int* first, const int* last, const double* tol,       \
      const int* maxit

#ifdef __cplusplus
extern "C" {
#endif

VARKELT_LINEAR_ROUTINES(VARKELT_DECLARE)

#ifdef __cplusplus
}
#endif

#endif
