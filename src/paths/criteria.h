// The R side's own criteria entry (not one of the exported routines): AIC
// and BIC of linear predictors the caller formed (the training rows' linear
// predictors at points between grid lambdas), with the criteria the path
// drivers give each grid point. `method` numbers the methods as the R side's
// grid entry does; its family chooses the likelihood. eta holds n values per
// point, df one model size per point.
#pragma once

extern "C" {
void vkcriteria_(double* aic, double* bic, const int* method, const int* n, const int* points,
                 const double* y, const double* eta, const int* df);
}
