// The R side's own cross-validation entry: the folds' grids fitted on
// blocks the caller built for each fold (its training rows centred by their
// own means, its held-out rows shifted the same way; each fold with its own
// layout, as the columns its training rows can fit differ from fold to
// fold: q, p, groups per fold, the folds' sizes one after the other), all folds together on
// one engine, scored by the measure the caller chose (measure 0: like the
// fold evaluators), with the grid points whose held-out ROC area the
// family's own score turned (below one half, scored as its complement: the
// fold's model ranks class 1 below class 0). As many folds run at once as
// their working memory fits in the budget of folds in flight (kFoldBudget).
// A fold may be fitted at the first lambdas only (its `reach`, as the R side
// refits a fold that stopped early at the lambdas before its stop); its
// other grid points score NaN and are never flagged.
// vkfolds_ (registered beside the exported routines under a name of its
// own) takes the folds' blocks laid out; vkfolds_call, which cv.varkelt()
// calls, gathers their penalized blocks from the caller's x.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "crossval/fold.h"
#include "crossval/measures.h"
#include "internal.h"
#include "core/host.h"
#include "core/parallel.h"
#include "paths/path.h"
#include "sparse/methods.h"
#include "sparse/slots.h"

using namespace varkelt;

namespace {

// What every fold shares: the grid's lambdas and concavities, the sweep
// limit, the measure, where the concave chains start and whether a linear
// method runs in its cross-product form (as the full-data grid does).
struct FoldsSettings {
  int nlambda, nkappa;
  const double *lambda, *kappa;
  Sweeps limit;
  int measure;
  ChainOrder order;
  bool cross = false;
  bool sparse = false;  // the folds' columns come from a sparse x
  double alpha = 1.0;   // the share of the penalty beside its ridge part
};

// Each fold's counts, one array per count.
struct FoldCounts {
  int folds;
  const int *ntrain, *nheld, *q, *p, *groups;
};

// One fold's data: its sizes, training and held-out rows, and the groups'
// multipliers, weights and offsets (null: none); its penalized blocks laid
// out by the caller (x, xheld) or gathered through `source` and `held`.
struct FoldData {
  const int* sizes;
  const double *y, *z, *x, *yheld, *zheld, *xheld;
  const double *multiplier, *weight, *offset, *wheld, *oheld;
  const ColumnSource* source = nullptr;
  const ColumnSource* held = nullptr;
  int reach = 0;  // lambdas fitted, the first ones (0: all)
};

// Where the folds' run reports, beside its outcome: the fold (1-based) of a
// stop (0: none), and which folds were scored (null: not asked).
struct FoldsReport {
  int stopped = 0;
  int* finished = nullptr;
};

// The folds' run: converged, or the stop that comes first in the one-thread
// order with its grid point in its fold. `data(f)` gives fold f's data
// (0-based), read only once the counts have been checked.
template <class M, class Concave, class Data>
Outcome run_folds(const FoldsSettings& s, const FoldCounts& c, Data data, double* score,
                  int* flag, int* flipped, FoldsReport& report) {
  const ThreadRequest threads = call_threads();
  const bool plain = plain_arithmetic();
  check_counts({{"K", c.folds}});
  const Measure measure = measure_of<typename M::Family>(s.measure);
  if (c.folds < 1) throw HostStop("K must be at least 1 (it is " + std::to_string(c.folds) + ")");
  check_grid_counts(s.nlambda, s.nkappa);
  for (int f = 0; f < c.folds; ++f)
    check_counts({{"ntrain", c.ntrain[f]}, {"nheld", c.nheld[f]}, {"q", c.q[f]}, {"p", c.p[f]},
                  {"G", c.groups[f]}});
  check_lambdas(s.lambda, s.nlambda, true);
  check_concavities(s.kappa, s.nkappa);
  SingleThreadedBlas blas;
  std::vector<GroupIndex> indexes;
  std::vector<FoldData> folds;
  indexes.reserve(static_cast<size_t>(c.folds));
  folds.reserve(static_cast<size_t>(c.folds));
  const size_t points = static_cast<size_t>(s.nlambda) * s.nkappa;
  double work = 0.0;
  size_t largest = 0;
  for (int f = 0; f < c.folds; ++f) {
    work += static_cast<double>(c.ntrain[f]) * (c.q[f] + c.p[f] + 1.0) * static_cast<double>(points);
    folds.push_back(data(f));
    indexes.emplace_back(folds[f].sizes, c.groups[f]);
    largest = std::max(largest, fold_bytes(c.ntrain[f], c.q[f], c.p[f], points, false));
  }
  // The folds' requests point into the group indexes, the engine's state.
  Parallel<const std::vector<GroupIndex>> call(
      EngineSize{useful_threads(threads, kOwnSweepsPerStage * work,
                                static_cast<double>(s.nlambda) * c.folds),
                 folds_in_flight(largest, c.folds)},
      std::move(indexes));
  const std::vector<GroupIndex>& index = call.state();
  Engine& engine = call.engine();
  for (int f = 0; f < c.folds; ++f) {
    const FoldData& d = folds[f];
    const int reach = d.reach > 0 && d.reach < s.nlambda ? d.reach : s.nlambda;
    std::fill(score + points * f + static_cast<size_t>(reach) * s.nkappa, score + points * (f + 1),
              std::numeric_limits<double>::quiet_NaN());
    FoldRequest request{s.lambda, s.kappa, reach, s.nkappa, c.ntrain[f], c.nheld[f],
                        c.q[f], c.p[f], c.groups[f], d.sizes, index[f].first.data(),
                        index[f].last.data(), d.y, d.z, d.x, s.limit, d.yheld, d.zheld,
                        d.xheld, d.multiplier, d.weight, d.offset, d.wheld, d.oheld, s.order};
    request.source = d.source;
    request.held = d.held;
    request.alpha = s.alpha;
    submit_fold<M, Concave>(engine, f + 1, plain, reach, score + points * f,
                            flag + points * f, flipped + points * f,
                            [request](std::shared_ptr<void>&) { return request; }, measure,
                            report.finished != nullptr ? report.finished + f : nullptr);
  }
  OrderKey at{0, -1, 0};
  GridEnding ending = classify_ending(engine.finish(&at), at, s.nlambda);
  if (!ending.outcome.converged() && ending.outcome.ending != Ending::Interrupted)
    report.stopped = at.grid;
  return ending.outcome;
}

// The folds' run under the method named `method` (a path driver's routine
// name, or an internal method's), in its cross-product form when asked and
// the method has one.
template <class Data>
Outcome folds_of(const char* method, const FoldsSettings& s, const FoldCounts& c, Data data,
                 double* score, int* flag, int* flipped, FoldsReport& report) {
  Outcome ran;
  if (s.sparse) {
    with_sparse_form(method, [&](auto tag) {
      using Tag = decltype(tag);
      ran = run_folds<typename Tag::Method, typename Tag::Concave>(s, c, data, score, flag,
                                                                    flipped, report);
    });
    return ran;
  }
  with_method(method, [&](auto tag) {
    using Tag = decltype(tag);
    using Cross = typename CrossProductMethod<typename Tag::Method>::type;
    if constexpr (!std::is_void<Cross>::value) {
      if (s.cross) {
        ran = run_folds<Cross, typename Tag::Concave>(s, c, data, score, flag, flipped, report);
        return;
      }
    }
    ran = run_folds<OwnMethod<typename Tag::Method>, typename Tag::Concave>(s, c, data, score,
                                                                            flag, flipped, report);
  });
  return ran;
}

}  // namespace

