// The R side's column checks of a penalized block, read from the caller's
// matrix where it lies: for each column its mean over the rows asked for
// (a long double sum divided by the row count, the value colMeans() gives),
// whether it is zero and whether it is constant on those rows, and for each
// group the cross product of its columns, centred by their means when asked
// and each scaled by a power of two (`shift`: the exponent of each column's
// factor, so that C[a, b] is the cross product times 2^(shift[a] + shift[b])).
// With row weights (one per row asked for) the means and cross products are
// weighted. Nothing of the block's size is allocated. Its only stops are R's own
// errors (arguments the R side should not have passed, or R's allocation
// failing), all met before the groups are computed (on several threads for a
// large block, each group's outputs its own, with no call to R), so it holds
// no C++ object with a destructor an R error would skip and no C++ exception
// can leave it; its scratch is R's (R_alloc).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "core/parallel.h"

#define R_NO_REMAP
#include <Rinternals.h>
#include "calls.h"

namespace {

// Column `c` (0-based) of x at the rows asked for: row(i) for i < m.
struct Rows {
  const double* x;
  R_xlen_t n;
  const int* at;  // 1-based row numbers, or null for every row
  R_xlen_t m;
  double value(int c, R_xlen_t i) const {
    return x[static_cast<R_xlen_t>(c) * n + (at ? at[i] - 1 : i)];
  }
};

// The threads of the column checks: VARKELT_THREADS when it is a count,
// else the cores this process may run on; one for a small block.
int column_threads(double work, R_xlen_t groups) {
  int threads = 1;
  try {
    threads = varkelt::useful_threads(varkelt::call_threads(), work, static_cast<double>(groups));
  } catch (...) {
    threads = 1;  // a malformed VARKELT_THREADS stops the fit itself later
  }
  return std::max(1, threads);
}

// body(g, t) for every group g, on `threads` threads (t: the thread's
// number); each group's outputs are its own, so the thread count changes no
// bit. Nothing here calls R; a thread that cannot be started leaves its
// groups to the others.
template <class Body>
void run_groups(R_xlen_t groups, int threads, const Body& body) {
  std::atomic<R_xlen_t> next{0};
  const auto work = [&](int t) {
    for (R_xlen_t g; (g = next.fetch_add(1, std::memory_order_relaxed)) < groups;) body(g, t);
  };
  std::vector<std::thread> workers;
  try {
    for (int t = 1; t < threads; ++t) workers.emplace_back(work, t);
  } catch (...) {
  }
  work(0);
  for (std::thread& w : workers) w.join();
}

// The arguments of one call, checked: the rows asked for, the columns of x
// group after group (1-based) and the groups' sizes, the row weights (null:
// none) with their sum, and whether the columns are centred.
struct ColumnRequest {
  Rows rows;
  const int* column;
  R_xlen_t p;
  const int* size_of;
  R_xlen_t groups;
  const double* weight;
  long double weights;  // a long double sum in row order
  bool centred;
  int x_column(R_xlen_t j) const { return column[j] - 1; }
};

// Every malformed argument stops here, with R's error, before anything is
// allocated.
ColumnRequest read_request(SEXP x, SEXP column, SEXP rows, SEXP sizes, SEXP centre, SEXP weight) {
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x) || TYPEOF(column) != INTSXP ||
      TYPEOF(rows) != INTSXP || TYPEOF(sizes) != INTSXP || TYPEOF(centre) != LGLSXP ||
      XLENGTH(centre) != 1 || TYPEOF(weight) != REALSXP)
    Rf_error("vkcolumns_call: malformed arguments");
  const R_xlen_t n = Rf_nrows(x), ncol = Rf_ncols(x), p = XLENGTH(column);
  const R_xlen_t m = XLENGTH(rows) ? XLENGTH(rows) : n;
  if (XLENGTH(weight) != 0 && XLENGTH(weight) != m) Rf_error("vkcolumns_call: malformed arguments");
  const double* w = XLENGTH(weight) ? REAL(weight) : nullptr;
  long double weights = 0.0;
  for (R_xlen_t i = 0; w != nullptr && i < m; ++i) weights += w[i];
  R_xlen_t total = 0;
  for (R_xlen_t g = 0; g < XLENGTH(sizes); ++g) total += INTEGER(sizes)[g];
  if (total != p || m < 1) Rf_error("vkcolumns_call: malformed arguments");
  for (R_xlen_t j = 0; j < p; ++j)
    if (INTEGER(column)[j] < 1 || INTEGER(column)[j] > ncol) Rf_error("vkcolumns_call: column out of range");
  for (R_xlen_t i = 0; i < XLENGTH(rows); ++i)
    if (INTEGER(rows)[i] < 1 || INTEGER(rows)[i] > n) Rf_error("vkcolumns_call: row out of range");
  return ColumnRequest{Rows{REAL(x), n, XLENGTH(rows) ? INTEGER(rows) : nullptr, m},
                       INTEGER(column), p, INTEGER(sizes), XLENGTH(sizes), w, weights,
                       LOGICAL(centre)[0] == TRUE};
}

