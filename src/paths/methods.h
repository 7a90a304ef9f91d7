// The four model-by-norm methods: which model, step, rules, working scale,
// lambda max score and size count go together. A driver names a method and
// its concave rule; everything else follows from here. What differs between
// families beyond the model (its majorizer weight, summaries, held-out score
// and the direction and name of that score) sits on the Family, so that
// shared code asks the Family instead of telling families apart.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "entries.h"
#include "kernels/descent.h"
#include "kernels/transform.h"
#include "kernels/unpenalized.h"
#include "linear/linear.h"
#include "logistic/logistic.h"
#include "paths/summaries.h"
#include "poisson/poisson.h"
#include "varkelt/kernels.h"

namespace varkelt {

struct LinearFamily {
  using Model = LinearModel;
  // The squared error is its own quadratic majorizer.
  static constexpr Majorizer majorizer = linear::kMajorizer;
  // Returns the residual the lambda max scores are formed from.
  static const double* start(const Blocks& b, FitView fit, double* alpha_update,
                             std::vector<double>&, Sweeps) {
    linear_start(b, fit, alpha_update);
    return fit.state;
  }
  static constexpr auto criteria = linear_criteria;
  // Held-out mean squared error, with divisor nheld; smaller is better. A
  // squared error has no orientation: `flipped` (when given) is always false.
  static constexpr bool larger_is_better = false;
  static double held_out_score(const double* y, const double* fitted, int nheld,
                               std::vector<double>& /*scratch*/, bool* flipped = nullptr) {
    if (flipped) *flipped = false;
    double sum = 0.0;
    for (int i = 0; i < nheld; ++i) {
      const double e = y[i] - fitted[i];
      sum += e * e;
    }
    return sum / nheld;
  }
  // The residual sum of squares of fitted values, and that of the mean
  // alone: the saturation test of the R side's grids.
  static double deviance(const double* y, const double* fitted, int n) {
    double squares = 0.0;
    for (int i = 0; i < n; ++i) squares += (y[i] - fitted[i]) * (y[i] - fitted[i]);
    return squares;
  }
  static double null_deviance(const double* y, int n) {
    double mean = 0.0, squares = 0.0;
    for (int i = 0; i < n; ++i) mean += y[i];
    mean /= n;
    for (int i = 0; i < n; ++i) squares += (y[i] - mean) * (y[i] - mean);
    return squares;
  }
};

struct LogisticFamily {
  using Model = LogisticModel;
  static constexpr Majorizer majorizer = logistic::kMajorizer;
  static const double* start(const Blocks& b, FitView fit, double* alpha_update,
                             std::vector<double>& residual, Sweeps limit) {
    residual.assign(static_cast<size_t>(std::max(b.n, 0)), 0.0);
    logistic_start(b, fit, alpha_update, residual.data(), limit);
    return residual.data();
  }
  static constexpr auto criteria = logistic_criteria;
  // Held-out ROC area of the unclamped probabilities (in `prob`); larger is
  // better. The area is oriented; `flipped` (when given) says whether the
  // probabilities ranked class 1 below class 0 (an area below one half) and
  // its complement was returned.
  static constexpr bool larger_is_better = true;
  static double held_out_score(const double* y, const double* eta, int nheld,
                               std::vector<double>& prob, bool* flipped = nullptr) {
    prob.resize(static_cast<size_t>(std::max(nheld, 0)));
    for (int i = 0; i < nheld; ++i) prob[i] = 1.0 / (std::exp(-eta[i]) + 1.0);
    return roc_area(y, prob.data(), nheld, flipped);
  }
  // -2 log likelihood of a linear predictor, with log(1 + e^eta) formed
  // without overflow, and that of the mean alone.
  static double deviance(const double* y, const double* eta, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      const double e = eta[i];
      sum += (e > 0.0 ? e + std::log1p(std::exp(-e)) : std::log1p(std::exp(e))) - y[i] * e;
    }
    return 2.0 * sum;
  }
  static double null_deviance(const double* y, int n) {
    double mean = 0.0;
    for (int i = 0; i < n; ++i) mean += y[i];
    mean /= n;
    if (!(mean > 0.0 && mean < 1.0)) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum -= y[i] * std::log(mean) + (1.0 - y[i]) * std::log1p(-mean);
    return 2.0 * sum;
  }
};

