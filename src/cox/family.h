// The Cox model's family for the methods (paths/methods.h): its model,
// start, criteria, deviances and held-out scores, Breslow's ties or Efron's.
#pragma once

#include <algorithm>
#include <type_traits>
#include <vector>

#include "cox/cox.h"
#include "kernels/descent.h"

namespace varkelt {

// The Cox model (cox/model.h), Breslow's ties or Efron's. Its y is the
// response code of cox/risk.h, so that a fold's rows carry their times and
// statuses; its fit state is the linear predictor, on the Poisson model's
// footing (no intercept: a constant shift of eta changes nothing).
template <bool Efron>
struct CoxFamilyOf {
  using Model = std::conditional_t<Efron, CoxEfronModel, CoxModel>;
  static constexpr Majorizer majorizer = cox::kMajorizer;
  static const double* start(const Blocks& b, FitView fit, double* alpha_update,
                             std::vector<double>& residual, Sweeps limit) {
    residual.assign(static_cast<size_t>(std::max(b.n, 0)), 0.0);
    cox_start(b, fit, alpha_update, residual.data(), limit, Efron);
    return residual.data();
  }
  static void criteria(const double* y, const double* eta, int n, int df, double* aic,
                       double* bic) {
    cox_criteria(y, eta, n, df, aic, bic, nullptr, Efron);
  }
  // The held-out rows' own partial-likelihood deviance per row (weighted
  // mean, with weights); smaller is better, never turned.
  static constexpr bool larger_is_better = false;
  static double held_out_score(const double* y, const double* eta, int nheld,
                               std::vector<double>& /*scratch*/, bool* flipped = nullptr,
                               const double* weight = nullptr) {
    if (flipped) *flipped = false;
    double total = nheld;
    if (weight != nullptr) {
      total = 0.0;
      for (int i = 0; i < nheld; ++i) total += weight[i];
    }
    return deviance(y, eta, nheld, weight) / total;
  }
  static double deviance(const double* y, const double* eta, int n,
                         const double* weight = nullptr) {
    return cox_deviance(y, eta, n, weight, Efron);
  }
  // The own score of a fold of the R side's fold entry: cv.glmnet's grouped
  // deviance (cox/cox.h), from the training rows' predictor too.
  static double grouped_score(const double* y, const double* eta, int n, const double* weight,
                              const double* yheld, const double* etaheld, int nheld,
                              const double* wheld) {
    return cox_grouped_deviance(y, eta, n, weight, yheld, etaheld, nheld, wheld, Efron);
  }
  // The deviance at eta = 0 (with the offset, when there is one).
  static double null_deviance(const double* y, int n) {
    std::vector<double> eta(static_cast<size_t>(std::max(n, 0)), 0.0);
    return deviance(y, eta.data(), n);
  }
  static double null_deviance(const Blocks& b) {
    std::vector<double> eta(static_cast<size_t>(std::max(b.n, 0)), 0.0);
    if (b.offset != nullptr) std::copy(b.offset, b.offset + b.n, eta.begin());
    return deviance(b.y, eta.data(), b.n, b.weight);
  }
  static void natural(const Blocks& b, double* predictor) {
    if (b.reweighted()) natural_predictor(b, predictor, predictor);
  }
  static void fit_criteria(const Blocks& b, const double* eta, int df, double* aic, double* bic) {
    cox_criteria(b.y, eta, b.n, df, aic, bic, b.weight, Efron);
  }
  static double fit_deviance(const Blocks& b, const double* eta) {
    return deviance(b.y, eta, b.n, b.weight);
  }
};
using CoxFamily = CoxFamilyOf<false>;
using CoxEfronFamily = CoxFamilyOf<true>;

}  // namespace varkelt
