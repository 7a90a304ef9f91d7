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
#include "paths/partial.h"
#include "crossval/folds.h"
#include "crossval/selection.h"
#include "paths/criteria.h"

// One line per routine: name and argument count (-1: trailing unread
// arguments are optional).
#define VARKELT_ROUTINES(X) \
  X(fseinx, 4) \
  X(standard, 5) \
  X(grpstd, 5) \
  X(soft, 3) \
  X(converge1, 5) \
  X(converge2, 8) \
  X(aucroc, 4) \
  X(l2maxga, 15) \
  X(l1maxga, 15) \
  X(l2iniga, 17) \
  X(l2lmga, 18) \
  X(l2scadga, 18) \
  X(l1iniga, 17) \
  X(l1lmga, 18) \
  X(l1scadga, 18) \
  X(l2maxbi, 17) \
  X(l1maxbi, 17) \
  X(l2inibi, 17) \
  X(l2lmbi, 18) \
  X(l2scadbi, 18) \
  X(l2scadb, 18) \
  X(l1inibi, 17) \
  X(l1lmbi, 18) \
  X(l1scadbi, 18) \
  X(fmsev, 13) \
  X(fmsev2, 14) \
  X(f1msev, 9) \
  X(f1msev2, 10) \
  X(fmsevabic, 16) \
  X(f1msevab, 16) \
  X(bimsev, -1) \
  X(bimsev2, 14) \
  X(bi1msev, 9) \
  X(bi1msev2, 10) \
  X(bimsevab, -1) \
  X(bi1msevab, -1) \
  X(l2gmcpga, 22) \
  X(l2gscadga, 22) \
  X(l1gmcpga, 22) \
  X(l1gscadga, 22) \
  X(l2gmcpbi, 22) \
  X(l2gscadbi, 22) \
  X(l1gmcpbi, 22) \
  X(l1gscadbi, 22) \
  X(bfl2gmcpga, 19) \
  X(bfl2gscadga, 19) \
  X(bfl1gmcpga, 19) \
  X(bfl1gscadga, 19) \
  X(bfl2gmcpgalm, 19) \
  X(bfl2gmcpbi, 19) \
  X(bfl2gscadbi, 19) \
  X(bfl1gmcpbi, 19) \
  X(bfl1gscadbi, 19) \
  X(l2cvga, 23) \
  X(l2cvscadga, 23) \
  X(l1cvga, 23) \
  X(l1cvscadga, 23) \
  X(l2cvbi, 23) \
  X(l2cvscadbi, 23) \
  X(l1cvbi, 23) \
  X(l1cvscadbi, 23) \
  X(cvl2gmcpga, 26) \
  X(cvl2gscadga, 26) \
  X(cvl1gmcpga, 26) \
  X(cvl1gscadga, 26) \
  X(cvl2gmcpbi, 26) \
  X(cvl2gscadbi, 26) \
  X(cvl1gmcpbi, 26) \
  X(cvl1gscadbi, 26)

// R stores every entry point as a generic function pointer; going through
// void(*)(void) is the sanctioned way to erase the argument list.
#define VARKELT_FN(name) reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&name##_))
#define VARKELT_C_ENTRY(name, nargs) {#name "_", VARKELT_FN(name), nargs, NULL},
#define VARKELT_F_ENTRY(name, nargs) {#name, VARKELT_FN(name), nargs, NULL},

// The R side's own entry points follow the exported routines.
static const R_CMethodDef c_routines[] = {VARKELT_ROUTINES(VARKELT_C_ENTRY)
                                              VARKELT_C_ENTRY(vkgrid, 26)
                                                  VARKELT_C_ENTRY(vkfolds, 22)
                                                      VARKELT_C_ENTRY(vkcriteria, 8)
                                                          VARKELT_C_ENTRY(vkselect, 15){NULL, NULL, 0, NULL}};
static const R_FortranMethodDef fortran_routines[] = {
    VARKELT_ROUTINES(VARKELT_F_ENTRY){NULL, NULL, 0, NULL}};

extern "C" void R_init_varkelt(DllInfo* dll) {
  R_registerRoutines(dll, c_routines, NULL, fortran_routines, NULL);
  R_useDynamicSymbols(dll, TRUE);
}
