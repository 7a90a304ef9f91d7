/* The table of routines: every entry point the library registers with R, one
   line each, in registration order. The subsystem headers declare their
   sections from it, the defining files generate their entry points from it
   and init.cpp registers all of it (plain C; macros only).

   A line reads X(name, kind, family, norm, penalty):
     name     the routine's name without its trailing underscore;
     kind     its argument family: the list VARKELT_<kind>_ARGS in its
              subsystem's header, and (for a generated entry point) the rule
              VARKELT_<kind>_ENTRY in the file that defines that section;
     family   linear, logistic, poisson, cox or cox_efron: the namespace of the
              model family;
     norm     Group (2-norm) or Coordinate (1-norm): the step, and with the
              penalty the rule, as in GroupMcp (the same rule for every
              model);
     penalty  Lasso, Mcp or Scad: the rule of the stage or of the concave
              chain.
   none marks a column that binds nothing. Sections are grouped by the file
   that defines their entry points; the sections of hand-written entry
   points (kernels, summaries, the R side's own entries) say so. */
#ifndef VARKELT_ROUTINES_H
#define VARKELT_ROUTINES_H

/* Marks an argument slot that the routine neither reads nor writes. */
#if defined(__cplusplus) && __cplusplus >= 201703L
#define VARKELT_UNREAD [[maybe_unused]]
#else
#define VARKELT_UNREAD
#endif

/* The routines of the table are the shared object's exported symbols: it is
   built with hidden visibility, so that the library's own functions stay
   out of its dynamic symbol table. */
#if defined(__GNUC__)
#define VARKELT_VISIBLE __attribute__((visibility("default")))
#else
#define VARKELT_VISIBLE
#endif

/* The declaration of one line. */
#define VARKELT_DECLARE(name, kind, family, norm, penalty) \
  VARKELT_VISIBLE void name##_(VARKELT_##kind##_ARGS);

/* Shared kernels (hand-written: kernels/layout.cpp, threshold.cpp, roc.cpp). */
#define VARKELT_KERNEL_ROUTINES(X)               \
  X(fseinx,    LAYOUT,         none, none, none) \
  X(standard,  SCALE,          none, none, none) \
  X(grpstd,    ORTHONORMALIZE, none, none, none) \
  X(soft,      THRESHOLD,      none, none, none) \
  X(converge1, CONVERGE,       none, none, none) \
  X(converge2, CONVERGE_BOTH,  none, none, none) \
  X(aucroc,    ROC_AREA,       none, none, none)

/* Linear model: starts (linear/start.cpp) and stages (linear/stages.cpp). */
#define VARKELT_LINEAR_STARTS(X)                        \
  X(l2maxga,  LINEAR_START,   linear, Group,      none) \
  X(l1maxga,  LINEAR_START,   linear, Coordinate, none)
#define VARKELT_LINEAR_STAGES(X)                         \
  X(l2iniga,  LINEAR_LASSO,   linear, Group,      Lasso) \
  X(l2lmga,   LINEAR_CONCAVE, linear, Group,      Mcp)   \
  X(l2scadga, LINEAR_CONCAVE, linear, Group,      Scad)  \
  X(l1iniga,  LINEAR_LASSO,   linear, Coordinate, Lasso) \
  X(l1lmga,   LINEAR_CONCAVE, linear, Coordinate, Mcp)   \
  X(l1scadga, LINEAR_CONCAVE, linear, Coordinate, Scad)

/* Logistic model: starts (logistic/start.cpp) and stages
   (logistic/stages.cpp); l2scadb traces its lambda and kappa first. */
#define VARKELT_LOGISTIC_STARTS(X)                          \
  X(l2maxbi,  LOGISTIC_START,   logistic, Group,      none) \
  X(l1maxbi,  LOGISTIC_START,   logistic, Coordinate, none)
#define VARKELT_LOGISTIC_STAGES(X)                           \
  X(l2inibi,  LOGISTIC_LASSO,   logistic, Group,      Lasso) \
  X(l2lmbi,   LOGISTIC_CONCAVE, logistic, Group,      Mcp)   \
  X(l2scadbi, LOGISTIC_CONCAVE, logistic, Group,      Scad)  \
  X(l2scadb,  LOGISTIC_TRACED,  logistic, Group,      Scad)  \
  X(l1inibi,  LOGISTIC_LASSO,   logistic, Coordinate, Lasso) \
  X(l1lmbi,   LOGISTIC_CONCAVE, logistic, Coordinate, Mcp)   \
  X(l1scadbi, LOGISTIC_CONCAVE, logistic, Coordinate, Scad)

