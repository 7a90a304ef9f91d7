/* Exported shared kernels: group layout, scaling, orthonormalisation, soft
   threshold, convergence tests and the ROC area. Every argument by address;
   the routines themselves are the kernel lines of routines.h. */
#ifndef VARKELT_KERNELS_H
#define VARKELT_KERNELS_H

#include "routines.h"

/* fseinx_: the group index table of the group sizes. */
#define VARKELT_LAYOUT_ARGS int* first, int* last, const int* sizes, const int* groups
/* standard_: column scales and the scaled columns. */
#define VARKELT_SCALE_ARGS \
  double* scale, double* xs, const double* x, const int* n, const int* m
/* grpstd_: one group's inverse factor and orthonormalized columns. */
#define VARKELT_ORTHONORMALIZE_ARGS \
  double* rinv, double* xo, const double* x, const int* n, const int* k
/* soft_: the soft threshold of z at t (t below 0 is raised to 0 in place). */
#define VARKELT_THRESHOLD_ARGS double* out, const double* z, double* t
/* converge1_ and converge2_: the length-based convergence tests. */
#define VARKELT_CONVERGE_ARGS \
  int* flag, const double* v, const double* w, const int* m, const double* tol
#define VARKELT_CONVERGE_BOTH_ARGS                                             \
  int* flag, const double* a, const double* a0, const int* q, const double* b, \
      const double* b0, const int* p, const double* tol
/* aucroc_: the area under the ROC curve of a score vector. */
#define VARKELT_ROC_AREA_ARGS double* auc, const double* y, const double* score, const int* n

#ifdef __cplusplus
extern "C" {
#endif

VARKELT_KERNEL_ROUTINES(VARKELT_DECLARE)

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace varkelt {
// The oriented ROC area of `score` as a predictor of y = 1: the area, or
// 1 - area when the area is below one half (the scores rank class 1 below
// class 0), which `flipped`, when given, reports.
double roc_area(const double* y, const double* score, int n, bool* flipped = nullptr);
// The ROC area of `score` as a predictor of y = 1 as it is, never turned.
double plain_roc_area(const double* y, const double* score, int n);
// The ROC area with row weights: each (class 0, class 1) pair counts with the
// product of its weights (ties half); oriented as roc_area when `oriented`.
// A NaN score makes the area NaN.
double weighted_roc_area(const double* y, const double* score, const double* weight, int n,
                         bool oriented, bool* flipped = nullptr);
}
#endif

#endif
