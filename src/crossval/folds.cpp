// The R side's own cross-validation entry: the folds' grids fitted on
// blocks the caller built for each fold (its training rows centred by their
// own means, its held-out rows shifted the same way), all folds together on
// one engine, scored like the fold evaluators. Registered beside the
// exported routines under a name of its own.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "crossval/fold.h"
#include "crossval/folds.h"
#include "kernels/host.h"
#include "kernels/parallel.h"

using namespace varkelt;

namespace {

struct FoldsRequest {
  int folds, nlambda, nkappa, q, p, groups;
  const int *ntrain, *nheld, *sizes;
  const double *lambda, *kappa, *y, *z, *x, *yheld, *zheld, *xheld;
  Sweeps limit;
};

template <class M, class Concave>
void folds_on_blocks(const FoldsRequest& r, double* score, int* flag) {
  const ThreadRequest threads = call_threads();
  const bool plain = plain_arithmetic();
  check_counts({{"K", r.folds}, {"q", r.q}, {"p", r.p}, {"G", r.groups}});
  if (r.nlambda < 1 || r.nkappa < 1 || r.folds < 1) return;
  for (int f = 0; f < r.folds; ++f) check_counts({{"ntrain", r.ntrain[f]}, {"nheld", r.nheld[f]}});
  SingleThreadedBlas blas;
  const GroupIndex index(r.sizes, r.groups);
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
  Engine engine(useful_threads(threads, work, static_cast<double>(r.nlambda) * r.folds), r.folds);
  AbandonOnExit guard(engine);
  for (int f = 0; f < r.folds; ++f) {
    const size_t t = train_at[f], h = held_at[f];
    const FoldRequest request{r.lambda, r.kappa, r.nlambda, r.nkappa, r.ntrain[f], r.nheld[f],
                              r.q, r.p, r.groups, r.sizes, index.first.data(), index.last.data(),
                              r.y + t, r.z + t * r.q, r.x + t * r.p, r.limit, r.yheld + h,
                              r.zheld + h * r.q, r.xheld + h * r.p};
    auto fit = std::make_shared<std::unique_ptr<FoldFit<M, Concave>>>();
    double* fold_score = score + points * f;
    int* fold_flag = flag + points * f;
    const int nl = r.nlambda;
    Group group = engine.group(OrderKey{f + 1, -1, 0}, [fit, fold_score, nl] {
      (*fit)->back_transform();
      (*fit)->score(0, nl, fold_score);
      fit->reset();
    }, true);
    engine.submit(OrderKey{f + 1, -1, 0}, [&engine, fit, group, request, plain, fold_flag](OrderKey& key) {
      *fit = std::make_unique<FoldFit<M, Concave>>(request, plain);
      (*fit)->fit(engine, key, group, fit, fold_flag);
    }, group, true);
    engine.close(group);
  }
  engine.finish();
}

}  // namespace

void vkfolds_(double* score, int* flag, const int* method, const int* folds, const int* ntrain,
              const int* nheld, const double* lambda, const double* kappa, const int* nlambda,
              const int* nkappa, const int* q, const int* p, const int* groups, const int* sizes,
              const double* y, const double* z, const double* x, const double* yheld,
              const double* zheld, const double* xheld, const double* tol, const int* maxit) {
  run_guarded([&] {
    const FoldsRequest r{*folds, *nlambda, *nkappa, *q, *p, *groups, ntrain, nheld, sizes,
                         lambda, kappa, y, z, x, yheld, zheld, xheld, {*tol, *maxit}};
    // The fold evaluators' order: l2cvga, l2cvscadga, l1cvga, l1cvscadga,
    // l2cvbi, l2cvscadbi, l1cvbi, l1cvscadbi.
    switch (*method) {
      case 0: return folds_on_blocks<LinearGroup, LinearGroup::McpRule>(r, score, flag);
      case 1: return folds_on_blocks<LinearGroup, LinearGroup::ScadRule>(r, score, flag);
      case 2: return folds_on_blocks<LinearCoordinate, LinearCoordinate::McpRule>(r, score, flag);
      case 3: return folds_on_blocks<LinearCoordinate, LinearCoordinate::ScadRule>(r, score, flag);
      case 4: return folds_on_blocks<LogisticGroup, LogisticGroup::McpRule>(r, score, flag);
      case 5: return folds_on_blocks<LogisticGroup, LogisticGroup::ScadRule>(r, score, flag);
      case 6: return folds_on_blocks<LogisticCoordinate, LogisticCoordinate::McpRule>(r, score, flag);
      case 7: return folds_on_blocks<LogisticCoordinate, LogisticCoordinate::ScadRule>(r, score, flag);
      default: throw HostStop("vkfolds: unknown method " + std::to_string(*method));
    }
  });
}
