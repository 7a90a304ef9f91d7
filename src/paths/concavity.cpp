// The R side's entry for the range of kappa on which each path driver's
// concave rule is defined, as the rule states it for its family's majorizer
// (concavity_range in kernels/rules.h), so that the R side checks gamma and
// kappa against the library's own bounds. Registered for .Call.
#include "entries.h"
#include "paths/methods.h"

#include "calls.h"

// A matrix with one row per method in the order of the table of routines
// (the path drivers, then the internal methods), named by the routine
// (l2gmcpga_, ..., l2gmcppo_, ...), and the columns lower and upper of the open range of concave
// values (kappa = 0 stands for the lasso).
extern "C" SEXP vkconcavity_call() {
  const varkelt::ConcavityRange ranges[] = {
#define VARKELT_CONCAVITY_RANGE(name, kind, family, norm, penalty) \
  VARKELT_RULE(family, norm, penalty)::concavity_range(varkelt::family::Family::majorizer),
      VARKELT_METHODS(VARKELT_CONCAVITY_RANGE)
#undef VARKELT_CONCAVITY_RANGE
  };
  const char* routines[] = {
#define VARKELT_ROUTINE_NAME(name, kind, family, norm, penalty) #name "_",
      VARKELT_METHODS(VARKELT_ROUTINE_NAME)
#undef VARKELT_ROUTINE_NAME
  };
  const int rows = static_cast<int>(sizeof(ranges) / sizeof(ranges[0]));
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, rows, 2));
  for (int i = 0; i < rows; ++i) {
    REAL(out)[i] = ranges[i].lower;
    REAL(out)[rows + i] = ranges[i].upper;
  }
  SEXP row_names = PROTECT(Rf_allocVector(STRSXP, rows));
  for (int i = 0; i < rows; ++i) SET_STRING_ELT(row_names, i, Rf_mkChar(routines[i]));
  SEXP column_names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(column_names, 0, Rf_mkChar("lower"));
  SET_STRING_ELT(column_names, 1, Rf_mkChar("upper"));
  SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(dimnames, 0, row_names);
  SET_VECTOR_ELT(dimnames, 1, column_names);
  Rf_setAttrib(out, R_DimNamesSymbol, dimnames);
  UNPROTECT(4);
  return out;
}
