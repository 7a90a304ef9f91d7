// The methods of the table (paths/methods.h) over a sparse block: for a
// 1-norm method, the R side's own method with its model over sparse
// columns (sparse/columns.h) and the sparse working scale; the same step,
// rules, start, lambda max scores, size count, summaries and held-out
// scores. The 2-norm orthonormalises its groups into dense columns, so it
// has no sparse form.
#pragma once

#include <string>
#include <type_traits>

#include "paths/methods.h"
#include "sparse/block.h"
#include "sparse/columns.h"

namespace varkelt {

struct SparseCoordinateNorm : CoordinateNorm {
  using Transform = SparseScale;
};

// The model of a family over sparse columns in place of dense ones (in the
// same order of updates, for a model that takes one).
template <class Model>
struct OverSparseColumns {
  using type = void;
};
template <template <class...> class ModelOn, class... Order>
struct OverSparseColumns<ModelOn<DenseColumns, Order...>> {
  using type = ModelOn<SparseColumns, Order...>;
};

using SparseSweepLogisticModel = LogisticModelOn<SparseColumns, UnclampedEverySweep>;

// The models over sparse columns meet the interface of the coordinate
// step, the step of the 1-norm (kernels/descent.h).
static_assert(model_interface<LinearModelOn<SparseColumns>, CoordinateStep>() &&
                  model_interface<SparseSweepLogisticModel, CoordinateStep>() &&
                  model_interface<PoissonModelOn<SparseColumns>, CoordinateStep>() &&
                  model_interface<CoxModelOn<SparseColumns>, CoordinateStep>() &&
                  model_interface<CoxEfronModelOn<SparseColumns>, CoordinateStep>(),
              "a model over sparse columns does not meet the coordinate step's interface");

// The members an order of updates adds to the logistic model: the R side's
// own order shows screening its working residual over dense columns (over
// sparse ones part of it is kept aside) and gives the step test its
// curvature; the clamped order, whose residual is stale between moves and
// refreshes, does neither.
static_assert(ShowsResidual<SweepLogisticModel>::value && HasCurvature<SweepLogisticModel>::value &&
                  !ShowsResidual<SparseSweepLogisticModel>::value &&
                  HasCurvature<SparseSweepLogisticModel>::value &&
                  !ShowsResidual<LogisticModel>::value && !HasCurvature<LogisticModel>::value,
              "an order of updates of the logistic model lost or gained an optional member");

// The sparse form of a method: void where there is none.
template <class MethodT>
struct SparseForm {
  using type = void;
};
template <class Family, class Lasso>
struct SparseForm<Method<Family, CoordinateNorm, Lasso>> {
  using type = typename SparseForm<Reordered<Method<Family, CoordinateNorm, Lasso>,
                                             typename Family::Model, CoordinateStep>>::type;
};
template <class Family, class Lasso, class Model, class Step>
struct SparseForm<Reordered<Method<Family, CoordinateNorm, Lasso>, Model, Step>> {
  using Sparse = typename OverSparseColumns<Model>::type;
  using type = std::conditional_t<std::is_void<Sparse>::value, void,
                                  Reordered<Method<Family, SparseCoordinateNorm, Lasso>, Sparse, Step>>;
};

// The method the sparse grid runs for a method of the table: the sparse
// form of the R side's own.
template <class MethodT>
using SparseMethod = typename SparseForm<OwnMethod<MethodT>>::type;

// body receives the tag (paths/methods.h) of the sparse form of the method
// named, with its concave rule; a method without one stops the call.
template <class Body>
void with_sparse_form(const char* name, Body&& body) {
  with_method(name, [&](auto tag) {
    using Tag = decltype(tag);
    using Sparse = SparseMethod<typename Tag::Method>;
    if constexpr (std::is_void<Sparse>::value) {
      throw HostStop("the method \"" + std::string(name).substr(0, 40) +
                     "\" has no sparse form: a sparse x is fitted by the 1-norm methods");
    } else {
      body(MethodTag<Sparse, typename Tag::Concave>{});
    }
  });
}

}  // namespace varkelt
