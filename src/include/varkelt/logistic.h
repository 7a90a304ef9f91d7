/* Exported logistic model solvers: unpenalized starts with lambda max and the
   descent stages (the logistic lines of routines.h). Every argument by
   address; arrays are column-major with leading dimension equal to their row
   count. */
#ifndef VARKELT_LOGISTIC_H
#define VARKELT_LOGISTIC_H

#include "routines.h"

/* l2maxbi_, l1maxbi_: unpenalized logistic start, linear predictor eta and
   lambda max. */
#define VARKELT_LOGISTIC_START_ARGS                                                   \
  double* lmax, double* alpha, double* beta, double* w, double* eta, const double* y, \
      const double* z, const double* x, const int* n, const int* q, const int* p,     \
      const int* groups, const int* sizes, const int* first, const int* last,         \
      const double* tol, const int* maxit
/* The lasso stages l2inibi_, l1inibi_ on the fit state (alpha, beta, eta). */
#define VARKELT_LOGISTIC_LASSO_ARGS                                                  \
  double* alpha, double* beta, double* eta, const double* w, const double* lambda,   \
      const double* y, const double* z, const double* x, const int* n, const int* q, \
      const int* p, const int* groups, const int* sizes, const int* first,           \
      const int* last, const double* tol, const int* maxit
/* The MCP and SCAD stages l2lmbi_, l2scadbi_, l1lmbi_, l1scadbi_, and
   l2scadb_, which prints lambda and kappa on the host console first. */
#define VARKELT_LOGISTIC_CONCAVE_ARGS                                                \
  double* alpha, double* beta, double* eta, const double* w, const double* lambda,   \
      const double* kappa, const double* y, const double* z, const double* x,        \
      const int* n, const int* q, const int* p, const int* groups, const int* sizes, \
      const int* first, const int* last, const double* tol, const int* maxit
#define VARKELT_LOGISTIC_TRACED_ARGS VARKELT_LOGISTIC_CONCAVE_ARGS

#ifdef __cplusplus
extern "C" {
#endif

VARKELT_LOGISTIC_ROUTINES(VARKELT_DECLARE)

#ifdef __cplusplus
}
#endif

#endif
