// The crash tests' wait for a child process that faults, bounded by its work.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include "win32_testing/Waits.h"

namespace crash_testing {
// Waits for the child while its main thread, where the fault and the crash
// path run, works: it is killed once that thread stood still for a minute
// (a crash path that deadlocked) or used a minute of the processor (one
// that spins; the path takes a fraction of a second), bounds that a busy
// machine only spreads over more time. True when it ended by itself, with
// its status.
inline bool WaitForChild(pid_t child, int* status) {
  pid_t done = 0;
  win32_testing::WaitWhileItWorks(
      child, [&] { return (done = waitpid(child, status, WNOHANG)) != 0; }, 60.0, 60.0);
  if (done == child) return true;
  if (done < 0) return false;
  kill(child, SIGKILL);
  waitpid(child, status, 0);
  return false;
}
}  // namespace crash_testing
