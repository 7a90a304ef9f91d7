// The R side's own grid entry: a path driver's grid (lambda x concavity,
// with model size, selected groups, AIC and BIC) at the caller's lambda
// values or the usual sequence, stopped after the first lambda where a fit
// saturates, and kept up to the lambda before a stage that reaches its
// sweep limit instead of thrown away; how it ended comes back as outcome
// codes. Registered beside the exported routines under a name of its own.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "internal.h"
#include "core/host.h"
#include "core/parallel.h"
#include "paths/path.h"

using namespace varkelt;

namespace {

struct GridChoices {
  const int* given;  // nonzero: the caller gives the lambda values
  const double* lambda;
  const double* saturation;
  // Where each concave chain starts: from the lasso at each lambda, or
  // from the same chain's fit at the lambda before.
  ChainOrder order = ChainOrder::AlongKappa;
};

// How the grid ended: converged; saturated at lambda k (the last one kept);
// a lasso or concave stage at its sweep limit at lambda k and concavity g
// (the lambdas before k are kept); or a stop that leaves nothing usable.
template <class M, class Concave>
Outcome host_grid(const GridRequest& r, const GridOutput& out, const GridChoices& choices) {
  const ThreadRequest threads = call_threads();
  const bool plain = plain_arithmetic();
  check_grid_counts(r.nlambda, r.nkappa);
  SingleThreadedBlas blas;
  typename FullFit<M, Concave>::Options options;
  options.lambda = *choices.given != 0 ? choices.lambda : nullptr;
  options.saturation = *choices.saturation;
  options.lambda_first = true;
  const bool along = choices.order == ChainOrder::AlongLambda;
  // The groups of the caller's matrix are gathered and transformed on
  // threads of a pool of their own (the grid's engine starts once the grid
  // is built), each group as it would be alone.
  const GridRequest* request = &r;
  GridRequest spread_request;
  ColumnSource spread_source;
  struct Setup {};
  std::unique_ptr<Parallel<Setup>> setup;
  Spread spread;
  const int setup_threads =
      r.source != nullptr && r.source->x != nullptr
          ? useful_threads(threads, static_cast<double>(r.n) * r.p, r.groups)
          : 1;
  if (setup_threads > 1) {
    setup = std::make_unique<Parallel<Setup>>(EngineSize{setup_threads});
    spread = [&setup, setup_threads](int count, const std::function<void(int)>& item) {
      Engine& engine = setup->engine();
      const OrderKey at{0, -1, 0};
      std::exception_ptr failure;
      engine.run_batch(at, [&](OrderKey&, TaskBatch& batch) {
        try {
          engine.spread(at, batch, count, setup_threads - 1, item);
        } catch (...) {
          failure = std::current_exception();
        }
      });
      // An interrupt this pool heard stops the call as the grid's would.
      const bool interrupted = engine.finish().ending == Ending::Interrupted;
      if (failure) std::rethrow_exception(failure);
      if (interrupted) throw Interrupted{};
    };
    spread_source = *r.source;
    spread_source.spread = &spread;
    spread_request = r;
    spread_request.source = &spread_source;
    request = &spread_request;
  }
  // The cross-product form builds its cross products in pieces on the
  // engine's threads before the chains start.
  const int pieces = Grid<M, Concave>::kCrossProducts ? cross_product_pieces(r.n, r.p) : 1;
  Parallel<FullFit<M, Concave>> call(
      EngineSize{useful_threads(threads, own_sweeps_per_stage(r.nlambda) * grid_work(r),
                                std::max(along ? r.nkappa : r.nlambda, pieces), kOwnWorkPerChain)},
      *request, out,
      plain, options);
  setup.reset();
  call.state().fit(call.engine(), choices.order);
  OrderKey at;
  Outcome outcome = call.engine().finish(&at);
  // Only a saturation or a stage at its sweep limit leaves a usable part.
  const bool partial = outcome.ending == Ending::Saturated ||
                       (outcome.ending == Ending::SweepLimit && at.major >= 0);
  if (!outcome.converged() && !partial) return outcome;
  // The lambdas fitted whole: up to a saturation, before a sweep limit.
  call.state().finish(!partial ? r.nlambda
                               : outcome.ending == Ending::Saturated ? at.major + 1 : at.major);
  if (partial) {
    outcome.lambda = at.major + 1;
    if (outcome.ending == Ending::SweepLimit) outcome.kappa = at.minor + 1;
  }
  return outcome;
}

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
    return host_grid<OwnMethod<typename Tag::Method>, typename Tag::Concave>(r, out, {own, lambda, saturation});
  });
}

