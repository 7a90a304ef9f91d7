// The named settings list of the R side's grid entries on its own matrix,
// read and checked by name, and their named outputs.
#include "paths/grid_call.h"

#include <climits>
#include <cmath>

namespace varkelt {

namespace {

// Turns the R side's settings list into plain counts and pointers, derives the grid's request and
// run from them, and allocates the R list the grid writes its results into. Reading comes first,
// because the counts it finds size the outputs. The pointers reach into R's own vectors, which
// must stay alive until the grid has run. The output list stays protected from its allocation
// until the message is set, so the two output functions are called as a pair.
const char* const kGridEntries[] = {"method", "y", "z", "column", "centre", "sizes", "kappa",
                                    "lambda", "nlambda", "ratio", "tol", "maxit", "saturation",
                                    "cross", "chain", "multiplier", "rows", "weight", "offset",
                                    "dfmax", "gmax", "alpha", "exact", nullptr};

// An optional size limit: one integer from 0 up, or none (INT_MAX).
int limit_of(const Settings& s, const char* name) {
  SEXP v = s.vector(name, INTSXP, 1, true);
  // A count held in an int cannot exceed INT_MAX, so with this value the limit never stops a grid.
  if (v == R_NilValue) return INT_MAX;
  if (INTEGER(v)[0] == NA_INTEGER || INTEGER(v)[0] < 0)
    Rf_error("%s: settings entry '%s' must be one integer from 0 up, or none", s.who(), name);
  return INTEGER(v)[0];
}

// The share of the penalty beside its ridge part: one number in (0, 1], or
// none (1).
double alpha_of(const Settings& s) {
  SEXP v = s.vector("alpha", REALSXP, 1, true);
  if (v == R_NilValue) return 1.0;
  // Negating the range test also refuses NaN, for which both comparisons are false. Zero is
  // refused because the grid divides its largest lambda by alpha.
  if (!(REAL(v)[0] > 0.0 && REAL(v)[0] <= 1.0))
    Rf_error("%s: settings entry 'alpha' must be one number in (0, 1], or none", s.who());
  return REAL(v)[0];
}

int count_of(const Settings& s, const char* name, R_xlen_t length) {
  // R vectors can be longer than an int can count, so the length is tested before it is narrowed.
  if (length > INT_MAX) Rf_error("%s: settings entry '%s' is too long", s.who(), name);
  return static_cast<int>(length);
}

}  // namespace

GridSettings read_grid_settings(SEXP list, const char* who) {
  const Settings s(list, who, kGridEntries);
  GridSettings g;
  g.method = s.string("method");
  SEXP y = s.vector("y", REALSXP, 1);
  // The length of y fixes n, against which z, rows, weight and offset are then read.
  g.n = count_of(s, "y", XLENGTH(y));
  g.y = REAL(y);
  SEXP z = s.matrix("z", g.n);
  g.q = Rf_ncols(z);
  g.z = REAL(z);
  g.column = s.vector("column", INTSXP);
  g.p = count_of(s, "column", XLENGTH(g.column));
  g.centre = optional_doubles(s.vector("centre", REALSXP, g.p, true));
  SEXP sizes = s.vector("sizes", INTSXP);
  g.groups = count_of(s, "sizes", XLENGTH(sizes));
  SEXP kappa = s.vector("kappa", REALSXP, 1);
  g.nkappa = count_of(s, "kappa", XLENGTH(kappa));
  g.kappa = REAL(kappa);
  // Read before lambda, whose length is held to this count when the caller gives one.
  g.nlambda = s.integer("nlambda", 1, INT_MAX);
  g.lambda = optional_doubles(s.vector("lambda", REALSXP, g.nlambda, true));
  g.ratio = s.real("ratio");
  g.tol = s.real("tol");
  g.maxit = s.integer("maxit");
  g.saturation = s.real("saturation");
  g.cross = s.flag("cross");
  g.exact = s.optional_flag("exact");
  g.order = s.integer("chain", 0, 1) == 1 ? ChainOrder::AlongLambda : ChainOrder::AlongKappa;
  g.multiplier = optional_doubles(s.vector("multiplier", REALSXP, g.groups, true));
  g.rows = s.vector("rows", INTSXP, g.n, true);
  SEXP weight = s.vector("weight", REALSXP, g.n, true);
  if (weight != R_NilValue)
    for (int i = 0; i < g.n; ++i)
      if (!(REAL(weight)[i] > 0.0 && REAL(weight)[i] < HUGE_VAL))
        Rf_error("%s: settings entry 'weight' must hold positive, finite weights", who);
  g.weight = optional_doubles(weight);
  g.offset = optional_doubles(s.vector("offset", REALSXP, g.n, true));
  g.max_size = limit_of(s, "dfmax");
  g.max_groups = limit_of(s, "gmax");
  g.alpha = alpha_of(s);
  // The grid checks the sizes' values.
  g.sizes = INTEGER(sizes);
  return g;
}

GridRequest GridSettings::request() const {
  // The fields are filled by position, so their order must follow GridRequest. The null is x,
  // which the entry sets.
  GridRequest r{y, z, nullptr, n, q, p, groups, sizes, nkappa, kappa, nlambda, ratio,
                {tol, maxit}};
  r.multiplier = multiplier;
  r.weight = weight;
  r.offset = offset;
  r.alpha = alpha;
  return r;
}

GridRun GridSettings::run() const {
  GridRun r;
  r.order = order;
  r.own = true;
  r.lambda = lambda;
  r.saturation = saturation;
  r.max_size = max_size;
  r.max_groups = max_groups;
  return r;
}

SEXP grid_outputs(const GridSettings& s, GridOutput& out, int*& outcome) {
  // Widened before multiplying, so the product cannot overflow an int. With 20 concavity values
  // and 100 lambdas there are 2000 points, and q + p = 17 gives 34000 coefficients.
  const R_xlen_t points = static_cast<R_xlen_t>(s.nkappa) * s.nlambda;
  const char* names[] = {"lamout", "kapout", "coef", "aic", "bic", "df", "ngroups", "outcome",
                         "message", ""};
  SEXP list = PROTECT(Rf_mkNamed(VECSXP, names));
  // Each vector hangs on the protected list as soon as it is allocated, so the next allocation
  // cannot collect it.
  SET_VECTOR_ELT(list, 0, Rf_allocVector(REALSXP, points));
  SET_VECTOR_ELT(list, 1, Rf_allocVector(REALSXP, points));
  SET_VECTOR_ELT(list, 2, Rf_allocVector(REALSXP, points * (static_cast<R_xlen_t>(s.q) + s.p)));
  SET_VECTOR_ELT(list, 3, Rf_allocVector(REALSXP, points));
  SET_VECTOR_ELT(list, 4, Rf_allocVector(REALSXP, points));
  SET_VECTOR_ELT(list, 5, Rf_allocVector(INTSXP, points));
  SET_VECTOR_ELT(list, 6, Rf_allocVector(INTSXP, points));
  SET_VECTOR_ELT(list, 7, Rf_allocVector(INTSXP, 4));
  // GridOutput takes df and ngroups before aic and bic, while the list holds them after, hence
  // elements 5 and 6 ahead of 3 and 4.
  out = GridOutput{REAL(VECTOR_ELT(list, 0)),    REAL(VECTOR_ELT(list, 1)),
                   REAL(VECTOR_ELT(list, 2)),    INTEGER(VECTOR_ELT(list, 5)),
                   INTEGER(VECTOR_ELT(list, 6)), REAL(VECTOR_ELT(list, 3)),
                   REAL(VECTOR_ELT(list, 4))};
  outcome = INTEGER(VECTOR_ELT(list, 7));
  return list;
}

SEXP finish_outputs(SEXP outputs, const char* message) {
  SET_VECTOR_ELT(outputs, 8, Rf_mkString(message));
  // Pops the top of R's protection stack, so anything protected since grid_outputs must already be
  // released.
  UNPROTECT(1);
  return outputs;
}

}  // namespace varkelt
