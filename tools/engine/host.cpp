// The host entry points the engine and the guards call, for the engine's own
// test outside R. The interrupt is the test's to raise; the host is asked
// for it from one thread only, the one that made the engine (any other is a
// finding, as R's API is for the calling thread only).
#include "host.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace engine_host {
std::atomic<bool> interrupt_requested{false};
std::atomic<int> interrupts_raised{0}, polls{0}, polls_off_caller{0};
std::thread::id caller;
char last_stop[256];
int stops = 0;
}  // namespace engine_host

extern "C" void rexit_(const char* message, int length) {
  if (length < 0 || length > 255 || std::strlen(message) != static_cast<size_t>(length)) {
    std::fprintf(stderr, "rexit_: length %d does not match the message\n", length);
    std::abort();
  }
  ++engine_host::stops;
  std::memcpy(engine_host::last_stop, message, static_cast<size_t>(length) + 1);
}

extern "C" void dblepr_(const char*, const int*, const double*, const int*, int) {}

namespace varkelt {

bool host_interrupt_requested() {
  ++engine_host::polls;
  if (std::this_thread::get_id() != engine_host::caller) ++engine_host::polls_off_caller;
  return engine_host::interrupt_requested.load();
}

// R's interrupt leaves the call; here it returns, as when a handler resumes.
void host_interrupt() { ++engine_host::interrupts_raised; }

// No progress reporter outside R: the poll always goes on.
bool report_progress() { return true; }

}  // namespace varkelt
