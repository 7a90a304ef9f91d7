/* Exported crossval: full-data grid fits, fold evaluators and cross-validation drivers.
   Every argument by address; arrays are column-major with leading dimension
   equal to their row count. */
#ifndef VARKELT_CROSSVAL_H
#define VARKELT_CROSSVAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Full-data grid fits. */
void bfl2gmcpga_(double* lamout, double* kapout, double* coef, int* df, int* unwritten,
    const double* y, const double* z, const double* x, const int* n, const int* q,
    const int* p, const int* groups, const int* sizes, const int* nkappa,
    const double* kappa, const int* nlambda, const double* ratio, const double* tol,
    const int* maxit);
void bfl2gscadga_(double* lamout, double* kapout, double* coef, int* df, int* unwritten,
    const double* y, const double* z, const double* x, const int* n, const int* q,
    const int* p, const int* groups, const int* sizes, const int* nkappa,
    const double* kappa, const int* nlambda, const double* ratio, const double* tol,
    const int* maxit);
void bfl1gmcpga_(double* lamout, double* kapout, double* coef, int* df, int* unwritten,
    const double* y, const double* z, const double* x, const int* n, const int* q,
    const int* p, const int* groups, const int* sizes, const int* nkappa,
    const double* kappa, const int* nlambda, const double* ratio, const double* tol,
    const int* maxit);
void bfl1gscadga_(double* lamout, double* kapout, double* coef, int* df, int* unwritten,
    const double* y, const double* z, const double* x, const int* n, const int* q,
    const int* p, const int* groups, const int* sizes, const int* nkappa,
    const double* kappa, const int* nlambda, const double* ratio, const double* tol,
    const int* maxit);
void bfl2gmcpgalm_(double* lamout, double* kapout, double* coef, int* df, int* unwritten,
    const double* y, const double* z, const double* x, const int* n, const int* q,
    const int* p, const int* groups, const int* sizes, const int* nkappa,
    const double* kappa, const int* nlambda, const double* ratio, const double* tol,
    const int* maxit);
void bfl2gmcpbi_(double* lamout, double* kapout, double* coef, int* df, int* unwritten,
    const double* y, const double* z, const double* x, const int* n, const int* q,
    const int* p, const int* groups, const int* sizes, const int* nkappa,
    const double* kappa, const int* nlambda, const double* ratio, const double* tol,
    const int* maxit);
void bfl2gscadbi_(double* lamout, double* kapout, double* coef, int* df, int* unwritten,
    const double* y, const double* z, const double* x, const int* n, const int* q,
    const int* p, const int* groups, const int* sizes, const int* nkappa,
    const double* kappa, const int* nlambda, const double* ratio, const double* tol,
    const int* maxit);
void bfl1gmcpbi_(double* lamout, double* kapout, double* coef, int* df, int* unwritten,
    const double* y, const double* z, const double* x, const int* n, const int* q,
    const int* p, const int* groups, const int* sizes, const int* nkappa,
    const double* kappa, const int* nlambda, const double* ratio, const double* tol,
    const int* maxit);
void bfl1gscadbi_(double* lamout, double* kapout, double* coef, int* df, int* unwritten,
    const double* y, const double* z, const double* x, const int* n, const int* q,
    const int* p, const int* groups, const int* sizes, const int* nkappa,
    const double* kappa, const int* nlambda, const double* ratio, const double* tol,
    const int* maxit);

/* Fold evaluators. */
void l2cvga_(double* score, int* flag, int* spare, const double* lambda, const double* kappa,
    const int* nlambda, const int* nkappa, const int* ntrain, const int* nheld, const int* q,
    const int* p, const int* groups, const int* sizes, const int* first, const int* last,
    const double* y, const double* z, const double* x, const double* tol, const int* maxit,
    const double* yheld, const double* zheld, const double* xheld);
void l2cvscadga_(double* score, int* flag, int* spare, const double* lambda,
    const double* kappa, const int* nlambda, const int* nkappa, const int* ntrain,
    const int* nheld, const int* q, const int* p, const int* groups, const int* sizes,
    const int* first, const int* last, const double* y, const double* z, const double* x,
    const double* tol, const int* maxit, const double* yheld, const double* zheld,
    const double* xheld);
void l1cvga_(double* score, int* flag, int* spare, const double* lambda, const double* kappa,
    const int* nlambda, const int* nkappa, const int* ntrain, const int* nheld, const int* q,
    const int* p, const int* groups, const int* sizes, const int* first, const int* last,
    const double* y, const double* z, const double* x, const double* tol, const int* maxit,
    const double* yheld, const double* zheld, const double* xheld);