/* Model summaries (hand-written: paths/summaries.cpp). */
#define VARKELT_SUMMARIES(X)                                               \
  X(fmsev,     GROUP_SIZE,                     linear,   Group,      none) \
  X(fmsev2,    GROUP_SIZE_FLAG,                linear,   Group,      none) \
  X(f1msev,    COEFFICIENT_SIZE,               linear,   Coordinate, none) \
  X(f1msev2,   COEFFICIENT_SIZE_FLAG,          linear,   Coordinate, none) \
  X(fmsevabic, CRITERIA,                       linear,   Group,      none) \
  X(f1msevab,  CRITERIA,                       linear,   Coordinate, none) \
  X(bimsev,    LOGISTIC_GROUP_SIZE,            logistic, Group,      none) \
  X(bimsev2,   LOGISTIC_GROUP_SIZE_FLAG,       logistic, Group,      none) \
  X(bi1msev,   COEFFICIENT_SIZE,               logistic, Coordinate, none) \
  X(bi1msev2,  LOGISTIC_COEFFICIENT_SIZE_FLAG, logistic, Coordinate, none) \
  X(bimsevab,  LOGISTIC_CRITERIA,              logistic, Group,      none) \
  X(bi1msevab, LOGISTIC_CRITERIA,              logistic, Coordinate, none)

/* Path drivers (paths/drivers.cpp). The R side's own entries choose their
   method by the routine name of one of these lines. */
#define VARKELT_PATH_DRIVERS(X)                  \
  X(l2gmcpga,  PATH, linear,   Group,      Mcp)  \
  X(l2gscadga, PATH, linear,   Group,      Scad) \
  X(l1gmcpga,  PATH, linear,   Coordinate, Mcp)  \
  X(l1gscadga, PATH, linear,   Coordinate, Scad) \
  X(l2gmcpbi,  PATH, logistic, Group,      Mcp)  \
  X(l2gscadbi, PATH, logistic, Group,      Scad) \
  X(l1gmcpbi,  PATH, logistic, Coordinate, Mcp)  \
  X(l1gscadbi, PATH, logistic, Coordinate, Scad)

/* Full-data grid fits (crossval/full.cpp); bfl2gmcpgalm warm-starts the
   concave chains along lambda. */
#define VARKELT_FULL_GRIDS(X)                                    \
  X(bfl2gmcpga,   FULL,              linear,   Group,      Mcp)  \
  X(bfl2gscadga,  FULL,              linear,   Group,      Scad) \
  X(bfl1gmcpga,   FULL,              linear,   Coordinate, Mcp)  \
  X(bfl1gscadga,  FULL,              linear,   Coordinate, Scad) \
  X(bfl2gmcpgalm, FULL_ALONG_LAMBDA, linear,   Group,      Mcp)  \
  X(bfl2gmcpbi,   FULL,              logistic, Group,      Mcp)  \
  X(bfl2gscadbi,  FULL,              logistic, Group,      Scad) \
  X(bfl1gmcpbi,   FULL,              logistic, Coordinate, Mcp)  \
  X(bfl1gscadbi,  FULL,              logistic, Coordinate, Scad)

/* Fold evaluators (crossval/fold.cpp). */
#define VARKELT_FOLD_EVALUATORS(X)                 \
  X(l2cvga,      FOLD, linear,   Group,      Mcp)  \
  X(l2cvscadga,  FOLD, linear,   Group,      Scad) \
  X(l1cvga,      FOLD, linear,   Coordinate, Mcp)  \
  X(l1cvscadga,  FOLD, linear,   Coordinate, Scad) \
  X(l2cvbi,      FOLD, logistic, Group,      Mcp)  \
  X(l2cvscadbi,  FOLD, logistic, Group,      Scad) \
  X(l1cvbi,      FOLD, logistic, Coordinate, Mcp)  \
  X(l1cvscadbi,  FOLD, logistic, Coordinate, Scad)

/* Cross-validation drivers (crossval/drivers.cpp). */
#define VARKELT_CROSS_VALIDATION_DRIVERS(X)                    \
  X(cvl2gmcpga,  CROSS_VALIDATION, linear,   Group,      Mcp)  \
  X(cvl2gscadga, CROSS_VALIDATION, linear,   Group,      Scad) \
  X(cvl1gmcpga,  CROSS_VALIDATION, linear,   Coordinate, Mcp)  \
  X(cvl1gscadga, CROSS_VALIDATION, linear,   Coordinate, Scad) \
  X(cvl2gmcpbi,  CROSS_VALIDATION, logistic, Group,      Mcp)  \
  X(cvl2gscadbi, CROSS_VALIDATION, logistic, Group,      Scad) \
  X(cvl1gmcpbi,  CROSS_VALIDATION, logistic, Coordinate, Mcp)  \
  X(cvl1gscadbi, CROSS_VALIDATION, logistic, Coordinate, Scad)

