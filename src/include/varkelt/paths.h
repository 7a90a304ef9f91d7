/* Exported paths: model summaries and the solution-grid drivers.
   Every argument by address; arrays are column-major with leading dimension
   equal to their row count. */
#ifndef VARKELT_PATHS_H
#define VARKELT_PATHS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Summaries of one solution column (alpha then beta). */
void fmsevabic_(int* df, int* ngroups, const int* unread, double* aic, double* bic,
    const double* coef, const double* y, const double* z, const double* x, const int* n,
    const int* q, const int* p, const int* groups, const int* unread_sizes, const int* first,
    const int* last);
void f1msevab_(int* df, int* ngroups, const int* unread, double* aic, double* bic,
    const double* coef, const double* y, const double* z, const double* x, const int* n,
    const int* q, const int* p, const int* groups, const int* unread_sizes, const int* first,
    const int* last);
void bimsevab_(int* df, int* ngroups, const int* unread, double* aic, double* bic,
    const double* coef, const double* y, const double* z, const double* x, const int* n,
    const int* q, const int* p, const int* groups, const int* unread_sizes, const int* first,
    const int* last, const double* unread_kappa, const double* unread_lambda);
void bi1msevab_(int* df, int* ngroups, const int* unread, double* aic, double* bic,
    const double* coef, const double* y, const double* z, const double* x, const int* n,
    const int* q, const int* p, const int* groups, const int* unread_sizes, const int* first,
    const int* last, const double* unread_kappa, const double* unread_lambda);
void fmsev_(int* df, const int* unread2, const double* coef, const double* unread4,
    const double* unread5, const double* unread6, const int* unread7, const int* q,
    const int* p, const int* groups, const int* unread11, const int* first,
    const int* last);
void bimsev_(int* df, const int* unread2, const double* coef, const double* unread4,
    const double* unread5, const double* unread6, const int* unread7, const int* q,
    const int* p, const int* groups, const int* unread11, const int* first, const int* last,
    const double* unread_kappa, const double* unread_lambda);
void f1msev_(int* df, const int* unread2, const double* coef, const double* unread4,
    const double* unread5, const double* unread6, const int* unread7, const int* q,
    const int* p);
void bi1msev_(int* df, const int* unread2, const double* coef, const double* unread4,
    const double* unread5, const double* unread6, const int* unread7, const int* q,
    const int* p);
void fmsev2_(int* flag, const int* unread2, const int* unread3, const double* beta,
    const double* unread5, const double* unread6, const double* unread7, const int* maxdf,
    const int* q, const int* unread10, const int* groups, const int* unread12,
    const int* first, const int* last);
void bimsev2_(int* flag, const int* unread2, const int* unread3, const double* beta,
    const double* unread5, const double* unread6, const double* unread7, const int* n,
    const int* q, const int* unread10, const int* groups, const int* unread12,
    const int* first, const int* last);
void f1msev2_(int* flag, const int* unread2, const int* unread3, const double* beta,
    const double* unread5, const double* unread6, const double* unread7, const int* maxdf,
    const int* q, const int* p);
void bi1msev2_(int* flag, const int* unread2, const int* unread3, const double* beta,
    const double* unread5, const double* unread6, const double* unread7, const int* n,
    const int* q, const int* p);

/* Path drivers: the whole lambda x concavity grid with summaries. */
void l2gmcpga_(double* lamout, double* kapout, double* coef, double* aic, double* bic,
    int* df, int* ngroups, int* unwritten, const double* y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* nkappa, const double* kappa, const int* nlambda, const double* ratio,
    const double* tol, const int* maxit);
void l2gscadga_(double* lamout, double* kapout, double* coef, double* aic, double* bic,
    int* df, int* ngroups, int* unwritten, const double* y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* nkappa, const double* kappa, const int* nlambda, const double* ratio,
    const double* tol, const int* maxit);
void l1gmcpga_(double* lamout, double* kapout, double* coef, double* aic, double* bic,
    int* df, int* ngroups, int* unwritten, const double* y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* nkappa, const double* kappa, const int* nlambda, const double* ratio,
    const double* tol, const int* maxit);
void l1gscadga_(double* lamout, double* kapout, double* coef, double* aic, double* bic,
    int* df, int* ngroups, int* unwritten, const double* y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* nkappa, const double* kappa, const int* nlambda, const double* ratio,
    const double* tol, const int* maxit);
void l2gmcpbi_(double* lamout, double* kapout, double* coef, double* aic, double* bic,
    int* df, int* ngroups, int* unwritten, const double* y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* nkappa, const double* kappa, const int* nlambda, const double* ratio,
    const double* tol, const int* maxit);
void l2gscadbi_(double* lamout, double* kapout, double* coef, double* aic, double* bic,
    int* df, int* ngroups, int* unwritten, const double* y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* nkappa, const double* kappa, const int* nlambda, const double* ratio,
    const double* tol, const int* maxit);
void l1gmcpbi_(double* lamout, double* kapout, double* coef, double* aic, double* bic,
    int* df, int* ngroups, int* unwritten, const double* y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* nkappa, const double* kappa, const int* nlambda, const double* ratio,
    const double* tol, const int* maxit);
void l1gscadbi_(double* lamout, double* kapout, double* coef, double* aic, double* bic,
    int* df, int* ngroups, int* unwritten, const double* y, const double* z, const double* x,
    const int* n, const int* q, const int* p, const int* groups, const int* sizes,
    const int* nkappa, const double* kappa, const int* nlambda, const double* ratio,
    const double* tol, const int* maxit);

#ifdef __cplusplus
}
#endif

#endif
