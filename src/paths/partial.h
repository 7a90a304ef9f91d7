// The R side's own grid entry (not one of the exported routines): see
// partial.cpp. `method` numbers the path drivers in the order l2gmcpga,
// l2gscadga, l1gmcpga, l1gscadga, l2gmcpbi, l2gscadbi, l1gmcpbi, l1gscadbi;
// result receives the lambdas fitted, how the grid ended (0 complete,
// 1 saturated, 2 a lasso stage, 3 a concave stage reached its sweep limit)
// and the 1-based lambda and concavity numbers of that stage.
#pragma once

extern "C" {
void vkgrid_(double* lamout, double* kapout, double* coef, double* aic, double* bic, int* df,
             int* ngroups, int* result, const double* y, const double* z, const double* x,
             const int* n, const int* q, const int* p, const int* groups, const int* sizes,
             const int* nkappa, const double* kappa, const int* nlambda, const double* ratio,
             const double* tol, const int* maxit, const int* method, const int* own,
             const double* lambda, const double* saturation);
}
