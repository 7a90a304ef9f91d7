/* Reference ROC area by plain pairwise counting, for the aucroc benchmark:
   every row is compared with every row (n^2 comparisons), a tied run's rank
   is the integer sum over the run divided by its length, no sorting. */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

void aucroc_pairwise(double *auc, const double *y, const double *score, const int *n_) {
  const int n = *n_;
  if (n <= 0) {
    *auc = NAN;
    return;
  }
  int64_t d = 0;
  for (int i = 0; i < n; ++i)
    if (y[i] == 0.0) ++d;
  double *rank = malloc(sizeof(double) * (size_t)n);
  if (rank == NULL) {
    *auc = NAN;
    return;
  }
  for (int i = 0; i < n; ++i) {
    int64_t greater = 0, equal = 0;
    for (int j = 0; j < n; ++j) {
      if (score[j] > score[i]) ++greater;
      else if (score[j] == score[i]) ++equal;
    }
    /* everything else, NaN comparisons included, counts as smaller */
    const int64_t smaller = n - greater - equal;
    if (equal == 1) {
      rank[i] = (double)(n - greater);
    } else {
      int64_t sum = 0;
      for (int64_t r = smaller + 1; r <= n - greater; ++r) sum += r;
      rank[i] = (double)sum / (double)equal;
    }
  }
  double u = -(double)(d * (d + 1) / 2);
  for (int i = 0; i < n; ++i)
    if (y[i] == 0.0) u += rank[i];
  free(rank);
  const double a = u / (double)(d * (n - d));
  *auc = a < 0.5 ? 1.0 - a : a;
}