// Where the groups write: the outputs R gets back (per column its mean,
// zero and constant flags and shift; per group its cross product and first
// column) and per column the scratch of its scaling, all allocated before
// the groups run so that no thread calls R.
struct ColumnOutputs {
  double* mean;
  int* zero;
  int* constant;
  int* shift;
  double** cross;
  R_xlen_t* start;
  double* factor;  // 2^shift, where it is a double
  double* centre;  // the value taken off each entry: the mean, or 0
  int widest;      // the largest group size (at least 1)
};

double* scratch_doubles(R_xlen_t count) {
  return reinterpret_cast<double*>(R_alloc(static_cast<size_t>(count) + 1, sizeof(double)));
}

// The list R gets back, protected once (the caller unprotects it).
SEXP allocate_outputs(const ColumnRequest& request, ColumnOutputs& outputs) {
  const R_xlen_t p = request.p, groups = request.groups;
  const char* names[] = {"mean", "zero", "constant", "cross", "shift", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP mean = Rf_allocVector(REALSXP, p);
  SET_VECTOR_ELT(out, 0, mean);
  SEXP zero = Rf_allocVector(LGLSXP, p);
  SET_VECTOR_ELT(out, 1, zero);
  SEXP constant = Rf_allocVector(LGLSXP, p);
  SET_VECTOR_ELT(out, 2, constant);
  SEXP cross = Rf_allocVector(VECSXP, groups);
  SET_VECTOR_ELT(out, 3, cross);
  SEXP shifts = Rf_allocVector(INTSXP, p);
  SET_VECTOR_ELT(out, 4, shifts);
  outputs.mean = REAL(mean);
  outputs.zero = LOGICAL(zero);
  outputs.constant = LOGICAL(constant);
  outputs.shift = INTEGER(shifts);
  outputs.cross = reinterpret_cast<double**>(R_alloc(static_cast<size_t>(groups) + 1, sizeof(double*)));
  outputs.start = reinterpret_cast<R_xlen_t*>(R_alloc(static_cast<size_t>(groups) + 1, sizeof(R_xlen_t)));
  outputs.widest = 1;
  for (R_xlen_t g = 0, at = 0; g < groups; ++g) {
    const int k = request.size_of[g];
    SEXP block = Rf_allocMatrix(REALSXP, k, k);
    SET_VECTOR_ELT(cross, g, block);
    outputs.cross[g] = REAL(block);
    outputs.start[g] = at;
    at += k;
    outputs.widest = std::max(outputs.widest, k);
  }
  outputs.factor = scratch_doubles(p);
  outputs.centre = scratch_doubles(p);
  return out;
}

// One column's checks as the rows go by: its sum (weighted when there are
// weights) as a long double in row order, whether an entry is nonzero and
// whether one differs from the first.
struct ColumnScan {
  long double sum = 0.0;
  bool nonzero = false, varies = false;
  double first = 0.0;
  void add(double e, const double* w, R_xlen_t i) {
    if (w != nullptr)
      sum += static_cast<long double>(w[i]) * e;
    else
      sum += e;
    nonzero |= e != 0.0;
    varies |= e != first;
  }
};

// The checks of four columns (j .. j + 3) in one pass over the rows, each
// row read once for all four; each column keeps a sum of its own, so
// reading them together changes no bit of any.
void scan_four_columns(const ColumnRequest& request, R_xlen_t j, ColumnScan* scan) {
  const Rows& r = request.rows;
  const int c0 = request.x_column(j), c1 = request.x_column(j + 1), c2 = request.x_column(j + 2),
            c3 = request.x_column(j + 3);
  scan[0].first = r.value(c0, 0), scan[1].first = r.value(c1, 0);
  scan[2].first = r.value(c2, 0), scan[3].first = r.value(c3, 0);
  for (R_xlen_t i = 0; i < r.m; ++i) {
    scan[0].add(r.value(c0, i), request.weight, i);
    scan[1].add(r.value(c1, i), request.weight, i);
    scan[2].add(r.value(c2, i), request.weight, i);
    scan[3].add(r.value(c3, i), request.weight, i);
  }
}

ColumnScan scan_column(const ColumnRequest& request, R_xlen_t j) {
  const int c = request.x_column(j);
  ColumnScan scan;
  scan.first = request.rows.value(c, 0);
  for (R_xlen_t i = 0; i < request.rows.m; ++i) scan.add(request.rows.value(c, i), request.weight, i);
  return scan;
}

// The mean (the long double sum divided by the row count or the weight
// sum, as colMeans() divides) and the zero and constant flags of column j.
void write_checks(const ColumnRequest& request, const ColumnScan& scan, R_xlen_t j,
                  ColumnOutputs& outputs) {
  long double mean = scan.sum;
  if (request.weight != nullptr)
    mean /= request.weights;
  else
    mean /= request.rows.m;
  outputs.mean[j] = static_cast<double>(mean);
  outputs.zero[j] = !scan.nonzero;
  outputs.constant[j] = !scan.varies;
}

// A group's column checks, four columns at a time while four are left.
void check_columns(const ColumnRequest& request, R_xlen_t g, ColumnOutputs& outputs) {
  const R_xlen_t from = outputs.start[g], end = from + request.size_of[g];
  R_xlen_t j = from;
  for (; j + 4 <= end; j += 4) {
    ColumnScan scan[4];
    scan_four_columns(request, j, scan);
    for (int a = 0; a < 4; ++a) write_checks(request, scan[a], j + a, outputs);
  }
  for (; j < end; ++j) write_checks(request, scan_column(request, j), j, outputs);
}

// Each column of a group is brought to a largest magnitude (after its
// centring) in [1/2, 1) by a power of two, which leaves the rank alone, so
// that no product overflows or underflows whatever the column's units.
void scale_columns(const ColumnRequest& request, R_xlen_t g, ColumnOutputs& outputs) {
  const R_xlen_t from = outputs.start[g], end = from + request.size_of[g];
  for (R_xlen_t j = from; j < end; ++j) {
    const int c = request.x_column(j);
    const double centre = request.centred ? outputs.mean[j] : 0.0;
    outputs.centre[j] = centre;
    double largest = 0.0;
    for (R_xlen_t i = 0; i < request.rows.m; ++i)
      largest = std::max(largest, std::fabs(request.rows.value(c, i) - centre));
    int exponent = 0;
    if (largest > 0.0 && std::isfinite(largest)) std::frexp(largest, &exponent);
    outputs.shift[j] = -exponent;
    outputs.factor[j] = std::ldexp(1.0, -exponent);
  }
}

// Row i of column j, centred and scaled. 2^shift itself has no double past
// about 2^1000: such a column is scaled value by value.
double scaled_value(const ColumnRequest& request, const ColumnOutputs& outputs, R_xlen_t j, R_xlen_t i) {
  const double v = request.rows.value(request.x_column(j), i) - outputs.centre[j];
  const int shift = outputs.shift[j];
  return shift > -1000 && shift < 1000 ? v * outputs.factor[j] : std::ldexp(v, shift);
}

// The cells of a thread's tile of rows: a group's scaled rows, row by row.
constexpr R_xlen_t kTileCells = 4096;

// Adds the products of `count` rows of a group of k columns (laid out row
// by row in `tile`) to the upper triangle of C, each row updating every
// entry, so that each entry sums in row order as one pass per entry would.
void add_row_products(double* C, int k, const double* tile, R_xlen_t count, const double* w) {
  for (R_xlen_t t = 0; t < count; ++t) {
    const double* row = tile + t * k;
    if (w != nullptr) {
      const double wi = w[t];
      for (int a = 0; a < k; ++a) {
        const double va = row[a];
        double* Ca = C + static_cast<size_t>(a) * k;
        for (int b = 0; b <= a; ++b) Ca[b] += wi * (va * row[b]);
      }
    } else {
      for (int a = 0; a < k; ++a) {
        const double va = row[a];
        double* Ca = C + static_cast<size_t>(a) * k;
        for (int b = 0; b <= a; ++b) Ca[b] += va * row[b];
      }
    }
  }
}

// A group's cross product of its centred, scaled columns; its rows come in
// tiles that fit the cache, each laid out row by row.
void cross_product(const ColumnRequest& request, R_xlen_t g, const ColumnOutputs& outputs, double* tile) {
  const int k = request.size_of[g];
  const R_xlen_t from = outputs.start[g], m = request.rows.m;
  double* C = outputs.cross[g];
  std::fill(C, C + static_cast<size_t>(k) * k, 0.0);
  const R_xlen_t rows_per_tile = std::max<R_xlen_t>(1, kTileCells / std::max(k, 1));
  for (R_xlen_t i0 = 0; i0 < m; i0 += rows_per_tile) {
    const R_xlen_t count = std::min(rows_per_tile, m - i0);
    for (int a = 0; a < k; ++a)
      for (R_xlen_t t = 0; t < count; ++t) tile[t * k + a] = scaled_value(request, outputs, from + a, i0 + t);
    add_row_products(C, k, tile, count, request.weight != nullptr ? request.weight + i0 : nullptr);
  }
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < a; ++b) C[a + static_cast<size_t>(b) * k] = C[b + static_cast<size_t>(a) * k];
}

