// The boundary to the R host: the two host entry points the library calls,
// how a call ends (the outcome the R side's own entries hand back as codes),
// the exception that carries a stop up to the entry, and the guards the
// exported routines and the R side's own entries run their bodies in.
#pragma once

#include <cstring>
#include <new>
#include <string>

extern "C" {
// Both are Fortran-callable routines of the host. The trailing length is a
// plain value (the hidden length of a Fortran character argument).
void rexit_(const char* message, int length);
void dblepr_(const char* label, const int* label_length, const double* values,
             const int* count, int label_chars);
}

namespace varkelt {

// Fixed texts of the non-convergence stops; "\\n" is backslash and n.
inline constexpr char kLassoDiverges[] = "Lasso solution diverges! \\n";
inline constexpr char kConcaveDiverges[] = "MCP solution diverges!";
inline constexpr char kAlphaDiverges[] = "Diverge of alpha initials!\\n";

// How a call ended: X(name, code, R's name). The codes are those the R
// side's own entries hand back (internal.h); R reads them, by R's name,
// from vkcodes_call when the package loads.
#define VARKELT_ENDINGS(X)                                                        \
  X(Converged, 0, "converged")                                                    \
  X(Saturated, 1, "saturated")         /* the R side's own grid stopped after a   \
                                          saturated lambda */                     \
  X(SweepLimit, 2, "sweep.limit")      /* a stage reached its sweep limit */      \
  X(Interrupted, 3, "interrupted")     /* the user interrupted and a handler      \
                                          resumed */                              \
  X(OutOfMemory, 4, "memory")                                                     \
  X(ThreadSetting, 5, "threads")       /* VARKELT_THREADS is not a count the      \
                                          library takes */                        \
  X(InputError, 6, "input")            /* anything else: the message says what */ \
  X(NoFiniteFit, 7, "no.finite.fit")   /* the data have no finite fit: the        \
                                          message names the input */              \
  X(SizeLimit, 8, "size.limit")        /* the R side's own grid stopped after a   \
                                          lambda whose model passed its size      \
                                          limit */
// The stage that reached its sweep limit, as the endings.
#define VARKELT_STAGES(X) \
  X(None, 0, "none")      \
  X(Lasso, 1, "lasso")    \
  X(Concave, 2, "concave") \
  X(Start, 3, "start")

#define VARKELT_ENUMERATOR(name, code, r_name) name = code,
enum class Ending : int { VARKELT_ENDINGS(VARKELT_ENUMERATOR) };
enum class Stage : int { VARKELT_STAGES(VARKELT_ENUMERATOR) };
#undef VARKELT_ENUMERATOR

// A sweep limit's fixed text and its stage.
struct StopMessage {
  const char* text;
  int length;
  Stage stage;
};
inline constexpr StopMessage kLassoStop{kLassoDiverges, sizeof(kLassoDiverges) - 1, Stage::Lasso};
inline constexpr StopMessage kConcaveStop{kConcaveDiverges, sizeof(kConcaveDiverges) - 1,
                                          Stage::Concave};
inline constexpr StopMessage kAlphaStop{kAlphaDiverges, sizeof(kAlphaDiverges) - 1, Stage::Start};

inline constexpr char kOutOfMemory[] = "varkelt: not enough memory for the scratch arrays";
inline constexpr char kInternalError[] = "varkelt: internal error";
// The stop of an interrupted call whose interrupt the host handed back (an R
// calling handler that resumes it): the call has written nothing usable.
inline constexpr char kInterrupted[] = "interrupted";

// The host's interrupt, asked from the calling thread only: whether the user
// has asked to interrupt (without leaving C++ frames), and, once every C++
// object of the call is gone, the interrupt itself. The interrupt returns
// when the user's handler resumes it.
bool host_interrupt_requested();
void host_interrupt();

// How a call ended, with the text an exported routine stops with (empty when
// it converged) and, once the grid has placed it, the 1-based grid point of
// a saturation, a size limit or a sweep limit (0: none).
struct Outcome {
  Ending ending = Ending::Converged;
  Stage stage = Stage::None;
  int lambda = 0, kappa = 0;
  std::string message;

