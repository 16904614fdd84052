// The built engine program started as a host or the module starts it, for
// the tests that watch it from outside: its environment, its output caught in
// a file, and the test's end its end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "test_support/Files.h"
#include "win32_testing/Waits.h"

namespace engine_testing {

using test_support::ReadFile;

struct EngineStart {
  std::string program;        // the built program
  std::string display;        // the X server it opens
  std::string hostWindow;     // the host's window id (XSCREENSAVER_WINDOW); "" full screen
  std::string stateFolder;    // its system folder, where its log goes
  std::string runtimeFolder;  // its runtime folder, where its single-instance lock goes
  std::string output;         // the file its standard output and error go to
  std::vector<std::pair<std::string, std::string>> environment;  // variables of the case's own
};

// The program's process, drawing in software and silent; it is killed should
// the test's process end first. -1 when none could be started.
pid_t StartEngine(const EngineStart& start);

// Presses the keys (xdotool's names, separated by spaces) on the display;
// false when xdotool failed or took longer than `seconds`.
bool PressKeys(const std::string& display, const std::string& keys, int seconds);

// How many pixels of the frame-rate line that F shows stand at the top
// left: the logo colour, 71, 211, 101 in the built-in tuning values.
size_t FrameRatePixels(const std::string& display);

// How long a started engine may stand still, neither writing to its log
// nor running its main thread, before a wait for it gives up. A busy
// machine runs it in pieces, but it runs; one that waits on itself (a
// deadlock, the fault some cases look for) stands still. An engine that
// goes on running past what a case waits for is a hang, left to the
// suite's limit in ctest.
constexpr double kStillSeconds = 60;

// What a started engine visibly does: its log's size and its main
// thread's processor time.
std::pair<long long, long long> Progress(pid_t pid, const std::string& logPath);

// Waits until the condition holds, or the engine stood still for
// kStillSeconds; whether it held.
template <typename Condition>
bool WaitWhileItMoves(pid_t pid, const std::string& logPath, Condition condition, int pollMs = 20) {
  return win32_testing::WaitUntilWhileMoving(condition, [&] { return Progress(pid, logPath); }, kStillSeconds,
                                             pollMs);
}

// A started program watched from outside, through its log and its exit code.
struct EngineWatch {
  pid_t pid;
  std::string logPath;
  std::string outputPath;
  int status = -1;  // its exit code once it was seen to end

  // Waits for the line in its log while it moves; false when it ended
  // without it or stood still.
  bool Logged(const char* line, int pollMs = 20);
  // Waits for it to end while it moves; false when it still runs.
  bool Exited();
  // Whether it has ended (its exit code then in `status`).
  bool Ended();
  // What failed, with its exit code, log and output, for an assertion's
  // message; one that still runs is killed first.
  std::string Failure(const std::string& what);
};

}  // namespace engine_testing
