/* Exported paths: model summaries and the solution-grid drivers (the
   summary and path-driver lines of routines.h). Every argument by address;
   arrays are column-major with leading dimension equal to their row count. */
#ifndef VARKELT_PATHS_H
#define VARKELT_PATHS_H

#include "routines.h"

/* Summaries of one solution column coef (alpha then beta). The criteria:
   fmsevabic_, f1msevab_ (linear) and bimsevab_, bi1msevab_ (logistic, whose
   two trailing slots callers may leave out). */
#define VARKELT_CRITERIA_ARGS                                                        \
  int* df, int* ngroups, VARKELT_UNREAD const int* unread, double* aic, double* bic, \
      const double* coef, const double* y, const double* z, const double* x,         \
      const int* n, const int* q, const int* p, const int* groups,                   \
      VARKELT_UNREAD const int* unread_sizes, const int* first, const int* last
#define VARKELT_LOGISTIC_CRITERIA_ARGS                              \
  VARKELT_CRITERIA_ARGS, VARKELT_UNREAD const double* unread_kappa, \
      VARKELT_UNREAD const double* unread_lambda
/* Model sizes: fmsev_, bimsev_ (2-norm; bimsev_'s two trailing slots may be
   left out) and f1msev_, bi1msev_ (1-norm). */
#define VARKELT_GROUP_SIZE_ARGS                                                          \
  int* df, VARKELT_UNREAD const int* unread2, const double* coef,                        \
      VARKELT_UNREAD const double* unread4, VARKELT_UNREAD const double* unread5,        \
      VARKELT_UNREAD const double* unread6, VARKELT_UNREAD const int* unread7,           \
      const int* q, const int* p, const int* groups, VARKELT_UNREAD const int* unread11, \
      const int* first, const int* last
#define VARKELT_LOGISTIC_GROUP_SIZE_ARGS                              \
  VARKELT_GROUP_SIZE_ARGS, VARKELT_UNREAD const double* unread_kappa, \
      VARKELT_UNREAD const double* unread_lambda
#define VARKELT_COEFFICIENT_SIZE_ARGS                                             \
  int* df, VARKELT_UNREAD const int* unread2, const double* coef,                 \
      VARKELT_UNREAD const double* unread4, VARKELT_UNREAD const double* unread5, \
      VARKELT_UNREAD const double* unread6, VARKELT_UNREAD const int* unread7,    \
      const int* q, const int* p
/* Size limit flags of beta: fmsev2_, f1msev2_ (size above maxdf) and
   bimsev2_, bi1msev2_ (size above n). */
#define VARKELT_GROUP_SIZE_FLAG_ARGS                                               \
  int* flag, VARKELT_UNREAD const int* unread2, VARKELT_UNREAD const int* unread3, \
      const double* beta, VARKELT_UNREAD const double* unread5,                    \
      VARKELT_UNREAD const double* unread6, VARKELT_UNREAD const double* unread7,  \
      const int* maxdf, const int* q, VARKELT_UNREAD const int* unread10,          \
      const int* groups, VARKELT_UNREAD const int* unread12, const int* first,     \
      const int* last
#define VARKELT_LOGISTIC_GROUP_SIZE_FLAG_ARGS                                      \
  int* flag, VARKELT_UNREAD const int* unread2, VARKELT_UNREAD const int* unread3, \
      const double* beta, VARKELT_UNREAD const double* unread5,                    \
      VARKELT_UNREAD const double* unread6, VARKELT_UNREAD const double* unread7,  \
      const int* n, const int* q, VARKELT_UNREAD const int* unread10,              \
      const int* groups, VARKELT_UNREAD const int* unread12, const int* first,     \
      const int* last
#define VARKELT_COEFFICIENT_SIZE_FLAG_ARGS                                         \
  int* flag, VARKELT_UNREAD const int* unread2, VARKELT_UNREAD const int* unread3, \
      const double* beta, VARKELT_UNREAD const double* unread5,                    \
      VARKELT_UNREAD const double* unread6, VARKELT_UNREAD const double* unread7,  \
      const int* maxdf, const int* q, const int* p
#define VARKELT_LOGISTIC_COEFFICIENT_SIZE_FLAG_ARGS                                \
  int* flag, VARKELT_UNREAD const int* unread2, VARKELT_UNREAD const int* unread3, \
      const double* beta, VARKELT_UNREAD const double* unread5,                    \
      VARKELT_UNREAD const double* unread6, VARKELT_UNREAD const double* unread7,  \
      const int* n, const int* q, const int* p

/* Path drivers l2gmcpga_ ... l1gscadbi_: the whole lambda x concavity grid
   with model size, selected groups, AIC and BIC of every grid point. */
#define VARKELT_PATH_ARGS                                                            \
  double* lamout, double* kapout, double* coef, double* aic, double* bic, int* df,   \
      int* ngroups, VARKELT_UNREAD int* unwritten, const double* y, const double* z, \
      const double* x, const int* n, const int* q, const int* p, const int* groups,  \
      const int* sizes, const int* nkappa, const double* kappa, const int* nlambda,  \
      const double* ratio, const double* tol, const int* maxit

#ifdef __cplusplus
extern "C" {
#endif

VARKELT_PATHS_ROUTINES(VARKELT_DECLARE)

#ifdef __cplusplus
}
#endif

#endif
