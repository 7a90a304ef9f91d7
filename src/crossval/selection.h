// The last step of cross-validation, shared by the compiled drivers and the
// R side's own selection entry: size flags against the rows, fold scores
// averaged in fold order, fold flags, and the record of the best qualifying
// grid point.
#pragma once

#include <cstddef>

namespace varkelt {

struct FoldScores {
  int folds;                // the divisor of the mean; folds < 1 sums nothing
  size_t points;            // grid points, nlambda * nkappa
  const double* score;      // points per fold, fold after fold
  const int* flag;          // likewise
};

struct FullGridView {
  int n;                    // rows of the full data: larger models are flagged
  size_t rows;              // coefficients per grid point, q + p
  const int* df;
  const double* lambda;     // grid labels, concavity fastest
  const double* kappa;
  const double* coef;       // rows per grid point
};

struct Selection {
  double* record;           // score, lambda, kappa, then the coefficients
  double* score;            // mean over the folds
  int* size_flag;
  int* fold_flag;
};

// Candidates are the points flagged neither by size nor by a fold, in grid
// order: only a strictly better score moves the choice, NaN never wins, the
// first candidate stands when every score is NaN, and the record is all NaN
// when nothing qualifies.
void select_point(bool larger_is_better, const FoldScores& folds, const FullGridView& grid,
                  const Selection& out);

}  // namespace varkelt
