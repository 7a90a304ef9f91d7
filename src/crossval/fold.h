// One fold of cross-validation: the grid fitted on the training rows at the
// caller's lambda values (no stage runs at or above the fold's lambda max),
// size flags against the training rows, and held-out scores of every grid
// point on the caller's scale (the family's own score, or another measure
// of crossval/measures.h).
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "crossval/measures.h"
#include "core/parallel.h"
#include "paths/grid.h"
#include "varkelt/kernels.h"

namespace varkelt {

struct FoldRequest {
  const double* lambda;
  const double* kappa;
  int nlambda, nkappa, ntrain, nheld, q, p, groups;
  const int* sizes;
  const int* first;
  const int* last;
  const double* y;
  const double* z;
  const double* x;
  Sweeps limit;
  const double* yheld;
  const double* zheld;
  const double* xheld;
  const double* multiplier = nullptr;  // per group, as Blocks::multiplier
  // Row weights of the training rows (as GridRequest::weight) and their
  // offset; the held-out rows' weights (any scale) and offset. Null: none.
  const double* weight = nullptr;
  const double* offset = nullptr;
  const double* wheld = nullptr;
  const double* oheld = nullptr;
  // Where the concave chains start (Grid::fit_chains, or
  // Grid::fit_along_lambda with the lambda first in the one-thread order).
  ChainOrder order = ChainOrder::AlongKappa;
  // Where the penalized columns come from when the caller has not laid them
  // out (x and xheld then unread, or x the source's matrix): the training
  // rows' block as the grid gathers it (kernels/transform.h), and the
  // held-out rows' block, gathered when the fold is scored (centred, never
  // scaled). Null: the caller's x and xheld.
  const ColumnSource* source = nullptr;
  const ColumnSource* held = nullptr;
  // The share of the penalty beside its ridge part (as GridRequest::alpha).
  double alpha = 1.0;
};

// The one memory budget of cross-validation: folds in flight together hold
// at most this many bytes (at least one fold runs). The compiled drivers
// count each fold's row copies, working block and coefficient grid, the
// fold entries (vkfolds_, vkfolds_call) its working block and coefficient
// grid (the rows are the caller's, or gathered into the working block).
inline constexpr double kFoldBudget = 2.0 * 1024 * 1024 * 1024;

// About the bytes one fold of `rows` rows holds while in flight: its working
// block and start and its coefficient grid, and its copies of its rows when
// it makes them (`copies`).
inline size_t fold_bytes(int rows, int q, int p, size_t points, bool copies) {
  const double n = std::max(rows, 0), qd = std::max(q, 0), pd = std::max(p, 0);
  return static_cast<size_t>(8.0 * ((copies ? n * (1.0 + qd + pd) : 0.0) +
                                    n * (pd + 2.0 * qd + 8.0) +
                                    static_cast<double>(points) * (qd + pd + 2.0)));
}

// How many of `folds` folds of `bytes` each may be in flight at once.
inline int folds_in_flight(size_t bytes, int folds) {
  const double fit = kFoldBudget / static_cast<double>(std::max<size_t>(bytes, 1));
  return fit >= folds ? folds : std::max(1, static_cast<int>(fit));
}

// Held-out linear predictor of one coefficient column: the unpenalized and
// the penalized sums formed separately, then added.
void held_out_predictor(const FoldRequest& r, const double* coef, double* out,
                        std::vector<double>& penalized);

// The held-out block of a request whose held-out columns are gathered
// (r.held): nheld x p, the values the caller would have laid out.
void gather_held_out(const FoldRequest& r, std::vector<double>& block);

// For a sparse x's held-out rows (r.held->sparse, whose rows are the
// held-out rows): `index` maps each row of x to its held-out row (-1: not
// held out), and the held-out linear predictor of one coefficient column is
// the unpenalized sum plus each nonzero coefficient times its column's
// stored held-out entries less its centre; no held-out block is formed.
void held_out_index(const FoldRequest& r, std::vector<int>& index);
void sparse_held_out_predictor(const FoldRequest& r, const double* coef,
                               const std::vector<int>& index, double* out);

// One fold's grid: fitted on the training rows (the lasso chain on the
// thread that calls fit(), the rest as work of the engine, each lambda's
// size flags once its chains are done), then, after the engine has run it
// all, back on the caller's scale and scored on the held-out rows.
template <class M, class Concave>
class FoldFit {
 public:
  FoldFit(const FoldRequest& r, bool plain)
      : r_(r),
        grid_(r.y, r.z, r.x, r.ntrain, r.q, r.p, r.groups, r.sizes, r.first, r.last, r.limit,
              plain, r.source, r.multiplier, r.weight, r.offset, r.alpha),
        coef_(static_cast<size_t>(grid_.coefficients()) * points()),
        points_(penalty_points(r.kappa, r.nkappa, r.alpha)) {}