// The same grid through .Call, for the R side's fits on all rows: the
// penalized block is gathered from the caller's matrix x by column number
// (`column`, 1-based, in group order) and centred by `centre` (empty: not
// centred), so that neither R nor this call holds a laid-out copy beside
// the working block, and x is read where it lies. `method` is the path
// driver's routine name, as for vkgrid_; `count` holds n, q, p, G, nkappa,
// nlambda, maxit, whether lambda is given, whether a linear method runs
// in its cross-product form (linear/gram.h: the sweeps on X'X/n, for tall
// problems; other families ignore it) and where the concave chains start
// (0: from each lambda's lasso fit, 1: along lambda, each from its fit at
// the lambda before); `real` holds ratio, tol and
// saturation; `multiplier` each group's factor of lambda (empty: the
// defaults). `rows` (1-based, n of them; empty: every row of x, which then
// has n rows) are the rows of x the fit uses; `weight` (empty: none) their
// weights, summing to n, by whose roots the rows of y (linear model), z and
// the gathered columns come multiplied; `offset` (empty: none) the logistic or
// Poisson linear predictor's offset on those rows. The result is the list of outputs of vkgrid_, by name, with the
// message as a string.
#define R_NO_REMAP
#include <Rinternals.h>

namespace {

bool doubles(SEXP v, R_xlen_t length) { return TYPEOF(v) == REALSXP && XLENGTH(v) == length; }

}  // namespace

