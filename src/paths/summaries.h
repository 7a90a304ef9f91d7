// Model size, selected groups and information criteria of one solution
// column (alpha then beta), for both norms and every model.
#pragma once

#include "kernels/descent.h"

namespace varkelt {

// Number of groups whose sum of |beta| is not 0 (a NaN sum counts).
int selected_groups(const double* beta, int groups, const int* first, const int* last);
// q plus the sizes of the selected groups.
int group_model_size(const double* beta, int q, int groups, const int* first, const int* last);
// q plus the number of nonzero (or NaN) coefficients.
int coefficient_model_size(const double* beta, int q, int p);

// Linear predictor Z alpha + X beta over the active columns, accumulated
// column by column: the unpenalized columns, then the columns of selected
// groups (group_active) or of nonzero coefficients.
void active_predictor(const Blocks& b, const double* coef, bool group_active, double* out);

// Gaussian criteria with variance RSS/n, and logistic criteria from the
// unclamped log-likelihood (weighted by the row weights, when given).
void linear_criteria(const double* y, const double* fitted, int n, int df, double* aic,
                     double* bic);
// The same from the residual sum of squares.
void linear_criteria_from_squares(double rss, int n, int df, double* aic, double* bic);
void logistic_criteria(const double* y, const double* eta, int n, int df, double* aic,
                       double* bic);
void logistic_weighted_criteria(const double* y, const double* eta, int n, int df, double* aic,
                                double* bic, const double* weight);
// Poisson criteria from the log-likelihood sum_i (y_i eta_i - mu_i -
// log y_i!), log y! as log Gamma(y + 1) (the likelihood glm() reports).
void poisson_criteria(const double* y, const double* eta, int n, int df, double* aic,
                      double* bic);
void poisson_weighted_criteria(const double* y, const double* eta, int n, int df, double* aic,
                               double* bic, const double* weight);
// log Gamma(x) for x >= 1, without the C library's shared sign variable.
double log_gamma(double x);

// The model size of a column under each norm's counting rule.
struct GroupCounting {
  static constexpr bool group_active = true;
  static int model_size(const double* beta, const Blocks& b) {
    return group_model_size(beta, b.q, b.groups, b.first, b.last);
  }
};
struct CoefficientCounting {
  static constexpr bool group_active = false;
  static int model_size(const double* beta, const Blocks& b) {
    return coefficient_model_size(beta, b.q, b.p);
  }
};

}  // namespace varkelt
