// The R side's own grid entry: a path driver's grid (lambda x concavity,
// with model size, selected groups, AIC and BIC) at the caller's lambda
// values or the usual sequence, stopped after the first lambda where a fit
// saturates, and kept up to the lambda before a stage that reaches its
// sweep limit instead of thrown away; how it ended comes back as outcome
// codes. Registered beside the exported routines under a name of its own.
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "internal.h"
#include "core/host.h"
#include "core/parallel.h"
#include "paths/path.h"

using namespace varkelt;

namespace {

// Writes the outcome codes and message of vkgrid_ and vkgrid_call.
template <class Body>
void host_grid_entry(const char* method, int* outcome, char* message, Body&& body) {
  run_reporting(outcome, message, [&] {
    Outcome ran;
    with_method(method, [&](auto tag) { ran = body(tag); });
    return ran;
  });
}

}  // namespace

extern "C" void vkgrid_(VARKELT_OWN_GRID_ARGS) {
  host_grid_entry(*method, outcome, *message, [&](auto tag) {
    using Tag = decltype(tag);
    const GridRequest r = VARKELT_GRID_REQUEST;
    const GridOutput out{lamout, kapout, coef, df, ngroups, aic, bic};
    GridRun run;
    run.own = true;
    run.lambda = *own != 0 ? lambda : nullptr;
    run.saturation = *saturation;
    return run_grid<OwnMethod<typename Tag::Method>, typename Tag::Concave>(r, out, run).outcome;
  });
}

// The same grid through .Call, for the R side's fits on all rows: the
// penalized block is gathered from the caller's matrix x by column number
// and centred (settings entries column and centre, paths/grid_call.h), so
// that neither R nor this call holds a laid-out copy beside the working
// block, and x is read where it lies. The result is the list of outputs of
// vkgrid_, by name, with the message as a string.
#include "paths/grid_call.h"
#include "calls.h"

extern "C" SEXP vkgrid_call(SEXP x, SEXP settings) {
  const char* who = "vkgrid_call";
  const GridSettings s = read_grid_settings(settings, who);
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) Rf_error("%s: x must be a double matrix", who);
  const R_xlen_t stride = Rf_nrows(x), columns = Rf_ncols(x);
  if (s.rows == R_NilValue && stride != s.n)
    Rf_error("%s: x has %lld rows, not n = %d: give the rows the fit uses in settings entry 'rows'",
             who, static_cast<long long>(stride), s.n);
  for (int j = 0; j < s.p; ++j)
    if (INTEGER(s.column)[j] < 1 || INTEGER(s.column)[j] > columns)
      Rf_error("%s: settings entry 'column' holds a column number out of range (1 to %lld)", who,
               static_cast<long long>(columns));
  if (s.rows != R_NilValue)
    for (int i = 0; i < s.n; ++i)
      if (INTEGER(s.rows)[i] < 1 || INTEGER(s.rows)[i] > stride)
        Rf_error("%s: settings entry 'rows' holds a row number out of range (1 to %lld)", who,
                 static_cast<long long>(stride));
  GridOutput output;
  int* codes = nullptr;
  SEXP out = grid_outputs(s, output, codes);
  // 0-based column and row numbers and the roots of the weights, which
  // scale the gathered rows, in memory R owns (released with the call).
  int* zero_based = reinterpret_cast<int*>(R_alloc(static_cast<size_t>(s.p) + 1, sizeof(int)));
  for (int j = 0; j < s.p; ++j) zero_based[j] = INTEGER(s.column)[j] - 1;
  int* row_at = nullptr;
  if (s.rows != R_NilValue) {
    row_at = reinterpret_cast<int*>(R_alloc(static_cast<size_t>(s.n), sizeof(int)));
    for (int i = 0; i < s.n; ++i) row_at[i] = INTEGER(s.rows)[i] - 1;
  }
  double* root = nullptr;
  if (s.weight != nullptr) {
    root = reinterpret_cast<double*>(R_alloc(static_cast<size_t>(s.n), sizeof(double)));
    for (int i = 0; i < s.n; ++i) root[i] = std::sqrt(s.weight[i]);
  }
  const ColumnSource source{REAL(x), zero_based, s.centre, static_cast<size_t>(stride), row_at,
                            root};
  char message[kMessageBytes];
  host_grid_entry(s.method, codes, message, [&](auto tag) {
    using Tag = decltype(tag);
    GridRequest request = s.request();
    request.x = REAL(x);
    request.source = &source;
    using Cross = typename CrossProductMethod<typename Tag::Method>::type;
    if constexpr (!std::is_void<Cross>::value)
      if (s.cross) return run_grid<Cross, typename Tag::Concave>(request, output, s.run()).outcome;
    using Family = typename Tag::Method::Family;
    if constexpr (std::is_same<Family, CoxFamily>::value ||
                  std::is_same<Family, CoxEfronFamily>::value ||
                  std::is_same<Family, PoissonFamily>::value)
      if (s.exact)
        return run_grid<typename Tag::Method, typename Tag::Concave>(request, output, s.run())
            .outcome;
    return run_grid<OwnMethod<typename Tag::Method>, typename Tag::Concave>(request, output,
                                                                            s.run())
        .outcome;
  });
  return finish_outputs(out, message);
}