extern "C" void vkfolds_(VARKELT_OWN_FOLDS_ARGS) {
  const FoldsSettings s{*nlambda, *nkappa, lambda, kappa, {*tol, *maxit}, *measure,
                        *chain == 1 ? ChainOrder::AlongLambda : ChainOrder::AlongKappa};
  const FoldCounts c{*folds, ntrain, nheld, q, p, groups};
  // The folds' blocks and sizes lie one after the other; fold f's begin
  // after the earlier folds'.
  struct Position {
    int fold = 0;
    size_t y = 0, z = 0, x = 0, held = 0, zheld = 0, xheld = 0, sizes = 0;
  };
  Position at;
  const bool weighted = (*reweighted & 1) != 0, offsets = (*reweighted & 2) != 0;
  // The folds are read in order, once each.
  const auto data = [&](int f) {
    while (at.fold < f) {
      const int e = at.fold++;
      const size_t t = static_cast<size_t>(ntrain[e]), h = static_cast<size_t>(nheld[e]);
      at.y += t;
      at.z += t * static_cast<size_t>(q[e]);
      at.x += t * static_cast<size_t>(p[e]);
      at.held += h;
      at.zheld += h * static_cast<size_t>(q[e]);
      at.xheld += h * static_cast<size_t>(p[e]);
      at.sizes += static_cast<size_t>(groups[e]);
    }
    return FoldData{sizes + at.sizes, y + at.y, z + at.z, x + at.x, yheld + at.held,
                    zheld + at.zheld, xheld + at.xheld,
                    *multiplied != 0 ? multiplier + at.sizes : nullptr,
                    weighted ? weight + at.y : nullptr, offsets ? offset + at.y : nullptr,
                    weighted ? wheld + at.held : nullptr, offsets ? oheld + at.held : nullptr};
  };
  FoldsReport report;
  run_reporting(outcome, *message,
                [&] { return folds_of(*method, s, c, data, score, flag, flipped, report); });
}

