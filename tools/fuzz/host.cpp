// The host entry points the library calls, for the fuzz harness: rexit_
// records the stop message and returns (the library's contract is that the
// routine then returns), dblepr_ prints nothing. xerbla_ replaces the BLAS
// error handler: an invalid dimension reaching BLAS or LAPACK is a finding.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"

namespace fuzz_host {
int stops = 0;
char last_stop[256];  // no heap: LeakSanitizer then sees the library's allocations alone
}  // namespace fuzz_host

extern "C" void rexit_(const char* message, int length) {
  if (length < 0 || length > 255 || std::strlen(message) != static_cast<size_t>(length)) {
    std::fprintf(stderr, "rexit_: length %d does not match the message\n", length);
    std::abort();
  }
  ++fuzz_host::stops;
  std::memcpy(fuzz_host::last_stop, message, static_cast<size_t>(length));
  fuzz_host::last_stop[length] = '\0';
}

extern "C" void dblepr_(const char* label, const int* label_length, const double* values,
                        const int* count, int label_chars) {
  if (*label_length != -1 || *count != 1 || std::strlen(label) != static_cast<size_t>(label_chars)) {
    std::fprintf(stderr, "dblepr_: unexpected arguments\n");
    std::abort();
  }
  volatile double read = values[0];
  (void)read;
}

// No user ever interrupts a fuzzed call.
namespace varkelt {
bool host_interrupt_requested() { return false; }
void host_interrupt() { std::abort(); }

// No progress reporter outside R.
void count_progress(std::size_t) noexcept {}
bool report_progress() { return true; }
void resume_reporter_jump() {}
}  // namespace varkelt

extern "C" void xerbla_(const char* name, const int* info, size_t name_length) {
  std::fprintf(stderr, "xerbla_: BLAS/LAPACK routine %.*s rejected argument %d\n",
               static_cast<int>(name_length), name, *info);
  std::abort();
}
