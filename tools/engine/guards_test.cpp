// The entry guards of src/core/host.h, for the engine test: every kind of
// stop becomes its outcome codes and text (run_reporting) or the text an
// exported routine stops with (run_guarded), and an interrupt is raised
// through the host whether it was thrown or handed back.
#include <cstring>
#include <new>
#include <string>

#include "check.h"
#include "host.h"
#include "core/host.h"

using namespace varkelt;
using engine_test::context;

namespace {

struct Reported {
  int codes[4];
  std::string message;
};

template <class Body>
Reported reported(Body body) {
  Reported r{};
  char message[kMessageBytes];
  std::memset(message, 'x', sizeof(message));
  run_reporting(r.codes, message, body);
  r.message = message;
  return r;
}

bool codes_are(const Reported& r, int ending, int stage, int lambda, int kappa) {
  return r.codes[0] == ending && r.codes[1] == stage && r.codes[2] == lambda && r.codes[3] == kappa;
}

}  // namespace

void guards_report_every_stop() {
  context = "guards";
  const Reported lasso = reported([]() -> Outcome { throw HostStop(kLassoStop); });
  CHECK(codes_are(lasso, 2, 1, 0, 0) && lasso.message == kLassoDiverges);
  const Reported start = reported([]() -> Outcome { throw HostStop(kAlphaStop); });
  CHECK(codes_are(start, 2, 3, 0, 0) && start.message == kAlphaDiverges);
  const Reported input = reported([]() -> Outcome { throw HostStop("kappa is NaN"); });
  CHECK(codes_are(input, 6, 0, 0, 0) && input.message == "kappa is NaN");
  const Reported threads =
      reported([]() -> Outcome { throw HostStop("VARKELT_THREADS ...", Ending::ThreadSetting); });
  CHECK(codes_are(threads, 5, 0, 0, 0));
  const Reported memory = reported([]() -> Outcome { throw std::bad_alloc(); });
  CHECK(codes_are(memory, 4, 0, 0, 0) && memory.message == kOutOfMemory);
  const Reported other = reported([]() -> Outcome { throw 1; });
  CHECK(codes_are(other, 6, 0, 0, 0) && other.message == kInternalError);
  const Reported saturated = reported([] {
    Outcome o;
    o.ending = Ending::Saturated;
    o.lambda = 4;
    return o;
  });
  CHECK(codes_are(saturated, 1, 0, 4, 0) && saturated.message.empty());
  const Reported converged = reported([] { return Outcome{}; });
  CHECK(codes_are(converged, 0, 0, 0, 0) && converged.message.empty());
  const Reported longest = reported([]() -> Outcome { throw HostStop(std::string(400, 'a')); });
  CHECK(longest.message == std::string(kMessageBytes - 1, 'a'));
  // The interrupt is raised, thrown or handed back, and reported when the
  // host returns from it.
  const int before = engine_host::interrupts_raised.load();
  const Reported thrown = reported([]() -> Outcome { throw Interrupted{}; });
  const Reported returned = reported([] {
    Outcome o;
    o.ending = Ending::Interrupted;
    return o;
  });
  CHECK(engine_host::interrupts_raised.load() == before + 2);
  CHECK(codes_are(thrown, 3, 0, 0, 0) && thrown.message == kInterrupted);
  CHECK(codes_are(returned, 3, 0, 0, 0) && returned.message == kInterrupted);
  // An exported routine stops with the text of the outcome, as rexit_ sees it.
  const int stops = engine_host::stops;
  Outcome limit;
  limit.ending = Ending::SweepLimit;
  limit.stage = Stage::Concave;
  limit.message = kConcaveDiverges;
  run_guarded([&] { stop_unless_converged(limit); });
  CHECK(engine_host::stops == stops + 1 && std::string(engine_host::last_stop) == kConcaveDiverges);
  run_guarded([] { stop_unless_converged(Outcome{}); });
  CHECK(engine_host::stops == stops + 1);
}