  size_t points() const { return static_cast<size_t>(r_.nlambda) * r_.nkappa; }

  void fit(Engine& engine, OrderKey& key, TaskBatch& batch, const std::shared_ptr<void>& keep,
           int* flag) {
    const double lambda_max = grid_.lambda_max();
    const double* lambda = r_.lambda;
    const auto run = [lambda, lambda_max](int k) { return !(lambda[k] >= lambda_max); };
    if (r_.order == ChainOrder::AlongLambda) {
      flag_ = flag;
      grid_.fit_along_lambda(engine, key, batch, keep, lambda, r_.nlambda, points_.data(),
                             r_.nkappa, run, coef_.data(), [](int, int) {}, true);
      return;
    }
    grid_.fit_chains(engine, key, batch, keep, lambda, r_.nlambda, points_.data(), r_.nkappa, run,
                     coef_.data(), [this, flag](int k) { size_flags(k, flag); });
  }

  // After the engine has run the fit; the chains along lambda give their
  // size flags here. A family whose own score reads the training rows too
  // (GroupedScore) keeps their natural predictors, when `grouped`.
  void back_transform(bool grouped = false) {
    if (flag_ != nullptr)
      for (int k = 0; k < r_.nlambda; ++k) size_flags(k, flag_);
    if constexpr (GroupedScore<typename M::Family>::value) {
      if (grouped) {
        const Blocks& b = grid_.blocks();
        const size_t rows = static_cast<size_t>(std::max(r_.ntrain, 0));
        training_.assign(rows * points(), 0.0);
        for (size_t i = 0; i < points(); ++i) {
          double* eta = training_.data() + i * rows;
          active_predictor(b, coef_.data() + i * grid_.coefficients(),
                           M::Norm::Counting::group_active, eta);
          M::Family::natural(b, eta);
        }
      }
    }
    grid_.back_transform(coef_.data(), static_cast<int>(points()));
  }

  // Held-out scores (by `measure`) of the grid points of lambda from .. to
  // - 1, and, when `flipped` is given, whether the family turned each score
  // (an ROC area below one half reported as its complement; only the
  // family's own score is ever turned).
  void score(int from, int to, double* score, int* flipped, Measure measure = Measure::Own) const {
    std::vector<double> eta(static_cast<size_t>(std::max(r_.nheld, 0))), penalized, scratch;
    const size_t rows = static_cast<size_t>(grid_.coefficients());
    // A gathered held-out block lives while this fold is scored.
    FoldRequest held = r_;
    std::vector<double> block;
    std::vector<int> index;
    const bool sparse = r_.held != nullptr && r_.held->sparse != nullptr;
    if (sparse) {
      held_out_index(r_, index);
    } else if (r_.held != nullptr) {
      gather_held_out(r_, block);
      held.xheld = block.data();
    }
    for (size_t i = static_cast<size_t>(from) * r_.nkappa; i < static_cast<size_t>(to) * r_.nkappa; ++i) {
      if (sparse)
        sparse_held_out_predictor(held, coef_.data() + i * rows, index, eta.data());
      else
        held_out_predictor(held, coef_.data() + i * rows, eta.data(), penalized);
      if (r_.oheld != nullptr)
        for (int j = 0; j < r_.nheld; ++j) eta[j] += r_.oheld[j];
      bool turned = false;
      if constexpr (GroupedScore<typename M::Family>::value) {
        if (measure == Measure::Own && !training_.empty()) {
          score[i] = M::Family::grouped_score(r_.y, training_.data() + i * r_.ntrain, r_.ntrain,
                                              r_.weight, r_.yheld, eta.data(), r_.nheld, r_.wheld);
          if (flipped) flipped[i] = 0;
          continue;
        }
      }
      score[i] = held_out_measure<typename M::Family>(measure, r_.yheld, eta.data(), r_.nheld,
                                                      scratch, &turned, r_.wheld);
      if (flipped) flipped[i] = turned ? 1 : 0;
    }
  }

