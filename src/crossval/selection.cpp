// Mean fold scores, size and fold flags and the selected grid point, once
// for the compiled drivers and the R side's selection entry, which also
// gives the standard errors and the one-standard-error choice, so that the
// R side matches no score to find a point. The R side's entry weights the
// folds by their held-out weight (given[0], fold_weight), may set points
// aside (given[1], usable: 0 for a point not to choose) and chooses among
// finite means only.
#include "crossval/selection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "internal.h"
#include "core/host.h"
#include "paths/methods.h"

namespace varkelt {

// The record of the chosen grid point (its score, lambda, kappa and
// coefficients); with none chosen (-1), a record of NaN that cannot look like
// a choice. Returns the choice.
static long record_choice(const FullGridView& grid, const Selection& out, long chosen) {
  if (chosen < 0) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (size_t j = 0; j < 3 + grid.coefficients; ++j) out.record[j] = nan;
    return -1;
  }
  out.record[0] = out.score[chosen];
  out.record[1] = grid.lambda[chosen];
  out.record[2] = grid.kappa[chosen];
  if (grid.coefficients > 0)
    std::memcpy(out.record + 3, grid.coef + grid.coefficients * chosen, sizeof(double) * grid.coefficients);
  return chosen;
}

long select_point(bool larger_is_better, const FoldScores& folds, const FullGridView& grid,
                  const Selection& out) {
  const size_t points = folds.points;
  const int kfolds = std::max(folds.folds, 0);
  for (size_t i = 0; i < points; ++i) out.size_flag[i] = grid.df[i] > grid.n ? 1 : 0;
  for (size_t i = 0; i < points; ++i) {
    double sum = 0.0;
    int flagged = 0;
    for (int k = 0; k < kfolds; ++k) {
      sum += folds.score[i + points * k];
      flagged += folds.flag[i + points * k];
    }
    out.score[i] = sum / folds.folds;
    out.fold_flag[i] = flagged != 0 ? 1 : 0;
  }

  long chosen = -1, first_candidate = -1;
  for (size_t i = 0; i < points; ++i) {
    if (out.size_flag[i] != 0 || out.fold_flag[i] != 0) continue;
    if (first_candidate < 0) first_candidate = static_cast<long>(i);
    const double s = out.score[i];
    if (std::isnan(s)) continue;
    if (chosen < 0 || (larger_is_better ? s > out.score[chosen] : s < out.score[chosen]))
      chosen = static_cast<long>(i);
  }
  if (chosen < 0) chosen = first_candidate;
  return record_choice(grid, out, chosen);
}

// The mean must already be filled by select_point. Fold scores 1, 2, 3 with mean 2 give squares 2,
// variance 2 / 2 = 1 and a standard error of 1 / sqrt(3), about 0.577.
void standard_errors(const FoldScores& folds, const double* mean, double* se) {
  const int kfolds = std::max(folds.folds, 0);
  const double divisor = folds.folds - 1.0, root = std::sqrt(static_cast<double>(folds.folds));
  for (size_t i = 0; i < folds.points; ++i) {
    double squares = 0.0;
    for (int k = 0; k < kfolds; ++k) {
      const double distance = folds.score[i + folds.points * k] - mean[i];
      squares = squares + distance * distance;
    }
    se[i] = std::sqrt(squares / divisor) / root;
  }
}

void weighted_means(const FoldScores& folds, const double* weight, double* mean, double* se) {
  const int kfolds = std::max(folds.folds, 0);
  bool equal = true;
  double total = 0.0;
  for (int k = 0; k < kfolds; ++k) {
    if (!(weight[k] > 0.0 && weight[k] < HUGE_VAL))
      throw HostStop("the fold weights must be positive and finite (fold " +
                     std::to_string(k + 1) + "'s is not)");
    equal = equal && weight[k] == weight[0];
    total += weight[k];
  }
  if (equal) return;
  for (size_t i = 0; i < folds.points; ++i) {
    double sum = 0.0;
    for (int k = 0; k < kfolds; ++k) sum += weight[k] * folds.score[i + folds.points * k];
    const double m = sum / total;
    double squares = 0.0;
    for (int k = 0; k < kfolds; ++k) {
      const double distance = folds.score[i + folds.points * k] - m;
      squares += weight[k] * (distance * distance);
    }
    mean[i] = m;
    se[i] = std::sqrt(squares / total / (folds.folds - 1.0));
  }
}

