// Registration with R of every line of the table of routines: the exported
// routines under name_ for .C and name for .Fortran, then the R side's own
// entries for .C. Lookup by name stays enabled, so calls by symbol name keep
// working too.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "internal.h"
#include "varkelt/crossval.h"
#include "varkelt/kernels.h"
#include "varkelt/linear.h"
#include "varkelt/logistic.h"
#include "varkelt/paths.h"

namespace {
// R is told each routine's argument count, read off its declaration.
template <class... Arguments>
constexpr int argument_count(void (*)(Arguments...)) {
  return static_cast<int>(sizeof...(Arguments));
}
}  // namespace

// Kinds whose trailing unread slots callers may leave out register -1. Such
// a kind's VARKELT_<kind>_OPTIONAL_TAIL expands to "~, -1", which puts -1 in
// the second place that VARKELT_COUNT takes; for any other kind the
// unexpanded name fills the first place and the declaration's count the
// second.
#define VARKELT_LOGISTIC_GROUP_SIZE_OPTIONAL_TAIL ~, -1
#define VARKELT_LOGISTIC_CRITERIA_OPTIONAL_TAIL ~, -1
#define VARKELT_SECOND(...) VARKELT_SECOND_OF(__VA_ARGS__)
#define VARKELT_SECOND_OF(first, second, ...) second
#define VARKELT_COUNT(name, kind) \
  VARKELT_SECOND(VARKELT_##kind##_OPTIONAL_TAIL, argument_count(&name##_), ~)

// R stores every entry point as a generic function pointer; going through
// void(*)(void) is the sanctioned way to erase the argument list.
#define VARKELT_FN(name) reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&name##_))
#define VARKELT_C_ENTRY(name, kind, family, norm, penalty) \
  {#name "_", VARKELT_FN(name), VARKELT_COUNT(name, kind), NULL},
#define VARKELT_F_ENTRY(name, kind, family, norm, penalty) \
  {#name, VARKELT_FN(name), VARKELT_COUNT(name, kind), NULL},

static const R_CMethodDef c_routines[] = {
    VARKELT_ROUTINES(VARKELT_C_ENTRY) VARKELT_INTERNAL_ROUTINES(VARKELT_C_ENTRY){NULL, NULL, 0, NULL}};
// The R side's .Call entries: the grid on the caller's matrix as it lies
// (paths/grid_entry.cpp), the column checks of a block and whether a matrix is
// finite (paths/columns.cpp), the folds of cross-validation on the caller's
// matrix (crossval/fold_entry.cpp) and the concave rules' ranges of kappa
// (paths/concavity.cpp).
extern "C" SEXP vkgrid_call(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                            SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP vkcolumns_call(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP vkfinite_call(SEXP);
extern "C" SEXP vkfolds_call(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP vkconcavity_call();
// The entries for a sparse x (sparse/entry.cpp).
extern "C" SEXP vksparse_grid_call(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                   SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP vksparse_columns_call(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP vkscore_call(SEXP, SEXP, SEXP, SEXP, SEXP);
#define VARKELT_CALL_FN(name) reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&name))
static const R_CallMethodDef call_routines[] = {
    {"vkgrid_call", VARKELT_CALL_FN(vkgrid_call), 15},
    {"vkcolumns_call", VARKELT_CALL_FN(vkcolumns_call), 6},
    {"vkfinite_call", VARKELT_CALL_FN(vkfinite_call), 1},
    {"vkfolds_call", VARKELT_CALL_FN(vkfolds_call), 7},
    {"vkconcavity_call", VARKELT_CALL_FN(vkconcavity_call), 0},
    {"vksparse_grid_call", VARKELT_CALL_FN(vksparse_grid_call), 18},
    {"vksparse_columns_call", VARKELT_CALL_FN(vksparse_columns_call), 7},
    {"vkscore_call", VARKELT_CALL_FN(vkscore_call), 5},
    {NULL, NULL, 0}};
static const R_FortranMethodDef fortran_routines[] = {
    VARKELT_ROUTINES(VARKELT_F_ENTRY){NULL, NULL, 0, NULL}};

extern "C" void R_init_varkelt(DllInfo* dll) {
  R_registerRoutines(dll, c_routines, call_routines, fortran_routines, NULL);
  R_useDynamicSymbols(dll, TRUE);
}
