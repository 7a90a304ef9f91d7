// Registration with R of every line of the table of routines: the exported
// routines under name_ for .C and name for .Fortran, the R side's own
// entries for .C, and its .Call entries. Lookup by name stays enabled, so
// calls by symbol name keep working too.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "calls.h"
#include "internal.h"
#include "varkelt/crossval.h"
#include "varkelt/kernels.h"
#include "varkelt/linear.h"
#include "varkelt/logistic.h"
#include "varkelt/paths.h"

namespace {
// R is told each routine's argument count, read off its declaration.
template <class Result, class... Arguments>
constexpr int argument_count(Result (*)(Arguments...)) {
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
// The .Call lines of the table: the R side's entries, under their names as
// they are.
#define VARKELT_CALL_FN(name) reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&name))
#define VARKELT_CALL_ENTRY(name, kind, family, norm, penalty) \
  {#name, VARKELT_CALL_FN(name), argument_count(&name)},
static const R_CallMethodDef call_routines[] = {
    VARKELT_CALL_ROUTINES(VARKELT_CALL_ENTRY){NULL, NULL, 0}};
static const R_FortranMethodDef fortran_routines[] = {
    VARKELT_ROUTINES(VARKELT_F_ENTRY){NULL, NULL, 0, NULL}};

extern "C" VARKELT_VISIBLE void R_init_varkelt(DllInfo* dll) {
  R_registerRoutines(dll, c_routines, call_routines, fortran_routines, NULL);
  R_useDynamicSymbols(dll, TRUE);
}
