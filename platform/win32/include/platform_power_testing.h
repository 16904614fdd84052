// Test support for the real power service (platform::Power()).
//
// Does: let a test wait longer for the answers of the system's power service
//   (logind on the system bus) than a program does: a service of the test's
//   own, on a busy machine, may take longer than a program allows.
// Does not: change anything a program sees; nothing outside tests sets it.
#pragma once

#include <chrono>

namespace platform_testing {
// How long a call of logind waits for its answer; zero for the layer's own.
void SetPowerCallTimeout(std::chrono::milliseconds timeout);
}  // namespace platform_testing