long finite_point(bool larger_is_better, const FullGridView& grid, const Selection& out,
                  size_t points, const int* usable) {
  long chosen = -1;
  for (size_t i = 0; i < points; ++i) {
    if (out.size_flag[i] != 0 || out.fold_flag[i] != 0 || (usable != nullptr && usable[i] == 0))
      continue;
    const double s = out.score[i];
    if (!std::isfinite(s)) continue;
    if (chosen < 0 || (larger_is_better ? s > out.score[chosen] : s < out.score[chosen]))
      chosen = static_cast<long>(i);
  }
  return record_choice(grid, out, chosen);
}

long one_se_point(bool larger_is_better, const Selection& selected, const double* se,
                  size_t points, int nkappa, long best, const int* usable) {
  const double* score = selected.score;
  const double top = score[best], spread = se[best];
  if (!std::isfinite(top) || !std::isfinite(spread)) return best;
  const double bound = larger_is_better ? top - spread : top + spread;
  const size_t columns = static_cast<size_t>(std::max(nkappa, 1));
  for (size_t first = 0; first < points; first += columns) {
    long pick = -1;
    for (size_t i = first; i < std::min(first + columns, points); ++i) {
      const double s = score[i];
      if (selected.size_flag[i] != 0 || selected.fold_flag[i] != 0 || !std::isfinite(s) ||
          (usable != nullptr && usable[i] == 0))
        continue;
      if (!(larger_is_better ? s >= bound : s <= bound)) continue;
      if (pick < 0 || (larger_is_better ? s > score[pick] : s < score[pick]))
        pick = static_cast<long>(i);
    }
    if (pick >= 0) return pick;
  }
  return best;
}

}  // namespace varkelt

using namespace varkelt;

extern "C" void vkselect_(VARKELT_OWN_SELECTION_ARGS) {
  run_guarded([&] {
    check_counts({{"K", *folds}, {"N", *points}, {"nkappa", *nkappa}, {"rows", *rows}});
    // As in the drivers: with no fold every mean would be 0 / K, and a grid
    // point would be chosen as if it had been scored.
    if (*folds < 1) throw HostStop("K must be at least 1 (it is " + std::to_string(*folds) + ")");
    if (*nkappa < 1 || *points % *nkappa != 0)
      throw HostStop("N (" + std::to_string(*points) + ") must be a whole number of rows of " +
                     "nkappa (" + std::to_string(*nkappa) + ") grid points");
    if (*direction < -1 || *direction > 1)
      throw HostStop("direction must be -1, 0 or 1 (it is " + std::to_string(*direction) + ")");
    with_method(*method, [&](auto tag) {
      using Family = typename decltype(tag)::Method::Family;
      const bool larger = *direction == 0 ? Family::larger_is_better : *direction > 0;
      const size_t count = static_cast<size_t>(*points);
      const FoldScores scores{*folds, count, fold_score, fold_flags};
      const Selection out{record, score, size_flag, fold_flag};
      const FullGridView grid{*n, static_cast<size_t>(*rows), df, lamout, kapout, coef};
      // The drivers' flags and means first; the R side's weighted means and
      // choice replace what differs.
      select_point(larger, scores, grid, out);
      standard_errors(scores, score, se);
      if (given[0] != 0) weighted_means(scores, fold_weight, score, se);
      const int* mask = given[1] != 0 ? usable : nullptr;
      const long best = finite_point(larger, grid, out, count, mask);
      const long one_se = best < 0 ? -1 : one_se_point(larger, out, se, count, *nkappa, best, mask);
      chosen[0] = static_cast<int>(best + 1);
      chosen[1] = static_cast<int>(one_se + 1);
    });
  });
}
