// The solution grid, written once for the path drivers, the full-data grid
// fits and the fold evaluators: transform the penalized block, fit the
// unpenalized start, run the lasso along lambda and, at each lambda, the
// concave chain along the concavity values restarted from that lambda's
// lasso solution. The lasso chain is sequential; the concave chains are
// independent of each other and run wherever the engine has a thread free.
// Grid point (k, g) is column k * nkappa + g (0-based): the
// concavity index runs fastest.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "kernels/descent.h"
#include "kernels/ridge.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "paths/methods.h"

namespace varkelt {

// lambda(1) = lambda_max, lambda(k + 1) = exp(k * step) * lambda(1) with
// step = log(ratio) / (nlambda - 1) computed once.
std::vector<double> lambda_sequence(double lambda_max, double ratio, int nlambda);

// Fills the lambda and concavity outputs of every grid point.
void label_grid(const double* lambda, int nlambda, const double* kappa, int nkappa,
                double* lambda_out, double* kappa_out);

// The penalty points of a grid whose points differ in kappa alone, at one
// share alpha of the penalty beside its ridge part.
inline std::vector<PenaltyPoint> penalty_points(const double* kappa, int nkappa,
                                                double alpha = 1.0) {
  std::vector<PenaltyPoint> points(static_cast<size_t>(std::max(nkappa, 0)));
  for (int g = 0; g < nkappa; ++g) {
    points[g].kappa = kappa[g];
    points[g].alpha = alpha;
  }
  return points;
}

// The sparse block of a working scale (sparse/block.h has the sparse
// scale's); a dense scale has none.
template <class Transform>
const SparseBlock* sparse_block_of(const Transform&) {
  return nullptr;
}

// The sweeps per stage the R side's own entries count on when they choose
// their thread count from grid_work: concave stages restarted from the
// lasso take tens of sweeps each, so that a grid of a few hundred rows
// (Birthwt's 189, 100 lambdas) already gains from running its concave
// chains on several threads.
inline constexpr double kOwnSweepsPerStage = 25.0;

// The sweeps per stage on a grid of `nlambda` values: on a grid denser than
// about a hundred values each stage starts so near its solution that it
// takes a sweep or two, and a grid of many tiny stages loses more to
// handing them to workers than they save.
inline double own_sweeps_per_stage(int nlambda) {
  return kOwnSweepsPerStage * std::min(1.0, 100.0 / std::max(nlambda, 1));
}

// The least work (multiply-adds, counted as own_sweeps_per_stage does) of
// one chain handed to a worker that pays for the handing: measured on grids
// of 100 x 20 (100 lambdas, about 1e5 a chain: one thread as fast as
// several) to 200 x 50 (5e5: 1.5x faster on four threads).
inline constexpr double kOwnWorkPerChain = 2e5;

// The share of the null deviance below which a logistic or Poisson fit is
// taken to separate (the R side's default saturation stop): there a stage
// may end on the length test (Sweeps::separating).
inline constexpr double kSeparatingShare = 0.01;

// Where each concave chain starts: from the lasso solution at each lambda
// (fit_chains), or from its own fit at the lambda before (fit_along_lambda).
enum class ChainOrder { AlongKappa, AlongLambda };

template <class M, class Concave>
class Grid {
 public:
  // The method's own (an order of updates may give another model policy and
  // step than its family's and norm's).
  using Model = typename M::Model;
  using Step = typename M::Step;
  // The linear model's cross-product form: its fit state is X'r/n and w'r
  // (p + q entries) instead of the residual.
  static constexpr bool kCrossProducts = std::is_same<Model, GramModel>::value;
  // An order of its own (the R side's entries) and the models that check
  // their steps (Poisson, Cox: only those entries take them) stop on the
  // step, against a bound formed once per grid; the exported drivers keep
  // the length test.
  static constexpr bool kStepTest =
      !std::is_same<typename Descent<Step>::Base, Step>::value || VerifiesSteps<Model>::value;

