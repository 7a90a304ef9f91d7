// The R side's own cross-validation entry: the folds' grids fitted on
// blocks the caller built for each fold (its training rows centred by their
// own means, its held-out rows shifted the same way; each fold with its own
// layout, as the columns its training rows can fit differ from fold to
// fold: q, p, groups per fold, the folds' sizes one after the other), all folds together on
// one engine, scored by the measure the caller chose (measure 0: like the
// fold evaluators), with the grid points whose held-out ROC area the
// family's own score turned (below one half, scored as its complement: the
// fold's model ranks class 1 below class 0). As many folds run at once as
// their working memory fits in the budget of folds in flight (kFoldBudget).
// Registered beside the exported routines under a name of its own; the
// budget goes to the R side through vkbudget_call.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "crossval/fold.h"
#include "crossval/measures.h"
#include "internal.h"
#include "core/host.h"
#include "core/parallel.h"

using namespace varkelt;

namespace {

struct FoldsRequest {
  int folds, nlambda, nkappa;
  const int *q, *p, *groups;  // per fold
  const int *ntrain, *nheld, *sizes;
  const double *lambda, *kappa, *y, *z, *x, *yheld, *zheld, *xheld;
  Sweeps limit;
  int measure;
  const double* multiplier;  // per group of every fold, or null
  // Rows of every fold (as y and yheld), or null.
  const double *weight, *offset, *wheld, *oheld;
  ChainOrder order;
};

// The folds' run: converged, or the stop that comes first in the one-thread
// order with its grid point in its fold.
template <class M, class Concave>
Outcome folds_on_blocks(const FoldsRequest& r, double* score, int* flag, int* flipped) {
  const ThreadRequest threads = call_threads();
  const bool plain = plain_arithmetic();
  check_counts({{"K", r.folds}});
  const Measure measure = measure_of<typename M::Family>(r.measure);
  if (r.folds < 1) throw HostStop("K must be at least 1 (it is " + std::to_string(r.folds) + ")");
  check_grid_counts(r.nlambda, r.nkappa);
  for (int f = 0; f < r.folds; ++f)
    check_counts({{"ntrain", r.ntrain[f]}, {"nheld", r.nheld[f]}, {"q", r.q[f]}, {"p", r.p[f]},
                  {"G", r.groups[f]}});
  check_lambdas(r.lambda, r.nlambda, true);
  check_concavities(r.kappa, r.nkappa);
  SingleThreadedBlas blas;
  std::vector<GroupIndex> indexes;
  indexes.reserve(static_cast<size_t>(r.folds));
  const size_t points = static_cast<size_t>(r.nlambda) * r.nkappa;
  double work = 0.0;
  // Where each fold's blocks and sizes begin.
  std::vector<size_t> y_at(r.folds), z_at(r.folds), x_at(r.folds), held_at(r.folds),
      zheld_at(r.folds), xheld_at(r.folds), sizes_at(r.folds);
  for (int f = 0; f < r.folds; ++f) {
    work += static_cast<double>(r.ntrain[f]) * (r.q[f] + r.p[f] + 1.0) * static_cast<double>(points);
    if (f > 0) {
      const size_t t = static_cast<size_t>(r.ntrain[f - 1]), h = static_cast<size_t>(r.nheld[f - 1]);
      y_at[f] = y_at[f - 1] + t;
      z_at[f] = z_at[f - 1] + t * static_cast<size_t>(r.q[f - 1]);
      x_at[f] = x_at[f - 1] + t * static_cast<size_t>(r.p[f - 1]);
      held_at[f] = held_at[f - 1] + h;
      zheld_at[f] = zheld_at[f - 1] + h * static_cast<size_t>(r.q[f - 1]);
      xheld_at[f] = xheld_at[f - 1] + h * static_cast<size_t>(r.p[f - 1]);
      sizes_at[f] = sizes_at[f - 1] + static_cast<size_t>(r.groups[f - 1]);
    }
    indexes.emplace_back(r.sizes + sizes_at[f], r.groups[f]);
  }
  size_t largest = 0;
  for (int f = 0; f < r.folds; ++f)
    largest = std::max(largest, fold_bytes(r.ntrain[f], r.q[f], r.p[f], points, false));
  // The folds' requests point into the group indexes, the engine's state.
  Parallel<const std::vector<GroupIndex>> call(
      EngineSize{useful_threads(threads, kOwnSweepsPerStage * work,
                                static_cast<double>(r.nlambda) * r.folds),
                 folds_in_flight(largest, r.folds)},
      std::move(indexes));
  const std::vector<GroupIndex>& index = call.state();
  Engine& engine = call.engine();
  for (int f = 0; f < r.folds; ++f) {
    const FoldRequest request{r.lambda, r.kappa, r.nlambda, r.nkappa, r.ntrain[f], r.nheld[f],
                              r.q[f], r.p[f], r.groups[f], r.sizes + sizes_at[f],
                              index[f].first.data(), index[f].last.data(), r.y + y_at[f],
                              r.z + z_at[f], r.x + x_at[f], r.limit, r.yheld + held_at[f],
                              r.zheld + zheld_at[f], r.xheld + xheld_at[f],
                              r.multiplier != nullptr ? r.multiplier + sizes_at[f] : nullptr,
                              r.weight != nullptr ? r.weight + y_at[f] : nullptr,
                              r.offset != nullptr ? r.offset + y_at[f] : nullptr,
                              r.wheld != nullptr ? r.wheld + held_at[f] : nullptr,
                              r.oheld != nullptr ? r.oheld + held_at[f] : nullptr, r.order};
    submit_fold<M, Concave>(engine, f + 1, plain, r.nlambda, score + points * f,
                            flag + points * f, flipped + points * f,
                            [request](std::shared_ptr<void>&) { return request; }, measure);
  }
  OrderKey at;
  Outcome outcome = engine.finish(&at);
  if (outcome.ending == Ending::SweepLimit && at.major >= 0) {
    outcome.lambda = at.major + 1;
    outcome.kappa = at.minor + 1;
  }
  return outcome;
}

}  // namespace

extern "C" void vkfolds_(VARKELT_OWN_FOLDS_ARGS) {
  run_reporting(outcome, *message, [&] {
    const FoldsRequest r{*folds, *nlambda, *nkappa, q, p, groups, ntrain, nheld, sizes,
                         lambda, kappa, y, z, x, yheld, zheld, xheld, {*tol, *maxit},
                         *measure, *multiplied != 0 ? multiplier : nullptr,
                         (*reweighted & 1) != 0 ? weight : nullptr,
                         (*reweighted & 2) != 0 ? offset : nullptr,
                         (*reweighted & 1) != 0 ? wheld : nullptr,
                         (*reweighted & 2) != 0 ? oheld : nullptr,
                         *chain == 1 ? ChainOrder::AlongLambda : ChainOrder::AlongKappa};
    // The fold evaluator of the path driver named (l2gmcpga_: l2cvga, ...).
    Outcome ran;
    with_method(*method, [&](auto tag) {
      using Tag = decltype(tag);
      ran = folds_on_blocks<OwnMethod<typename Tag::Method>, typename Tag::Concave>(r, score, flag, flipped);
    });
    return ran;
  });
}

// The budget of folds in flight, in bytes, for the R side's own accounting.
#define R_NO_REMAP
#include <Rinternals.h>

extern "C" SEXP vkbudget_call() { return Rf_ScalarReal(kFoldBudget); }
