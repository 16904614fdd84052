// The screensaver module: reads the system's screensaver switch and opens the
// settings dialog, shows the preview, runs the engine and waits for it, or
// does nothing. Ends with exit code 0, or kExitNoDisplay when no display
// could be opened for the dialog, the preview or the engine.
#pragma once

#include <string>

#include "windows.h"

namespace frontend {

enum class ScreensaverMode {
  kSettings,        // no switch, or c
  kPreview,         // p
  kRun,             // any other letter, or none after the mark
  kNothing,         // t
  kChangePassword,  // a
};

struct ScreensaverCommand {
  ScreensaverMode mode = ScreensaverMode::kSettings;
  // The window of c and p: decimal, or hexadecimal after "0x" (an X window
  // id); 0 when absent; at most 0x7FFFFFFF.
  LONG window = 0;
};

// Parses a Windows-style command line: the program name (quoted, or up to the
// first blank), then the first "/" or "-" anywhere after it, then its letter.
ScreensaverCommand ParseScreensaverCommandLine(const char* commandLine);

// The engine's full path: the first of "AppPath" (else the installers'
// "InstallLocation"s), the system directory and the current directory that
// holds it; empty when none does.
std::string FindEngineExecutable();
// The folder the engine runs in: "AppPath", else the installer's
// "InstallLocation"; empty to keep the module's own.
std::string EngineWorkingFolder();

// Finds and starts the engine and waits, without a time limit, until it ends;
// a missing engine or a failed start is told in a message box. A request to
// end the module meanwhile (SIGTERM, SIGINT, SIGHUP) is passed on to the
// engine, and a module that dies without a word (SIGKILL) leaves the engine
// SIGTERM: the engine ends in its own orderly way either way. Returns the
// module's exit code: kExitNoDisplay when the engine ended with it, else 0.
int RunEngine();

// The module's whole run for one command line; returns the exit code.
int RunScreensaverModule(const char* commandLine);

}  // namespace frontend