  bool converged() const { return ending == Ending::Converged; }
};

// Thrown by the core when the host call must stop; the entry catches it once
// all scratch is gone and only then calls rexit_ (an exported routine) or
// hands back its outcome (the R side's own entries).
class HostStop {
 public:
  explicit HostStop(StopMessage m)
      : ending_(Ending::SweepLimit), stage_(m.stage), text_(m.text, static_cast<size_t>(m.length)) {}
  explicit HostStop(std::string text, Ending ending = Ending::InputError)
      : ending_(ending), text_(std::move(text)) {}
  explicit HostStop(const Outcome& o) : ending_(o.ending), stage_(o.stage), text_(o.message) {}
  Ending ending() const { return ending_; }
  Stage stage() const { return stage_; }
  const std::string& text() const { return text_; }

 private:
  Ending ending_;
  Stage stage_ = Stage::None;
  std::string text_;
};

// Thrown to the guard when the user interrupted the call.
struct Interrupted {};

// An exported routine's call stops as its outcome says; one that converged
// goes on.
inline void stop_unless_converged(const Outcome& o) {
  if (o.converged()) return;
  if (o.ending == Ending::Interrupted) throw Interrupted{};
  throw HostStop(o);
}

// Runs an exported routine's body. Every C++ object of the body is destroyed
// before rexit_ (or the interrupt) unwinds the call, so nothing leaks on the
// stop path. An interrupt the host returns from still ends the call, by
// rexit_ with kInterrupted: the outputs are not a result. Should the host
// ever return from rexit_, the routine simply returns.
// Stop texts are cut to kMessageBytes - 1 bytes.
inline constexpr int kMessageBytes = 256;

template <class Body>
void run_guarded(Body&& body) noexcept {
  bool interrupted = false;
  char text[kMessageBytes];
  int length = -1;
  auto keep = [&](const char* s, size_t n) {
    if (n > sizeof(text) - 1) n = sizeof(text) - 1;
    std::memcpy(text, s, n);
    text[n] = '\0';
    length = static_cast<int>(n);
  };
  try {
    body();
  } catch (const HostStop& stop) {
    keep(stop.text().data(), stop.text().size());
  } catch (const Interrupted&) {
    interrupted = true;
  } catch (const std::bad_alloc&) {
    keep(kOutOfMemory, sizeof(kOutOfMemory) - 1);
  } catch (...) {
    keep(kInternalError, sizeof(kInternalError) - 1);
  }
  if (interrupted) {
    host_interrupt();
    keep(kInterrupted, sizeof(kInterrupted) - 1);
  }
  if (length >= 0) rexit_(text, length);
}

// Runs the body of one of the R side's own entries, which returns the
// outcome of a call that ran to its end. What an exported routine would stop
// with is handed back instead: the codes {ending, stage, lambda, kappa} in
// `codes` (int[4]) and the text in `message` (kMessageBytes bytes, ending in
// a NUL), from which the R side raises the error a user sees; nothing calls
// rexit_. An interrupt is still the host's own, raised once every C++ object
// of the body is gone; should the host return from it, the codes say
// Interrupted.
template <class Body>
void run_reporting(int* codes, char* message, Body&& body) noexcept {
  int code[4] = {0, 0, 0, 0};
  char text[kMessageBytes];
  size_t length = 0;
  auto keep = [&](Ending ending, Stage stage, int lambda, int kappa, const char* s, size_t n) {
    code[0] = static_cast<int>(ending);
    code[1] = static_cast<int>(stage);
    code[2] = lambda;
    code[3] = kappa;
    length = n < sizeof(text) - 1 ? n : sizeof(text) - 1;
    std::memcpy(text, s, length);
  };
  try {
    const Outcome o = body();
    keep(o.ending, o.stage, o.lambda, o.kappa, o.message.data(), o.message.size());
  } catch (const HostStop& stop) {
    keep(stop.ending(), stop.stage(), 0, 0, stop.text().data(), stop.text().size());
  } catch (const Interrupted&) {
    keep(Ending::Interrupted, Stage::None, 0, 0, "", 0);
  } catch (const std::bad_alloc&) {
    keep(Ending::OutOfMemory, Stage::None, 0, 0, kOutOfMemory, sizeof(kOutOfMemory) - 1);
  } catch (...) {
    keep(Ending::InputError, Stage::None, 0, 0, kInternalError, sizeof(kInternalError) - 1);
  }
  if (code[0] == static_cast<int>(Ending::Interrupted)) {
    host_interrupt();
    keep(Ending::Interrupted, Stage::None, 0, 0, kInterrupted, sizeof(kInterrupted) - 1);
  }
  for (int i = 0; i < 4; ++i) codes[i] = code[i];
  std::memcpy(message, text, length);
  message[length] = '\0';
}

}  // namespace varkelt
