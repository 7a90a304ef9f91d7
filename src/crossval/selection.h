// The last step of cross-validation, shared by the compiled drivers and the
// R side's own selection entry: size flags against the rows, fold scores
// averaged in fold order, fold flags, and the record of the best qualifying
// grid point; for the R side also the standard errors of the means and the
// one-standard-error choice.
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
  size_t coefficients;      // per grid point, q + p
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
// when nothing qualifies. Returns the chosen grid point, or -1 for none.
long select_point(bool larger_is_better, const FoldScores& folds, const FullGridView& grid,
                  const Selection& out);

// The standard error of each mean score: the fold scores' squared distances
// from the mean summed in fold order, divided by K - 1, square-rooted and
// divided by sqrt(K). A NaN fold score makes it NaN, as it makes the mean;
// with one fold it is NaN (0 / 0).
void standard_errors(const FoldScores& folds, const double* mean, double* se);

// The R side's means: each fold's score weighted by its held-out weight
// (its number of held-out rows, or the sum of their weights), so that the
// mean is that of every held-out row's loss, and the standard error of a
// weighted mean, sqrt(sum w (s - mean)^2 / sum w / (K - 1)). With equal
// weights the means and standard errors are left as select_point and
// standard_errors made them (the same numbers, bit for bit).
void weighted_means(const FoldScores& folds, const double* weight, double* mean, double* se);

// The R side's best point: among the points flagged neither by size nor by
// a fold and `usable` (null: every point), those whose mean score is finite;
// only a strictly better score moves the choice. The record is filled as
// select_point fills it, all NaN when nothing qualifies. Returns the chosen
// grid point, or -1 for none.
long finite_point(bool larger_is_better, const FullGridView& grid, const Selection& out,
                  size_t points, const int* usable);

// The one-standard-error choice beside the best point `best` (a candidate,
// as finite_point chose it) on a grid of nkappa concavity values per
// lambda: the largest lambda at which some candidate (`usable`, null: every
// point) with a finite score lies within one standard error (the best
// point's) of the best score, bound included, and there the candidate with
// the best score (ties: the first). When the best point's standard error is
// not finite it is the best point.
long one_se_point(bool larger_is_better, const Selection& selected, const double* se,
                  size_t points, int nkappa, long best, const int* usable);

}  // namespace varkelt