// One group, its steps one after the other so that its columns are read
// again while they are in the cache.
void one_group(const ColumnRequest& request, R_xlen_t g, ColumnOutputs& outputs, double* tile) {
  check_columns(request, g, outputs);
  scale_columns(request, g, outputs);
  cross_product(request, g, outputs, tile);
}

}  // namespace

extern "C" SEXP vkcolumns_call(SEXP x, SEXP column, SEXP rows, SEXP sizes, SEXP centre,
                               SEXP weight) {
  const ColumnRequest request = read_request(x, column, rows, sizes, centre, weight);
  ColumnOutputs outputs;
  SEXP out = allocate_outputs(request, outputs);
  const size_t tile_cells = static_cast<size_t>(std::max<R_xlen_t>(kTileCells, outputs.widest));
  const int threads =
      column_threads(static_cast<double>(request.rows.m) * request.p * 4.0, request.groups);
  double* tiles = reinterpret_cast<double*>(R_alloc(tile_cells * threads, sizeof(double)));
  run_groups(request.groups, threads,
             [&](R_xlen_t g, int t) { one_group(request, g, outputs, tiles + tile_cells * t); });
  UNPROTECT(1);
  return out;
}

// Whether every entry of the double vector x is finite (no NA, NaN or
// infinity), without a sum that finite entries may overflow.
extern "C" SEXP vkfinite_call(SEXP x) {
  if (TYPEOF(x) != REALSXP) Rf_error("vkfinite_call: malformed arguments");
  const double* v = REAL(x);
  const R_xlen_t n = XLENGTH(x);
  bool finite = true;
  for (R_xlen_t i0 = 0; i0 < n && finite; i0 += 4096) {
    const R_xlen_t end = std::min(n, i0 + 4096);
    // v - v is 0 for a finite v, NaN otherwise.
    int bad = 0;
    for (R_xlen_t i = i0; i < end; ++i) bad |= v[i] - v[i] != 0.0;
    finite = bad == 0;
  }
  return Rf_ScalarLogical(finite);
}
