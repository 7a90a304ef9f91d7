// The boundary to the R host: the two host entry points the library calls,
// the exception that carries a stop message up to the exported routine, and
// the guard every exported routine runs its body in.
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

struct StopMessage {
  const char* text;
  int length;
};
inline constexpr StopMessage kLassoStop{kLassoDiverges, sizeof(kLassoDiverges) - 1};
inline constexpr StopMessage kConcaveStop{kConcaveDiverges, sizeof(kConcaveDiverges) - 1};
inline constexpr StopMessage kAlphaStop{kAlphaDiverges, sizeof(kAlphaDiverges) - 1};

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

// Thrown by the core when the host call must stop; the exported routine
// catches it once all scratch is gone and only then calls rexit_.
class HostStop {
 public:
  explicit HostStop(StopMessage m) : text_(m.text, static_cast<size_t>(m.length)) {}
  explicit HostStop(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Thrown to the guard when the user interrupted the call.
struct Interrupted {};

// Runs an exported routine's body. Every C++ object of the body is destroyed
// before rexit_ (or the interrupt) unwinds the call, so nothing leaks on the
// stop path. An interrupt the host returns from still ends the call, by
// rexit_ with kInterrupted: the outputs are not a result. Should the host
// ever return from rexit_, the routine simply returns.
template <class Body>
void run_guarded(Body&& body) noexcept {
  bool interrupted = false;
  char text[256];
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

}  // namespace varkelt
