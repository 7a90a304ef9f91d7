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
// failing), so it holds no C++ object with a destructor an R error would
// skip and no C++ exception can leave it; its scratch is R's (R_alloc).
#include <algorithm>
#include <cmath>

#define R_NO_REMAP
#include <Rinternals.h>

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
  for (R_xlen_t j = 0; j < p; ++j) {
    const int c = INTEGER(column)[j] - 1;
    long double sum = 0.0;
    bool all_zero = true, all_same = true;
    const double first = r.value(c, 0);
    for (R_xlen_t i = 0; i < m; ++i) {
      const double v = r.value(c, i);
      sum += w != nullptr ? static_cast<long double>(w[i]) * v : v;
      all_zero = all_zero && v == 0.0;
      all_same = all_same && v == first;
    }
    if (w != nullptr)
      sum /= weights;
    else
      sum /= m;
    REAL(mean)[j] = static_cast<double>(sum);
    LOGICAL(zero)[j] = all_zero;
    LOGICAL(constant)[j] = all_same;
  }
  R_xlen_t from = 0;
  for (R_xlen_t g = 0; g < XLENGTH(sizes); ++g) {
    const int k = INTEGER(sizes)[g];
    SEXP block = Rf_allocMatrix(REALSXP, k, k);
    SET_VECTOR_ELT(cross, g, block);
    double* C = REAL(block);
    // Each column is brought to a largest magnitude in [1/2, 1) by a power
    // of two (which leaves the rank alone), so that no product overflows or
    // underflows whatever the column's units.
    double* factor = reinterpret_cast<double*>(R_alloc(static_cast<size_t>(k) + 1, sizeof(double)));
    int* shift = reinterpret_cast<int*>(R_alloc(static_cast<size_t>(k) + 1, sizeof(int)));
    for (int a = 0; a < k; ++a) {
      const int ca = INTEGER(column)[from + a] - 1;
      const double ma = centred ? REAL(mean)[from + a] : 0.0;
      double largest = 0.0;
      for (R_xlen_t i = 0; i < m; ++i) largest = std::max(largest, std::fabs(r.value(ca, i) - ma));
      int exponent = 0;
      if (largest > 0.0 && std::isfinite(largest)) std::frexp(largest, &exponent);
      shift[a] = -exponent;
      INTEGER(shifts)[from + a] = -exponent;
      factor[a] = std::ldexp(1.0, -exponent);
    }
    // 2^shift itself has no double past about 2^1000: such columns are
    // scaled value by value.
    auto scaled = [&](int a, int c, double mc, R_xlen_t i) {
      const double v = r.value(c, i) - mc;
      return shift[a] > -1000 && shift[a] < 1000 ? v * factor[a] : std::ldexp(v, shift[a]);
    };
    for (int a = 0; a < k; ++a) {
      const int ca = INTEGER(column)[from + a] - 1;
      const double ma = centred ? REAL(mean)[from + a] : 0.0;
      for (int b = 0; b <= a; ++b) {
        const int cb = INTEGER(column)[from + b] - 1;
        const double mb = centred ? REAL(mean)[from + b] : 0.0;
        double s = 0.0;
        for (R_xlen_t i = 0; i < m; ++i)
          s += w != nullptr ? w[i] * (scaled(a, ca, ma, i) * scaled(b, cb, mb, i))
                            : scaled(a, ca, ma, i) * scaled(b, cb, mb, i);
        C[a + static_cast<R_xlen_t>(b) * k] = C[b + static_cast<R_xlen_t>(a) * k] = s;
      }
    }
    from += k;
  }
  UNPROTECT(1);
  return out;
}
