// Exported cross-validation drivers: the full-data grid once, every fold
// evaluated on compacted training and held-out blocks, mean fold scores,
// size and fold flags, and the selection of the best qualifying grid point
// (selection.cpp).
// The full-data grid and the folds run together on one engine; folds in
// flight are limited by the memory their copies take (kFoldBudget,
// crossval/fold.h). One entry point per cross-validation line of the table
// of routines.
#include <algorithm>
#include <memory>
#include <vector>

#include "crossval/fold.h"
#include "crossval/selection.h"
#include "entries.h"
#include "core/host.h"
#include "core/parallel.h"
#include "paths/path.h"
#include "varkelt/crossval.h"

namespace varkelt {

namespace {

// Training and held-out copies of one fold's rows, with leading dimension
// equal to their row count.
struct FoldSplit {
  int ntrain = 0, nheld = 0;
  std::vector<double> y_train, z_train, x_train, y_held, z_held, x_held;

  FoldSplit(const int* fold_of, int fold, const GridRequest& r) {
    for (int i = 0; i < r.n; ++i) (fold_of[i] == fold ? nheld : ntrain)++;
    const size_t t_rows = static_cast<size_t>(ntrain), h_rows = static_cast<size_t>(nheld);
    y_train.resize(t_rows);
    z_train.resize(t_rows * r.q);
    x_train.resize(t_rows * r.p);
    y_held.resize(h_rows);
    z_held.resize(h_rows * r.q);
    x_held.resize(h_rows * r.p);
    int t = 0, h = 0;
    const size_t rows = static_cast<size_t>(r.n);
    for (int i = 0; i < r.n; ++i) {
      const bool held = fold_of[i] == fold;
      const int at = held ? h++ : t++;
      const size_t ld = held ? h_rows : t_rows;
      (held ? y_held : y_train)[at] = r.y[i];
      double* zc = (held ? z_held : z_train).data();
      double* xc = (held ? x_held : x_train).data();
      for (int a = 0; a < r.q; ++a) zc[at + ld * a] = r.z[i + rows * a];
      for (int b = 0; b < r.p; ++b) xc[at + ld * b] = r.x[i + rows * b];
    }
  }
};

}  // namespace

// What the full-data grid and the folds of one cross-validation use while
// they run: the full grid, the lambdas and group index every fold shares,
// and the folds' scores and flags.
template <class M, class Concave>
struct CrossValidation {
  CrossValidation(const GridRequest& request, const GridOutput& out, bool plain, int folds,
                  const int* fold_id)
      : r(request), fold_of(fold_id), points(static_cast<size_t>(r.nlambda) * r.nkappa),
        fold_score(points * folds), fold_flags(points * folds), full(r, out, plain),
        lambda(static_cast<size_t>(r.nlambda)), index(r.sizes, r.groups) {
    // The full-data grid's lambda values are every fold's.
    for (size_t k = 0; k < lambda.size(); ++k) lambda[k] = out.lambda[k * r.nkappa];
  }

  // Fold f's rows, copied on its worker and released once it is scored.
  FoldRequest fold(int f, std::shared_ptr<void>& rows) const {
    auto split = std::make_shared<FoldSplit>(fold_of, f, r);
    rows = split;
    const FoldSplit& s = *split;
    return FoldRequest{lambda.data(), r.kappa, r.nlambda, r.nkappa, s.ntrain, s.nheld, r.q, r.p,
                       r.groups, r.sizes, index.first.data(), index.last.data(),
                       s.y_train.data(), s.z_train.data(), s.x_train.data(), r.limit,
                       s.y_held.data(), s.z_held.data(), s.x_held.data()};
  }

  const GridRequest r;
  const int* fold_of;
  const size_t points;
  std::vector<double> fold_score;
  std::vector<int> fold_flags;
  FullFit<M, Concave> full;
  std::vector<double> lambda;
  const GroupIndex index;
};

template <class M, class Concave>
void cross_validate(double* record, double* cv_score, double* lamout, double* kapout,
                    double* coef, int* size_flag, int* df, int* fold_flag, const int* fold_of,
                    int folds, const GridRequest& r) {
  check_counts({{"n", r.n}, {"q", r.q}, {"p", r.p}, {"G", r.groups}});
  // With no fold the mean of the fold scores is 0 / K, which would select a
  // grid point as if it had been scored.
  if (folds < 1) throw HostStop("K must be at least 1 (it is " + std::to_string(folds) + ")");
  check_grid_counts(r.nlambda, r.nkappa);
  const ThreadRequest threads = call_threads();
  const bool plain = plain_arithmetic();
  const int nl = r.nlambda, nk = r.nkappa;
  const size_t points = static_cast<size_t>(nl) * nk;
  const size_t rows = static_cast<size_t>(r.q) + r.p;
  const int kfolds = folds;
  std::vector<double> fold_score;
  std::vector<int> fold_flags;

  {  // the grids' scratch and threads are gone before the selection
    SingleThreadedBlas blas;
    const int job_limit = folds_in_flight(fold_bytes(r.n, r.q, r.p, points, true), kfolds);
    Parallel<CrossValidation<M, Concave>> call(
        EngineSize{useful_threads(threads, grid_work(r) * (kfolds + 1.0), nl * (kfolds + 1.0)),
                   job_limit},
        r, GridOutput{lamout, kapout, coef, df}, plain, kfolds, fold_of);
    CrossValidation<M, Concave>& cv = call.state();
    Engine& engine = call.engine();
    for (int f = 1; f <= kfolds; ++f) {
      submit_fold<M, Concave>(engine, f, plain, nl, &cv.fold_score[points * (f - 1)],
                              &cv.fold_flags[points * (f - 1)], nullptr,
                              [&cv, f](std::shared_ptr<void>& rows) { return cv.fold(f, rows); });
    }
    cv.full.fit(engine, ChainOrder::AlongKappa);
    stop_unless_converged(engine.finish());
    cv.full.finish();
    fold_score = std::move(cv.fold_score);
    fold_flags = std::move(cv.fold_flags);
  }
  select_point(M::Family::larger_is_better, {folds, points, fold_score.data(), fold_flags.data()},
               {r.n, rows, df, lamout, kapout, coef}, {record, cv_score, size_flag, fold_flag});
}

}  // namespace varkelt

using namespace varkelt;

#define VARKELT_CROSS_VALIDATION_ENTRY(name, family, norm, penalty)                          \
  void name##_(VARKELT_CROSS_VALIDATION_ARGS) {                                             \
    run_guarded([&] {                                                                       \
      cross_validate<VARKELT_METHOD(family, norm), VARKELT_RULE(family, norm, penalty)>(    \
          record, cv_score, lamout, kapout, coef, size_flag, df, fold_flag, fold_of, *folds, \
          VARKELT_GRID_REQUEST);                                                            \
    });                                                                                     \
  }

extern "C" {
VARKELT_CROSS_VALIDATION_DRIVERS(VARKELT_ENTRY)
}  // extern "C"
