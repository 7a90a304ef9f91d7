// The interface of a descent model (the policy kernels/descent.h runs its
// stages with), stated as detectors and assertions: every stage checks its
// model with model_interface before it uses it (descend, the orders of
// kernels/active.h), and the families check theirs where they are defined
// (paths/methods.h, sparse/methods.h), so that a model missing a member
// fails on the assertion that names it, not deep in a stage.
#pragma once

#include <type_traits>
#include <utility>

#include "kernels/rules.h"

namespace varkelt {

struct Blocks;
struct FitView;
struct StageScratch;
struct GroupStep;

// A model whose majorizer bounds the curvature only near the current fit
// (the Poisson model's) says so with `static constexpr bool verifies_steps
// = true` and checks each step it was handed: step_holds() is true when the
// quadratic of the weight the step was taken with lies above the loss where
// the step ends (or nothing moved), so that the step decreases the
// penalized criterion; when false, the model has taken the step back (its state
// is the fit before it, up to rounding) and raised its weight, and the step
// is taken again from the coefficients before it at the new weight. Such a
// model is also told whether the stage's rule is concave (IsConcave,
// kernels/descent.h).
// Models without the member take every step as it is.
template <class Model, class = void>
struct VerifiesSteps : std::false_type {};
template <class Model>
struct VerifiesSteps<Model, std::void_t<decltype(Model::verifies_steps)>>
    : std::bool_constant<Model::verifies_steps> {};

// Each detector says whether the expression in it is well formed for a
// model M.
#define VARKELT_MODEL_MEMBER(Name, ...)                                          \
  template <class M, class = void>                                              \
  struct Name : std::false_type {};                                             \
  template <class M>                                                            \
  struct Name<M, std::void_t<decltype(__VA_ARGS__)>> : std::true_type {};
namespace model_members {
using std::declval;
VARKELT_MODEL_MEMBER(Built, M(declval<const Blocks&>(), declval<FitView>(),
                              declval<StageScratch&>()))
VARKELT_MODEL_MEMBER(Refresh, declval<M&>().refresh())
VARKELT_MODEL_MEMBER(Coordinate, static_cast<double>(declval<M&>().coordinate(0, 0.0)))
VARKELT_MODEL_MEMBER(Coordinates, declval<M&>().coordinates(0, 0, declval<const double*>(),
                                                           declval<double*>()))
VARKELT_MODEL_MEMBER(Shift, declval<M&>().shift(0, 0.0))
VARKELT_MODEL_MEMBER(ShiftColumns,
                     declval<M&>().shift_columns(declval<const double* const*>(),
                                                 declval<const int*>(), declval<double*>(), 0))
VARKELT_MODEL_MEMBER(Refit, declval<M&>().refit(declval<double*>(), declval<const double*>()))
VARKELT_MODEL_MEMBER(Moved, static_cast<double>(declval<const M&>().moved()))
VARKELT_MODEL_MEMBER(ResidualBound, static_cast<double>(declval<const M&>().residual_bound()))
VARKELT_MODEL_MEMBER(Finish, declval<M&>().finish())
VARKELT_MODEL_MEMBER(Majorizes,
                     static_cast<const Majorizer&>(declval<const M&>().majorizer()))
VARKELT_MODEL_MEMBER(RestOfGroup,
                     static_cast<double>(M::rest_of_group(declval<const double*>(), 0, 0, 0)))
VARKELT_MODEL_MEMBER(StepHolds, static_cast<bool>(declval<M&>().step_holds()))
VARKELT_MODEL_MEMBER(ConcaveRule, declval<M&>().concave_rule(true))
}  // namespace model_members
#undef VARKELT_MODEL_MEMBER

// True for a model that a stage of `Step` (GroupStep or CoordinateStep) can
// run; otherwise the first assertion that fails names the missing member.
template <class Model, class Step>
constexpr bool model_interface() {
  using namespace model_members;
  constexpr bool group = std::is_same<Step, GroupStep>::value;
  static_assert(Built<Model>::value,
                "a model is built as Model(const Blocks&, FitView, StageScratch&)");
  static_assert(Refresh<Model>::value,
                "a model needs refresh(): bring the scores up to date before they are read");
  static_assert(group || Coordinate<Model>::value,
                "a model of the coordinate step needs double coordinate(int k, double beta_k)");
  static_assert(!group || Coordinates<Model>::value,
                "a model of the group step needs coordinates(int begin, int end, const double* "
                "beta, double* z)");
  static_assert(group || Shift<Model>::value,
                "a model of the coordinate step needs shift(int k, double delta)");
  static_assert(!group || ShiftColumns<Model>::value,
                "a model of the group step needs shift_columns(const double* const* columns, "
                "const int* ks, double* deltas, int m)");
  static_assert(Refit<Model>::value,
                "a model needs refit(double* alpha, const double* alpha0), the unpenalized "
                "block's step");
  static_assert(Moved<Model>::value && ResidualBound<Model>::value,
                "a model needs double moved() const and double residual_bound() const, the "
                "bounds screening reads");
  static_assert(Finish<Model>::value, "a model needs finish(), called when its stage ends");
  static_assert(Majorizes<Model>::value,
                "a model needs const Majorizer& majorizer() const, the majorizer the rules read");
  static_assert(RestOfGroup<Model>::value,
                "a model needs static double rest_of_group(const double* beta, int begin, int "
                "end, int k)");
  static_assert(!VerifiesSteps<Model>::value ||
                    (StepHolds<Model>::value && ConcaveRule<Model>::value),
                "a model that verifies its steps needs bool step_holds() and "
                "concave_rule(bool)");
  return Built<Model>::value && Refresh<Model>::value &&
         (group ? Coordinates<Model>::value && ShiftColumns<Model>::value
                : Coordinate<Model>::value && Shift<Model>::value) &&
         Refit<Model>::value && Moved<Model>::value && ResidualBound<Model>::value &&
         Finish<Model>::value && Majorizes<Model>::value && RestOfGroup<Model>::value &&
         (!VerifiesSteps<Model>::value || (StepHolds<Model>::value && ConcaveRule<Model>::value));
}

}  // namespace varkelt