 private:
  void size_flags(int k, int* flag) const {
    const size_t rows = static_cast<size_t>(grid_.coefficients());
    for (int g = 0; g < r_.nkappa; ++g) {
      const size_t i = static_cast<size_t>(k) * r_.nkappa + g;
      flag[i] = M::Norm::Counting::model_size(coef_.data() + i * rows + r_.q, grid_.blocks()) >
                r_.ntrain;
    }
  }

  FoldRequest r_;
  Grid<M, Concave> grid_;
  std::vector<double> coef_;
  std::vector<PenaltyPoint> points_;
  int* flag_ = nullptr;
  std::vector<double> training_;  // ntrain x points: the grouped score's training predictors
};

// Queues fold f (its place in the one-thread order) as a job of the
// engine. On the worker, prepare(rows) gives the fold's request, and may
// leave in `rows` what the request points into; the fold is fitted, and once
// its chains end it goes back to the caller's scale, is scored by `measure`
// into `score` (and `flipped`, unless null) and released. The job owns its
// fit and rows; what the request points into otherwise must be the engine's
// state or the caller's arguments.
// When `finished` is given, it is set to 1 once the fold has been scored.
template <class M, class Concave, class Prepare>
void submit_fold(Engine& engine, int f, bool plain, int nlambda, double* score, int* flag,
                 int* flipped, Prepare prepare, Measure measure = Measure::Own,
                 int* finished = nullptr) {
  struct Job {
    std::shared_ptr<void> rows;
    std::unique_ptr<FoldFit<M, Concave>> fit;
  };
  auto job = std::make_shared<Job>();
  engine.submit_job(
      OrderKey{f, -1, 0},
      [&engine, job, plain, flag, prepare](OrderKey& key, TaskBatch& batch) {
        const FoldRequest request = prepare(job->rows);
        job->fit = std::make_unique<FoldFit<M, Concave>>(request, plain);
        job->fit->fit(engine, key, batch, job, flag);
      },
      [job, score, flipped, nlambda, measure, finished] {
        job->fit->back_transform(measure == Measure::Own);
        job->fit->score(0, nlambda, score, flipped, measure);
        job->fit.reset();
        job->rows.reset();
        if (finished != nullptr) *finished = 1;
      });
}

// The exported fold evaluator: one fold as one call.
template <class M, class Concave>
void evaluate_fold(const FoldRequest& r, double* score, int* flag) {
  const ThreadRequest threads = call_threads();
  const bool plain = plain_arithmetic();
  check_grid_counts(r.nlambda, r.nkappa);
  check_counts({{"nheld", r.nheld}});
  check_lambdas(r.lambda, r.nlambda, true);
  check_concavities(r.kappa, r.nkappa);
  SingleThreadedBlas blas;
  const double points = static_cast<double>(static_cast<size_t>(r.nlambda) * r.nkappa);
  const double work = static_cast<double>(std::max(r.ntrain, 0)) * (r.q + r.p + 1.0) * points;
  Parallel<FoldFit<M, Concave>> call(EngineSize{useful_threads(threads, work, r.nlambda)}, r,
                                     plain);
  FoldFit<M, Concave>& fold = call.state();
  Engine& engine = call.engine();
  engine.run_batch(OrderKey{0, 0, 0}, [&](OrderKey& key, TaskBatch& batch) {
    fold.fit(engine, key, batch, nullptr, flag);
  });
  stop_unless_converged(engine.finish());
  fold.back_transform();
  engine.run_batch(OrderKey{0, r.nlambda, 0}, [&](OrderKey&, TaskBatch& batch) {
    for (int k = 0; k < r.nlambda; ++k)
      engine.submit(OrderKey{0, r.nlambda, k},
                    [&fold, score, k](OrderKey&) { fold.score(k, k + 1, score, nullptr); }, batch);
  });
  stop_unless_converged(engine.finish());
}

}  // namespace varkelt

// The fold request of a routine with the fold evaluators' argument names.
#define VARKELT_FOLD_REQUEST                                                              \
  varkelt::FoldRequest {                                                                  \
    lambda, kappa, *nlambda, *nkappa, *ntrain, *nheld, *q, *p, *groups, sizes, first, last, \
        y, z, x, {*tol, *maxit}, yheld, zheld, xheld                                      \
  }
