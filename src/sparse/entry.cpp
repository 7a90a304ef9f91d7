// The R side's .Call entries for a sparse x (a dgCMatrix's slots x, i, p):
// the 1-norm grid (vksparse_grid_call, the grid of vkgrid_call over the
// sparse working block, on every row or on a fold's training rows), the
// column checks of a sparse block (vksparse_columns_call, as
// vkcolumns_call gives them for the 1-norm) and the held-out measures of
// predictors the R side formed (vkscore_call, as the fold entry scores).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "core/host.h"
#include "core/parallel.h"
#include "crossval/measures.h"
#include "internal.h"
#include "kernels/primitives.h"
#include "sparse/methods.h"
#include "sparse/slots.h"
#include "paths/grid_call.h"

#include "calls.h"

using namespace varkelt;

namespace varkelt {

SparseSource sparse_source(SEXP value, SEXP row, SEXP start, int nrow, SEXP column, SEXP rows,
                           const char* who) {
  if (TYPEOF(value) != REALSXP || TYPEOF(row) != INTSXP || TYPEOF(start) != INTSXP ||
      XLENGTH(value) != XLENGTH(row) || XLENGTH(start) < 1 || TYPEOF(column) != INTSXP ||
      TYPEOF(rows) != INTSXP || nrow < 1)
    Rf_error("%s: malformed sparse matrix", who);
  const R_xlen_t ncol = XLENGTH(start) - 1;
  const int* p = INTEGER(start);
  if (p[0] != 0 || p[ncol] != XLENGTH(value)) Rf_error("%s: malformed sparse matrix", who);
  for (R_xlen_t j = 0; j < ncol; ++j)
    if (p[j + 1] < p[j]) Rf_error("%s: malformed sparse matrix", who);
  for (R_xlen_t i = 0; i < XLENGTH(row); ++i)
    if (INTEGER(row)[i] < 0 || INTEGER(row)[i] >= nrow) Rf_error("%s: row out of range", who);
  SparseSource s;
  s.value = REAL(value);
  s.row = INTEGER(row);
  s.start = p;
  s.nrow = nrow;
  const R_xlen_t m = XLENGTH(column);
  int* zero_based = reinterpret_cast<int*>(R_alloc(static_cast<size_t>(m) + 1, sizeof(int)));
  for (R_xlen_t j = 0; j < m; ++j) {
    if (INTEGER(column)[j] < 1 || INTEGER(column)[j] > ncol)
      Rf_error("%s: column number out of range", who);
    zero_based[j] = INTEGER(column)[j] - 1;
  }
  s.column = zero_based;
  if (XLENGTH(rows) > 0) {
    int* at = reinterpret_cast<int*>(R_alloc(static_cast<size_t>(XLENGTH(rows)), sizeof(int)));
    for (R_xlen_t i = 0; i < XLENGTH(rows); ++i) {
      at[i] = INTEGER(rows)[i] - 1;
      if (at[i] < 0 || at[i] >= nrow || (i > 0 && at[i] <= at[i - 1]))
        Rf_error("%s: rows must be increasing row numbers", who);
    }
    s.rows = at;
    s.nrows = static_cast<int>(XLENGTH(rows));
  }
  return s;
}

SEXP slot(SEXP x, const char* name) {
  SEXP symbol = Rf_install(name);
  return IS_S4_OBJECT(x) && R_has_slot(x, symbol) ? R_do_slot(x, symbol) : R_NilValue;
}

}  // namespace varkelt

