// Whole solution grids on all rows: the path drivers (with model size,
// selected groups, AIC and BIC per grid point) and the full-data grid fits
// (model size only). Both compute the lambda sequence from lambda max.
// The lasso chain runs on the calling thread, everything else wherever a
// thread is free; the outputs are the same bits at every thread count.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "kernels/primitives.h"
#include "core/host.h"
#include "core/parallel.h"
#include "core/spread.h"
#include "paths/grid.h"

namespace varkelt {

struct GridRequest {
  const double* y;
  const double* z;
  const double* x;
  int n, q, p, groups;
  const int* sizes;
  int nkappa;
  const double* kappa;
  int nlambda;
  double ratio;
  Sweeps limit;
  // Set by the R side's own grid: the penalized block is gathered from the
  // caller's matrix (x) instead of laid out by the caller.
  const ColumnSource* source = nullptr;
  // Set by the R side's own grid: each group's factor of lambda (null: the
  // defaults, Blocks::multiplier).
  const double* multiplier = nullptr;
  // Set by the R side's own grid: row weights (summing to n; the rows of z,
  // of the gathered x and of a linear y already multiplied by their roots)
  // and the offset of the logistic or Poisson linear predictor (null: none).
  const double* weight = nullptr;
  const double* offset = nullptr;
  // Set by the R side's own grid: the share of the penalty beside its ridge
  // part, lambda (1 - alpha) / 2 times the squared working coefficients.
  double alpha = 1.0;
};

struct GridOutput {
  double* lambda;
  double* kappa;
  double* coef;
  int* df;
  int* ngroups = nullptr;  // path drivers only
  double* aic = nullptr;
  double* bic = nullptr;
};

// The grid of one call on all rows. The constructor transforms the blocks,
// fits the start and labels the grid; fit() runs the lasso chain on this
// thread and hands the rest to the engine, each lambda's summaries formed on
// the working scale once its concave chain is done; after Engine::finish,
// finish() puts the coefficients back on the caller's scale. The engine's
// work uses this object: it is the state of the engine's Parallel, or part
// of it.
template <class M, class Concave>
class FullFit {
 public:
  // What the R side's own grids may change: the caller's lambda values
  // instead of the sequence from lambda max (no stage runs at or above
  // lambda max), and a stop after the first lambda at which some fit's
  // deviance falls below `saturation` times the null deviance (the fitted
  // probabilities, or values, saturate there), or at which some fit has more
  // penalized columns in its model (its model size less the unpenalized
  // block) than `max_size` or more selected groups than `max_groups`
  // (INT_MAX: no limit). With `lambda_first`, the chains along lambda place
  // grid point (k, g) at (0, k, g) in the one-thread order, as the chains
  // along kappa do, so that a stop keeps every lambda before it whole and a saturation or a
  // model past its size limit is found in each chain as it goes.
  struct Options {
    const double* lambda = nullptr;
    double saturation = 0.0;
    bool lambda_first = false;
    int max_size = INT_MAX, max_groups = INT_MAX;
  };

  FullFit(const GridRequest& r, const GridOutput& out, bool plain, Options options = {})
      : r_(checked(r, options)), out_(out), options_(options), index_(r.sizes, r.groups),
        grid_(r.y, r.z, r.x, r.n, r.q, r.p, r.groups, r.sizes, index_.first.data(),
              index_.last.data(), r.limit, plain, r.source, r.multiplier, r.weight, r.offset, r.alpha),
        lambda_(options.lambda != nullptr
                    ? std::vector<double>(options.lambda, options.lambda + r.nlambda)
                    : lambda_sequence(grid_.lambda_max(), r.ratio, r.nlambda)),
        points_(penalty_points(r.kappa, r.nkappa, r.alpha)) {
    // Each group's score is divided by its factor: a factor small enough
    // leaves no finite lambda max to start the sequence from.
    if (options.lambda == nullptr && r.multiplier != nullptr && !std::isfinite(grid_.lambda_max()))
      throw HostStop(
          "lambda max is not finite: some group's score divided by its 'group.multiplier' (or "
          "its column's 'penalty.factor') overflows; give that group a larger factor, or 0 to "
          "leave it unpenalized",
          Ending::NoFiniteFit);
    label_grid(lambda_.data(), r.nlambda, r.kappa, r.nkappa, out.lambda, out.kappa);
  }

  size_t points() const { return static_cast<size_t>(r_.nlambda) * r_.nkappa; }