  Grid(const double* y, const double* z, const double* x, int n, int q, int p, int groups,
       const int* sizes, const int* first, const int* last, Sweeps limit, bool plain,
       const ColumnSource* source = nullptr, const double* multiplier = nullptr,
       const double* weight = nullptr, const double* offset = nullptr, double alpha = 1.0)
      : transform_(checked(x, n, q, p, groups, sizes, first, last, limit), n, p, groups, sizes,
                   first, source),
        blocks_{n, q, p, groups, y, z, transform_.block(), nullptr, sizes, first, last, multiplier,
                sparse_block_of(transform_)},
        alpha_update_(static_cast<size_t>(std::max(n, 0)) * std::max(q, 0)),
        start_(blocks_),
        // The cross-product form screens nothing: it needs no norm bounds
        // (its scratch is sized from a block of no rows, which reads none).
        scratch_(scratch_blocks(blocks_),
                 !kCrossProducts && std::is_same<typename Descent<Step>::Base, GroupStep>::value,
                 plain),
        limit_(limit),
        alpha_(alpha) {
    check_alpha(alpha);
    blocks_.alpha_update = alpha_update_.data();
    // Row weights: the caller's rows of z and x (and of a linear y) are
    // already multiplied by their roots; the model reads the weights, their
    // roots and the offset.
    if (weight != nullptr) {
      root_.resize(static_cast<size_t>(std::max(n, 0)));
      for (int i = 0; i < n; ++i) root_[i] = std::sqrt(weight[i]);
      blocks_.weight = weight;
      blocks_.root_weight = root_.data();
    }
    blocks_.offset = offset;
    std::vector<double> residual;
    const double* scores_from = M::Family::start(blocks_, start_.view(), alpha_update_.data(),
                                                       residual, limit);
    lambda_max_ = M::Norm::lambda_max(blocks_, scores_from);
    // At zero the ridge part's gradient vanishes: the penalty alone, at
    // lambda alpha, holds the scores there.
    if (alpha_ < 1.0) lambda_max_ /= alpha_;
    if constexpr (kStepTest) {
      // A start that left the doubles would give every stage NaN to step
      // from: the call stops here instead.
      for (const double a : start_.alpha)
        if (!std::isfinite(a))
          throw HostStop("the unpenalized fit the path starts from is not finite (NaN or "
                         "infinite): check y, offset and weights for extreme values");
      set_step_bound();
    }
    if constexpr (kCrossProducts) {
      // The cross products are built by the first fit, on the engine's
      // threads; until then the start's residual is kept.
      start_residual_ = std::move(residual);
      scratch_.screen = Screen(0, false);
    }
  }

  double lambda_max() const { return lambda_max_; }
  const Blocks& blocks() const { return blocks_; }
  int coefficients() const { return blocks_.q + blocks_.p; }  // per grid point

  // Lasso chain along lambda on this thread; each lambda's concave chain
  // along the penalty points (point 0 the lasso column), restarted from
  // that lambda's lasso state, and then finish_lambda(k), as work of the
  // engine in `batch`. The work holds `keep`, the owner of this grid, so
  // that a grid which is not the engine's own state outlives the work that
  // uses it. run(k) says whether stages run at lambda k; where none runs,
  // every point of that lambda takes the lasso state as it stands. coef is
  // (q + p) x (nlambda * npoints), on the working scale. `key` follows the chain through the one-thread order.
  template <class RunTest, class Finish>
  void fit_chains(Engine& engine, OrderKey& key, TaskBatch& batch,
                  const std::shared_ptr<void>& keep, const double* lambda, int nlambda,
                  const PenaltyPoint* points, int npoints, RunTest run, double* coef,
                  Finish finish_lambda) {
    const int grid = key.grid;
    prepare(engine, batch, grid);
    State lasso = start_;
    scratch_.control = &engine;
    for (int k = 0; k < nlambda; ++k) {
      const bool active = run(k);
      key = scratch_.key = OrderKey{grid, k, 0};
      scratch_.lambda_number = k + 1;
      if (active) stage(lasso, lambda[k], points[0], typename M::LassoRule{}, scratch_);
      double* block = column(coef, static_cast<size_t>(k) * npoints);
      const OrderKey chain{grid, k, 1};
      if (npoints == 1 || !active) {
        for (int g = 0; g < npoints; ++g) lasso.store(block + static_cast<size_t>(g) * coefficients());
        count_progress(static_cast<size_t>(npoints));
        engine.submit(chain, [keep, finish_lambda, k](OrderKey&) { finish_lambda(k); }, batch);
      } else {
        lasso.store(block);
        count_progress(1);
        // The chain takes the lasso state and the scratch as they stand
        // (screening records included), as if it ran right here.
        auto from = std::make_shared<Chain>(lasso, scratch_);
        from->scratch.key = chain;
        from->scratch.lambda_number = k + 1;
        const double at = lambda[k];
        engine.submit(chain, [this, keep, from, finish_lambda, k, at, points, npoints, block](OrderKey& place) {
          for (int g = 1; g < npoints; ++g) {
            place.minor = from->scratch.key.minor = g;
            stage(from->state, at, points[g], Concave(points[g]), from->scratch);
            from->state.store(block + static_cast<size_t>(g) * coefficients());
            count_progress(1);
          }
          finish_lambda(k);
        }, batch);
      }
      engine.drain(grid, engine.ring());
    }
  }