// The grid of vkgrid_call over a sparse x, a "dgCMatrix" (its slots x, i, p
// and Dim are read where they lie): the settings are vkgrid_call's, with
// the rows of x the fit uses increasing and no cross-product form; row
// weights and the offset are taken (the rows of y, for the linear model,
// and of z come multiplied by the roots of the weights; the sparse columns
// are multiplied here). `method` is a method of the table with a sparse
// form (sparse/methods.h); the result is vkgrid_call's.
extern "C" SEXP vksparse_grid_call(SEXP x, SEXP settings) {
  const char* who = "vksparse_grid_call";
  const GridSettings s = read_grid_settings(settings, who);
  SEXP dim = slot(x, "Dim");
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    Rf_error("%s: x must be a sparse matrix of class \"dgCMatrix\"", who);
  const int nrow = INTEGER(dim)[0];
  if (s.rows == R_NilValue && nrow != s.n)
    Rf_error("%s: x has %d rows, not n = %d: give the rows the fit uses in settings entry 'rows'",
             who, nrow, s.n);
  if (s.cross)
    Rf_error("%s: settings entry 'cross' must be FALSE: a sparse x has no cross-product form",
             who);
  SEXP rows = s.rows != R_NilValue ? s.rows : Rf_allocVector(INTSXP, 0);
  PROTECT(rows);
  SparseSource sparse = sparse_source(slot(x, "x"), slot(x, "i"), slot(x, "p"), nrow, s.column,
                                      rows, who);
  sparse.centre = s.centre;
  ColumnSource source;
  source.sparse = &sparse;
  // The roots of the weights scale the block's rows.
  if (s.weight != nullptr) {
    double* root = reinterpret_cast<double*>(R_alloc(static_cast<size_t>(s.n), sizeof(double)));
    for (int i = 0; i < s.n; ++i) root[i] = std::sqrt(s.weight[i]);
    source.row_scale = root;
  }
  GridOutput output;
  int* codes = nullptr;
  SEXP out = grid_outputs(s, output, codes);
  char message[kMessageBytes];
  run_reporting(codes, message, [&] {
    Outcome ran;
    with_sparse_form(s.method, [&](auto tag) {
      using Tag = decltype(tag);
      GridRequest request = s.request();
      request.source = &source;
      ran = run_grid<typename Tag::Method, typename Tag::Concave>(request, output, s.run()).outcome;
    });
    return ran;
  });
  out = finish_outputs(out, message);
  UNPROTECT(1);
  return out;
}