// The same folds through .Call, their penalized blocks gathered from the
// caller's matrix x where it lies: no fold's training or held-out block is
// laid out by the caller, and each fold in flight holds only its working
// block (and, while it is scored, its held-out block). `folds` is a list of
// one list per fold with the elements
//   rows     its training rows (1-based rows of x, ntrain of them)
//   held     its held-out rows (1-based, nheld of them)
//   column   the columns of x of its penalized block (1-based, group order)
//   centre   their means over the training rows (empty: not centred)
//   sizes    its group sizes
//   y, z     the training rows' response and unpenalized block (ntrain x q)
//   yheld, zheld   the same for the held-out rows (nheld x q)
//   xheld    the held-out penalized block (nheld x p) when the caller lays
//            it out (empty: gathered from x as the training block is)
//   multiplier, weight, offset, wheld, oheld   as vkfolds_ takes them, per
//            fold (empty: none); the roots of `weight` multiply the gathered
//            training rows.
//   reach    (optional) the number of lambdas fitted, the first ones; the
//            fold's other grid points score NaN.
// `settings` is a named list of what every fold shares: method, measure
// (one integer each, as for vkfolds_), maxit, tol, chain (0 or 1), the
// grid's lambda and kappa, and (optional, default FALSE) cross, whether a
// linear method runs in its cross-product form. The result is
// the list of vkfolds_'s outputs score, flag, flipped, outcome and message,
// with `fold`, the fold (its place in `folds`) whose stop the outcome is (0:
// none), and `done`, per fold 1 when it was scored (a stop drops the folds
// after it and may drop the scoring of folds before it that were still
// running).
#include "calls.h"
#include "core/settings.h"