  // The variant that warm-starts each concave chain along lambda: the lasso
  // path on this thread, and for every concavity value a chain from the
  // start solution through the lambda values as work of the engine. In the
  // one-thread order the lasso path comes first, then the chains by
  // concavity value.
  void fit_along_lambda(Engine& engine, OrderKey& key, TaskBatch& batch, const double* lambda,
                        int nlambda, const PenaltyPoint* points, int npoints, double* coef) {
    fit_along_lambda(engine, key, batch, nullptr, lambda, nlambda, points, npoints,
                     [](int k) { return k > 0; }, coef, [](int, int) {}, false);
  }

  // The same with the choices of fit_chains: run(k) says whether stages run
  // at lambda k (where none runs, the chain keeps its state as it stands),
  // after(k, g) follows the storing of grid point (k, g) on the thread that
  // fitted it, and the work holds `keep`. With `lambda_major`, grid point
  // (k, g) takes the place (grid, k, g) in the one-thread order, as in
  // fit_chains: a stop at lambda k stops every chain after lambda k (or
  // after concavity g at lambda k) and leaves every lambda before k whole.
  template <class RunTest, class After>
  void fit_along_lambda(Engine& engine, OrderKey& key, TaskBatch& batch,
                        const std::shared_ptr<void>& keep, const double* lambda, int nlambda,
                        const PenaltyPoint* points, int npoints, RunTest run, double* coef,
                        After after, bool lambda_major) {
    const int grid = key.grid;
    prepare(engine, batch, grid);
    const auto place = [grid, lambda_major](int k, int g) {
      return lambda_major ? OrderKey{grid, k, g} : OrderKey{grid, g, k};
    };
    scratch_.control = &engine;
    for (int g = 1; g < npoints; ++g) {
      auto from = std::make_shared<Chain>(start_, scratch_);
      engine.submit(place(0, g), [this, keep, from, lambda, nlambda, points, npoints, g, coef, run,
                                  after, place](OrderKey& at) {
        for (int k = 0; k < nlambda; ++k) {
          at = from->scratch.key = place(k, g);
          from->scratch.lambda_number = k + 1;
          if (run(k)) stage(from->state, lambda[k], points[g], Concave(points[g]), from->scratch);
          from->state.store(column(coef, static_cast<size_t>(k) * npoints + g));
          count_progress(1);
          after(k, g);
        }
      }, batch);
    }
    State lasso = start_;
    for (int k = 0; k < nlambda; ++k) {
      key = scratch_.key = place(k, 0);
      scratch_.lambda_number = k + 1;
      if (run(k)) stage(lasso, lambda[k], points[0], typename M::LassoRule{}, scratch_);
      lasso.store(column(coef, static_cast<size_t>(k) * npoints));
      count_progress(1);
      after(k, 0);
    }
  }

  void back_transform(double* coef, int ncol) const { transform_.back(coef, blocks_.q, ncol); }

  // The cross-product form's cross products (empty otherwise).
  const CrossProducts& cross_products() const { return cross_; }

 private:
  // The caller's group table is checked before anything reads through it.
  static const double* checked(const double* x, int n, int q, int p, int groups,
                               const int* sizes, const int* first, const int* last,
                               Sweeps limit) {
    check_counts({{"n", n}, {"q", q}, {"p", p}, {"G", groups}});
    check_layout(p, groups, sizes, first, last);
    check_tolerance(limit.tol);
    return x;
  }

  static Blocks scratch_blocks(const Blocks& b) {
    Blocks sized = b;
    if (kCrossProducts) sized.n = 0;
    return sized;
  }

  struct State {
    std::vector<double> alpha, beta, state;
    explicit State(const Blocks& b)
        : alpha(static_cast<size_t>(std::max(b.q, 0))),
          beta(static_cast<size_t>(std::max(b.p, 0))),
          state(static_cast<size_t>(kCrossProducts ? std::max(b.p, 0) + std::max(b.q, 0)
                                                   : std::max(b.n, 0))) {}
    FitView view() { return {alpha.data(), beta.data(), state.data()}; }
    void store(double* col) const {
      std::copy(alpha.begin(), alpha.end(), col);
      std::copy(beta.begin(), beta.end(), col + alpha.size());
    }
  };

  // Where a chain on another thread starts: a fit state and the scratch.
  struct Chain {
    State state;
    StageScratch scratch;
    Chain(const State& s, const StageScratch& from) : state(s), scratch(from) {}
  };

  double* column(double* coef, size_t j) const { return coef + j * coefficients(); }

