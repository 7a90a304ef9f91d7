// The R side's .Call entries: their argument lists, and their declarations
// from the .Call lines of the table of routines (varkelt/routines.h). Each
// file that defines one of them includes this header, so that a definition
// that disagrees with its line is a compile error, and init.cpp registers
// them with the argument counts of these declarations.
#pragma once

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

#include "varkelt/routines.h"

// The grids on the caller's matrix x (dense, or a "dgCMatrix"), whose
// named settings list says everything else (paths/grid_call.h).
#define VARKELT_CALL_GRID_ARGS SEXP x, SEXP settings
// The folds on the caller's matrix: one named list per fold and the named
// settings every fold shares (crossval/fold_entry.cpp).
#define VARKELT_CALL_FOLDS_ARGS SEXP x, SEXP folds, SEXP settings
// The column checks of a block (paths/columns.cpp), and of a sparse x
// (sparse/entry.cpp: its slots, the columns, rows and row weights).
#define VARKELT_CALL_COLUMNS_ARGS SEXP, SEXP, SEXP, SEXP, SEXP, SEXP
#define VARKELT_CALL_SPARSE_COLUMNS_ARGS SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP
#define VARKELT_CALL_FINITE_ARGS SEXP x
// The held-out measures of predictors the R side formed, with the held-out
// rows' weights (sparse/entry.cpp).
#define VARKELT_CALL_SCORE_ARGS SEXP method, SEXP measure, SEXP y, SEXP eta, SEXP weight
// The progress reporter of the calls that follow (core/progress.cpp).
#define VARKELT_CALL_PROGRESS_ARGS SEXP fun
// What the R side reads once, when the package loads.
#define VARKELT_CALL_NONE_ARGS void

#define VARKELT_DECLARE_CALL(name, kind, family, norm, penalty) \
  VARKELT_VISIBLE SEXP name(VARKELT_##kind##_ARGS);

extern "C" {
VARKELT_CALL_ROUTINES(VARKELT_DECLARE_CALL)
}