extern "C" SEXP vkgrid_call(SEXP y, SEXP z, SEXP x, SEXP column, SEXP centre, SEXP sizes,
                            SEXP kappa, SEXP lambda, SEXP method, SEXP count, SEXP real,
                            SEXP multiplier, SEXP rows, SEXP weight, SEXP offset) {
  if (TYPEOF(method) != STRSXP || XLENGTH(method) != 1 || TYPEOF(count) != INTSXP ||
      XLENGTH(count) != 10 || !doubles(real, 3))
    Rf_error("vkgrid_call: malformed settings");
  const int* c = INTEGER(count);
  const int n = c[0], q = c[1], p = c[2], groups = c[3], nkappa = c[4], nlambda = c[5];
  const R_xlen_t stride = TYPEOF(x) == REALSXP && Rf_isMatrix(x) ? Rf_nrows(x) : 0;
  if (n < 1 || q < 0 || p < 0 || groups < 0 || nkappa < 1 || nlambda < 1 || !doubles(y, n) ||
      !doubles(z, static_cast<R_xlen_t>(n) * q) || stride < 1 ||
      TYPEOF(rows) != INTSXP || !(XLENGTH(rows) == 0 ? stride == n : XLENGTH(rows) == n) ||
      !(XLENGTH(weight) == 0 || doubles(weight, n)) ||
      !(XLENGTH(offset) == 0 || doubles(offset, n)) ||
      TYPEOF(column) != INTSXP || XLENGTH(column) != p ||
      !(XLENGTH(centre) == 0 || doubles(centre, p)) || TYPEOF(sizes) != INTSXP ||
      XLENGTH(sizes) != groups || !doubles(kappa, nkappa) ||
      !(c[7] == 0 || doubles(lambda, nlambda)) || c[8] < 0 || c[8] > 1 || c[9] < 0 || c[9] > 1 ||
      !(XLENGTH(multiplier) == 0 || doubles(multiplier, groups)))
    Rf_error("vkgrid_call: malformed arguments");
  const R_xlen_t columns = Rf_ncols(x);
  for (int j = 0; j < p; ++j)
    if (INTEGER(column)[j] < 1 || INTEGER(column)[j] > columns)
      Rf_error("vkgrid_call: column number out of range");
  for (R_xlen_t i = 0; i < XLENGTH(rows); ++i)
    if (INTEGER(rows)[i] < 1 || INTEGER(rows)[i] > stride)
      Rf_error("vkgrid_call: row number out of range");
  if (XLENGTH(weight))
    for (int i = 0; i < n; ++i)
      if (!(REAL(weight)[i] > 0.0 && REAL(weight)[i] < HUGE_VAL))
        Rf_error("vkgrid_call: the row weights must be positive and finite");
  const R_xlen_t points = static_cast<R_xlen_t>(nkappa) * nlambda;
  const char* names[] = {"lamout", "kapout", "coef", "aic", "bic", "df", "ngroups", "outcome",
                         "message", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, Rf_allocVector(REALSXP, points));
  SET_VECTOR_ELT(out, 1, Rf_allocVector(REALSXP, points));
  SET_VECTOR_ELT(out, 2, Rf_allocVector(REALSXP, points * (static_cast<R_xlen_t>(q) + p)));
  SET_VECTOR_ELT(out, 3, Rf_allocVector(REALSXP, points));
  SET_VECTOR_ELT(out, 4, Rf_allocVector(REALSXP, points));
  SET_VECTOR_ELT(out, 5, Rf_allocVector(INTSXP, points));
  SET_VECTOR_ELT(out, 6, Rf_allocVector(INTSXP, points));
  SET_VECTOR_ELT(out, 7, Rf_allocVector(INTSXP, 4));
  // 0-based column numbers, in memory R owns (released with the call).
  int* zero_based = reinterpret_cast<int*>(R_alloc(static_cast<size_t>(p) + 1, sizeof(int)));
  for (int j = 0; j < p; ++j) zero_based[j] = INTEGER(column)[j] - 1;
  int* row_at = nullptr;
  if (XLENGTH(rows)) {
    row_at = reinterpret_cast<int*>(R_alloc(static_cast<size_t>(n), sizeof(int)));
    for (int i = 0; i < n; ++i) row_at[i] = INTEGER(rows)[i] - 1;
  }
  // The roots of the weights scale the gathered rows.
  double* root = nullptr;
  if (XLENGTH(weight)) {
    root = reinterpret_cast<double*>(R_alloc(static_cast<size_t>(n), sizeof(double)));
    for (int i = 0; i < n; ++i) root[i] = std::sqrt(REAL(weight)[i]);
  }
  const ColumnSource source{REAL(x), zero_based, XLENGTH(centre) ? REAL(centre) : nullptr,
                            static_cast<size_t>(stride), row_at, root};
  const double* r = REAL(real);
  const int given = c[7];
  const char* name = CHAR(STRING_ELT(method, 0));
  double* lamout = REAL(VECTOR_ELT(out, 0));
  double* kapout = REAL(VECTOR_ELT(out, 1));
  double* coef = REAL(VECTOR_ELT(out, 2));
  double* aic = REAL(VECTOR_ELT(out, 3));
  double* bic = REAL(VECTOR_ELT(out, 4));
  int* df = INTEGER(VECTOR_ELT(out, 5));
  int* ngroups = INTEGER(VECTOR_ELT(out, 6));
  int* codes = INTEGER(VECTOR_ELT(out, 7));
  const double* given_lambda = given ? REAL(lambda) : nullptr;
  char message[kMessageBytes];
  host_grid_entry(name, codes, message, [&](auto tag) {
    using Tag = decltype(tag);
    GridRequest request{REAL(y), REAL(z), REAL(x), n, q, p, groups, INTEGER(sizes), nkappa,
                        REAL(kappa), nlambda, r[0], {r[1], c[6]}};
    request.source = &source;
    request.multiplier = XLENGTH(multiplier) ? REAL(multiplier) : nullptr;
    request.weight = XLENGTH(weight) ? REAL(weight) : nullptr;
    request.offset = XLENGTH(offset) ? REAL(offset) : nullptr;
    const GridOutput output{lamout, kapout, coef, df, ngroups, aic, bic};
    const GridChoices choices{&given, given_lambda, &r[2],
                              c[9] == 1 ? ChainOrder::AlongLambda : ChainOrder::AlongKappa};
    using Cross = typename CrossProductMethod<typename Tag::Method>::type;
    if constexpr (!std::is_void<Cross>::value)
      if (c[8] != 0) return host_grid<Cross, typename Tag::Concave>(request, output, choices);
    return host_grid<OwnMethod<typename Tag::Method>, typename Tag::Concave>(request, output,
                                                                             choices);
  });
  SET_VECTOR_ELT(out, 8, Rf_mkString(message));
  UNPROTECT(1);
  return out;
}
