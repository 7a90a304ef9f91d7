// Coverage-guided fuzzing of the exported routines, linked directly against
// the library's sources (libFuzzer with AddressSanitizer and
// UndefinedBehaviorSanitizer). The input bytes choose a routine, a small
// shape and the values of every array, with NaN, infinities, zeros, huge
// and tiny numbers among them. Every array is allocated with a poisoned
// guard zone on both sides, so any read or write outside its stated length
// is reported on the spot; afterwards the guards must still hold their
// canaries, the inputs their values, and a call that did not stop must have
// written all of its per-grid-point outputs.
#include <sanitizer/asan_interface.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "host.h"
#include "varkelt/crossval.h"
#include "varkelt/kernels.h"
#include "varkelt/paths.h"

namespace {

// FUZZ_SKIP="tag,tag" leaves out inputs that reach a fault already known,
// so that a run can look for new ones: "empty-kappa" (a driver with
// nkappa = 0 and nlambda >= 1), "negative-counts" (n or q below 0),
// "no-rows" (a driver with n = 0, or a fold without training rows),
// "no-columns" (a cross-validation driver with q = p = 0).
bool skipped(const char* tag) {
  // The variable is read once, on the first call, and the pointer is kept for the rest of the
  // process. An unset variable skips nothing, and a tag counts as present wherever it occurs as a
  // substring of the list.
  static const char* list = std::getenv("FUZZ_SKIP");
  return list && std::strstr(list, tag);
}

// Aborting makes libFuzzer treat the input as a crash and save it, so a failed check can be
// replayed.
[[noreturn]] void fail(const char* what, const char* routine) {
  std::fprintf(stderr, "fuzz: %s: %s\n", routine, what);
  std::abort();
}

// Input decoding: bytes run out into zeros.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Running out of bytes is not an error: pick then returns its lower bound and value returns 0.0,
  // so a short input still decodes to a complete problem.
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Both ends are inclusive: pick(-1, 3) with byte 7 gives -1 + 7 % 5 = 1. Since a single byte is
  // used, a range wider than 256 values could not be covered, and hi must not be lo - 1, which
  // would divide by zero.
  int pick(int lo, int hi) { return lo + byte() % (hi - lo + 1); }
  double value() {
    static const double special[] = {
        0.0, -0.0, 1.0, -1.0, 0.5, 2.0, std::numeric_limits<double>::quiet_NaN(),
        HUGE_VAL, -HUGE_VAL, 1e-300, -1e-300, 1e300, -1e300, std::numeric_limits<double>::min(),
        std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::denorm_min(), 1e-8, 0.25, 0.2, 1e8, 3.0, -3.0, 0.1};
    const uint8_t b = byte();
    constexpr int n_special = sizeof(special) / sizeof(special[0]);
    // The table has 24 entries, so bytes 0 to 23 pick one and consume nothing more. Larger bytes
    // take a second one and give a number from -7.25 up to just under 7.25: byte 156 followed by 0
    // gives 1.0. The second byte adds less than 1/16, filling the gap between neighbouring first
    // bytes.
    if (b < n_special) return special[b];
    return (static_cast<int>(b) - 140) / 16.0 + byte() / 4096.0;
  }
  double response(bool logistic) {
    if (!logistic) return value();
    const uint8_t b = byte();
    // Bytes 0 to 7 let an arbitrary value through where 0 or 1 is expected; the other 248 give
    // their low bit.
    return b < 8 ? value() : static_cast<double>(b & 1);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

constexpr size_t kGuard = 8;
// A NaN is unequal even to itself, so canaries are compared by their bits with memcmp. An ordinary
// NaN result has a different payload and so still counts as written.
constexpr uint64_t kCanaryBits = 0x7FF80000DEADBEEFull;  // a NaN with a payload
constexpr int kIntCanary = 0x5A5A5A5A;

template <class T>
T canary();
template <>
double canary<double>() {
  double d;
  std::memcpy(&d, &kCanaryBits, sizeof d);
  return d;
}
template <>
int canary<int>() {
  return kIntCanary;
}

// An array of `len` elements between two poisoned guard zones.
template <class T>
class Guarded {
 public:
  // The whole store, guards and body alike, starts as canary. Leaving the body that way is what
  // lets written() tell afterwards whether a routine filled an output.
  explicit Guarded(size_t len, bool fill_canary = true)
      : len_(len), store_(len + 2 * kGuard, canary<T>()) {
    if (!fill_canary) std::fill(data(), data() + len_, T());
    ASAN_POISON_MEMORY_REGION(store_.data(), kGuard * sizeof(T));
    ASAN_POISON_MEMORY_REGION(data() + len_, kGuard * sizeof(T));
  }
  // Poison belongs to the addresses, not to the object, so it is lifted here, before store_ is
  // destroyed and gives its memory back.
  ~Guarded() { unpoison(); }
  // Moving hands over the vector's buffer without changing its address, so the poisoned zones stay
  // where they were. A copy would have to read the poisoned guards and would leave its own
  // unpoisoned.
  Guarded(Guarded&&) = default;
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // This is the pointer the routines receive. For an empty array it points straight at the right
  // guard, so even one access through it is reported.
  T* data() { return store_.data() + kGuard; }
  T& operator[](size_t i) { return data()[i]; }
  size_t size() const { return len_; }

  // The guards are unpoisoned because the comparison itself reads them, and poisoned again so that
  // later stray accesses still trap. Comparing canaries also catches writes made by code that
  // AddressSanitizer does not instrument.
  void check(const char* routine) {
    unpoison();
    const T c = canary<T>();
    // With len_ = 3 the left guard is store_[0] to store_[7], the body store_[8] to store_[10] and
    // the right guard store_[11] to store_[18].
    for (size_t i = 0; i < kGuard; ++i)
      if (std::memcmp(&store_[i], &c, sizeof c) || std::memcmp(&store_[kGuard + len_ + i], &c, sizeof c))
        fail("a guard zone was overwritten", routine);
    ASAN_POISON_MEMORY_REGION(store_.data(), kGuard * sizeof(T));
    ASAN_POISON_MEMORY_REGION(data() + len_, kGuard * sizeof(T));
  }
  // True when every element holds something other than the canary.
  bool written() {
    const T c = canary<T>();
    // An empty array counts as written, so a grid without points passes the output checks.
    for (size_t i = 0; i < len_; ++i)
      if (!std::memcmp(&data()[i], &c, sizeof c)) return false;
    return true;
  }
  std::vector<T> snapshot() { return std::vector<T>(data(), data() + len_); }
  bool same_as(const std::vector<T>& s) {
    // The comparison is bitwise: an unchanged NaN matches, while 0.0 turned into -0.0 counts as a
    // change. The empty test comes first because an empty vector may hand memcmp a null pointer.
    return s.empty() || !std::memcmp(data(), s.data(), s.size() * sizeof(T));
  }

 private:
  void unpoison() { ASAN_UNPOISON_MEMORY_REGION(store_.data(), store_.size() * sizeof(T)); }
  size_t len_;
  std::vector<T> store_;
};

using Reals = Guarded<double>;
using Ints = Guarded<int>;

Reals& fill(Reals& a, Reader& in) {
  for (size_t i = 0; i < a.size(); ++i) a[i] = in.value();
  return a;
}
// The routines take counts by pointer, so each count gets its own guarded one-element array and is
// checked like any other.
Ints scalar(int v) {
  Ints a(1);
  a[0] = v;
  return a;
}

// An input array and its contents before the call.
struct Input {
  // Exactly one of the two pointers is set, and it selects which copy is used. Neither is owned.
  Reals* reals = nullptr;
  Ints* ints = nullptr;
  std::vector<double> real_copy;
  std::vector<int> int_copy;
};
class Inputs {
 public:
  // The snapshot is taken now and the address is kept, so an array must be filled before it is
  // added and must outlive this object without being moved.
  void add(Reals& a) { items_.push_back({&a, nullptr, a.snapshot(), {}}); }
  void add(Ints& a) { items_.push_back({nullptr, &a, {}, a.snapshot()}); }
  void check(const char* routine) {
    for (auto& i : items_) {
      if (i.reals) {
        i.reals->check(routine);
        if (!i.reals->same_as(i.real_copy)) fail("an input array was modified", routine);
      } else {
        i.ints->check(routine);
        if (!i.ints->same_as(i.int_copy)) fail("an input array was modified", routine);
      }
    }
  }

 private:
  std::vector<Input> items_;
};

// ---- kernels -------------------------------------------------------------

void fuzz_aucroc(Reader& in) {
  const int n = in.pick(0, 40);
  Reals y(n), score(n), auc(1);
  for (int i = 0; i < n; ++i) y[i] = in.response(true);
  fill(score, in);
  Ints nn = scalar(n);
  Inputs inputs;
  inputs.add(y); inputs.add(score); inputs.add(nn);
  aucroc_(auc.data(), y.data(), score.data(), nn.data());
  inputs.check("aucroc_");
  auc.check("aucroc_");
  const double a = auc[0];
  // The canary is itself a NaN, so an untouched result would pass the isnan test; written() is
  // what catches it. Any other NaN is accepted as an answer.
  if (!auc.written() || (!std::isnan(a) && !(a >= 0.5 && a <= 1.0))) fail("area outside [0.5, 1]", "aucroc_");
}

void fuzz_soft(Reader& in) {
  Reals out(1), z(1), t(1);
  z[0] = in.value();
  t[0] = in.value();
  // The threshold is the one argument soft_ may change, so it is left out of the inputs and
  // compared with this copy instead.
  const double t0 = t[0];
  Inputs inputs;
  inputs.add(z);
  soft_(out.data(), z.data(), t.data());
  inputs.check("soft_");
  out.check("soft_");
  t.check("soft_");
  // A threshold of zero or below must come back as zero, of either sign: -3.0 becomes 0.0.
  // Anything else must keep its bits, including NaN, for which t0 <= 0.0 is false.
  if (t0 <= 0.0 ? t[0] != 0.0 : std::memcmp(&t[0], &t0, sizeof t0)) fail("threshold mishandled", "soft_");
}

void fuzz_converge2(Reader& in) {
  const int q = in.pick(0, 6), p = in.pick(0, 6);
  Reals a(q), a0(q), b(p), b0(p), tol(1);
  fill(a, in); fill(a0, in); fill(b, in); fill(b0, in);
  tol[0] = in.value();
  Ints qq = scalar(q), pp = scalar(p), flag(1);
  Inputs inputs;
  inputs.add(a); inputs.add(a0); inputs.add(b); inputs.add(b0); inputs.add(tol);
  inputs.add(qq); inputs.add(pp);
  converge2_(flag.data(), a.data(), a0.data(), qq.data(), b.data(), b0.data(), pp.data(), tol.data());
  inputs.check("converge2_");
  flag.check("converge2_");
  // The int canary is neither 0 nor 1, so a flag the routine never set fails here too.
  if (flag[0] != 0 && flag[0] != 1) fail("flag neither 0 nor 1", "converge2_");
}

void fuzz_grpstd(Reader& in) {
  const int n = in.pick(0, 10), k = in.pick(0, 4);
  // rinv is updated in place, so it is not registered as an input; only its guards are checked.
  // The casts make the size products size_t arithmetic.
  Reals rinv(static_cast<size_t>(k) * k), xo(static_cast<size_t>(n) * k), x(static_cast<size_t>(n) * k);
  fill(rinv, in);  // the lower triangle is scratch the routine may read
  fill(x, in);
  Ints nn = scalar(n), kk = scalar(k);
  Inputs inputs;
  inputs.add(x); inputs.add(nn); inputs.add(kk);
  // The stop counter runs on across fuzz inputs, so a stop in this call shows only as a change
  // from this value. After a stop xo may be incomplete.
  const int stops = fuzz_host::stops;
  grpstd_(rinv.data(), xo.data(), x.data(), nn.data(), kk.data());
  inputs.check("grpstd_");
  rinv.check("grpstd_");
  xo.check("grpstd_");
  if (fuzz_host::stops == stops && !xo.written()) fail("xo not written", "grpstd_");
}

void fuzz_standard(Reader& in) {
  const int n = in.pick(0, 10), m = in.pick(0, 5);
  Reals scale(m), xs(static_cast<size_t>(n) * m), x(static_cast<size_t>(n) * m);
  fill(x, in);
  Ints nn = scalar(n), mm = scalar(m);
  Inputs inputs;
  inputs.add(x); inputs.add(nn); inputs.add(mm);
  standard_(scale.data(), xs.data(), x.data(), nn.data(), mm.data());
  inputs.check("standard_");
  scale.check("standard_");
  xs.check("standard_");
  // No stop excuses a missing output here. With n = 0 and m > 0, xs is empty and passes, but scale
  // must still be filled.
  if (!scale.written() || !xs.written()) fail("output not written", "standard_");
}

// ---- path and cross-validation drivers --------------------------------------

struct Problem {
  // n and q size the arrays, while bad_n and bad_q are the counts the routine is told. They differ
  // only when negative is set.
  int n, q, p, groups, nkappa, nlambda, maxit, bad_n, bad_q;
  bool negative;
  std::vector<int> sizes;
  double ratio, tol;
};

Problem decode_problem(Reader& in) {
  Problem r;
  r.n = in.pick(0, 14);
  r.q = in.pick(0, 2);
  r.negative = false;
  r.groups = in.pick(0, 4);
  r.p = 0;
  for (int g = 0; g < r.groups; ++g) {
    r.sizes.push_back(in.pick(0, 3));
    r.p += r.sizes.back();
  }
  // Now and then a penalized block wider or narrower than the groups say.
  const uint8_t skew = in.byte();
  // From sizes {2, 3} and p = 5, skew 1 passes p = 6, skew 2 passes p = 4, and skew 3 passes sizes
  // {-1, 3} with p still 5. The other 253 byte values keep groups and p consistent.
  if (skew == 1) r.p += 1;
  if (skew == 2 && r.p > 0) r.p -= 1;
  if (skew == 3 && r.groups > 0) r.sizes[0] = -1;
  r.nkappa = in.pick(0, 3);
  r.nlambda = in.pick(0, 4);
  // The usual branch spans 0.01 to about 1.006, so ratios slightly above 1 occur even without
  // value().
  r.ratio = in.byte() < 200 ? 0.01 + in.byte() / 256.0 : in.value();
  static const double tols[] = {1e-4, 1e-2, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                                HUGE_VAL, 1e-8, 0.5};
  r.tol = tols[in.byte() % 8];
  static const int maxits[] = {0, 1, 2, 5, 30, 200, -3, 50};
  r.maxit = maxits[in.byte() % 8];
  // Rarely, a negative row or column count (the arrays keep their sizes).
  const uint8_t count = in.byte();
  // Only one count can be negative at a time: 255 spoils n and 254 spoils q.
  r.bad_n = count == 255 ? -1 : r.n;
  r.bad_q = count == 254 ? -1 : r.q;
  r.negative = count >= 254;
  return r;
}

using PathRoutine = void (*)(double*, double*, double*, double*, double*, int*, int*, int*,
                             const double*, const double*, const double*, const int*,
                             const int*, const int*, const int*, const int*, const int*,
                             const double*, const int*, const double*, const double*,
                             const int*);
using CvRoutine = void (*)(double*, double*, double*, double*, double*, int*, int*, int*, int*,
                           void*, const int*, const int*, const double*, const double*,
                           const double*, const int*, const int*, const int*, const int*,
                           const int*, const int*, const double*, const int*, const double*,
                           const double*, const int*);

// The data arrays every driver reads.
struct Data {
  Reals y, z, x, kappa, ratio, tol;
  Ints n, q, p, groups, sizes, nkappa, nlambda, maxit;
  // Bytes are consumed in the order y, z, x, kappa. Changing that order, or the number of bytes a
  // field takes, changes what saved inputs decode to.
  Data(const Problem& r, Reader& in, bool logistic)
      : y(r.n), z(static_cast<size_t>(r.n) * r.q), x(static_cast<size_t>(r.n) * r.p),
        kappa(r.nkappa), ratio(1), tol(1), n(scalar(r.bad_n)), q(scalar(r.bad_q)), p(scalar(r.p)),
        groups(scalar(r.groups)), sizes(r.groups), nkappa(scalar(r.nkappa)),
        nlambda(scalar(r.nlambda)), maxit(scalar(r.maxit)) {
    for (int i = 0; i < r.n; ++i) y[i] = in.response(logistic);
    // An intercept column most of the time, so that fits get somewhere.
    for (size_t i = 0; i < z.size(); ++i) z[i] = i < static_cast<size_t>(r.n) ? 1.0 : in.value();
    fill(x, in);
    for (int g = 0; g < r.groups; ++g) sizes[g] = r.sizes[g];
    // Three quarters of the draws lie between 0 and 255/1024, about 0.249. Values are neither
    // sorted nor made distinct.
    for (int g = 0; g < r.nkappa; ++g) kappa[g] = in.byte() < 192 ? in.byte() / 1024.0 : in.value();
    ratio[0] = r.ratio;
    tol[0] = r.tol;
  }
  // This stores the addresses of this object's members, so the Data must stay in place until the
  // inputs have been checked.
  void register_inputs(Inputs& inputs) {
    for (Reals* a : {&y, &z, &x, &kappa, &ratio, &tol}) inputs.add(*a);
    for (Ints* a : {&n, &q, &p, &groups, &sizes, &nkappa, &nlambda, &maxit}) inputs.add(*a);
  }
};

bool skip_known(const Problem& r) {
  return (r.negative && skipped("negative-counts")) || (r.n == 0 && skipped("no-rows")) ||
         (r.q + r.p == 0 && skipped("no-columns")) ||
         (r.nkappa == 0 && r.nlambda > 0 && skipped("empty-kappa"));
}

void fuzz_path(Reader& in, PathRoutine routine, const char* name, bool logistic) {
  const Problem r = decode_problem(in);
  if (skip_known(r)) return;
  const size_t points = static_cast<size_t>(r.nlambda) * r.nkappa;
  const size_t rows = static_cast<size_t>(r.q + r.p);
  Data d(r, in, logistic);
  Reals lamout(points), kapout(points), coef(rows * points), aic(points), bic(points);
  Ints df(points), ngroups(points), unwritten(points);
  Inputs inputs;
  d.register_inputs(inputs);
  // This array sits in an output position of the call but is registered as an input full of
  // canaries, so any change to it is reported as a modified input.
  inputs.add(unwritten);
  const int stops = fuzz_host::stops;
  routine(lamout.data(), kapout.data(), coef.data(), aic.data(), bic.data(), df.data(),
          ngroups.data(), unwritten.data(), d.y.data(), d.z.data(), d.x.data(), d.n.data(),
          d.q.data(), d.p.data(), d.groups.data(), d.sizes.data(), d.nkappa.data(),
          d.kappa.data(), d.nlambda.data(), d.ratio.data(), d.tol.data(), d.maxit.data());
  inputs.check(name);
  for (Reals* a : {&lamout, &kapout, &coef, &aic, &bic}) a->check(name);
  for (Ints* a : {&df, &ngroups}) a->check(name);
  // A stopped call may leave outputs partly filled, so only the completeness test is dropped;
  // inputs and guards have been checked by then.
  if (fuzz_host::stops != stops) return;
  if (!lamout.written() || !kapout.written() || !coef.written() || !aic.written() ||
      !bic.written() || !df.written() || !ngroups.written())
    fail("a per-grid-point output was left unwritten", name);
}

void fuzz_cv(Reader& in, CvRoutine routine, const char* name, bool logistic) {
  const Problem r = decode_problem(in);
  if (skip_known(r)) return;
  const int folds = in.pick(-1, 3);
  const size_t points = static_cast<size_t>(r.nlambda) * r.nkappa;
  const size_t rows = static_cast<size_t>(r.q + r.p);
  Data d(r, in, logistic);
  Ints fold_of(r.n), nfolds(scalar(folds));
  for (int i = 0; i < r.n; ++i) {
    const uint8_t b = in.byte();
    // Ordinary labels run from 0 to 3 whatever the fold count, so some may match no fold: with two
    // folds, label 3 is held out by neither. Bytes 252 to 255 give the smallest int.
    fold_of[i] = b < 250 ? b % 4 : (b == 250 ? -1 : (b == 251 ? 99 : std::numeric_limits<int>::min()));
  }
  if (skipped("no-rows")) {
    // Rows whose label differs from k are the training rows of fold k. If three rows all carry
    // label 1, fold 1 has none and the input is left out. A fold count below 1 skips the loop.
    for (int k = 1; k <= folds; ++k) {
      int training = 0;
      for (int i = 0; i < r.n; ++i) training += fold_of[i] != k;
      if (training == 0) return;
    }
  }
  Reals record(3 + rows), cv_score(points), lamout(points), kapout(points), coef(rows * points);
  Reals spare10(1);
  Ints size_flag(points), df(points), spare8(points), fold_flag(points);
  Inputs inputs;
  d.register_inputs(inputs);
  // spare8 and spare10 are passed to the routine but must come back untouched, so they are
  // registered with the inputs.
  inputs.add(fold_of); inputs.add(nfolds); inputs.add(spare8); inputs.add(spare10);
  const int stops = fuzz_host::stops;
  routine(record.data(), cv_score.data(), lamout.data(), kapout.data(), coef.data(),
          size_flag.data(), df.data(), spare8.data(), fold_flag.data(), spare10.data(),
          fold_of.data(), nfolds.data(), d.y.data(), d.z.data(), d.x.data(), d.n.data(),
          d.q.data(), d.p.data(), d.groups.data(), d.sizes.data(), d.nkappa.data(),
          d.kappa.data(), d.nlambda.data(), d.ratio.data(), d.tol.data(), d.maxit.data());
  inputs.check(name);
  for (Reals* a : {&record, &cv_score, &lamout, &kapout, &coef}) a->check(name);
  for (Ints* a : {&size_flag, &df, &fold_flag}) a->check(name);
  if (fuzz_host::stops != stops) return;
  if (!record.written() || !cv_score.written() || !lamout.written() || !kapout.written() ||
      !coef.written() || !size_flag.written() || !df.written() || !fold_flag.written())
    fail("an output was left unwritten", name);
}

}  // namespace

// libFuzzer calls this many times in one process, so the stop counter and the skip list persist
// between inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  // The first byte picks the routine and the rest feeds it; an empty input runs aucroc_ with n =
  // 0. Adding a case means raising the modulus, which sends saved inputs to other routines. The
  // final argument of the driver calls turns on mostly 0 or 1 responses.
  switch (in.byte() % 11) {
    case 0: fuzz_aucroc(in); break;
    case 1: fuzz_soft(in); break;
    case 2: fuzz_converge2(in); break;
    case 3: fuzz_grpstd(in); break;
    case 4: fuzz_standard(in); break;
    case 5: fuzz_path(in, l2gmcpga_, "l2gmcpga_", false); break;
    case 6: fuzz_path(in, l1gmcpbi_, "l1gmcpbi_", true); break;
    case 7: fuzz_path(in, l1gscadga_, "l1gscadga_", false); break;
    case 8: fuzz_path(in, l2gscadbi_, "l2gscadbi_", true); break;
    case 9: fuzz_cv(in, cvl2gmcpga_, "cvl2gmcpga_", false); break;
    case 10: fuzz_cv(in, cvl1gscadbi_, "cvl1gscadbi_", true); break;
  }
  return 0;
}