  // The cross-product form's cross products, built once before the first
  // stage, in pieces on the engine's threads (at the place of the grid's
  // construction); from then on the stages read them, not the block, which
  // is freed.
  void prepare(Engine& engine, TaskBatch& batch, int grid) {
    if constexpr (kCrossProducts) {
      if (blocks_.cross != nullptr) return;
      const double work = static_cast<double>(std::max(blocks_.n, 0)) * blocks_.p *
                          (blocks_.p + 1.0) / 2.0;
      const int threads = std::min(engine.threads(),
                                   useful_threads(call_threads(), work,
                                                  cross_product_pieces(blocks_.n, blocks_.p)));
      const OrderKey at{grid, -1, 0};
      cross_.build(blocks_, start_residual_.data(), start_.alpha.data(), start_.state.data(),
                   threads, [&](int count, const std::function<void(int)>& item) {
                     engine.spread(at, batch, count, threads - 1, item);
                   });
      std::vector<double>().swap(start_residual_);
      blocks_.cross = &cross_;
      transform_.release();
      blocks_.x = nullptr;
    } else {
      (void)engine;
      (void)batch;
      (void)grid;
    }
  }

  // The linear model's deviance: the residual sum of squares of its state
  // (the residual, on the weighted rows).
  static double residual_squares(const Blocks& b, const double* state) {
    double squares = 0.0;
    for (int i = 0; i < b.n; ++i) squares += state[i] * state[i];
    return squares;
  }

  // The deviance of a fit state: that of its natural predictor.
  static double state_deviance(const Blocks& b, const double* state) {
    std::vector<double> eta(state, state + std::max(b.n, 0));
    M::Family::natural(b, eta.data());
    return M::Family::fit_deviance(b, eta.data());
  }

  // The step test's bound: tol^2 times the null deviance of the fit's rows
  // per row (kernels/active.h), and Z'Z/n for the unpenalized block's step.
  // Without a positive finite null deviance (a response without spread)
  // the stages keep the length test, and a non-finite step still stops
  // the call.
  void set_step_bound() {
    const int n = blocks_.n, q = blocks_.q;
    if (n <= 0) return;
    limit_.own = true;
    const double null = M::Family::null_deviance(blocks_);
    const double per_row = null / n;

    if (per_row > 0.0 && std::isfinite(per_row)) {
      limit_.step_bound = kStepScale * limit_.tol * limit_.tol * per_row;
      limit_.reach_bound = kStepReach * limit_.tol * limit_.tol * per_row;
      if constexpr (!std::is_base_of<LinearFamily, typename M::Family>::value) {
        limit_.deviance = &state_deviance;
        limit_.separating = kSeparatingShare * null;
      } else if constexpr (!kCrossProducts) {
        // p > n: MCP and SCAD are flat past gamma lambda, so that a fit can
        // drift along the null space of x without changing its residual.
        limit_.deviance = &residual_squares;
      }
    }
    gram_.assign(static_cast<size_t>(std::max(q, 0)) * std::max(q, 0), 0.0);
    for (int j = 0; j < q; ++j)
      for (int l = 0; l <= j; ++l) {
        const double* a = blocks_.z_column(j);
        const double* c = blocks_.z_column(l);
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += a[i] * c[i];
        gram_[j + static_cast<size_t>(q) * l] = gram_[l + static_cast<size_t>(q) * j] = sum / n;
      }
  }

  // A point with a ridge part runs its rule at lambda alpha with the ridge
  // lambda (1 - alpha) on the curvature (kernels/ridge.h); without one, at
  // lambda with a ridge of 0, which is the rule as it stands.
  template <class Rule>
  void stage(State& s, double lambda, const PenaltyPoint& point, const Rule& rule,
             StageScratch& scratch) const {
    Sweeps limit = limit_;
    if (!gram_.empty()) limit.unpenalized_gram = gram_.data();
    const bool ridged = point.alpha < 1.0;
    Descent<Step>::template run<Model>(blocks_, s.view(), ridged ? lambda * point.alpha : lambda,
                                       Ridged<Rule>(rule, ridged ? lambda * (1.0 - point.alpha) : 0.0),
                                       limit, scratch);
  }

  typename M::Norm::Transform transform_;
  Blocks blocks_;
  std::vector<double> alpha_update_;
  State start_;
  StageScratch scratch_;
  Sweeps limit_;
  std::vector<double> root_;
  CrossProducts cross_;
  std::vector<double> start_residual_;  // the cross-product form's, until prepare()
  std::vector<double> gram_;            // Z'Z/n, for the step test
  double alpha_ = 1.0;  // the share of the penalty beside its ridge part
  double lambda_max_ = 0.0;
};

}  // namespace varkelt
