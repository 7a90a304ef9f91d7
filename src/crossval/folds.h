// The R side's own cross-validation entry (not one of the exported
// routines): see folds.cpp. The training blocks of all folds lie one after
// the other (fold f's y at the sum of the earlier training counts, its Z
// and X at q and p times that, each with leading dimension ntrain[f]), and
// so do the held-out blocks; score and flag are nlambda * nkappa per fold,
// fold after fold.
#pragma once

extern "C" {
void vkfolds_(double* score, int* flag, const int* method, const int* folds, const int* ntrain,
              const int* nheld, const double* lambda, const double* kappa, const int* nlambda,
              const int* nkappa, const int* q, const int* p, const int* groups, const int* sizes,
              const double* y, const double* z, const double* x, const double* yheld,
              const double* zheld, const double* xheld, const double* tol, const int* maxit);
}
