// What the engine test's host stub records (host.cpp).
#pragma once

#include <atomic>
#include <thread>

namespace engine_host {
extern std::atomic<bool> interrupt_requested;
extern std::atomic<int> interrupts_raised, polls, polls_off_caller;
extern std::thread::id caller;  // the thread that may ask the host
extern char last_stop[256];
extern int stops;
}  // namespace engine_host
