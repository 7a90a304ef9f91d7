// The R side's own cross-validation entry: the folds' grids fitted on
// blocks the caller built for each fold (its training rows centred by their
// own means, its held-out rows shifted the same way), all folds together on
// one engine, scored by the measure the caller chose (measure 0: like the
// fold evaluators), with the grid points whose held-out ROC area the
// family's own score turned (below one half, scored as its complement: the
// fold's model ranks class 1 below class 0).
// Registered beside the exported routines under a name of its own.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "crossval/fold.h"
#include "crossval/measures.h"
#include "internal.h"
#include "kernels/host.h"
#include "kernels/parallel.h"

using namespace varkelt;

namespace {

struct FoldsRequest {
  int folds, nlambda, nkappa, q, p, groups;
  const int *ntrain, *nheld, *sizes;
  const double *lambda, *kappa, *y, *z, *x, *yheld, *zheld, *xheld;
  Sweeps limit;
  int measure;
};

// The folds' run: converged, or the stop that comes first in the one-thread
// order with its grid point in its fold.
template <class M, class Concave>
Outcome folds_on_blocks(const FoldsRequest& r, double* score, int* flag, int* flipped) {
  const ThreadRequest threads = call_threads();
  const bool plain = plain_arithmetic();
  check_counts({{"K", r.folds}, {"q", r.q}, {"p", r.p}, {"G", r.groups}});
  const Measure measure = measure_of<typename M::Family>(r.measure);
  if (r.folds < 1) throw HostStop("K must be at least 1 (it is " + std::to_string(r.folds) + ")");
  check_grid_counts(r.nlambda, r.nkappa);
  for (int f = 0; f < r.folds; ++f) check_counts({{"ntrain", r.ntrain[f]}, {"nheld", r.nheld[f]}});
  check_lambdas(r.lambda, r.nlambda, true);
  check_concavities(r.kappa, r.nkappa);
  SingleThreadedBlas blas;
  const size_t points = static_cast<size_t>(r.nlambda) * r.nkappa;
  double work = 0.0;
  std::vector<size_t> train_at(r.folds), held_at(r.folds);
  for (int f = 0; f < r.folds; ++f) {
    work += static_cast<double>(r.ntrain[f]) * (r.q + r.p + 1.0) * static_cast<double>(points);
    if (f > 0) {
      train_at[f] = train_at[f - 1] + static_cast<size_t>(r.ntrain[f - 1]);
      held_at[f] = held_at[f - 1] + static_cast<size_t>(r.nheld[f - 1]);
    }
  }
  // The folds' requests point into the group index, the engine's state.
  Parallel<const GroupIndex> call(
      EngineSize{useful_threads(threads, work, static_cast<double>(r.nlambda) * r.folds), r.folds},
      r.sizes, r.groups);
  const GroupIndex& index = call.state();
  Engine& engine = call.engine();
  for (int f = 0; f < r.folds; ++f) {
    const size_t t = train_at[f], h = held_at[f];
    const FoldRequest request{r.lambda, r.kappa, r.nlambda, r.nkappa, r.ntrain[f], r.nheld[f],
                              r.q, r.p, r.groups, r.sizes, index.first.data(), index.last.data(),
                              r.y + t, r.z + t * r.q, r.x + t * r.p, r.limit, r.yheld + h,
                              r.zheld + h * r.q, r.xheld + h * r.p};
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
    const FoldsRequest r{*folds, *nlambda, *nkappa, *q, *p, *groups, ntrain, nheld, sizes,
                         lambda, kappa, y, z, x, yheld, zheld, xheld, {*tol, *maxit},
                         *measure};
    // The fold evaluators in the path drivers' order (l2cvga, l2cvscadga, ...).
    Outcome ran;
    with_method(*method, [&](auto tag) {
      using Tag = decltype(tag);
      ran = folds_on_blocks<typename Tag::Method, typename Tag::Concave>(r, score, flag, flipped);
    });
    return ran;
  });
}