struct PoissonFamily {
  using Model = PoissonModel;
  // The smallest weight the model's majorizer takes (poisson/model.h): the
  // rules' ranges of kappa are stated for it.
  static constexpr Majorizer majorizer = poisson::kMajorizer;
  static const double* start(const Blocks& b, FitView fit, double* alpha_update,
                             std::vector<double>& residual, Sweeps limit) {
    residual.assign(static_cast<size_t>(std::max(b.n, 0)), 0.0);
    poisson_start(b, fit, alpha_update, residual.data(), limit);
    return residual.data();
  }
  static constexpr auto criteria = poisson_criteria;
  // Held-out mean deviance per row; smaller is better, never turned.
  static constexpr bool larger_is_better = false;
  static double held_out_score(const double* y, const double* eta, int nheld,
                               std::vector<double>& /*scratch*/, bool* flipped = nullptr) {
    if (flipped) *flipped = false;
    return deviance(y, eta, nheld) / nheld;
  }
  // 2 sum_i (y_i log(y_i / mu_i) - (y_i - mu_i)), mu = exp(eta) (y log y is
  // 0 at y = 0), and that of the mean alone.
  static double deviance(const double* y, const double* eta, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      const double own = y[i] > 0.0 ? y[i] * (std::log(y[i]) - eta[i]) : 0.0;
      sum += own - y[i] + std::exp(eta[i]);
    }
    return 2.0 * sum;
  }
  static double null_deviance(const double* y, int n) {
    double mean = 0.0;
    for (int i = 0; i < n; ++i) mean += y[i];
    mean /= n;
    if (!(mean > 0.0)) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
      if (y[i] > 0.0) sum += y[i] * std::log(y[i] / mean);
    return 2.0 * sum;
  }
};

struct GroupNorm {
  using Step = GroupStep;
  using Transform = Orthonormal;
  using Counting = GroupCounting;
  static constexpr auto lambda_max = group_lambda_max;
};

struct CoordinateNorm {
  using Step = CoordinateStep;
  using Transform = ColumnScale;
  using Counting = CoefficientCounting;
  static constexpr auto lambda_max = coordinate_lambda_max;
};

// A model family and a norm, with the lasso rule its grids start from; the
// concave rule of a grid is the second type of its method tag.
template <class FamilyT, class NormT, class Lasso>
struct Method : FamilyT, NormT {
  using Family = FamilyT;
  using Norm = NormT;
  using LassoRule = Lasso;
};

// The table of routines names a model family by its namespace.
namespace linear {
using Family = LinearFamily;
}
namespace logistic {
using Family = LogisticFamily;
}
namespace poisson {
using Family = PoissonFamily;
}

// The method and penalty pairs of the path drivers, chosen by the driver's
// routine name ("l2gmcpga_", "l1gscadbi_", ...): body receives a tag naming
// the pair as Tag::Method and Tag::Concave. The R side's own entries take
// the name, so that the order of the table numbers nothing outside it.
template <class MethodT, class ConcaveT>
struct MethodTag {
  using Method = MethodT;
  using Concave = ConcaveT;
};

// The methods' names in table order (the path drivers, then the internal
// methods), for messages.
inline std::string path_driver_names() {
  std::string names;
#define VARKELT_METHOD_NAME(name, kind, family, norm, penalty) \
  names += (names.empty() ? "" : ", ") + std::string(#name "_");
  VARKELT_METHODS(VARKELT_METHOD_NAME)
#undef VARKELT_METHOD_NAME
  return names;
}

template <class Body>
void with_method(const char* name, Body&& body) {
  const std::string wanted = name != nullptr ? name : "";
#define VARKELT_METHOD_CASE(routine, kind, family, norm, penalty) \
  if (wanted == #routine "_")                                     \
    return body(MethodTag<VARKELT_METHOD(family, norm), VARKELT_RULE(family, norm, penalty)>{});
  VARKELT_METHODS(VARKELT_METHOD_CASE)
#undef VARKELT_METHOD_CASE
  throw HostStop("unknown method \"" + wanted.substr(0, 40) +
                 "\": the method is the name of a path driver (" + path_driver_names() + ")");
}

}  // namespace varkelt
