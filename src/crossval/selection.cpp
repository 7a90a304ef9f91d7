// Mean fold scores, size and fold flags and the selected grid point, once
// for the compiled drivers and the R side's selection entry.
#include "crossval/selection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "internal.h"
#include "kernels/host.h"
#include "paths/methods.h"

namespace varkelt {

void select_point(bool larger_is_better, const FoldScores& folds, const FullGridView& grid,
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
  if (chosen < 0) {
    // No grid point qualifies: nothing in the record may look like a choice.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (size_t j = 0; j < 3 + grid.rows; ++j) out.record[j] = nan;
    return;
  }
  out.record[0] = out.score[chosen];
  out.record[1] = grid.lambda[chosen];
  out.record[2] = grid.kappa[chosen];
  if (grid.rows > 0)
    std::memcpy(out.record + 3, grid.coef + grid.rows * chosen, sizeof(double) * grid.rows);
}

}  // namespace varkelt

using namespace varkelt;

extern "C" void vkselect_(VARKELT_OWN_SELECTION_ARGS) {
  run_guarded([&] {
    check_counts({{"K", *folds}, {"N", *points}, {"rows", *rows}});
    if (*direction < -1 || *direction > 1)
      throw HostStop("direction must be -1, 0 or 1 (it is " + std::to_string(*direction) + ")");
    with_method(*method, [&](auto tag) {
      using Family = typename decltype(tag)::Method::Family;
      select_point(*direction == 0 ? Family::larger_is_better : *direction > 0,
                   {*folds, static_cast<size_t>(*points), fold_score, fold_flags},
                   {*n, static_cast<size_t>(*rows), df, lamout, kapout, coef},
                   {record, score, size_flag, fold_flag});
    });
  });
}
