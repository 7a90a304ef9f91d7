/* Exported crossval: full-data grid fits, fold evaluators and
   cross-validation drivers (the crossval lines of routines.h). Every argument
   by address; arrays are column-major with leading dimension equal to their
   row count. */
#ifndef VARKELT_CROSSVAL_H
#define VARKELT_CROSSVAL_H

#include "routines.h"

/* Full-data grid fits bfl2gmcpga_ ... bfl1gscadbi_ and bfl2gmcpgalm_: the
   grid on all rows with the model size of every grid point. */
#define VARKELT_FULL_ARGS                                                               \
  double* lamout, double* kapout, double* coef, int* df, VARKELT_UNREAD int* unwritten, \
      const double* y, const double* z, const double* x, const int* n, const int* q,    \
      const int* p, const int* groups, const int* sizes, const int* nkappa,             \
      const double* kappa, const int* nlambda, const double* ratio, const double* tol,  \
      const int* maxit
#define VARKELT_FULL_ALONG_LAMBDA_ARGS VARKELT_FULL_ARGS

/* Fold evaluators l2cvga_ ... l1cvscadbi_: the grid on the training rows at
   the caller's lambda values, size flags and held-out scores. */
#define VARKELT_FOLD_ARGS                                                            \
  double* score, int* flag, VARKELT_UNREAD int* spare, const double* lambda,         \
      const double* kappa, const int* nlambda, const int* nkappa, const int* ntrain, \
      const int* nheld, const int* q, const int* p, const int* groups,               \
      const int* sizes, const int* first, const int* last, const double* y,          \
      const double* z, const double* x, const double* tol, const int* maxit,         \
      const double* yheld, const double* zheld, const double* xheld

/* Cross-validation drivers cvl2gmcpga_ ... cvl1gscadbi_: the full-data grid,
   every fold's scores, and the best qualifying grid point in record. */
#define VARKELT_CROSS_VALIDATION_ARGS                                                  \
  double* record, double* cv_score, double* lamout, double* kapout, double* coef,      \
      int* size_flag, int* df, VARKELT_UNREAD int* spare8, int* fold_flag,             \
      VARKELT_UNREAD void* spare10, const int* fold_of, const int* folds,              \
      const double* y, const double* z, const double* x, const int* n, const int* q,   \
      const int* p, const int* groups, const int* sizes, const int* nkappa,            \
      const double* kappa, const int* nlambda, const double* ratio, const double* tol, \
      const int* maxit

#ifdef __cplusplus
extern "C" {
#endif

VARKELT_CROSSVAL_ROUTINES(VARKELT_DECLARE)

#ifdef __cplusplus
}
#endif

#endif
