// The engine test's checks: each failing one is printed with what the checks
// of the moment are about (`context`).
#pragma once

#include <cstdio>
#include <string>

namespace engine_test {

inline int checks = 0, failures = 0;
inline std::string context;

inline void check(bool ok, const char* what, int line) {
  ++checks;
  if (ok) return;
  ++failures;
  std::printf("  FAILED line %d: %s [%s]\n", line, what, context.c_str());
}

}  // namespace engine_test

#define CHECK(condition) engine_test::check((condition), #condition, __LINE__)