  void fit(Engine& engine, ChainOrder order) {
    engine_ = &engine;
    if (options_.saturation > 0.0)
      below_ = options_.saturation * M::Family::null_deviance(grid_.blocks());
    engine.run_batch(OrderKey{0, 0, 0}, [&](OrderKey& key, TaskBatch& batch) {
      const double lambda_max = grid_.lambda_max();
      const double* lambda = lambda_.data();
      const bool given = options_.lambda != nullptr;
      const auto run = [given, lambda, lambda_max](int k) {
        return given ? !(lambda[k] >= lambda_max) : k > 0;
      };
      if (order == ChainOrder::AlongLambda) {
        if (!options_.lambda_first) {
          grid_.fit_along_lambda(engine, key, batch, lambda, r_.nlambda, points_.data(), r_.nkappa,
                                 out_.coef);
          return;
        }
        grid_.fit_along_lambda(engine, key, batch, nullptr, lambda, r_.nlambda, points_.data(),
                               r_.nkappa, run, out_.coef,
                               [this](int k, int g) {
                                 saturation_check(k, g);
                                 if (limited() && past_limit(k, g)) size_stop(k);
                               },
                               true);
        return;
      }
      grid_.fit_chains(engine, key, batch, nullptr, lambda, r_.nlambda, points_.data(), r_.nkappa,
                       run, out_.coef, [this](int k) { summarize(k); });
    });
    along_lambda_ = order == ChainOrder::AlongLambda;
  }

  // `fitted`: the lambdas whose grid points were all fitted (the chains
  // along lambda are summarized here, up to them).
  void finish(int fitted = INT_MAX) {
    if (along_lambda_)
      for (int k = 0; k < std::min(fitted, r_.nlambda); ++k) summarize(k, false);
    grid_.back_transform(out_.coef, static_cast<int>(points()));
  }

 private:
  // Tuning values no stage can use stop the call before any work.
  static const GridRequest& checked(const GridRequest& r, const Options& options) {
    check_concavities(r.kappa, r.nkappa);
    if (options.lambda != nullptr) check_lambdas(options.lambda, r.nlambda, true);
    return r;
  }

  // Model size (and for the path drivers the selected groups, AIC and BIC)
  // of the grid points of lambda k.
  void summarize(int k, bool saturating = true) const {
    const Blocks& b = grid_.blocks();
    constexpr bool cross = Grid<M, Concave>::kCrossProducts;
    std::vector<double> predictor(out_.aic && !cross ? static_cast<size_t>(std::max(r_.n, 0)) : 0);
    bool saturated = false;
    for (int g = 0; g < r_.nkappa; ++g) {
      const size_t i = static_cast<size_t>(k) * r_.nkappa + g;
      const double* col = out_.coef + i * grid_.coefficients();
      out_.df[i] = M::Norm::Counting::model_size(col + b.q, b);
      if (!out_.aic) continue;
      out_.ngroups[i] = selected_groups(col + b.q, b.groups, b.first, b.last);
      if constexpr (cross) {
        // The residual sum of squares from the cross products.
        const double squares = grid_.cross_products().residual_squares(col);
        linear_criteria_from_squares(squares, b.n, out_.df[i], &out_.aic[i], &out_.bic[i]);
        saturated = saturated || (below_ > 0.0 && squares < below_);
        continue;
      }
      active_predictor(b, col, M::Norm::Counting::group_active, predictor.data());
      M::Family::natural(b, predictor.data());
      M::Family::fit_criteria(b, predictor.data(), out_.df[i], &out_.aic[i], &out_.bic[i]);
      saturated = saturated || (saturating && below_ > 0.0 &&
                                M::Family::fit_deviance(b, predictor.data()) < below_);
    }
    if (saturating && limited())
      for (int g = 0; g < r_.nkappa; ++g)
        if (past_limit(k, g)) {
          size_stop(k);
          break;
        }
    // The lambdas after this one are not wanted: their work stops as after
    // a failure, and the R side's grid reads the outcome.
    if (saturated) {
      Outcome why;
      why.ending = Ending::Saturated;
      engine_->stop_at(OrderKey{0, k, INT_MAX}, why);
    }
  }

