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
#include "kernels/active.h"
#include "kernels/descent.h"
#include "kernels/newton_start.h"
#include "kernels/transform.h"
#include "kernels/unpenalized.h"
#include "linear/gram.h"
#include "linear/linear.h"
#include "logistic/logistic.h"
#include "logistic/newton.h"
#include "paths/summaries.h"
#include "poisson/poisson.h"
#include "cox/family.h"
#include "cox/sweep.h"
#include "varkelt/kernels.h"

namespace varkelt {

// The sum of n row weights.
inline double weight_total(const double* weight, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += weight[i];
  return sum;
}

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
  // Held-out mean squared error, with divisor nheld (or, with row weights,
  // the weighted mean); smaller is better. A squared error has no
  // orientation: `flipped` (when given) is always false.
  static constexpr bool larger_is_better = false;
  static double held_out_score(const double* y, const double* fitted, int nheld,
                               std::vector<double>& /*scratch*/, bool* flipped = nullptr,
                               const double* weight = nullptr) {
    if (flipped) *flipped = false;
    if (weight != nullptr) return deviance(y, fitted, nheld, weight) / weight_total(weight, nheld);
    double sum = 0.0;
    for (int i = 0; i < nheld; ++i) {
      const double e = y[i] - fitted[i];
      sum += e * e;
    }
    return sum / nheld;
  }
  // The residual sum of squares of fitted values (weighted, when given), and
  // that of the mean alone: the saturation test of the R side's grids.
  static double deviance(const double* y, const double* fitted, int n,
                         const double* weight = nullptr) {
    double squares = 0.0;
    if (weight != nullptr) {
      for (int i = 0; i < n; ++i) squares += weight[i] * (y[i] - fitted[i]) * (y[i] - fitted[i]);
      return squares;
    }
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
  // A fit's rows come multiplied by the roots of their weights (y less its
  // offset, too): its fitted values and residual sum of squares are those of
  // the weighted rows, and only the null model needs the weights, as the
  // weighted mean sqrt(w) * sum(sqrt(w) y) / sum(w).
  static void natural(const Blocks&, double*) {}
  static void fit_criteria(const Blocks& b, const double* fitted, int df, double* aic,
                           double* bic) {
    linear_criteria(b.y, fitted, b.n, df, aic, bic);
  }
  static double fit_deviance(const Blocks& b, const double* fitted) {
    return deviance(b.y, fitted, b.n);
  }
  static double null_deviance(const Blocks& b) {
    if (b.root_weight == nullptr) return null_deviance(b.y, b.n);
    double sum = 0.0, weights = 0.0, squares = 0.0;
    for (int i = 0; i < b.n; ++i) {
      sum += b.root_weight[i] * b.y[i];
      weights += b.root_weight[i] * b.root_weight[i];
    }
    const double mean = sum / weights;
    for (int i = 0; i < b.n; ++i) {
      const double e = b.y[i] - b.root_weight[i] * mean;
      squares += e * e;
    }
    return squares;
  }
};

// The linear model in its cross-product form (linear/gram.h): the same
// start, criteria and held-out score; the start's residual is returned in
// `residual`, since the fit state holds the cross-product scores instead.
struct LinearGramFamily : LinearFamily {
  using Model = GramModel;
  static const double* start(const Blocks& b, FitView fit, double* alpha_update,
                             std::vector<double>& residual, Sweeps) {
    residual.assign(static_cast<size_t>(std::max(b.n, 0)), 0.0);
    linear_start(b, {fit.alpha, fit.beta, residual.data()}, alpha_update);
    return residual.data();
  }
};

// What a family whose fit state is its linear predictor shares: its start
// (the unpenalized fit, whose residual the lambda max scores use) and, since
// a reweighted fit's state is sqrt(w) (eta - offset), its natural
// predictor, deviance and criteria formed from eta with the weights.
template <class Family, void (*Criteria)(const double*, const double*, int, int, double*, double*,
                                         const double*),
          void (*Start)(const Blocks&, FitView, double*, double*, Sweeps)>
struct NaturalScale {
  // The unpenalized start; returns the residual the lambda max scores are
  // formed from.
  static const double* start(const Blocks& b, FitView fit, double* alpha_update,
                             std::vector<double>& residual, Sweeps limit) {
    residual.assign(static_cast<size_t>(std::max(b.n, 0)), 0.0);
    Start(b, fit, alpha_update, residual.data(), limit);
    return residual.data();
  }
  static void natural(const Blocks& b, double* predictor) {
    if (b.reweighted()) natural_predictor(b, predictor, predictor);
  }
  static void fit_criteria(const Blocks& b, const double* eta, int df, double* aic, double* bic) {
    Criteria(b.y, eta, b.n, df, aic, bic, b.weight);
  }
  static double fit_deviance(const Blocks& b, const double* eta) {
    return Family::deviance(b.y, eta, b.n, b.weight);
  }
};

struct LogisticFamily : NaturalScale<LogisticFamily, logistic_weighted_criteria, logistic_start> {
  using Model = LogisticModel;
  static constexpr Majorizer majorizer = logistic::kMajorizer;
  static constexpr auto criteria = logistic_criteria;
  // Held-out ROC area of the unclamped probabilities (in `prob`); larger is
  // better. The area is oriented; `flipped` (when given) says whether the
  // probabilities ranked class 1 below class 0 (an area below one half) and
  // its complement was returned. With row weights every pair of rows counts
  // with the product of their weights.
  static constexpr bool larger_is_better = true;
  static double held_out_score(const double* y, const double* eta, int nheld,
                               std::vector<double>& prob, bool* flipped = nullptr,
                               const double* weight = nullptr) {
    prob.resize(static_cast<size_t>(std::max(nheld, 0)));
    for (int i = 0; i < nheld; ++i) prob[i] = 1.0 / (std::exp(-eta[i]) + 1.0);
    if (weight != nullptr) return weighted_roc_area(y, prob.data(), weight, nheld, true, flipped);
    return roc_area(y, prob.data(), nheld, flipped);
  }
  // -2 log likelihood of a linear predictor (weighted, when given), with
  // log(1 + e^eta) formed without overflow, and that of the mean alone.
  static double deviance(const double* y, const double* eta, int n,
                         const double* weight = nullptr) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      const double e = eta[i];
      const double d = (e > 0.0 ? e + std::log1p(std::exp(-e)) : std::log1p(std::exp(e))) - y[i] * e;
      sum += weight != nullptr ? weight[i] * d : d;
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
  // The deviance of the intercept alone (with the offset, when there is one:
  // its intercept found by Newton's method).
  static double null_deviance(const Blocks& b) {
    if (!b.reweighted()) return null_deviance(b.y, b.n);
    double ones = 0.0, weights = 0.0;
    for (int i = 0; i < b.n; ++i) {
      const double w = b.weight != nullptr ? b.weight[i] : 1.0;
      ones += w * b.y[i];
      weights += w;
    }
    const double mean = ones / weights;
    if (!(mean > 0.0 && mean < 1.0)) return 0.0;
    const double c = logistic_intercept(b);
    std::vector<double> eta(static_cast<size_t>(b.n));
    for (int i = 0; i < b.n; ++i) eta[i] = c + (b.offset != nullptr ? b.offset[i] : 0.0);
    return deviance(b.y, eta.data(), b.n, b.weight);
  }
};

struct PoissonFamily : NaturalScale<PoissonFamily, poisson_weighted_criteria, poisson_start> {
  using Model = PoissonModel;
  // The smallest weight the model's majorizer takes (poisson/model.h): the
  // rules' ranges of kappa are stated for it.
  static constexpr Majorizer majorizer = poisson::kMajorizer;
  static constexpr auto criteria = poisson_criteria;
  // Held-out mean deviance per row (with row weights, the weighted mean);
  // smaller is better, never turned.
  static constexpr bool larger_is_better = false;
  static double held_out_score(const double* y, const double* eta, int nheld,
                               std::vector<double>& /*scratch*/, bool* flipped = nullptr,
                               const double* weight = nullptr) {
    if (flipped) *flipped = false;
    if (weight == nullptr) return deviance(y, eta, nheld) / nheld;
    return deviance(y, eta, nheld, weight) / weight_total(weight, nheld);
  }
  // 2 sum_i (y_i log(y_i / mu_i) - (y_i - mu_i)), mu = exp(eta) (y log y is
  // 0 at y = 0; weighted, when given), and that of the mean alone.
  static double deviance(const double* y, const double* eta, int n,
                         const double* weight = nullptr) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      const double own = y[i] > 0.0 ? y[i] * (std::log(y[i]) - eta[i]) : 0.0;
      const double d = own - y[i] + std::exp(eta[i]);
      sum += weight != nullptr ? weight[i] * d : d;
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
  // The intercept alone: log(sum w y / sum w e^offset) with an offset,
  // formed against the largest offset.
  static double null_deviance(const Blocks& b) {
    if (!b.reweighted()) return null_deviance(b.y, b.n);
    double counts = 0.0;
    for (int i = 0; i < b.n; ++i) counts += (b.weight != nullptr ? b.weight[i] : 1.0) * b.y[i];
    if (!(counts > 0.0)) return 0.0;
    const double c = poisson_intercept(b);
    std::vector<double> eta(static_cast<size_t>(b.n));
    for (int i = 0; i < b.n; ++i) eta[i] = c + (b.offset != nullptr ? b.offset[i] : 0.0);
    return deviance(b.y, eta.data(), b.n, b.weight);
  }
};


// The logistic family of the R side's own entries: its start is Newton's
// method from the intercept's root (kernels/newton_start.h), which reaches
// any intercept; the exported routines keep the fixed-weight start.
struct OwnLogisticFamily : LogisticFamily {
  static const double* start(const Blocks& b, FitView fit, double* alpha_update,
                             std::vector<double>& residual, Sweeps limit) {
    residual.assign(static_cast<size_t>(std::max(b.n, 0)), 0.0);
    logistic_own_start(b, fit, alpha_update, residual.data(), limit);
    return residual.data();
  }
};

// Every model of the families meets the stages' interface
// (kernels/descent.h) under both steps.
template <class Model>
constexpr bool model_of_both_steps() {
  return model_interface<Model, GroupStep>() && model_interface<Model, CoordinateStep>();
}
static_assert(model_of_both_steps<LinearModel>() && model_of_both_steps<GramModel>() &&
                  model_of_both_steps<LogisticModel>() &&
                  model_of_both_steps<SweepLogisticModel>() && model_of_both_steps<PoissonModel>() &&
                  model_of_both_steps<CoxModel>() && model_of_both_steps<CoxEfronModel>(),
              "a model of the families does not meet the stages' interface");

struct GroupNorm {
  static constexpr const char* name = "l2";  // R's norm =
  using Step = GroupStep;
  using Transform = Orthonormal;
  using Counting = GroupCounting;
  static constexpr auto lambda_max = group_lambda_max;
};

struct CoordinateNorm {
  static constexpr const char* name = "l1";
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

// The table of routines names a model family by its namespace, and R by
// its family = name.
namespace linear {
using Family = LinearFamily;
inline constexpr const char* name = "gaussian";
}
namespace logistic {
using Family = LogisticFamily;
inline constexpr const char* name = "binomial";
}
namespace poisson {
using Family = PoissonFamily;
inline constexpr const char* name = "poisson";
}
// R's family = "cox" with ties = "breslow" or "efron".
namespace cox {
using Family = CoxFamily;
inline constexpr const char* name = "cox";
}
namespace cox_efron {
using Family = CoxEfronFamily;
inline constexpr const char* name = "cox.efron";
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

// The method the R side's own entries (vkgrid_, vkgrid_call, vkfolds_) run
// for a path driver's method: the same by default. A specialization may give
// them another order of updates (the same criterion, lambda grid and starts
// as the exported routines, whose results stay as they are).
template <class MethodT>
struct OwnEntryMethod {
  using type = MethodT;
};
template <class MethodT>
using OwnMethod = typename OwnEntryMethod<MethodT>::type;

// The cross-product form of a linear method, which the R side's grid entry
// runs for tall problems when asked to (void for the other families).
template <class MethodT>
struct CrossProductMethod {
  using type = void;
};


// A method with another model policy and step: the same family, norm, rules,
// working scale, start and lambda max.
template <class MethodT, class ModelT, class StepT>
struct Reordered : MethodT {
  using Model = ModelT;
  using Step = StepT;
};

// The R side's own entries cycle the active set (kernels/active.h); the
// logistic ones recompute the probabilities once per sweep
// (UnclampedEverySweep, logistic/orders.h), and the 2-norm's lasso stages
// take Newton-weighted steps (logistic/newton.h).
template <class NormT, class Lasso>
struct OwnEntryMethod<Method<LinearFamily, NormT, Lasso>> {
  using type = Reordered<Method<LinearFamily, NormT, Lasso>, LinearModel, ActiveSet<typename NormT::Step>>;
};
template <class NormT, class Lasso>
struct OwnEntryMethod<Method<LogisticFamily, NormT, Lasso>> {
  using type = Reordered<Method<OwnLogisticFamily, NormT, Lasso>, SweepLogisticModel,
                         ActiveSet<typename NormT::Step>>;
};
// The 2-norm's lasso stages take Newton-weighted steps. (The 1-norm keeps
// the fixed weight: its sparse fits, sparse/methods.h, give the dense ones
// to rounding.)
template <class Lasso>
struct OwnEntryMethod<Method<LogisticFamily, GroupNorm, Lasso>> {
  using type =
      Reordered<Method<OwnLogisticFamily, GroupNorm, Lasso>, SweepLogisticModel, NewtonLasso>;
};

// The Cox family's stages recompute the risk sets once per sweep
// (cox/sweep.h), and finish with the exact step-checked model where that
// order's sweep would raise the criterion.
template <bool Efron, class NormT, class Lasso>
struct OwnEntryMethod<Method<CoxFamilyOf<Efron>, NormT, Lasso>> {
  using type = Reordered<Method<CoxFamilyOf<Efron>, NormT, Lasso>,
                         typename CoxFamilyOf<Efron>::Model, CoxSweep<typename NormT::Step>>;
};

// The Poisson family's stages take the same order: the counts recomputed
// once per sweep, the exact step-checked model finishing a stage whose
// sweep would raise the criterion.
template <class NormT, class Lasso>
struct OwnEntryMethod<Method<PoissonFamily, NormT, Lasso>> {
  using type = Reordered<Method<PoissonFamily, NormT, Lasso>, PoissonModel,
                         CoxSweep<typename NormT::Step>>;
};

// The cross-product form cycles the active set as the row-wise form of the
// R side's entries does, so that the two agree to rounding.
template <class NormT, class Lasso>
struct CrossProductMethod<Method<LinearFamily, NormT, Lasso>> {
  using type =
      Reordered<Method<LinearGramFamily, NormT, Lasso>, GramModel, ActiveSet<typename NormT::Step>>;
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
