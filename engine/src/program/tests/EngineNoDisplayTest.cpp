// The engine program started where no display answers: DISPLAY names a
// server that does not exist, or is not set. It says so, naming the display,
// in its log and on its error stream, ends at once with its own exit code,
// and claims nothing else: no device message, no message box, no crash
// record, and the stored settings stay as they were. No display is needed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "settings/Product.h"
#include "settings/RegistryTree.h"
#include "test_support/Files.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"

namespace fs = std::filesystem;

namespace {
using test_support::ReadFile;

// Every file of a folder with its bytes.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) contents[entry.path().string()] = ReadFile(entry.path().string());
  return contents;
}

// Whether an X server listens on display :number, by its socket file or its
// abstract socket.
bool DisplayListens(int number) {
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
  if (fs::exists(socket)) return true;
  return ReadFile("/proc/net/unix").find("@" + socket + "\n") != std::string::npos;
}

struct EngineRun {
  int exitCode = -1;  // -1 when it did not end in time; 128 + n for signal n
  std::string log, errors;
};

// Runs the engine with DISPLAY set to display (unset when null), with or
// without a person to answer, and waits for its end.
EngineRun RunEngine(const char* display, bool interactive) {
  win32_testing::TempFolder state("no-display-state"), runtime("no-display-runtime");
  const std::string errorsPath = state / "errors.txt";
  const pid_t engine = fork();
  if (engine == 0) {
    if (display)
      setenv("DISPLAY", display, 1);
    else
      unsetenv("DISPLAY");
    // Nothing else may offer a screen to show on.
    for (const char* name : {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XSCREENSAVER_WINDOW"}) unsetenv(name);
    if (interactive)
      unsetenv("QUILLOMER_NONINTERACTIVE");
    else
      setenv("QUILLOMER_NONINTERACTIVE", "1", 1);
    setenv("ALSOFT_DRIVERS", "null", 1);
    setenv("QUILLOMER_SYSTEM_DIR", state.Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    const int file = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 1);
    dup2(file, 2);
    execl(QUILLOMER_ENGINE, QUILLOMER_ENGINE, static_cast<char*>(nullptr));
    _exit(127);
  }
  EngineRun run;
  if (engine < 0) return run;
  // It ends within a second; a minute is what a sanitizer build on a loaded
  // machine may take to start and end.
  win32_testing::WaitUntil([&] { return (run.exitCode = win32_testing::ExitCode(engine)) >= 0; }, 60);
  if (run.exitCode < 0) {
    kill(engine, SIGKILL);
    waitpid(engine, nullptr, 0);
  }
  run.log = ReadFile(state / "Quillomer ZR.log");
  run.errors = ReadFile(errorsPath);
  return run;
}
}  // namespace

TEST(EngineNoDisplayTest, TheEngineSaysWhichDisplayItCannotOpenAndEndsWithItsCode) {
  ASSERT_FALSE(DisplayListens(987)) << "an X server listens on :987, which the test needs to be free";
  const struct {
    const char* what;
    const char* display;  // null: DISPLAY is not set
    bool interactive;     // else QUILLOMER_NONINTERACTIVE=1
    const char* said;
  } cases[] = {
      {"a display without a server", ":987", false, "The display \":987\" named by DISPLAY cannot be opened"},
      {"a display without a server, with a person", ":987", true,
       "The display \":987\" named by DISPLAY cannot be opened"},
      {"DISPLAY not set", nullptr, false, "No display is named (DISPLAY is not set)"},
      {"DISPLAY not set, with a person", nullptr, true, "No display is named (DISPLAY is not set)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    win32_testing::TempRegistry registry;
    {
      CRegistryTree settings;
      settings.GetValue("DisableMusic") = CRegistryValue(1);
      settings.GetValue("ShowFPS") = CRegistryValue(1);
      ASSERT_TRUE(settings.Write(HKEY_LOCAL_MACHINE, frontend::kSettingsKey));
    }
    const std::map<std::string, std::string> stored = FolderContents(registry.Path());

    const EngineRun run = RunEngine(c.display, c.interactive);
    ASSERT_GE(run.exitCode, 0) << "the engine did not end within a minute\n" << run.log << run.errors;
    EXPECT_EQ(run.exitCode, frontend::kExitNoDisplay) << run.log << run.errors;
    const std::string line = std::string(c.said) + "; the screensaver cannot be shown\n";
    EXPECT_NE(run.log.find(line), std::string::npos) << run.log;
    EXPECT_NE(run.errors.find(line), std::string::npos) << run.errors;
    // Nothing but the missing display is given as the cause, and no message
    // box is tried without one.
    for (const char* claim : {"No hardware-accelerated", "Could not initialize Direct3D", "MessageBox",
                              "Exception Address", "The engine ends after the failure above"}) {
      EXPECT_EQ(run.log.find(claim), std::string::npos) << claim << "\n" << run.log;
      EXPECT_EQ(run.errors.find(claim), std::string::npos) << claim << "\n" << run.errors;
    }
    EXPECT_EQ(FolderContents(registry.Path()), stored) << "the stored settings changed";
  }
}