  // Grid point (k, g) of a chain along lambda, once stored: the lambdas
  // after k are not wanted when its deviance falls below the saturation.
  void saturation_check(int k, int g) const {
    if (!(below_ > 0.0)) return;
    const Blocks& b = grid_.blocks();
    const double* col = out_.coef + (static_cast<size_t>(k) * r_.nkappa + g) * grid_.coefficients();
    std::vector<double> predictor(static_cast<size_t>(std::max(r_.n, 0)));
    active_predictor(b, col, M::Norm::Counting::group_active, predictor.data());
    M::Family::natural(b, predictor.data());
    if (M::Family::fit_deviance(b, predictor.data()) < below_) {
      Outcome why;
      why.ending = Ending::Saturated;
      engine_->stop_at(OrderKey{0, k, INT_MAX}, why);
    }
  }

  bool limited() const { return options_.max_size < INT_MAX || options_.max_groups < INT_MAX; }

  // Whether grid point (k, g), once stored, has passed a size limit.
  bool past_limit(int k, int g) const {
    const Blocks& b = grid_.blocks();
    const double* beta =
        out_.coef + (static_cast<size_t>(k) * r_.nkappa + g) * grid_.coefficients() + b.q;
    return M::Norm::Counting::model_size(beta, b) - b.q > options_.max_size ||
           selected_groups(beta, b.groups, b.first, b.last) > options_.max_groups;
  }

  // The lambdas after k are not wanted. The stop is placed before a
  // saturation's at the same lambda, so that the ending reported does not
  // depend on which chain found its stop first.
  void size_stop(int k) const {
    Outcome why;
    why.ending = Ending::SizeLimit;
    engine_->stop_at(OrderKey{0, k, INT_MAX - 1}, why);
  }

  GridRequest r_;
  GridOutput out_;
  Options options_;
  GroupIndex index_;
  Grid<M, Concave> grid_;
  std::vector<double> lambda_;
  std::vector<PenaltyPoint> points_;
  bool along_lambda_ = false;
  Engine* engine_ = nullptr;
  double below_ = 0.0;
};

// About the multiply-adds of one sweep of every stage of a grid.
inline double grid_work(const GridRequest& r) {
  return static_cast<double>(std::max(r.n, 0)) * (std::max(r.q, 0) + std::max(r.p, 0) + 1.0) *
         std::max(r.nlambda, 0) * std::max(r.nkappa, 0);
}

// How a grid's run ended, from the engine's outcome and the grid point of
// the stop that came first (`at`): converged; saturated, or past a size
// limit, at lambda k (the last lambda kept); a lasso or concave stage at
// its sweep limit at lambda k and concavity g (the lambdas before k kept);
// or a stop that leaves nothing usable. The outcome comes back with the
// 1-based grid point of a saturation, a size limit or a sweep limit placed
// in it.
struct GridEnding {
  Outcome outcome;
  // The lambdas whose grid points were all fitted: every one when the grid
  // converged, none (-1) when the stop leaves nothing usable.
  int kept = -1;
  bool usable() const { return kept >= 0; }
};

inline GridEnding classify_ending(Outcome outcome, const OrderKey& at, int nlambda) {
  GridEnding e;
  const bool placed = at.major >= 0;
  if (outcome.converged()) {
    e.kept = nlambda;
  } else if ((outcome.ending == Ending::Saturated || outcome.ending == Ending::SizeLimit) &&
             placed) {
    outcome.lambda = at.major + 1;
    e.kept = at.major + 1;
  } else if (outcome.ending == Ending::SweepLimit && placed) {
    outcome.lambda = at.major + 1;
    outcome.kappa = at.minor + 1;
    e.kept = at.major;
  }
  e.outcome = std::move(outcome);
  return e;
}

// How a grid runs: the exported drivers' way (the usual lambda sequence, the
// stop of any stage ends the call, one sweep per stage counted when the
// thread count is chosen), or the R side's own (the caller's lambdas or the
// usual sequence, a stop after a saturated lambda or one past a size limit,
// the lambdas before a stage at its sweep limit kept, the own entries'
// thread rule, and the groups of a dense caller's matrix gathered on a pool
// of their own).
struct GridRun {
  ChainOrder order = ChainOrder::AlongKappa;
  bool own = false;
  const double* lambda = nullptr;  // own: the caller's lambdas (null: the sequence)
  double saturation = 0.0;         // own: the share of the null deviance (0: none)
  // own: the limits on the penalized columns in the model and the selected
  // groups (INT_MAX: none).
  int max_size = INT_MAX, max_groups = INT_MAX;
};

namespace detail {

// The engine's size for a grid run: the exported drivers hand out a chain
// per task once the whole grid pays for the threads; the own entries count
// the sweeps a stage takes and want enough work in every chain (and the
// cross-product form builds its cross products in pieces first).
template <class M, class Concave>
int grid_threads(const GridRequest& r, const GridRun& run, ThreadRequest threads) {
  const bool along = run.order == ChainOrder::AlongLambda;
  const double chains = along ? r.nkappa : r.nlambda;
  if (!run.own) return useful_threads(threads, grid_work(r), chains);
  const int pieces = Grid<M, Concave>::kCrossProducts ? cross_product_pieces(r.n, r.p) : 1;
  return useful_threads(threads, own_sweeps_per_stage(r.nlambda) * grid_work(r),
                        std::max(chains, static_cast<double>(pieces)), kOwnWorkPerChain);
}

// The groups of the caller's dense matrix gathered and transformed on the
// threads of a pool of their own, each group as it would be alone, while
// the grid is built (its engine starts once it is); an interrupt this pool
// heard stops the call as the grid's would. With one thread, or no dense
// source, the request is used as it is.
class SetupPool {
 public:
  SetupPool(const GridRequest& r, ThreadRequest threads) : request_(r) {
    const int count = r.source != nullptr && r.source->x != nullptr
                          ? useful_threads(threads, static_cast<double>(r.n) * r.p, r.groups)
                          : 1;
    if (count <= 1) return;
    pool_ = std::make_unique<Parallel<Empty>>(EngineSize{count});
    spread_ = [this, count](int items, const std::function<void(int)>& item) {
      Engine& engine = pool_->engine();
      const OrderKey at{0, -1, 0};
      std::exception_ptr failure;
      engine.run_batch(at, [&](OrderKey&, TaskBatch& batch) {
        try {
          engine.spread(at, batch, items, count - 1, item);
        } catch (...) {
          failure = std::current_exception();
        }
      });
      const bool interrupted = engine.finish().ending == Ending::Interrupted;
      if (failure) std::rethrow_exception(failure);
      if (interrupted) throw Interrupted{};
    };
    source_ = *r.source;
    source_.spread = &spread_;
    request_.source = &source_;
  }
  // The request and the spread point into the object itself.
  SetupPool(const SetupPool&) = delete;
  SetupPool& operator=(const SetupPool&) = delete;

