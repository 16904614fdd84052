// Test support: waits counted on the clock, for a condition or for a child
// process to end, waits bounded by how long nothing moves, and what a
// process visibly does.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace win32_testing {
// Polls until the condition holds or the seconds are over, counted on the
// clock (polls come late on a loaded machine); whether it held. The clock is
// read before each look, so that a test that stood still past the end (a
// busy machine's pause) looks once more before it gives up.
template <typename Condition>
bool WaitUntil(Condition condition, double seconds, int pollMilliseconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const bool over = std::chrono::steady_clock::now() >= deadline;
    if (condition()) return true;
    if (over) return false;
    usleep(useconds_t(pollMilliseconds) * 1000);
  }
}

// Polls until the condition holds, giving up only once what `progress`
// counts (the music played, say) has not moved on for the seconds: a busy
// machine that plays in pieces is waited for as long as it plays on.
// Whether it held. As WaitUntil, it looks once more after a pause of its own.
template <typename Condition, typename Progress>
bool WaitUntilWhileMoving(Condition condition, Progress progress, double seconds, int pollMilliseconds = 10) {
  const auto still = std::chrono::duration<double>(seconds);
  auto last = progress();
  auto moved = std::chrono::steady_clock::now();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto current = progress();
    if (current != last) {
      last = current;
      moved = now;
    }
    if (condition()) return true;
    if (now - moved >= still) return false;
    usleep(useconds_t(pollMilliseconds) * 1000);
  }
}

// The processor time the process's main thread has used, in the system's
// clock ticks; -1 when there is no such process. A thread that waits
// (a deadlock) stands still; one that works moves on, however little of the
// processor a busy machine gives it.
inline long long MainThreadTime(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat";
  FILE* file = fopen(path.c_str(), "r");
  if (!file) return -1;
  char text[1024];
  const size_t size = fread(text, 1, sizeof(text) - 1, file);
  fclose(file);
  text[size] = '\0';
  // The name in parentheses may hold spaces; the fields after it are
  // state, ppid, pgrp, session, tty, tpgid, flags, four fault counts, then
  // the user and system time.
  const char* afterName = strrchr(text, ')');
  unsigned long long user = 0, system = 0;
  if (!afterName || sscanf(afterName + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
    return -1;
  return (long long)(user + system);
}

// The same in tenths of a second, -1 once the process is gone: as a
// program's progress, one that only waits stands still, though it polls
// now and then (the preview looks at its host's window every tenth of a
// second), which costs it a tick every few seconds.
inline long long MainThreadTenths(pid_t pid) {
  const long long ticks = MainThreadTime(pid);
  return ticks < 0 ? -1 : ticks * 10 / sysconf(_SC_CLK_TCK);
}

// Polls until the condition holds while the process works: gives up once
// its main thread has used `workSeconds` of the processor since the wait
// began, a bound on its work that a busy machine only spreads over more
// time (an engine that drew for a minute of its own time after a key has
// lost the key), or once that time stood still for `stillSeconds`. Whether
// the condition held.
template <typename Condition>
bool WaitWhileItWorks(pid_t pid, Condition condition, double workSeconds, double stillSeconds,
                      int pollMilliseconds = 10) {
  const double ticksPerSecond = double(sysconf(_SC_CLK_TCK));
  const long long start = MainThreadTime(pid);
  bool spent = false;
  const bool held = WaitUntilWhileMoving(
      [&] { return condition() || (spent = double(MainThreadTime(pid) - start) >= workSeconds * ticksPerSecond); },
      [pid] { return MainThreadTime(pid); }, stillSeconds, pollMilliseconds);
  return held && !spent;
}

// The exit code once the child ended (128 + n for signal n); -1 while it
// runs.
inline int ExitCode(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, WNOHANG) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
}  // namespace win32_testing
