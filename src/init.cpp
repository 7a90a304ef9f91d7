// Registration of every exported routine with R, under its exact name for
// .C, and without the trailing underscore for .Fortran. Lookup by name stays
// enabled, so calls by symbol name keep working too.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "varkelt/crossval.h"
#include "varkelt/kernels.h"
#include "varkelt/linear.h"
#include "varkelt/logistic.h"
#include "varkelt/paths.h"

// One line per routine: name and argument count (-1: trailing unread
// arguments are optional).
#define VARKELT_ROUTINES(X) \
  X(fseinx, 4)              \
  X(standard, 5)            \
  X(grpstd, 5)              \
  X(soft, 3)                \
  X(converge1, 5)           \
  X(converge2, 8)           \
  X(aucroc, 4)

#define VARKELT_C_ENTRY(name, nargs) {#name "_", (DL_FUNC)&name##_, nargs},
#define VARKELT_F_ENTRY(name, nargs) {#name, (DL_FUNC)&name##_, nargs},

static const R_CMethodDef c_routines[] = {VARKELT_ROUTINES(VARKELT_C_ENTRY){NULL, NULL, 0}};
static const R_FortranMethodDef fortran_routines[] = {
    VARKELT_ROUTINES(VARKELT_F_ENTRY){NULL, NULL, 0}};

extern "C" void R_init_varkelt(DllInfo* dll) {
  R_registerRoutines(dll, c_routines, NULL, fortran_routines, NULL);
  R_useDynamicSymbols(dll, TRUE);
}