  const GridRequest& request() const { return request_; }
  void release() { pool_.reset(); }

 private:
  struct Empty {};
  GridRequest request_;
  ColumnSource source_;
  Spread spread_;
  std::unique_ptr<Parallel<Empty>> pool_;
};

}  // namespace detail

// Runs a whole grid and classifies how it ended. The grid points of the
// lambdas kept are summarized and back on the caller's scale when the grid
// converged, or (own runs) when its stop leaves a usable part; the
// exported drivers' outputs are left as they are after any stop.
template <class M, class Concave>
GridEnding run_grid(const GridRequest& r, const GridOutput& out, const GridRun& run = {}) {
  const ThreadRequest threads = call_threads();
  const bool plain = plain_arithmetic();
  check_grid_counts(r.nlambda, r.nkappa);
  SingleThreadedBlas blas;
  typename FullFit<M, Concave>::Options options;
  if (run.own) {
    options.lambda = run.lambda;
    options.saturation = run.saturation;
    options.max_size = run.max_size;
    options.max_groups = run.max_groups;
    options.lambda_first = true;
  }
  detail::SetupPool setup(r, threads);
  Parallel<FullFit<M, Concave>> call(EngineSize{detail::grid_threads<M, Concave>(r, run, threads)},
                                     setup.request(), out, plain, options);
  setup.release();
  call.state().fit(call.engine(), run.order);
  OrderKey at;
  Outcome outcome = call.engine().finish(&at);
  GridEnding ending = classify_ending(std::move(outcome), at, r.nlambda);
  if (ending.outcome.converged() || (run.own && ending.usable())) call.state().finish(ending.kept);
  return ending;
}

// A whole grid as one call of an exported routine: fitted, summarized and
// back on the caller's scale, on the thread count the call asks for; any
// stop ends the call.
template <class M, class Concave>
void full_grid(const GridRequest& r, const GridOutput& out,
               ChainOrder order = ChainOrder::AlongKappa) {
  GridRun run;
  run.order = order;
  stop_unless_converged(run_grid<M, Concave>(r, out, run).outcome);
}

}  // namespace varkelt

// The grid request of a routine with the path drivers' argument names.
#define VARKELT_GRID_REQUEST \
  varkelt::GridRequest { y, z, x, *n, *q, *p, *groups, sizes, *nkappa, kappa, *nlambda, *ratio, {*tol, *maxit} }
