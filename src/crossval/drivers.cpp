// Exported cross-validation drivers: the full-data grid once, every fold
// evaluated on compacted training and held-out blocks, mean fold scores,
// size and fold flags, and the selection of the best qualifying grid point.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "crossval/fold.h"
#include "kernels/host.h"
#include "paths/path.h"
#include "varkelt/crossval.h"

namespace varkelt {

namespace {

// Training and held-out copies of the rows, allocated once at n rows and
// refilled for every fold with leading dimension equal to their row count.
struct FoldSplit {
  int n, q, p;
  std::vector<double> y_train, z_train, x_train, y_held, z_held, x_held;
  int ntrain = 0, nheld = 0;
  FoldSplit(int rows, int q_cols, int p_cols)
      : n(rows), q(q_cols), p(p_cols),
        y_train(static_cast<size_t>(rows)), z_train(static_cast<size_t>(rows) * q_cols),
        x_train(static_cast<size_t>(rows) * p_cols), y_held(y_train.size()),
        z_held(z_train.size()), x_held(x_train.size()) {}

  void split(const int* fold_of, int fold, const double* y, const double* z, const double* x) {
    ntrain = nheld = 0;
    for (int r = 0; r < n; ++r) (fold_of[r] == fold ? nheld : ntrain)++;
    int t = 0, h = 0;
    const size_t rows = static_cast<size_t>(n);
    for (int r = 0; r < n; ++r) {
      const bool held = fold_of[r] == fold;
      const int at = held ? h++ : t++;
      const size_t ld = static_cast<size_t>(held ? nheld : ntrain);
      (held ? y_held : y_train)[at] = y[r];
      double* zc = (held ? z_held : z_train).data();
      double* xc = (held ? x_held : x_train).data();
      for (int a = 0; a < q; ++a) zc[at + ld * a] = z[r + rows * a];
      for (int b = 0; b < p; ++b) xc[at + ld * b] = x[r + rows * b];
    }
  }
};

}  // namespace

template <class M, class Concave>
void cross_validate(double* record, double* cv_score, double* lamout, double* kapout,
                    double* coef, int* size_flag, int* df, int* fold_flag, const int* fold_of,
                    int folds, const GridRequest& r) {
  check_counts({{"n", r.n}, {"q", r.q}, {"p", r.p}, {"G", r.groups}});
  const int nl = std::max(r.nlambda, 0), nk = std::max(r.nkappa, 0);
  const size_t points = static_cast<size_t>(nl) * nk;
  const size_t rows = static_cast<size_t>(r.q) + r.p;

  full_grid<M, Concave>(r, {lamout, kapout, coef, df});
  for (size_t i = 0; i < points; ++i) size_flag[i] = df[i] > r.n ? 1 : 0;

  std::vector<double> lambda(points > 0 ? static_cast<size_t>(nl) : 0);
  for (size_t k = 0; k < lambda.size(); ++k) lambda[k] = lamout[k * nk];
  const GroupIndex index(r.sizes, r.groups);

  const int kfolds = std::max(folds, 0);
  std::vector<double> fold_score(points * kfolds);
  std::vector<int> fold_flags(points * kfolds);
  if (points > 0 && kfolds > 0) {
    FoldSplit split(r.n, r.q, r.p);
    for (int k = 0; k < kfolds; ++k) {
      split.split(fold_of, k + 1, r.y, r.z, r.x);
      const FoldRequest fold{lambda.data(), r.kappa, nl, nk, split.ntrain, split.nheld,
                             r.q, r.p, r.groups, r.sizes, index.first.data(),
                             index.last.data(), split.y_train.data(), split.z_train.data(),
                             split.x_train.data(), r.limit, split.y_held.data(),
                             split.z_held.data(), split.x_held.data()};
      evaluate_fold<M, Concave>(fold, &fold_score[points * k], &fold_flags[points * k]);
    }
  }

  for (size_t i = 0; i < points; ++i) {
    double sum = 0.0;
    int flagged = 0;
    for (int k = 0; k < kfolds; ++k) {
      sum += fold_score[i + points * k];
      flagged += fold_flags[i + points * k];
    }
    cv_score[i] = sum / folds;
    fold_flag[i] = flagged != 0 ? 1 : 0;
  }

  // Candidates in grid order; only a strictly better score moves the choice,
  // NaN never wins, and all-NaN candidates fall back to the first one.
  long chosen = -1, first_candidate = -1;
  for (size_t i = 0; i < points; ++i) {
    if (size_flag[i] != 0 || fold_flag[i] != 0) continue;
    if (first_candidate < 0) first_candidate = static_cast<long>(i);
    const double s = cv_score[i];
    if (std::isnan(s)) continue;
    if (chosen < 0 || (M::Family::larger_is_better ? s > cv_score[chosen] : s < cv_score[chosen]))
      chosen = static_cast<long>(i);
  }
  if (chosen < 0) chosen = first_candidate;
  if (chosen < 0) {
    // No grid point qualifies: nothing in the record may look like a choice.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (size_t j = 0; j < 3 + rows; ++j) record[j] = nan;
    return;
  }
  record[0] = cv_score[chosen];
  record[1] = lamout[chosen];
  record[2] = kapout[chosen];
  if (rows > 0) std::memcpy(record + 3, coef + rows * chosen, sizeof(double) * rows);
}

}  // namespace varkelt

