// What the library fits, for the R side to read when the package loads: one
// row per method of the table and storage it has, so that neither side keeps
// a list of what runs where. Every method runs on dense columns; the methods
// with a sparse form (sparse/methods.h) on a sparse x's columns where they
// lie; the linear methods also on the cross products of their working block
// (paths/methods.h). Registered for .Call.
#include <cctype>
#include <string>
#include <type_traits>
#include <vector>

#include "entries.h"
#include "paths/methods.h"
#include "sparse/methods.h"

#include "calls.h"

namespace {

struct Capability {
  std::string method, family, norm, penalty, storage;
};

// R's penalty = name of a rule's token in the table (Mcp: "mcp").
std::string penalty_name(const char* token) {
  std::string name = token;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::vector<Capability> capabilities() {
  std::vector<Capability> rows;
#define VARKELT_CAPABILITY(routine, kind, family, norm, penalty)                                 \
  {                                                                                            \
    using MethodT = VARKELT_METHOD(family, norm);                                              \
    const Capability row{#routine "_", varkelt::family::name, VARKELT_NORM(norm)::name,         \
                         penalty_name(#penalty), "dense"};                                     \
    rows.push_back(row);                                                                       \
    if (!std::is_void<varkelt::SparseMethod<MethodT>>::value) {                                \
      rows.push_back(row);                                                                     \
      rows.back().storage = "sparse";                                                          \
    }                                                                                          \
    if (!std::is_void<typename varkelt::CrossProductMethod<MethodT>::type>::value) {           \
      rows.push_back(row);                                                                     \
      rows.back().storage = "cross";                                                           \
    }                                                                                          \
  }
  VARKELT_METHODS(VARKELT_CAPABILITY)
#undef VARKELT_CAPABILITY
  return rows;
}

}  // namespace

// A data frame of the columns method (the routine name), family, norm,
// penalty (R's names) and storage ("dense", "sparse" or "cross").
extern "C" SEXP vkcapabilities_call(void) {
  const std::vector<Capability> rows = capabilities();
  const R_xlen_t n = static_cast<R_xlen_t>(rows.size());
  const char* names[] = {"method", "family", "norm", "penalty", "storage", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  for (int column = 0; column < 5; ++column) {
    SEXP values = Rf_allocVector(STRSXP, n);
    SET_VECTOR_ELT(out, column, values);
    for (R_xlen_t i = 0; i < n; ++i) {
      const Capability& r = rows[static_cast<size_t>(i)];
      const std::string& v = column == 0   ? r.method
                             : column == 1 ? r.family
                             : column == 2 ? r.norm
                             : column == 3 ? r.penalty
                                           : r.storage;
      SET_STRING_ELT(values, i, Rf_mkChar(v.c_str()));
    }
  }
  SEXP row_names = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(row_names)[0] = NA_INTEGER;
  INTEGER(row_names)[1] = -static_cast<int>(n);
  Rf_setAttrib(out, R_RowNamesSymbol, row_names);
  Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("data.frame"));
  UNPROTECT(2);
  return out;
}
