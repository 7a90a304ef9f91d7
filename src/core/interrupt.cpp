// The host's interrupt. R_CheckUserInterrupt leaves by a long jump when the
// user has interrupted, which must never cross C++ frames: it is called
// inside R_ToplevelExec, whose own context catches the jump, and the
// interrupt is raised again once the call's C++ objects are gone.
#include <R_ext/Utils.h>
#include <Rinternals.h>

// The host's own interrupt (as the graphics devices' headers declare it).
extern "C" void Rf_onintr(void);

#include "core/host.h"
#include "core/progress.h"

namespace varkelt {

namespace {
void check_interrupt(void*) { R_CheckUserInterrupt(); }
}  // namespace

bool host_interrupt_requested() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }

// A jump out of the progress reporter (an error or an interrupt while it
// ran) resumes as it started; otherwise the user's interrupt is raised.
void host_interrupt() {
  resume_reporter_jump();
  Rf_onintr();
}

}  // namespace varkelt
