// A caller's dgCMatrix read where it lies, for the .Call entries that take
// one (the sparse grid, the fold entry): its slots checked and seen as a
// SparseSource (sparse/block.h). Stops with R's error, naming the entry.
#pragma once

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

#include "sparse/block.h"

namespace varkelt {

// The slot `name` of the S4 object x (R_NilValue when it has none).
SEXP slot(SEXP x, const char* name);

// A dgCMatrix's slots (x, i, p, with `nrow` rows) as a SparseSource over
// the columns `column` (1-based) and the rows `rows` (1-based, increasing;
// empty: every row), checked; the 0-based copies live in R's memory for
// the call.
SparseSource sparse_source(SEXP value, SEXP row, SEXP start, int nrow, SEXP column, SEXP rows,
                           const char* who);

}  // namespace varkelt
