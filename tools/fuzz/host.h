// What the fuzz harness's host stub records about stops.
#pragma once

namespace fuzz_host {
extern int stops;
extern char last_stop[256];
}  // namespace fuzz_host
