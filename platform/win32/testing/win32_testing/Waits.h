// Test support: waits counted on the clock, for a condition or for a child
// process to end.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace win32_testing {
// Polls until the condition holds or the seconds are over, counted on the
// clock (polls come late on a loaded machine); whether it held.
template <typename Condition>
bool WaitUntil(Condition condition, double seconds, int pollMilliseconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(useconds_t(pollMilliseconds) * 1000);
  }
  return true;
}

// The exit code once the child ended (128 + n for signal n); -1 while it
// runs.
inline int ExitCode(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, WNOHANG) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
}  // namespace win32_testing