/* The subsystems, one header each. */
#define VARKELT_LINEAR_ROUTINES(X) VARKELT_LINEAR_STARTS(X) VARKELT_LINEAR_STAGES(X)
#define VARKELT_LOGISTIC_ROUTINES(X) VARKELT_LOGISTIC_STARTS(X) VARKELT_LOGISTIC_STAGES(X)
#define VARKELT_PATHS_ROUTINES(X) VARKELT_SUMMARIES(X) VARKELT_PATH_DRIVERS(X)
#define VARKELT_CROSSVAL_ROUTINES(X) \
  VARKELT_FULL_GRIDS(X) VARKELT_FOLD_EVALUATORS(X) VARKELT_CROSS_VALIDATION_DRIVERS(X)

/* The exported routines: registered for .C under name_ and for .Fortran
   under name. */
#define VARKELT_ROUTINES(X)                                                          \
  VARKELT_KERNEL_ROUTINES(X) VARKELT_LINEAR_ROUTINES(X) VARKELT_LOGISTIC_ROUTINES(X) \
  VARKELT_PATHS_ROUTINES(X) VARKELT_CROSSVAL_ROUTINES(X)

/* Methods that only the R side's own entries take, by name, beside the path
   drivers: no entry point of their own is registered or declared (the
   columns read as for a path driver; the kind says which table the name
   would belong to). Poisson model, log link (poisson/); Cox model, Breslow's
   and Efron's ties (cox/). */
#define VARKELT_INTERNAL_METHODS(X)            \
  X(l2gmcppo,  PATH, poisson, Group,      Mcp)  \
  X(l2gscadpo, PATH, poisson, Group,      Scad) \
  X(l1gmcppo,  PATH, poisson, Coordinate, Mcp)  \
  X(l1gscadpo, PATH, poisson, Coordinate, Scad) \
  X(l2gmcpco,  PATH, cox,       Group,      Mcp)  \
  X(l2gscadco, PATH, cox,       Group,      Scad) \
  X(l1gmcpco,  PATH, cox,       Coordinate, Mcp)  \
  X(l1gscadco, PATH, cox,       Coordinate, Scad) \
  X(l2gmcpce,  PATH, cox_efron, Group,      Mcp)  \
  X(l2gscadce, PATH, cox_efron, Group,      Scad) \
  X(l1gmcpce,  PATH, cox_efron, Coordinate, Mcp)  \
  X(l1gscadce, PATH, cox_efron, Coordinate, Scad)

/* Every method the R side's own entries take: the path drivers, then the
   internal methods. */
#define VARKELT_METHODS(X) VARKELT_PATH_DRIVERS(X) VARKELT_INTERNAL_METHODS(X)

/* The R side's own entries, registered for .C only, after the exported
   routines (hand-written: vkgrid_ in paths/grid_entry.cpp, vkfolds_ in
   crossval/fold_entry.cpp, vkcriteria_ in paths/criteria.cpp, vkselect_ in
   crossval/selection.cpp). They
   choose their method at run time, by the name of a path driver;
   their argument lists are in internal.h, not in the public headers. */
#define VARKELT_INTERNAL_ROUTINES(X)                \
  X(vkgrid,     OWN_GRID,      none, none, none) \
  X(vkfolds,    OWN_FOLDS,     none, none, none) \
  X(vkcriteria, OWN_CRITERIA,  none, none, none) \
  X(vkselect,   OWN_SELECTION, none, none, none)

/* The R side's .Call entries, registered for .Call only, under the line's
   name as it is (no underscore is added). Their argument lists are
   VARKELT_<kind>_ARGS in calls.h, which declares them from these lines
   (hand-written: vkgrid_call in paths/grid_entry.cpp, vkcolumns_call and
   vkfinite_call in paths/columns.cpp, vkfolds_call in
   crossval/fold_entry.cpp, vkconcavity_call in paths/concavity.cpp,
   vkcodes_call in paths/codes.cpp, vkcapabilities_call in
   paths/capabilities.cpp, the sparse entries in sparse/entry.cpp). */
#define VARKELT_CALL_ROUTINES(X)                             \
  X(vkgrid_call,           CALL_GRID,        none, none, none) \
  X(vkcolumns_call,        CALL_COLUMNS,     none, none, none) \
  X(vkfinite_call,         CALL_FINITE,      none, none, none) \
  X(vkfolds_call,          CALL_FOLDS,       none, none, none) \
  X(vkconcavity_call,      CALL_NONE,        none, none, none) \
  X(vkcodes_call,          CALL_NONE,        none, none, none) \
  X(vkcapabilities_call,   CALL_NONE,        none, none, none) \
  X(vksparse_grid_call,    CALL_GRID,        none, none, none) \
  X(vksparse_columns_call, CALL_SPARSE_COLUMNS, none, none, none) \
  X(vkscore_call,          CALL_SCORE,       none, none, none) \
  X(vkprogress_call,       CALL_PROGRESS,    none, none, none)

#endif
