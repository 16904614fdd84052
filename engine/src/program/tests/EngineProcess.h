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

// A started program watched from outside, through its log and its exit code.
struct EngineWatch {
  pid_t pid;
  std::string logPath;
  std::string outputPath;
  int status = -1;  // its exit code once it was seen to end

  // Waits up to `seconds` for the line in its log; false when it ended
  // without it or the time ran out.
  bool Logged(const char* line, double seconds, int pollMs = 20);
  // Waits up to `seconds` for it to end; false when it still runs.
  bool Exited(double seconds);
  // What failed, with its exit code, log and output, for an assertion's
  // message; one that still runs is killed first.
  std::string Failure(const std::string& what);
};

}  // namespace engine_testing
