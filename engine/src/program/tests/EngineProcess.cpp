/*
 * Runs the engine as a child process and follows it from outside. A test passes the pid from
 * StartEngine, with the log and output paths, to an EngineWatch. Its waits last as long as
 * Progress keeps changing, and Ended stores the exit code in status, which Failure reads to decide
 * whether to kill.
 */
#include "EngineProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

// Last: Xlib's macros (None, Bool) would break the headers above.
#include "win32_testing/ScreenPixels.h"

namespace engine_testing {

pid_t StartEngine(const EngineStart& start) {
  const pid_t engine = fork();
  if (engine == 0) {
    // Survives the execl below, so the engine cannot outlive the test.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setenv("DISPLAY", start.display.c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("ALSOFT_DRIVERS", "null", 1);
    setenv("QUILLOMER_SYSTEM_DIR", start.stateFolder.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", start.runtimeFolder.c_str(), 1);
    if (start.hostWindow.empty())
      unsetenv("XSCREENSAVER_WINDOW");
    else
      setenv("XSCREENSAVER_WINDOW", start.hostWindow.c_str(), 1);
    for (const auto& variable : start.environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
    // What does not reach the log (Xlib's messages, a sanitizer's report, a
    // crash record written after the log closed) lands here.
    const int file = open(start.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 1);
    dup2(file, 2);
    execl(start.program.c_str(), start.program.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit skips the exit handlers and unflushed stdio copied from
    // the test by fork.
    _exit(127);
  }
  return engine;
}

bool PressKeys(const std::string& display, const std::string& keys, int seconds) {
  // The shell splits keys at the spaces, and timeout's own non-zero code makes a hang count as
  // failure.
  return system(("DISPLAY=" + display + " timeout " + std::to_string(seconds) + " xdotool key " + keys +
                 " >/dev/null 2>&1")
                    .c_str()) == 0;
}

size_t FrameRatePixels(const std::string& display) {
  return win32_testing::PixelsNearColour(display.c_str(), 0, 0, 200, 40, 71, 211, 101, 40);
}

std::pair<long long, long long> Progress(pid_t pid, const std::string& logPath) {
  struct stat file {};
  // With -1 for no log, even the creation of an empty one (-1 to 0) counts as progress.
  const long long logSize = stat(logPath.c_str(), &file) == 0 ? (long long)file.st_size : -1;
  return {logSize, win32_testing::MainThreadTime(pid)};
}

bool EngineWatch::Logged(const char* line, int pollMs) {
  WaitWhileItMoves(
      pid, logPath, [&] { return ReadFile(logPath).find(line) != std::string::npos || Ended(); }, pollMs);
  // Read again because the wait also succeeds when the engine ends without the line.
  return ReadFile(logPath).find(line) != std::string::npos;
}

bool EngineWatch::Exited() { return WaitWhileItMoves(pid, logPath, [&] { return Ended(); }); }

// A child can be reaped only once, so a code already stored is not asked for again.
bool EngineWatch::Ended() { return status >= 0 || (status = win32_testing::ExitCode(pid)) >= 0; }

std::string EngineWatch::Failure(const std::string& what) {
  // A killed engine keeps status -1, and the message shows that.
  if (status < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return what + " (exit code " + std::to_string(status) + ")\n" + ReadFile(logPath) + ReadFile(outputPath);
}

}  // namespace engine_testing
