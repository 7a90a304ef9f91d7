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

}  // namespace

extern "C" SEXP vkcolumns_call(SEXP x, SEXP column, SEXP rows, SEXP sizes, SEXP centre,
                               SEXP weight) {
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
  const bool centred = LOGICAL(centre)[0] == TRUE;
  const Rows r{REAL(x), n, XLENGTH(rows) ? INTEGER(rows) : nullptr, m};

  const char* names[] = {"mean", "zero", "constant", "cross", "shift", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP mean = Rf_allocVector(REALSXP, p);
  SET_VECTOR_ELT(out, 0, mean);
  SEXP zero = Rf_allocVector(LGLSXP, p);
  SET_VECTOR_ELT(out, 1, zero);
  SEXP constant = Rf_allocVector(LGLSXP, p);
  SET_VECTOR_ELT(out, 2, constant);
  SEXP cross = Rf_allocVector(VECSXP, XLENGTH(sizes));
  SET_VECTOR_ELT(out, 3, cross);
  SEXP shifts = Rf_allocVector(INTSXP, p);
  SET_VECTOR_ELT(out, 4, shifts);
  // Each group's output and scratch, allocated here so that the groups
  // can be computed on several threads without a call to R.
  const int* col = INTEGER(column);
  const R_xlen_t ngroups = XLENGTH(sizes);
  const int* size_of = INTEGER(sizes);
  double** blocks = reinterpret_cast<double**>(R_alloc(static_cast<size_t>(ngroups) + 1, sizeof(double*)));
  R_xlen_t* start = reinterpret_cast<R_xlen_t*>(R_alloc(static_cast<size_t>(ngroups) + 1, sizeof(R_xlen_t)));
  int widest = 1;
  for (R_xlen_t g = 0, at = 0; g < ngroups; ++g) {
    SEXP block = Rf_allocMatrix(REALSXP, size_of[g], size_of[g]);
    SET_VECTOR_ELT(cross, g, block);
    blocks[g] = REAL(block);
    start[g] = at;
    at += size_of[g];
    widest = std::max(widest, size_of[g]);
  }
  double* factors = reinterpret_cast<double*>(R_alloc(static_cast<size_t>(p) + 1, sizeof(double)));
  double* centres = reinterpret_cast<double*>(R_alloc(static_cast<size_t>(p) + 1, sizeof(double)));
  int* exponents = reinterpret_cast<int*>(R_alloc(static_cast<size_t>(p) + 1, sizeof(int)));
  double* mean_of = REAL(mean);
  int* zero_of = LOGICAL(zero);
  int* constant_of = LOGICAL(constant);
  int* shift_of = INTEGER(shifts);
  // A tile of a group's scaled rows, row by row, for each thread.
  constexpr R_xlen_t kTileCells = 4096;
  const size_t tile_cells = static_cast<size_t>(std::max<R_xlen_t>(kTileCells, widest));
  const int threads = column_threads(static_cast<double>(m) * p * 4.0, ngroups);
  double* tiles = reinterpret_cast<double*>(R_alloc(tile_cells * threads, sizeof(double)));

  // One group: its columns are read again while they are in the cache.
  const auto one_group = [&](R_xlen_t g, double* rows_of) {
    const int k = size_of[g];
    const R_xlen_t from = start[g];
    // Each column's mean (a long double sum in row order), and whether it
      // is zero or constant; four columns at a time, each its own sum.
      for (int a0 = 0; a0 < k; a0 += 4) {
        const int na = std::min(4, k - a0);
        long double sum[4] = {0.0, 0.0, 0.0, 0.0};
        bool nonzero[4] = {false, false, false, false}, varies[4] = {false, false, false, false};
        double first[4] = {0.0, 0.0, 0.0, 0.0};
        for (int a = 0; a < na; ++a) first[a] = r.value(col[from + a0 + a] - 1, 0);
        if (na == 4) {
          const int c0 = col[from + a0] - 1, c1 = col[from + a0 + 1] - 1,
                    c2 = col[from + a0 + 2] - 1, c3 = col[from + a0 + 3] - 1;
          long double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
          bool z0 = false, z1 = false, z2 = false, z3 = false;
          bool v0 = false, v1 = false, v2 = false, v3 = false;
          for (R_xlen_t i = 0; i < m; ++i) {
            const double e0 = r.value(c0, i), e1 = r.value(c1, i), e2 = r.value(c2, i),
                         e3 = r.value(c3, i);
            if (w != nullptr) {
              const long double wi = w[i];
              s0 += wi * e0;
              s1 += wi * e1;
              s2 += wi * e2;
              s3 += wi * e3;
            } else {
              s0 += e0;
              s1 += e1;
              s2 += e2;
              s3 += e3;
            }
            z0 |= e0 != 0.0;
            z1 |= e1 != 0.0;
            z2 |= e2 != 0.0;
            z3 |= e3 != 0.0;
            v0 |= e0 != first[0];
            v1 |= e1 != first[1];
            v2 |= e2 != first[2];
            v3 |= e3 != first[3];
          }
          sum[0] = s0, sum[1] = s1, sum[2] = s2, sum[3] = s3;
          nonzero[0] = z0, nonzero[1] = z1, nonzero[2] = z2, nonzero[3] = z3;
          varies[0] = v0, varies[1] = v1, varies[2] = v2, varies[3] = v3;
        } else {
          for (int a = 0; a < na; ++a) {
            const int c = col[from + a0 + a] - 1;
            long double s = 0.0;
            bool z = false, v = false;
            for (R_xlen_t i = 0; i < m; ++i) {
              const double e = r.value(c, i);
              s += w != nullptr ? static_cast<long double>(w[i]) * e : e;
              z |= e != 0.0;
              v |= e != first[a];
            }
            sum[a] = s, nonzero[a] = z, varies[a] = v;
          }
        }
        for (int a = 0; a < na; ++a) {
          const R_xlen_t j = from + a0 + a;
          long double mj = sum[a];
          if (w != nullptr)
            mj /= weights;
          else
            mj /= m;
          mean_of[j] = static_cast<double>(mj);
          zero_of[j] = !nonzero[a];
          constant_of[j] = !varies[a];
        }
      }
      double* C = blocks[g];
      // Each column is brought to a largest magnitude in [1/2, 1) by a power
      // of two (which leaves the rank alone), so that no product overflows or
      // underflows whatever the column's units.
      double* factor = factors + from;
      int* shift = exponents + from;
      double* centre_of = centres + from;
      for (int a = 0; a < k; ++a) {
        const int ca = col[from + a] - 1;
        const double ma = centred ? mean_of[from + a] : 0.0;
        centre_of[a] = ma;
        double largest = 0.0;
        for (R_xlen_t i = 0; i < m; ++i) largest = std::max(largest, std::fabs(r.value(ca, i) - ma));
        int exponent = 0;
        if (largest > 0.0 && std::isfinite(largest)) std::frexp(largest, &exponent);
        shift[a] = -exponent;
        shift_of[from + a] = -exponent;
        factor[a] = std::ldexp(1.0, -exponent);
      }
      // 2^shift itself has no double past about 2^1000: such columns are
      // scaled value by value.
      auto scaled = [&](int a, R_xlen_t i) {
        const double v = r.value(col[from + a] - 1, i) - centre_of[a];
        return shift[a] > -1000 && shift[a] < 1000 ? v * factor[a] : std::ldexp(v, shift[a]);
      };
      // Every entry sums its products in row order, as one pass per entry
      // would; the rows come in tiles, each laid out row by row, and each row
      // updates all the entries, which keeps the sums apart.
      std::fill(C, C + static_cast<size_t>(k) * k, 0.0);
      const R_xlen_t tile = std::max<R_xlen_t>(1, kTileCells / std::max(k, 1));
      for (R_xlen_t i0 = 0; i0 < m; i0 += tile) {
        const R_xlen_t count = std::min(tile, m - i0);
        for (int a = 0; a < k; ++a)
          for (R_xlen_t t = 0; t < count; ++t) rows_of[t * k + a] = scaled(a, i0 + t);
        for (R_xlen_t t = 0; t < count; ++t) {
          const double* row = rows_of + t * k;
          if (w != nullptr) {
            const double wi = w[i0 + t];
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
      for (int a = 0; a < k; ++a)
        for (int b = 0; b < a; ++b) C[a + static_cast<size_t>(b) * k] = C[b + static_cast<size_t>(a) * k];
  };
  run_groups(ngroups, threads, [&](R_xlen_t g, int t) { one_group(g, tiles + tile_cells * t); });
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
