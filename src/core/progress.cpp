// The progress reporter: an R function of one argument (the grid points
// stored since it was installed), installed by vkprogress_call and called
// from the host poll. The call runs under R_UnwindProtect, which leaves the
// caller's condition handlers in place (progressr relays its progress
// through them); a jump out of the reporter is caught at a setjmp here, in
// a frame that holds no C++ object, and resumed later by host_interrupt.
#include "core/progress.h"

#include <atomic>
#include <chrono>
#include <csetjmp>

#include "calls.h"

namespace varkelt {

namespace {

constexpr auto kReportInterval = std::chrono::milliseconds(100);

std::atomic<std::size_t> stored{0};
std::size_t reported = 0;
SEXP reporter = nullptr;  // preserved while installed
SEXP pending = nullptr;   // the continuation of a jump out of the reporter, preserved
std::chrono::steady_clock::time_point last_report;

SEXP evaluate(void* call) { return Rf_eval(static_cast<SEXP>(call), R_GlobalEnv); }

void on_jump(void* target, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf*>(target), 1);
}

// Calls the reporter with `count`; false when it jumped out, with the jump's
// continuation kept in `pending`.
bool call_reporter(double count) {
  SEXP token = PROTECT(R_MakeUnwindCont());
  SEXP call = PROTECT(Rf_lang2(reporter, Rf_ScalarReal(count)));
  std::jmp_buf target;
  if (setjmp(target) != 0) {
    R_PreserveObject(token);
    pending = token;
    UNPROTECT(2);
    return false;
  }
  R_UnwindProtect(evaluate, call, on_jump, &target, token);
  UNPROTECT(2);
  return true;
}

}  // namespace

void count_progress(std::size_t points) noexcept { stored.fetch_add(points, std::memory_order_relaxed); }

bool report_progress() {
  if (reporter == nullptr) return true;
  const std::size_t now = stored.load(std::memory_order_relaxed);
  const auto time = std::chrono::steady_clock::now();
  if (now == reported || time - last_report < kReportInterval) return true;
  reported = now;
  last_report = time;
  return call_reporter(static_cast<double>(now));
}

void resume_reporter_jump() {
  if (pending == nullptr) return;
  SEXP token = PROTECT(pending);
  R_ReleaseObject(pending);
  pending = nullptr;
  R_ContinueUnwind(token);
}

}  // namespace varkelt

// Installs `fun` as the reporter (NULL: none) and restarts the count; the
// reporter is called first with the count stored since then.
extern "C" SEXP vkprogress_call(SEXP fun) {
  if (fun != R_NilValue && !Rf_isFunction(fun)) Rf_error("vkprogress_call: not a function");
  if (varkelt::reporter != nullptr) R_ReleaseObject(varkelt::reporter);
  varkelt::reporter = nullptr;
  if (fun != R_NilValue) {
    R_PreserveObject(fun);
    varkelt::reporter = fun;
  }
  varkelt::stored.store(0);
  varkelt::reported = 0;
  varkelt::last_report = std::chrono::steady_clock::time_point{};
  return R_NilValue;
}
