// The codes the library and the R side share, exported for R to read when
// the package loads: how a call ended, the stage that reached its sweep
// limit and the held-out measures, each a named integer vector by R's name
// (core/host.h, crossval/measures.h). Registered for .Call.
#include <cstddef>

#include "core/host.h"
#include "crossval/measures.h"

#include "calls.h"

namespace {

struct Code {
  const char* name;
  int code;
};

template <std::size_t N>
SEXP named_codes(const Code (&codes)[N]) {
  SEXP out = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(N)));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(N)));
  for (std::size_t i = 0; i < N; ++i) {
    INTEGER(out)[i] = codes[i].code;
    SET_STRING_ELT(names, static_cast<R_xlen_t>(i), Rf_mkChar(codes[i].name));
  }
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(2);
  return out;
}

#define VARKELT_CODE(name, code, r_name) {r_name, code},
const Code kEndings[] = {VARKELT_ENDINGS(VARKELT_CODE)};
const Code kStages[] = {VARKELT_STAGES(VARKELT_CODE)};
const Code kMeasures[] = {VARKELT_MEASURES(VARKELT_CODE)};
#undef VARKELT_CODE

}  // namespace

// list(ending = , stage = , measure = ), each named by R's names.
extern "C" SEXP vkcodes_call(void) {
  const char* names[] = {"ending", "stage", "measure", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, named_codes(kEndings));
  SET_VECTOR_ELT(out, 1, named_codes(kStages));
  SET_VECTOR_ELT(out, 2, named_codes(kMeasures));
  UNPROTECT(1);
  return out;
}