// For each column `column` (1-based) of a sparse x on the rows `rows`
// (1-based, increasing; empty: every row): its mean (a long double sum
// divided by the row count, summed in row order as vkcolumns_call sums;
// with `weight`, one per row asked for, the weighted mean), whether it is
// zero and whether it is constant on those rows.
extern "C" SEXP vksparse_columns_call(SEXP value, SEXP row, SEXP start, SEXP nrow, SEXP column,
                                      SEXP rows, SEXP weight) {
  const char* who = "vksparse_columns_call";
  if (TYPEOF(nrow) != INTSXP || XLENGTH(nrow) != 1 || TYPEOF(weight) != REALSXP)
    Rf_error("%s: malformed arguments", who);
  const int n = INTEGER(nrow)[0];
  const SparseSource s = sparse_source(value, row, start, n, column, rows, who);
  const R_xlen_t p = XLENGTH(column);
  const R_xlen_t m = s.rows ? s.nrows : n;
  if (XLENGTH(weight) != 0 && XLENGTH(weight) != m) Rf_error("%s: malformed arguments", who);
  // Row number -> its weight (rows not asked for: 0).
  const double* w = nullptr;
  long double weights = 0.0;
  if (XLENGTH(weight)) {
    double* at = reinterpret_cast<double*>(R_alloc(static_cast<size_t>(n), sizeof(double)));
    std::fill(at, at + n, 0.0);
    for (R_xlen_t i = 0; i < m; ++i) {
      at[s.rows ? s.rows[i] : i] = REAL(weight)[i];
      weights += REAL(weight)[i];
    }
    w = at;
  }
  // Row number -> 1 when the row is asked for.
  int* wanted = reinterpret_cast<int*>(R_alloc(static_cast<size_t>(n), sizeof(int)));
  for (int i = 0; i < n; ++i) wanted[i] = s.rows ? 0 : 1;
  for (R_xlen_t i = 0; i < (s.rows ? s.nrows : 0); ++i) wanted[s.rows[i]] = 1;
  const char* names[] = {"mean", "zero", "constant", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP mean = Rf_allocVector(REALSXP, p);
  SET_VECTOR_ELT(out, 0, mean);
  SEXP zero = Rf_allocVector(LGLSXP, p);
  SET_VECTOR_ELT(out, 1, zero);
  SEXP constant = Rf_allocVector(LGLSXP, p);
  SET_VECTOR_ELT(out, 2, constant);
  for (R_xlen_t j = 0; j < p; ++j) {
    const int c = s.column[j];
    // A column of large magnitude is summed scaled by a power of two (which
    // changes no rounding there), so that the sum cannot overflow where long
    // double is double.
    double largest = 0.0;
    for (int i = s.start[c]; i < s.start[c + 1]; ++i)
      if (wanted[s.row[i]]) largest = std::max(largest, std::fabs(s.value[i]));
    const int exponent = largest > kScaledAbove ? scaling_exponent(largest) : 0;
    long double sum = 0.0;
    R_xlen_t stored = 0;
    bool all_zero = true, all_same = true;
    double first = 0.0;
    for (int i = s.start[c]; i < s.start[c + 1]; ++i) {
      if (!wanted[s.row[i]]) continue;
      const double v = s.value[i];
      if (stored == 0) first = v;
      const double e = exponent != 0 ? std::ldexp(v, -exponent) : v;
      sum += w != nullptr ? static_cast<long double>(w[s.row[i]]) * e : e;
      all_zero = all_zero && v == 0.0;
      all_same = all_same && v == first;
      ++stored;
    }
    if (w != nullptr)
      sum /= weights;
    else
      sum /= m;
    REAL(mean)[j] = std::ldexp(static_cast<double>(sum), exponent);
    LOGICAL(zero)[j] = all_zero;
    // A column with rows it does not store holds zeros there.
    LOGICAL(constant)[j] = stored < m ? all_zero : all_same;
  }
  UNPROTECT(1);
  return out;
}

// The held-out measure (code `measure`, as vkfolds_ takes it) of each
// column of the nheld x points matrix `eta` for the response `y`, by the
// family of the path driver `method`, with the held-out rows' weights
// `weight` (empty: none): the score and whether it was turned.
extern "C" SEXP vkscore_call(SEXP method, SEXP measure, SEXP y, SEXP eta, SEXP weight) {
  if (TYPEOF(method) != STRSXP || XLENGTH(method) != 1 || TYPEOF(measure) != INTSXP ||
      XLENGTH(measure) != 1 || TYPEOF(y) != REALSXP || TYPEOF(eta) != REALSXP ||
      XLENGTH(y) < 1 || XLENGTH(eta) % XLENGTH(y) != 0 || TYPEOF(weight) != REALSXP ||
      (XLENGTH(weight) != 0 && XLENGTH(weight) != XLENGTH(y)))
    Rf_error("vkscore_call: malformed arguments");
  const int nheld = static_cast<int>(XLENGTH(y));
  const R_xlen_t points = XLENGTH(eta) / nheld;
  const char* names[] = {"score", "flipped", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, Rf_allocVector(REALSXP, points));
  SET_VECTOR_ELT(out, 1, Rf_allocVector(INTSXP, points));
  double* score = REAL(VECTOR_ELT(out, 0));
  int* flipped = INTEGER(VECTOR_ELT(out, 1));
  char message[kMessageBytes];
  int codes[4];
  run_reporting(codes, message, [&] {
    with_method(CHAR(STRING_ELT(method, 0)), [&](auto tag) {
      using Family = typename decltype(tag)::Method::Family;
      const Measure m = measure_of<Family>(INTEGER(measure)[0]);
      std::vector<double> scratch;
      for (R_xlen_t j = 0; j < points; ++j) {
        bool turned = false;
        score[j] = held_out_measure<Family>(m, REAL(y), REAL(eta) + j * nheld, nheld, scratch,
                                            &turned, XLENGTH(weight) ? REAL(weight) : nullptr);
        flipped[j] = turned ? 1 : 0;
      }
    });
    return Outcome{};
  });
  if (codes[0] != 0) Rf_error("vkscore_call: %s", message);
  UNPROTECT(1);
  return out;
}