void l1cvscadga_(double* score, int* flag, int* spare, const double* lambda,
    const double* kappa, const int* nlambda, const int* nkappa, const int* ntrain,
    const int* nheld, const int* q, const int* p, const int* groups, const int* sizes,
    const int* first, const int* last, const double* y, const double* z, const double* x,
    const double* tol, const int* maxit, const double* yheld, const double* zheld,
    const double* xheld);
void l2cvbi_(double* score, int* flag, int* spare, const double* lambda, const double* kappa,
    const int* nlambda, const int* nkappa, const int* ntrain, const int* nheld, const int* q,
    const int* p, const int* groups, const int* sizes, const int* first, const int* last,
    const double* y, const double* z, const double* x, const double* tol, const int* maxit,
    const double* yheld, const double* zheld, const double* xheld);
void l2cvscadbi_(double* score, int* flag, int* spare, const double* lambda,
    const double* kappa, const int* nlambda, const int* nkappa, const int* ntrain,
    const int* nheld, const int* q, const int* p, const int* groups, const int* sizes,
    const int* first, const int* last, const double* y, const double* z, const double* x,
    const double* tol, const int* maxit, const double* yheld, const double* zheld,
    const double* xheld);
void l1cvbi_(double* score, int* flag, int* spare, const double* lambda, const double* kappa,
    const int* nlambda, const int* nkappa, const int* ntrain, const int* nheld, const int* q,
    const int* p, const int* groups, const int* sizes, const int* first, const int* last,
    const double* y, const double* z, const double* x, const double* tol, const int* maxit,
    const double* yheld, const double* zheld, const double* xheld);
void l1cvscadbi_(double* score, int* flag, int* spare, const double* lambda,
    const double* kappa, const int* nlambda, const int* nkappa, const int* ntrain,
    const int* nheld, const int* q, const int* p, const int* groups, const int* sizes,
    const int* first, const int* last, const double* y, const double* z, const double* x,
    const double* tol, const int* maxit, const double* yheld, const double* zheld,
    const double* xheld);

/* Cross-validation drivers. */
void cvl2gmcpga_(double* record, double* cv_score, double* lamout, double* kapout,
    double* coef, int* size_flag, int* df, int* spare8, int* fold_flag, void* spare10,
    const int* fold_of, const int* folds, const double* y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* nkappa, const double* kappa, const int* nlambda, const double* ratio,
    const double* tol, const int* maxit);
void cvl2gscadga_(double* record, double* cv_score, double* lamout, double* kapout,
    double* coef, int* size_flag, int* df, int* spare8, int* fold_flag, void* spare10,
    const int* fold_of, const int* folds, const double* y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* nkappa, const double* kappa, const int* nlambda, const double* ratio,
    const double* tol, const int* maxit);
void cvl1gmcpga_(double* record, double* cv_score, double* lamout, double* kapout,
    double* coef, int* size_flag, int* df, int* spare8, int* fold_flag, void* spare10,
    const int* fold_of, const int* folds, const double* y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* nkappa, const double* kappa, const int* nlambda, const double* ratio,
    const double* tol, const int* maxit);
void cvl1gscadga_(double* record, double* cv_score, double* lamout, double* kapout,
    double* coef, int* size_flag, int* df, int* spare8, int* fold_flag, void* spare10,
    const int* fold_of, const int* folds, const double* y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* nkappa, const double* kappa, const int* nlambda, const double* ratio,
    const double* tol, const int* maxit);
void cvl2gmcpbi_(double* record, double* cv_score, double* lamout, double* kapout,
    double* coef, int* size_flag, int* df, int* spare8, int* fold_flag, void* spare10,
    const int* fold_of, const int* folds, const double* y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* nkappa, const double* kappa, const int* nlambda, const double* ratio,
    const double* tol, const int* maxit);
void cvl2gscadbi_(double* record, double* cv_score, double* lamout, double* kapout,
    double* coef, int* size_flag, int* df, int* spare8, int* fold_flag, void* spare10,
    const int* fold_of, const int* folds, const double* y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* nkappa, const double* kappa, const int* nlambda, const double* ratio,
    const double* tol, const int* maxit);
void cvl1gmcpbi_(double* record, double* cv_score, double* lamout, double* kapout,
    double* coef, int* size_flag, int* df, int* spare8, int* fold_flag, void* spare10,
    const int* fold_of, const int* folds, const double* y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* nkappa, const double* kappa, const int* nlambda, const double* ratio,
    const double* tol, const int* maxit);
void cvl1gscadbi_(double* record, double* cv_score, double* lamout, double* kapout,
    double* coef, int* size_flag, int* df, int* spare8, int* fold_flag, void* spare10,
    const int* fold_of, const int* folds, const double* y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* nkappa, const double* kappa, const int* nlambda, const double* ratio,
    const double* tol, const int* maxit);

#ifdef __cplusplus
}
#endif

#endif
