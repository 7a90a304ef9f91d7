// Progress of the R side's long calls: grid points fitted, counted by
// whichever thread fits them, and handed to a reporter the R side installs
// (a progress bar, or a progressr progressor on a future worker). Only the
// calling thread ever calls the reporter, when it polls the host.
#pragma once

#include <cstddef>

namespace varkelt {

// Any thread: `points` more grid points are stored. Costs one relaxed
// atomic add when no reporter is installed.
void count_progress(std::size_t points) noexcept;

// Calling thread, from the host poll: hands the count to the reporter when
// it moved since the last report and the reporter's interval has passed.
// False when the reporter left by a jump (an error or the user's interrupt
// while it ran): the call then stops as after an interrupt, and the host
// resumes the jump once the call's C++ objects are gone (host_interrupt).
bool report_progress();

// Calling thread, once the call's C++ objects are gone: resumes the jump
// that left the reporter, if one did (it does not return then).
void resume_reporter_jump();

}  // namespace varkelt
