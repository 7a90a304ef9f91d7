// Held-out measures of a fold's grid point, each formed in one pass over the
// held-out linear predictor. Measure::Own is the family's own score (the
// held-out mean squared error, or the turned ROC area of the logistic
// model), which the exported fold evaluators and cross-validation drivers
// give; the others are the R side's choices of cross-validation measure.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "core/host.h"
#include "paths/methods.h"
#include "varkelt/kernels.h"

namespace varkelt {

// The held-out measures: X(name, code, R's name). The codes are those of
// vkfolds_'s `measure` argument; R reads them, by R's name, from
// vkcodes_call when the package loads.
#define VARKELT_MEASURES(X)                                                        \
  X(Own, 0, "own")            /* the family's held_out_score */                    \
  X(Deviance, 1, "deviance")  /* mean deviance per held-out row (gaussian: the     \
                                 mean squared error) */                            \
  X(Area, 2, "area")          /* ROC area of the probabilities, never turned (two  \
                                 classes only) */                                  \
  X(Class, 3, "class")        /* share of rows misclassified by eta > 0 (two       \
                                 classes only) */                                  \
  X(Squared, 4, "squared")    /* mean of (y - mu)^2, mu the fitted mean */         \
  X(Absolute, 5, "absolute")  /* mean of |y - mu| */                              \
  X(Concordance, 6, "concordance") /* Harrell's concordance (survival times only) */

#define VARKELT_ENUMERATOR(name, code, r_name) name = code,
enum class Measure : int { VARKELT_MEASURES(VARKELT_ENUMERATOR) };
#undef VARKELT_ENUMERATOR

// What the measures need of a family beyond the Family itself: whether y is
// two classes, and the fitted mean of a linear predictor (the probability as
// the logistic held-out score forms it).
template <class Family>
struct MeasureFamily;

template <>
struct MeasureFamily<LinearFamily> {
  static constexpr bool classes = false;
  static constexpr bool survival = false;
  static double mean(double eta) { return eta; }
};

// The cross-product form scores its held-out rows as the row-wise form.
template <>
struct MeasureFamily<LinearGramFamily> : MeasureFamily<LinearFamily> {};

template <>
struct MeasureFamily<LogisticFamily> {
  static constexpr bool classes = true;
  static constexpr bool survival = false;
  static double mean(double eta) { return 1.0 / (std::exp(-eta) + 1.0); }
};

template <>
struct MeasureFamily<OwnLogisticFamily> : MeasureFamily<LogisticFamily> {};

template <>
struct MeasureFamily<PoissonFamily> {
  static constexpr bool classes = false;
  static constexpr bool survival = false;
  static double mean(double eta) { return std::exp(eta); }
};

// A Cox fit's "mean" is its relative risk.
template <bool Efron>
struct MeasureFamily<CoxFamilyOf<Efron>> {
  static constexpr bool classes = false;
  static constexpr bool survival = true;
  static double mean(double eta) { return std::exp(eta); }
};

// A family whose own held-out score needs the training rows as well
// (Family::grouped_score: the Cox model's grouped deviance).
template <class F, class = void>
struct GroupedScore : std::false_type {};
template <class F>
struct GroupedScore<F, std::void_t<decltype(&F::grouped_score)>> : std::true_type {};

// The measure of a code, refused when it is unknown or needs two classes
// the family does not have.
template <class Family>
Measure measure_of(int code) {
  if (code < 0 || code > static_cast<int>(Measure::Concordance))
    throw HostStop("unknown cross-validation measure " + std::to_string(code));
  const Measure m = static_cast<Measure>(code);
  if (!MeasureFamily<Family>::survival && m == Measure::Concordance)
    throw HostStop("cross-validation measure " + std::to_string(code) +
                   " needs a survival response");
  if (!MeasureFamily<Family>::classes && (m == Measure::Area || m == Measure::Class))
    throw HostStop("cross-validation measure " + std::to_string(code) +
                   " needs a two-class response");
  return m;
}

// The measure of one grid point's held-out predictor `eta` (nheld rows);
// `flipped` (when given) says whether the family turned its own score and is
// false for every other measure. With row weights (`weight`, any scale) every
// measure is the weighted mean (the ROC areas count each pair of rows with
// the product of their weights). A NaN predictor makes every measure NaN.
template <class Family>
double held_out_measure(Measure m, const double* y, const double* eta, int nheld,
                        std::vector<double>& scratch, bool* flipped,
                        const double* weight = nullptr) {
  using F = MeasureFamily<Family>;
  if (m == Measure::Own) return Family::held_out_score(y, eta, nheld, scratch, flipped, weight);
  if (flipped) *flipped = false;
  double sum = 0.0;
  const double total = weight != nullptr ? weight_total(weight, nheld) : nheld;
  auto w = [weight](int i) { return weight != nullptr ? weight[i] : 1.0; };
  switch (m) {
    case Measure::Deviance:
      return Family::deviance(y, eta, nheld, weight) / total;
    case Measure::Area:
      scratch.resize(static_cast<size_t>(std::max(nheld, 0)));
      for (int i = 0; i < nheld; ++i) scratch[i] = F::mean(eta[i]);
      if (weight != nullptr) return weighted_roc_area(y, scratch.data(), weight, nheld, false);
      return plain_roc_area(y, scratch.data(), nheld);
    case Measure::Class:
      for (int i = 0; i < nheld; ++i) {
        if (std::isnan(eta[i])) return std::numeric_limits<double>::quiet_NaN();
        sum += (eta[i] > 0.0 ? 1.0 : 0.0) != y[i] ? w(i) : 0.0;
      }
      return sum / total;
    case Measure::Squared:
      for (int i = 0; i < nheld; ++i) {
        const double e = y[i] - F::mean(eta[i]);
        sum += w(i) * (e * e);
      }
      return sum / total;
    case Measure::Absolute:
      for (int i = 0; i < nheld; ++i) sum += w(i) * std::fabs(y[i] - F::mean(eta[i]));
      return sum / total;
    case Measure::Concordance:
      if constexpr (F::survival) return cox_concordance(y, eta, nheld, weight);
      break;
    case Measure::Own:
      break;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace varkelt