using namespace varkelt;

#define VARKELT_CV_ARGS                                                                       \
  double *record, double *cv_score, double *lamout, double *kapout, double *coef,             \
      int *size_flag, int *df, int * /*spare*/, int *fold_flag, void * /*spare*/,             \
      const int *fold_of, const int *folds, const double *y, const double *z,                 \
      const double *x, const int *n, const int *q, const int *p, const int *groups,           \
      const int *sizes, const int *nkappa, const double *kappa, const int *nlambda,           \
      const double *ratio, const double *tol, const int *maxit

namespace {
template <class M, class Concave>
void cv(VARKELT_CV_ARGS) {
  run_guarded([&] {
    cross_validate<M, Concave>(record, cv_score, lamout, kapout, coef, size_flag, df, fold_flag,
                               fold_of, *folds, VARKELT_GRID_REQUEST);
  });
}
}  // namespace

#define VARKELT_CV_PASS                                                                      \
  record, cv_score, lamout, kapout, coef, size_flag, df, nullptr, fold_flag, nullptr,       \
      fold_of, folds, y, z, x, n, q, p, groups, sizes, nkappa, kappa, nlambda, ratio, tol, \
      maxit

extern "C" {
void cvl2gmcpga_(VARKELT_CV_ARGS) { cv<LinearGroup, LinearGroup::McpRule>(VARKELT_CV_PASS); }
void cvl2gscadga_(VARKELT_CV_ARGS) { cv<LinearGroup, LinearGroup::ScadRule>(VARKELT_CV_PASS); }
void cvl1gmcpga_(VARKELT_CV_ARGS) {
  cv<LinearCoordinate, LinearCoordinate::McpRule>(VARKELT_CV_PASS);
}
void cvl1gscadga_(VARKELT_CV_ARGS) {
  cv<LinearCoordinate, LinearCoordinate::ScadRule>(VARKELT_CV_PASS);
}
void cvl2gmcpbi_(VARKELT_CV_ARGS) { cv<LogisticGroup, LogisticGroup::McpRule>(VARKELT_CV_PASS); }
void cvl2gscadbi_(VARKELT_CV_ARGS) {
  cv<LogisticGroup, LogisticGroup::ScadRule>(VARKELT_CV_PASS);
}
void cvl1gmcpbi_(VARKELT_CV_ARGS) {
  cv<LogisticCoordinate, LogisticCoordinate::McpRule>(VARKELT_CV_PASS);
}
void cvl1gscadbi_(VARKELT_CV_ARGS) {
  cv<LogisticCoordinate, LogisticCoordinate::ScadRule>(VARKELT_CV_PASS);
}
}  // extern "C"
