// The named lists the R side passes to the .Call entries, read by name. A
// list whose entry is missing, unknown or of the wrong kind stops the call
// with R's error, naming the entry; nothing here owns memory, so the error
// may unwind from anywhere before the call's C++ work begins.
#pragma once

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

#include <cstring>

namespace varkelt {

// The element `name` of a named list (R_NilValue when there is none).
inline SEXP list_element(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(list) != VECSXP || TYPEOF(names) != STRSXP) return R_NilValue;
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  return R_NilValue;
}

class Settings {
 public:
  // `known` lists every entry the list may have, ending in nullptr; `who`
  // is the entry's name, which every message starts with.
  Settings(SEXP list, const char* who, const char* const* known) : list_(list), who_(who) {
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    if (TYPEOF(list) != VECSXP || TYPEOF(names) != STRSXP)
      Rf_error("%s: the settings must be a named list", who);
    for (R_xlen_t i = 0; i < XLENGTH(list); ++i) {
      const char* name = CHAR(STRING_ELT(names, i));
      bool found = false;
      for (const char* const* k = known; *k != nullptr && !found; ++k)
        found = std::strcmp(*k, name) == 0;
      if (!found) Rf_error("%s: unknown settings entry '%s'", who, name);
      for (R_xlen_t j = 0; j < i; ++j)
        if (std::strcmp(CHAR(STRING_ELT(names, j)), name) == 0)
          Rf_error("%s: settings entry '%s' is given twice", who, name);
    }
  }

  SEXP get(const char* name) const { return list_element(list_, name); }

  const char* string(const char* name) const {
    SEXP v = get(name);
    if (TYPEOF(v) != STRSXP || XLENGTH(v) != 1 || STRING_ELT(v, 0) == NA_STRING)
      stop(name, "must be one string");
    return CHAR(STRING_ELT(v, 0));
  }

  int integer(const char* name) const {
    SEXP v = get(name);
    if (TYPEOF(v) != INTSXP || XLENGTH(v) != 1 || INTEGER(v)[0] == NA_INTEGER)
      stop(name, "must be one integer");
    return INTEGER(v)[0];
  }

  // One integer from `lower` to `upper`.
  int integer(const char* name, int lower, int upper) const {
    const int value = integer(name);
    if (value < lower || value > upper)
      Rf_error("%s: settings entry '%s' must be one integer from %d to %d (it is %d)", who_, name,
               lower, upper, value);
    return value;
  }

  double real(const char* name) const {
    SEXP v = get(name);
    if (TYPEOF(v) != REALSXP || XLENGTH(v) != 1) stop(name, "must be one double");
    return REAL(v)[0];
  }

  bool flag(const char* name) const {
    SEXP v = get(name);
    if (TYPEOF(v) != LGLSXP || XLENGTH(v) != 1 || LOGICAL(v)[0] == NA_LOGICAL)
      stop(name, "must be TRUE or FALSE");
    return LOGICAL(v)[0] != 0;
  }

  // TRUE or FALSE, or none (false).
  bool optional_flag(const char* name) const { return get(name) != R_NilValue && flag(name); }

  // A vector of `type` (REALSXP or INTSXP) whose length the call takes from
  // it: at least `least` elements.
  SEXP vector(const char* name, SEXPTYPE type, R_xlen_t least = 0) const {
    SEXP v = get(name);
    if (TYPEOF(v) != static_cast<int>(type) || XLENGTH(v) < least)
      Rf_error("%s: settings entry '%s' must be %s vector%s", who_, name, kind(type),
               least > 0 ? " of one element or more" : "");
    return v;
  }

  // A vector of `type` of exactly `length` elements; with `optional`, also
  // none (absent, NULL or empty), for which it gives R_NilValue.
  SEXP vector(const char* name, SEXPTYPE type, R_xlen_t length, bool optional) const {
    SEXP v = get(name);
    const bool none = v == R_NilValue || (TYPEOF(v) == static_cast<int>(type) && XLENGTH(v) == 0);
    if (optional && none) return R_NilValue;
    if (TYPEOF(v) != static_cast<int>(type) || XLENGTH(v) != length)
      Rf_error("%s: settings entry '%s' must be %s vector of %lld element%s%s", who_, name,
               kind(type), static_cast<long long>(length), length == 1 ? "" : "s",
               optional ? ", or none" : "");
    return v;
  }

  // A double matrix of `rows` rows.
  SEXP matrix(const char* name, R_xlen_t rows) const {
    SEXP v = get(name);
    if (TYPEOF(v) != REALSXP || !Rf_isMatrix(v) || Rf_nrows(v) != rows)
      Rf_error("%s: settings entry '%s' must be a double matrix of %lld rows", who_, name,
               static_cast<long long>(rows));
    return v;
  }

  const char* who() const { return who_; }

 private:
  [[noreturn]] void stop(const char* name, const char* what) const {
    Rf_error("%s: settings entry '%s' %s", who_, name, what);
  }
  static const char* kind(SEXPTYPE type) {
    return type == REALSXP ? "a double" : type == INTSXP ? "an integer" : "a";
  }

  SEXP list_;
  const char* who_;
};

// The doubles of an optional vector (null for none).
inline const double* optional_doubles(SEXP v) {
  return v != R_NilValue && XLENGTH(v) != 0 ? REAL(v) : nullptr;
}

}  // namespace varkelt