namespace {

// The folds' lists are read by name, as the settings are.
SEXP element(SEXP list, const char* name) { return list_element(list, name); }

bool reals(SEXP v, R_xlen_t length) { return TYPEOF(v) == REALSXP && XLENGTH(v) == length; }
bool optional_reals(SEXP v, R_xlen_t length) {
  return TYPEOF(v) == REALSXP && (XLENGTH(v) == 0 || XLENGTH(v) == length);
}
const double* optional(SEXP v) { return XLENGTH(v) != 0 ? REAL(v) : nullptr; }

// Whether v holds whole numbers from 1 to limit.
bool numbers(SEXP v, R_xlen_t limit) {
  if (TYPEOF(v) != INTSXP) return false;
  for (R_xlen_t i = 0; i < XLENGTH(v); ++i)
    if (INTEGER(v)[i] < 1 || INTEGER(v)[i] > limit) return false;
  return true;
}

std::vector<int> zero_based(SEXP v) {
  std::vector<int> out(static_cast<size_t>(XLENGTH(v)));
  for (R_xlen_t i = 0; i < XLENGTH(v); ++i) out[i] = INTEGER(v)[i] - 1;
  return out;
}

// The first fold (1-based) whose list is malformed for a matrix of `rows`
// rows and `columns` columns and a grid of `lambdas` lambdas; 0 when none
// is.
int malformed_fold(SEXP folds, R_xlen_t rows, R_xlen_t columns, R_xlen_t lambdas) {
  for (R_xlen_t f = 0; f < XLENGTH(folds); ++f) {
    SEXP fold = VECTOR_ELT(folds, f);
    SEXP train = element(fold, "rows"), held = element(fold, "held"),
         column = element(fold, "column"), sizes = element(fold, "sizes"), z = element(fold, "z"),
         zheld = element(fold, "zheld");
    if (!numbers(train, rows) || !numbers(held, rows) || !numbers(column, columns) ||
        XLENGTH(train) > INT_MAX || XLENGTH(held) > INT_MAX || TYPEOF(sizes) != INTSXP ||
        TYPEOF(z) != REALSXP || !Rf_isMatrix(z) || TYPEOF(zheld) != REALSXP ||
        !Rf_isMatrix(zheld))
      return static_cast<int>(f + 1);
    const R_xlen_t t = XLENGTH(train), h = XLENGTH(held), p = XLENGTH(column);
    if (Rf_nrows(z) != t || Rf_nrows(zheld) != h || Rf_ncols(zheld) != Rf_ncols(z) ||
        !optional_reals(element(fold, "centre"), p) || !reals(element(fold, "y"), t) ||
        !reals(element(fold, "yheld"), h) || !optional_reals(element(fold, "xheld"), h * p) ||
        !optional_reals(element(fold, "multiplier"), XLENGTH(sizes)) ||
        !optional_reals(element(fold, "weight"), t) ||
        !optional_reals(element(fold, "offset"), t) ||
        !optional_reals(element(fold, "wheld"), h) || !optional_reals(element(fold, "oheld"), h))
      return static_cast<int>(f + 1);
    SEXP reach = element(fold, "reach");
    if (reach != R_NilValue && !(TYPEOF(reach) == INTSXP && XLENGTH(reach) == 1 &&
                                 INTEGER(reach)[0] >= 1 && INTEGER(reach)[0] <= lambdas))
      return static_cast<int>(f + 1);
  }
  return 0;
}

// The rows and columns of the caller's x, a dense matrix or a dgCMatrix.
struct Shape {
  R_xlen_t rows = 0, columns = 0;
  bool sparse = false;
};
Shape shape_of(SEXP x) {
  Shape s;
  if (TYPEOF(x) == REALSXP && Rf_isMatrix(x)) {
    s.rows = Rf_nrows(x);
    s.columns = Rf_ncols(x);
    return s;
  }
  SEXP dim = slot(x, "Dim");
  if (TYPEOF(dim) == INTSXP && XLENGTH(dim) == 2 && slot(x, "x") != R_NilValue) {
    s.rows = INTEGER(dim)[0];
    s.columns = INTEGER(dim)[1];
    s.sparse = true;
  }
  return s;
}

// A sparse x's slots seen as the block of `column` (0-based) at the rows
// `rows` (0-based, increasing), centred by `centre` (null: not centred).
SparseSource sparse_rows(SEXP x, const std::vector<int>& column, const std::vector<int>& rows,
                         const double* centre, R_xlen_t nrow) {
  SparseSource s;
  s.value = REAL(slot(x, "x"));
  s.row = INTEGER(slot(x, "i"));
  s.start = INTEGER(slot(x, "p"));
  s.nrow = static_cast<int>(nrow);
  s.column = column.data();
  s.centre = centre;
  s.rows = rows.data();
  s.nrows = static_cast<int>(rows.size());
  return s;
}

// A sparse x's slots checked once, and every fold's rows increasing, as
// its sparse blocks read them.
void check_sparse(SEXP x, SEXP folds, const Shape& shape, const char* who) {
  SEXP none = PROTECT(Rf_allocVector(INTSXP, 0));
  sparse_source(slot(x, "x"), slot(x, "i"), slot(x, "p"), static_cast<int>(shape.rows), none,
                none, who);
  UNPROTECT(1);
  for (R_xlen_t f = 0; f < XLENGTH(folds); ++f)
    for (const char* name : {"rows", "held"}) {
      SEXP rows = element(VECTOR_ELT(folds, f), name);
      if (TYPEOF(rows) != INTSXP) continue;  // malformed_fold says so
      for (R_xlen_t i = 1; i < XLENGTH(rows); ++i)
        if (INTEGER(rows)[i] <= INTEGER(rows)[i - 1])
          Rf_error("%s: the %s rows of fold %lld must be increasing for a sparse x", who,
                   std::strcmp(name, "rows") == 0 ? "training" : "held-out",
                   static_cast<long long>(f + 1));
    }
}

// What one fold's sources point into.
struct Gathered {
  std::vector<int> rows, held, column;
  std::vector<double> root;
  SparseSource sparse, held_sparse;
  ColumnSource source, held_source;
};


// Runs the folds of a checked list; the R objects are the caller's.
Outcome run_gathered(SEXP x, SEXP folds, const char* method, const FoldsSettings& s,
                     double* score, int* flag, int* flipped, FoldsReport& report) {
  const Shape shape = shape_of(x);
  const size_t stride = static_cast<size_t>(shape.rows);
  const int K = static_cast<int>(XLENGTH(folds));
  std::vector<int> ntrain(K), nheld(K), q(K), p(K), groups(K);
  std::vector<Gathered> gathered(K);
  std::vector<FoldData> data(K);
  for (int f = 0; f < K; ++f) {
    SEXP fold = VECTOR_ELT(folds, f);
    SEXP z = element(fold, "z"), sizes = element(fold, "sizes"), xheld = element(fold, "xheld");
    const double* w = optional(element(fold, "weight"));
    const double* centre = optional(element(fold, "centre"));
    Gathered& g = gathered[f];
    g.rows = zero_based(element(fold, "rows"));
    g.held = zero_based(element(fold, "held"));
    g.column = zero_based(element(fold, "column"));
    ntrain[f] = static_cast<int>(g.rows.size());
    nheld[f] = static_cast<int>(g.held.size());
    q[f] = Rf_ncols(z);
    p[f] = static_cast<int>(g.column.size());
    groups[f] = static_cast<int>(XLENGTH(sizes));
    if (w != nullptr) {
      g.root.resize(g.rows.size());
      for (size_t i = 0; i < g.rows.size(); ++i) g.root[i] = std::sqrt(w[i]);
    }
    if (shape.sparse) {
      // The slots were checked before the call's C++ work began.
      g.sparse = sparse_rows(x, g.column, g.rows, centre, shape.rows);
      g.held_sparse = sparse_rows(x, g.column, g.held, centre, shape.rows);
      g.source.sparse = &g.sparse;
      g.source.row_scale = w != nullptr ? g.root.data() : nullptr;
      g.held_source.sparse = &g.held_sparse;
    } else {
      g.source = ColumnSource{REAL(x), g.column.data(), centre, stride, g.rows.data(),
                              w != nullptr ? g.root.data() : nullptr};
      g.held_source = ColumnSource{REAL(x), g.column.data(), centre, stride, g.held.data(),
                                   nullptr};
    }
    const bool laid_out = XLENGTH(xheld) != 0;
    data[f] = FoldData{INTEGER(sizes), REAL(element(fold, "y")), REAL(z),
                       shape.sparse ? nullptr : REAL(x),
                       REAL(element(fold, "yheld")), REAL(element(fold, "zheld")),
                       laid_out ? REAL(xheld) : nullptr, optional(element(fold, "multiplier")), w,
                       optional(element(fold, "offset")), optional(element(fold, "wheld")),
                       optional(element(fold, "oheld")), &g.source,
                       laid_out ? nullptr : &g.held_source};
    SEXP reach = element(fold, "reach");
    if (reach != R_NilValue) data[f].reach = INTEGER(reach)[0];
  }
  const FoldCounts counts{K, ntrain.data(), nheld.data(), q.data(), p.data(), groups.data()};
  return folds_of(method, s, counts, [&data](int f) { return data[f]; }, score, flag, flipped,
                  report);
}

}  // namespace

