// Test support: waits counted on the clock, for a condition or for a child
// process to end, and waits bounded by how long nothing moves.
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

// Polls until the condition holds, giving up only once what `progress`
// counts (the music played, say) has not moved on for the seconds: a busy
// machine that plays in pieces is waited for as long as it plays on.
// Whether it held.
template <typename Condition, typename Progress>
bool WaitUntilWhileMoving(Condition condition, Progress progress, double seconds, int pollMilliseconds = 10) {
  const auto still = std::chrono::duration<double>(seconds);
  auto last = progress();
  auto moved = std::chrono::steady_clock::now();
  while (!condition()) {
    const auto now = std::chrono::steady_clock::now();
    const auto current = progress();
    if (current != last) {
      last = current;
      moved = now;
    } else if (now - moved >= still) {
      return false;
    }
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
