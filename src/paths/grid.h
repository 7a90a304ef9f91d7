// The solution grid, written once for the path drivers, the full-data grid
// fits and the fold evaluators: transform the penalized block, fit the
// unpenalized start, run the lasso along lambda and, at each lambda, the
// concave chain along the concavity values restarted from that lambda's
// lasso solution. Grid point (k, g) is column k * nkappa + g (0-based): the
// concavity index runs fastest.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "kernels/descent.h"
#include "paths/methods.h"

namespace varkelt {

// lambda(1) = lambda_max, lambda(k + 1) = exp(k * step) * lambda(1) with
// step = log(ratio) / (nlambda - 1) computed once.
std::vector<double> lambda_sequence(double lambda_max, double ratio, int nlambda);

// Fills the lambda and concavity outputs of every grid point.
void label_grid(const double* lambda, int nlambda, const double* kappa, int nkappa,
                double* lambda_out, double* kappa_out);

template <class M, class Concave>
class Grid {
 public:
  using Model = typename M::Family::Model;
  using Step = typename M::Norm::Step;

  Grid(const double* y, const double* z, const double* x, int n, int q, int p, int groups,
       const int* sizes, const int* first, const int* last, Sweeps limit)
      : transform_(checked(x, n, q, p, groups, first, last), n, p, groups, sizes, first),
        blocks_{n, q, p, groups, y, z, transform_.block(), nullptr, sizes, first, last},
        w_(static_cast<size_t>(std::max(n, 0)) * std::max(q, 0)),
        start_(blocks_),
        work_(blocks_),
        scratch_(blocks_, std::is_same<Step, GroupStep>::value),
        limit_(limit) {
    blocks_.w = w_.data();
    std::vector<double> residual;
    const double* scores_from = M::Family::start(blocks_, start_.view(), w_.data(), residual, limit);
    lambda_max_ = M::Norm::lambda_max(blocks_, scores_from);
  }

  double lambda_max() const { return lambda_max_; }
  const Blocks& blocks() const { return blocks_; }
  int rows() const { return blocks_.q + blocks_.p; }

  // Lasso chain along lambda, concave chains along kappa at every lambda.
  // run(k) says whether stages run at lambda k; where none runs, every
  // concavity value of that lambda takes the lasso state as it stands.
  // coef is (q + p) x (nlambda * nkappa), on the working scale.
  template <class RunTest>
  void fit_chains(const double* lambda, int nlambda, const double* kappa, int nkappa,
                  RunTest run, double* coef) {
    State lasso = start_;
    for (int k = 0; k < nlambda; ++k) {
      const bool active = run(k);
      if (active) lasso_stage(lasso, lambda[k]);
      double* block = column(coef, static_cast<size_t>(k) * nkappa);
      if (nkappa == 1 || !active) {
        for (int g = 0; g < nkappa; ++g) lasso.store(block + static_cast<size_t>(g) * rows());
        continue;
      }
      lasso.store(block);
      work_ = lasso;
      for (int g = 1; g < nkappa; ++g) {
        concave_stage(work_, lambda[k], kappa[g]);
        work_.store(block + static_cast<size_t>(g) * rows());
      }
    }
  }

  // The variant that warm-starts each concave chain along lambda: the lasso
  // path first, then for every concavity value a chain from the start
  // solution through the lambda values.
  void fit_along_lambda(const double* lambda, int nlambda, const double* kappa, int nkappa,
                        double* coef) {
    State lasso = start_;
    for (int k = 0; k < nlambda; ++k) {
      if (k > 0) lasso_stage(lasso, lambda[k]);
      lasso.store(column(coef, static_cast<size_t>(k) * nkappa));
    }
    for (int g = 1; g < nkappa; ++g) {
      work_ = start_;
      work_.store(column(coef, g));
      for (int k = 1; k < nlambda; ++k) {
        concave_stage(work_, lambda[k], kappa[g]);
        work_.store(column(coef, static_cast<size_t>(k) * nkappa + g));
      }
    }
  }

  void back_transform(double* coef, int ncol) const { transform_.back(coef, blocks_.q, ncol); }

 private:
  // The caller's group table is checked before anything reads through it.
  static const double* checked(const double* x, int n, int q, int p, int groups,
                               const int* first, const int* last) {
    check_counts({{"n", n}, {"q", q}, {"p", p}, {"G", groups}});
    check_group_table(p, groups, first, last);
    return x;
  }

  struct State {
    std::vector<double> alpha, beta, state;
    explicit State(const Blocks& b)
        : alpha(static_cast<size_t>(std::max(b.q, 0))),
          beta(static_cast<size_t>(std::max(b.p, 0))),
          state(static_cast<size_t>(std::max(b.n, 0))) {}
    FitView view() { return {alpha.data(), beta.data(), state.data()}; }
    void store(double* col) const {
      std::copy(alpha.begin(), alpha.end(), col);
      std::copy(beta.begin(), beta.end(), col + alpha.size());
    }
  };

  double* column(double* coef, size_t j) const { return coef + j * rows(); }

  void lasso_stage(State& s, double lambda) {
    descend<Model, Step>(blocks_, s.view(), lambda, typename M::LassoRule{}, limit_, scratch_);
  }
  void concave_stage(State& s, double lambda, double kappa) {
    descend<Model, Step>(blocks_, s.view(), lambda, Concave(kappa), limit_, scratch_);
  }

  typename M::Norm::Transform transform_;
  Blocks blocks_;
  std::vector<double> w_;
  State start_, work_;
  StageScratch scratch_;
  Sweeps limit_;
  double lambda_max_ = 0.0;
};

}  // namespace varkelt