extern "C" SEXP vkfolds_call(SEXP x, SEXP folds, SEXP settings) {
  const char* who = "vkfolds_call";
  static const char* const known[] = {"method", "measure", "maxit", "tol", "chain", "lambda",
                                      "kappa", "cross", "alpha", nullptr};
  const Settings settings_list(settings, who, known);
  const char* name = settings_list.string("method");
  const int measure = settings_list.integer("measure");
  const int maxit = settings_list.integer("maxit");
  const double tol = settings_list.real("tol");
  const int chain = settings_list.integer("chain", 0, 1);
  SEXP lambda = settings_list.vector("lambda", REALSXP);
  SEXP kappa = settings_list.vector("kappa", REALSXP);
  const Shape shape = shape_of(x);
  if (shape.rows < 1)
    Rf_error("%s: x must be a double matrix or a sparse matrix of class \"dgCMatrix\"", who);
  if (shape.sparse) check_sparse(x, folds, shape, who);
  if (TYPEOF(folds) != VECSXP) Rf_error("%s: the folds must be a list of named lists", who);
  if (XLENGTH(lambda) > INT_MAX || XLENGTH(kappa) > INT_MAX || XLENGTH(folds) > INT_MAX)
    Rf_error("%s: the grid or the folds are too long", who);
  const int bad = malformed_fold(folds, shape.rows, shape.columns, XLENGTH(lambda));
  if (bad != 0) Rf_error("vkfolds_call: malformed fold %d", bad);
  const bool cross = settings_list.get("cross") != R_NilValue && settings_list.flag("cross");
  FoldsSettings s{static_cast<int>(XLENGTH(lambda)), static_cast<int>(XLENGTH(kappa)),
                        REAL(lambda), REAL(kappa), {tol, maxit}, measure,
                        chain == 1 ? ChainOrder::AlongLambda : ChainOrder::AlongKappa, cross,
                        shape.sparse};
  SEXP alpha = settings_list.vector("alpha", REALSXP, 1, true);
  if (alpha != R_NilValue) {
    if (!(REAL(alpha)[0] > 0.0 && REAL(alpha)[0] <= 1.0))
      Rf_error("%s: settings entry 'alpha' must be one number in (0, 1], or none", who);
    s.alpha = REAL(alpha)[0];
  }
  const R_xlen_t points = XLENGTH(lambda) * XLENGTH(kappa) * XLENGTH(folds);
  const char* names[] = {"score", "flag", "flipped", "outcome", "message", "fold", "done", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, Rf_allocVector(REALSXP, points));
  SET_VECTOR_ELT(out, 1, Rf_allocVector(INTSXP, points));
  SET_VECTOR_ELT(out, 2, Rf_allocVector(INTSXP, points));
  SET_VECTOR_ELT(out, 3, Rf_allocVector(INTSXP, 4));
  SET_VECTOR_ELT(out, 5, Rf_allocVector(INTSXP, 1));
  SET_VECTOR_ELT(out, 6, Rf_allocVector(INTSXP, XLENGTH(folds)));
  int* done = INTEGER(VECTOR_ELT(out, 6));
  std::fill(done, done + XLENGTH(folds), 0);
  double* score = REAL(VECTOR_ELT(out, 0));
  int* flag = INTEGER(VECTOR_ELT(out, 1));
  int* flipped = INTEGER(VECTOR_ELT(out, 2));
  std::fill(score, score + points, 0.0);
  std::fill(flag, flag + points, 0);
  std::fill(flipped, flipped + points, 0);
  // No R error can end the call while the folds' C++ objects live.
  char message[kMessageBytes];
  FoldsReport report;
  report.finished = done;
  run_reporting(INTEGER(VECTOR_ELT(out, 3)), message,
                [&] { return run_gathered(x, folds, name, s, score, flag, flipped, report); });
  INTEGER(VECTOR_ELT(out, 5))[0] = report.stopped;
  SET_VECTOR_ELT(out, 4, Rf_mkString(message));
  UNPROTECT(1);
  return out;
}
