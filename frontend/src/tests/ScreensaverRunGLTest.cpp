// The module's run ("/s") on a display of its own, ended as a screensaver
// host ends it: SIGTERM, SIGKILL when that is not enough, and the other
// signals that ask a program to end. Whichever way the module ends, its
// engine ends within seconds in its own orderly way, with what the user set
// and toggled saved, full screen and in a host's window; so does the module
// ended in its first moments; and a message box it shows instead goes with
// it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings/Product.h"
#include "settings/RegistryTree.h"
#include "test_support/Files.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include "win32_testing/ScreenPixels.h"

namespace fs = std::filesystem;

namespace {
using win32_testing::ExitCode;
using Clock = std::chrono::steady_clock;

// How long the run may stand still before a wait for it gives up: the
// engine's log growing, and the main threads of the module and of the
// program it runs (the engine, a box's process) using the processor,
// counted in tenths of a second. An idle machine takes a second or two for
// a step, a sanitizer build on a loaded one long to load the scene and to
// give back its memory at the end, but it runs; a run that waits in vain
// stands still. One that goes on past what a case waits for is a hang, left
// to the suite's limit in ctest.
constexpr double kStillSeconds = 60;
// A key's effect shows with the engine's next frame: an engine that drew on
// for a minute of its main thread's processor time (hundreds of frames of the
// software renderer) has lost the key. A bound on its work, which a busy
// machine only spreads over more time.
constexpr double kKeyWorkSeconds = 60;
constexpr int kKeySeconds = 120;  // xdotool pressing a key

using test_support::ReadFile;

// What the run visibly does: the log's size and the processes' main
// threads' processor time in tenths of a second.
std::vector<long long> Progress(const std::vector<pid_t>& pids, const std::string& logPath) {
  struct stat file {};
  std::vector<long long> seen{stat(logPath.c_str(), &file) == 0 ? (long long)file.st_size : -1};
  for (const pid_t pid : pids) seen.push_back(pid > 0 ? win32_testing::MainThreadTenths(pid) : -1);
  return seen;
}

// Waits until the condition holds, or the processes (`pids()`, asked at
// each look) and the log stood still for kStillSeconds; whether it held.
template <typename Pids, typename Condition>
bool WaitWhileItMoves(Pids pids, const std::string& logPath, Condition condition, int pollMs) {
  return win32_testing::WaitUntilWhileMoving(
      condition, [&] { return Progress(pids(), logPath); }, kStillSeconds, pollMs);
}

// The process's parent and state letter from /proc; false when it is gone.
bool ProcessInfo(pid_t pid, pid_t* parent, char* state) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may hold blanks: the fields follow its last ')'.
  const size_t close = stat.rfind(')');
  int ppid = 0;
  if (close == std::string::npos || sscanf(stat.c_str() + close + 1, " %c %d", state, &ppid) != 2) return false;
  *parent = ppid;
  return true;
}

// The first child process of the parent, or 0.
pid_t ChildOf(pid_t parent) {
  pid_t found = 0;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      const pid_t pid = pid_t(atoi(entry->d_name));
      pid_t ppid = 0;
      char state = 0;
      if (pid > 0 && ProcessInfo(pid, &ppid, &state) && ppid == parent) {
        found = pid;
        break;
      }
    }
    closedir(proc);
  }
  return found;
}

// Whether the engine has ended: gone, a zombie for the module to reap, or
// (once the module is gone and it became this process's child) reaped here,
// with its exit code.
bool Ended(pid_t engine, int* exitCode) {
  pid_t parent = 0;
  char state = 0;
  const bool there = ProcessInfo(engine, &parent, &state);
  // Asked after the look: a zombie of this process's own gives its exit
  // code, whenever it ended, once every one of its threads is gone (its
  // first thread shows as a zombie while the others still end).
  const int code = ExitCode(engine);
  if (code >= 0) {
    *exitCode = code;
    return true;
  }
  return !there || (state == 'Z' && parent != getpid());
}

// The module program beside the real engine, as they are installed.
std::string InstallModuleAndEngine(const std::string& folder) {
  fs::create_directories(folder);
  const std::string module = folder + "/" + frontend::kProductTitle + ".scr";
  fs::copy_file(QUILLOMER_MODULE, module);
  fs::create_symlink(QUILLOMER_ENGINE, folder + "/" + frontend::kEngineFileName);
  return module;
}

// interactive: it shows its message boxes (the test's runner asks for none);
// workFolder: its current folder, else the test's.
pid_t StartModule(const std::string& module, unsigned long hostWindow, const std::string& stateFolder,
                  const std::string& runtimeFolder, const std::string& output, bool interactive = false,
                  const std::string& workFolder = "") {
  const pid_t pid = fork();
  if (pid == 0) {
    // It ends with the test's process, should a time limit end that first
    // (and its engine with it).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (interactive) unsetenv("QUILLOMER_NONINTERACTIVE");
    if (!workFolder.empty() && chdir(workFolder.c_str()) != 0) _exit(126);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("QUILLOMER_SYSTEM_DIR", stateFolder.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
    if (hostWindow)
      setenv("XSCREENSAVER_WINDOW", std::to_string(hostWindow).c_str(), 1);
    else
      unsetenv("XSCREENSAVER_WINDOW");
    // The module's log, and what the engine says on its error stream.
    const int file = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 1);
    dup2(file, 2);
    execl(module.c_str(), module.c_str(), "/s", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

struct RunCase {
  const char* name;
  int signal;         // what the module gets
  bool inHostWindow;  // else full screen, where F toggles the frame rate first (once drawing)
  bool loading;       // while the engine loads the scene, else once it draws
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class ScreensaverRunGLTest : public ::testing::TestWithParam<RunCase> {};
}  // namespace

TEST_P(ScreensaverRunGLTest, TheEngineEndsInItsOrderlyWayWhenTheModuleIsEnded) {
  const RunCase& c = GetParam();
  // The engine that outlives the module becomes this process's child, so
  // that its end and exit code can be seen.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  win32_testing::TempFolder root("run"), state("run-state"), runtime("run-runtime");
  win32_testing::TempRegistry registry;
  {
    // Silent (the machine may have no sound device), and a setting the
    // user made, which must still be there after the end.
    CRegistryTree settings;
    settings.GetValue("DisableSound") = CRegistryValue(1);
    settings.GetValue("DisableMusic") = CRegistryValue(1);
    ASSERT_TRUE(settings.Write(HKEY_LOCAL_MACHINE, frontend::kSettingsKey));
  }
  const std::string module = InstallModuleAndEngine(root / "installed");
  Display* host = nullptr;
  Window window = 0;
  if (c.inHostWindow) {
    host = XOpenDisplay(nullptr);
    ASSERT_NE(host, nullptr);
    window = XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 320, 240, 0, 0, 0);
    XMapWindow(host, window);
    XSync(host, False);
  }
  const std::string logPath = state / "Quillomer ZR.log", outputPath = state / "module.txt";
  const pid_t moduleId = StartModule(module, window, state.Path(), runtime.Path(), outputPath);
  ASSERT_GT(moduleId, 0);
  int moduleExit = -1;
  pid_t engine = 0;
  auto stopAll = [&] {
    if (moduleExit < 0) {
      kill(moduleId, SIGKILL);
      waitpid(moduleId, nullptr, 0);
    }
    if (engine > 0) {
      kill(engine, SIGKILL);
      waitpid(engine, nullptr, 0);
    }
    if (host) XCloseDisplay(host);
  };

  // Loading once it says so, and drawing once the first scene frame shows; a
  // loaded machine takes long to load the scene. The engine is the module's
  // child once the module started it.
  const char* const kDrawing = "The first scene frame shows";
  const char* const reached = c.loading ? "Loading scene..." : kDrawing;
  const auto moduleAndEngine = [&] {
    if (engine <= 0) engine = ChildOf(moduleId);
    return std::vector<pid_t>{moduleId, engine};
  };
  WaitWhileItMoves(
      moduleAndEngine, logPath,
      [&] {
        return ReadFile(logPath).find(reached) != std::string::npos || (moduleExit = ExitCode(moduleId)) >= 0;
      },
      c.loading ? 10 : 100);
  engine = ChildOf(moduleId);
  if (moduleExit >= 0 || engine <= 0 || ReadFile(logPath).find(reached) == std::string::npos) {
    stopAll();
    FAIL() << "the engine did not reach \"" << reached << "\" (module's exit code " << moduleExit << ")\n"
           << ReadFile(outputPath) << ReadFile(logPath);
  }
  if (!c.inHostWindow && !c.loading) {
    // F toggles the frame rate, which must be kept. It takes effect at the
    // engine's next frame, seconds away for a sanitizer build on a loaded
    // machine: the module is ended once the rate shows at the top left, in
    // the logo colour (71, 211, 101 in the built-in tuning values).
    EXPECT_EQ(system(("timeout " + std::to_string(kKeySeconds) + " xdotool key f >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(win32_testing::WaitWhileItWorks(
        engine, [] { return win32_testing::PixelsNearColour(nullptr, 0, 0, 200, 40, 71, 211, 101, 40) > 10; },
        kKeyWorkSeconds, kStillSeconds, 100))
        << "F shows no frame rate on the screen after " << kKeyWorkSeconds << " s of the engine's work";
  }

  const auto signalled = Clock::now();
  kill(moduleId, c.signal);
  int engineExit = -1;
  const auto engineAlone = [&] { return std::vector<pid_t>{engine}; };
  const bool ended = WaitWhileItMoves(engineAlone, logPath, [&] { return Ended(engine, &engineExit); }, 20);
  const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
  // The module waits for the engine it passed the signal on to, and then
  // ends as it always does.
  const auto moduleAlone = [&] { return std::vector<pid_t>{moduleId}; };
  WaitWhileItMoves(moduleAlone, logPath, [&] { return (moduleExit = ExitCode(moduleId)) >= 0; }, 20);
  if (ended && engineExit < 0) engine = 0;  // reaped by the module
  const std::string output = ReadFile(outputPath);
  if (ended && engineExit < 0) {
    // Passed on: the module tells how its engine ended.
    const std::string passed = "was passed on to the engine, which ended with exit code ";
    const size_t at = output.find(passed);
    if (at != std::string::npos) engineExit = atoi(output.c_str() + at + passed.size());
  }
  stopAll();
  const std::string log = ReadFile(logPath);
  ASSERT_TRUE(ended) << "the engine still ran after the module's " << strsignal(c.signal)
                     << ", standing still for " << kStillSeconds << " s (module's exit code " << moduleExit
                     << "); it was killed\n"
                     << output << log;
  EXPECT_EQ(moduleExit, c.signal == SIGKILL ? 128 + SIGKILL : 0) << output;
  EXPECT_EQ(engineExit, 0) << output << log;
  // The engine took the request to end as its own (a module that died
  // without a word sends SIGTERM): while loading at once, else through its
  // clean-up.
  const int request = c.signal == SIGKILL ? SIGTERM : c.signal;
  const size_t asked = log.find("Signal " + std::to_string(request) +
                                (c.loading ? " while the scene loads: the engine ends now" : ": every window is closed"));
  EXPECT_NE(asked, std::string::npos) << log;
  EXPECT_NE(log.find("The engine ends\n", asked == std::string::npos ? 0 : asked), std::string::npos) << log;
  if (c.loading) {
    EXPECT_EQ(log.find(kDrawing), std::string::npos) << "the signal came after the loading\n" << log;
  }
  std::string stored;
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "DisableMusic", stored, true), S_OK);
  EXPECT_EQ(stored, "2: 1") << "the setting made before the run was lost";
  if (!c.inHostWindow && !c.loading) {
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "ShowFPS", stored, true), S_OK);
    EXPECT_EQ(stored, "2: 1") << "the toggled frame rate was not kept";
  }
  printf("%s: the engine ended %.2f s after the module's signal, exit code %d; the module's %d\n", c.name, seconds,
         engineExit, moduleExit);
}

INSTANTIATE_TEST_SUITE_P(Endings, ScreensaverRunGLTest,
                         ::testing::Values(RunCase{"TermFullScreen", SIGTERM, false, false},
                                           RunCase{"TermInHostWindow", SIGTERM, true, false},
                                           RunCase{"KillFullScreen", SIGKILL, false, false},
                                           RunCase{"KillInHostWindow", SIGKILL, true, false},
                                           RunCase{"IntFullScreen", SIGINT, false, false},
                                           RunCase{"HupInHostWindow", SIGHUP, true, false},
                                           RunCase{"TermWhileLoading", SIGTERM, false, true},
                                           RunCase{"KillInHostWindowWhileLoading", SIGKILL, true, true}),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

namespace {
// Whether the process is gone: ended and reaped, a zombie for another to
// reap, or (adopted by this process) reaped here.
bool Gone(pid_t pid) {
  pid_t parent = 0;
  char state = 0;
  if (win32_testing::ExitCode(pid) >= 0) return true;
  return !ProcessInfo(pid, &parent, &state) || state == 'Z';
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The shown top-level windows of this test's own display titled "Error!":
// the module's message box. Its title is typed UTF-8, which xdotool's
// search does not read.
size_t ErrorBoxWindows() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  // A window may go between the listing and the look at it.
  XErrorHandler before = XSetErrorHandler(IgnoreXError);
  size_t count = 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned childCount = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &childCount)) {
    for (unsigned i = 0; i < childCount; ++i) {
      XWindowAttributes attributes;
      XTextProperty name{};
      if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
          XGetWMName(display, children[i], &name) && name.value) {
        if (std::string(reinterpret_cast<const char*>(name.value), name.nitems) == "Error!") ++count;
        XFree(name.value);
      }
    }
    if (children) XFree(children);
  }
  XSync(display, False);
  XSetErrorHandler(before);
  XCloseDisplay(display);
  return count;
}

// The settings every run here starts with: silent, as the machine may have
// no sound device.
void StoreSilentSettings() {
  CRegistryTree settings;
  settings.GetValue("DisableSound") = CRegistryValue(1);
  settings.GetValue("DisableMusic") = CRegistryValue(1);
  ASSERT_TRUE(settings.Write(HKEY_LOCAL_MACHINE, frontend::kSettingsKey));
}

struct BoxCase {
  const char* name;
  bool engineThere;  // a file of the engine's name that cannot be started, else none
  int signal;
};

void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.name; }

class ModuleBoxGLTest : public ::testing::TestWithParam<BoxCase> {};
}  // namespace

// With no engine to run, the module says so in a message box ("Can't find
// the main file!", or "Can't start the screensaver!" for an engine that
// cannot be started). A request to end closes the box, as its close box
// would, and the module ends in its orderly way; killed, it takes the box
// with it all the same: no box stays on the screen, orphaned.
TEST_P(ModuleBoxGLTest, ARequestToEndClosesTheBoxAndTheModuleEndsInOrder) {
  const BoxCase& c = GetParam();
  // The box's process, should it outlive the module, becomes this
  // process's child, to be seen and ended.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  win32_testing::TempFolder root("box"), state("box-state"), runtime("box-runtime");
  win32_testing::TempRegistry registry;
  const std::string installed = root / "installed", work = root / "work";
  fs::create_directories(installed);
  fs::create_directories(work);
  const std::string module = installed + "/" + frontend::kProductTitle + ".scr";
  fs::copy_file(QUILLOMER_MODULE, module);
  if (c.engineThere) {
    const std::string engine = installed + "/" + frontend::kEngineFileName;
    std::ofstream(engine) << "no program";
    chmod(engine.c_str(), 0644);
  }
  const std::string outputPath = state / "module.txt";
  const pid_t moduleId = StartModule(module, 0, state.Path(), runtime.Path(), outputPath, true, work);
  ASSERT_GT(moduleId, 0);
  int moduleExit = -1;
  // The box shows within a second, several on a loaded machine; its process
  // is the module's child.
  const auto moduleAndBox = [&] { return std::vector<pid_t>{moduleId, ChildOf(moduleId)}; };
  WaitWhileItMoves(moduleAndBox, outputPath,
                   [&] { return ErrorBoxWindows() > 0 || (moduleExit = ExitCode(moduleId)) >= 0; }, 100);
  const pid_t box = ChildOf(moduleId);
  if (moduleExit >= 0 || box <= 0 || ErrorBoxWindows() == 0) {
    if (moduleExit < 0) {
      kill(moduleId, SIGKILL);
      waitpid(moduleId, nullptr, 0);
    }
    FAIL() << "the module showed no box (exit code " << moduleExit << ")\n" << ReadFile(outputPath);
  }

  const auto signalled = Clock::now();
  kill(moduleId, c.signal);
  const auto moduleThenBox = [&] { return std::vector<pid_t>{moduleId, box}; };
  WaitWhileItMoves(moduleThenBox, outputPath, [&] { return (moduleExit = ExitCode(moduleId)) >= 0; }, 5);
  const double moduleSeconds = std::chrono::duration<double>(Clock::now() - signalled).count();
  const bool boxGone =
      WaitWhileItMoves(moduleThenBox, outputPath, [&] { return Gone(box) && ErrorBoxWindows() == 0; }, 20);
  const double boxSeconds = std::chrono::duration<double>(Clock::now() - signalled).count();
  const bool boxProcessLeft = !Gone(box), boxWindowLeft = ErrorBoxWindows() > 0;
  if (moduleExit < 0) {
    kill(moduleId, SIGKILL);
    waitpid(moduleId, nullptr, 0);
  }
  if (boxProcessLeft) {
    kill(box, SIGKILL);
    waitpid(box, nullptr, 0);
  }
  const std::string output = ReadFile(outputPath);
  EXPECT_EQ(moduleExit, c.signal == SIGKILL ? 128 + SIGKILL : 0) << output;
  EXPECT_TRUE(boxGone) << "after the module's " << strsignal(c.signal) << ", the box's "
                       << (boxProcessLeft ? "process" : "") << (boxProcessLeft && boxWindowLeft ? " and " : "")
                       << (boxWindowLeft ? "window" : "") << " stayed\n"
                       << output;
  if (c.signal != SIGKILL) {
    const std::string number = std::to_string(c.signal);
    EXPECT_NE(output.find("[closed by signal " + number + ", as by its close box: answered OK]"), std::string::npos)
        << output;
    EXPECT_NE(output.find("Signal " + number + ": the module ends\n"), std::string::npos) << output;
  }
  printf("%s: the module ended %.2f s after the signal with exit code %d; its box was gone after %.2f s\n", c.name,
         moduleSeconds, moduleExit, boxSeconds);
}

INSTANTIATE_TEST_SUITE_P(Boxes, ModuleBoxGLTest,
                         ::testing::Values(BoxCase{"NoEngineTerm", false, SIGTERM},
                                           BoxCase{"NoEngineInt", false, SIGINT},
                                           BoxCase{"NoEngineHup", false, SIGHUP},
                                           BoxCase{"NoEngineKill", false, SIGKILL},
                                           BoxCase{"BrokenEngineTerm", true, SIGTERM},
                                           BoxCase{"BrokenEngineInt", true, SIGINT},
                                           BoxCase{"BrokenEngineHup", true, SIGHUP},
                                           BoxCase{"BrokenEngineKill", true, SIGKILL}),
                         [](const ::testing::TestParamInfo<BoxCase>& info) { return info.param.name; });

namespace {
// The moment in the module's first moments when the signal comes.
enum class StartMoment {
  kFirstRead,      // as it first reads its settings, right after its start
  kEngineStarted,  // as its engine's program has just started, still loading its libraries
};

struct StartCase {
  const char* name;
  int signal;
  StartMoment moment;
  bool engineThere;  // else no engine: the module would show a box
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class ModuleStartGLTest : public ::testing::TestWithParam<StartCase> {};

// The real path of a process's program; empty once it is gone.
std::string ProgramOf(pid_t pid) {
  std::error_code error;
  const fs::path path = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? std::string() : path.string();
}
}  // namespace

// A host that ends the screensaver as soon as it started it gets the same
// orderly end as later: the module takes the request from the start of its
// main, and an engine it started, or has just started, takes it as its own
// (held for it while it still loads its libraries). Nothing ends by the
// signal's default action, and no box shows.
TEST_P(ModuleStartGLTest, ARequestInTheModulesFirstMomentsEndsItInOrder) {
  const StartCase& c = GetParam();
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  win32_testing::TempFolder root("start"), state("start-state"), runtime("start-runtime");
  win32_testing::TempRegistry registry;
  StoreSilentSettings();
  const std::string installed = root / "installed", work = root / "work";
  fs::create_directories(work);
  std::string module = installed + "/" + frontend::kProductTitle + ".scr";
  if (c.engineThere) {
    module = InstallModuleAndEngine(installed);
  } else {
    fs::create_directories(installed);
    fs::copy_file(QUILLOMER_MODULE, module);
  }
  // Its first look into the settings is the first thing the module does
  // after its start.
  const int reads = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(reads, 0);
  ASSERT_GE(inotify_add_watch(reads, registry.Path().c_str(), IN_OPEN), 0);
  const std::string logPath = state / "Quillomer ZR.log", outputPath = state / "module.txt";
  const pid_t moduleId = StartModule(module, 0, state.Path(), runtime.Path(), outputPath, true, work);
  ASSERT_GT(moduleId, 0);
  pid_t engine = 0;
  bool reached = false;
  const auto moduleAlone = [&] { return std::vector<pid_t>{moduleId}; };
  if (c.moment == StartMoment::kFirstRead) {
    // Each look waits for the read up to a tenth of a second, and comes
    // back at once when it came.
    pollfd read{reads, POLLIN, 0};
    reached = WaitWhileItMoves(moduleAlone, outputPath, [&] { return poll(&read, 1, 100) == 1; }, 0);
  } else {
    const std::string engineProgram = fs::canonical(QUILLOMER_ENGINE).string();
    reached = WaitWhileItMoves(
        moduleAlone, outputPath,
        [&] {
          engine = ChildOf(moduleId);
          return engine > 0 && ProgramOf(engine) == engineProgram;
        },
        1);
  }
  close(reads);
  const auto signalled = Clock::now();
  if (reached) kill(moduleId, c.signal);
  int moduleExit = -1, engineExit = -1;
  pid_t started = 0;  // the module's child, looked for once
  const auto moduleAndEngine = [&] {
    if (started <= 0) started = ChildOf(moduleId);
    return std::vector<pid_t>{moduleId, engine > 0 ? engine : started};
  };
  WaitWhileItMoves(moduleAndEngine, logPath, [&] { return (moduleExit = ExitCode(moduleId)) >= 0; }, 5);
  const double moduleSeconds = std::chrono::duration<double>(Clock::now() - signalled).count();
  // The engine seen at the signal outlives a killed module, and is then
  // this process's to wait for.
  const auto engineAlone = [&] { return std::vector<pid_t>{engine}; };
  const bool engineEnded =
      engine <= 0 || WaitWhileItMoves(engineAlone, logPath, [&] { return Ended(engine, &engineExit); }, 20);
  const size_t boxes = ErrorBoxWindows();
  if (moduleExit < 0) {
    kill(moduleId, SIGKILL);
    waitpid(moduleId, nullptr, 0);
  }
  if (!engineEnded) {
    kill(engine, SIGKILL);
    waitpid(engine, nullptr, 0);
  }
  const std::string output = ReadFile(outputPath), log = ReadFile(logPath);
  ASSERT_TRUE(reached) << "the module never reached the moment\n" << output;
  EXPECT_EQ(moduleExit, c.signal == SIGKILL ? 128 + SIGKILL : 0) << output << log;
  EXPECT_EQ(boxes, 0u) << output;
  const std::string number = std::to_string(c.signal);
  if (!c.engineThere) {
    // A box it had not shown yet is not shown.
    EXPECT_NE(output.find("Can't find the main file!"), std::string::npos) << output;
    EXPECT_NE(output.find("by signal " + number + ", as by its close box: answered OK]"), std::string::npos) << output;
  } else if (c.signal != SIGKILL) {
    // Not started, or passed on to an engine that ended in its way.
    const bool notStarted = output.find("Signal " + number + " came before the engine was started") != std::string::npos;
    const std::string passedOn = "Signal " + number + " was passed on to the engine, which ended with exit code ";
    const size_t passed = output.find(passedOn);
    EXPECT_TRUE(notStarted || passed != std::string::npos) << output;
    if (passed != std::string::npos) {
      engineExit = atoi(output.c_str() + passed + passedOn.size());
      EXPECT_EQ(engineExit, 0) << output << log;
      EXPECT_NE(log.find("The engine ends\n"), std::string::npos) << log;
    }
  } else {
    // Killed: the engine it had started takes the parent-death signal as a
    // request to end.
    ASSERT_GT(engine, 0);
    EXPECT_TRUE(engineEnded) << "the engine still ran after the module was killed, standing still for " << kStillSeconds
                             << " s\n"
                             << log;
    EXPECT_EQ(engineExit, 0) << log;
    EXPECT_NE(log.find("Signal " + std::to_string(SIGTERM)), std::string::npos) << log;
    EXPECT_NE(log.find("The engine ends\n"), std::string::npos) << log;
  }
  printf("%s: the module ended %.2f s after the signal with exit code %d; the engine's exit code %d\n", c.name,
         moduleSeconds, moduleExit, engineExit);
}

INSTANTIATE_TEST_SUITE_P(Moments, ModuleStartGLTest,
                         ::testing::Values(StartCase{"TermAtTheFirstReadWithoutEngine", SIGTERM, StartMoment::kFirstRead, false},
                                           StartCase{"TermAtTheFirstRead", SIGTERM, StartMoment::kFirstRead, true},
                                           StartCase{"IntAtTheFirstRead", SIGINT, StartMoment::kFirstRead, true},
                                           StartCase{"HupAtTheFirstRead", SIGHUP, StartMoment::kFirstRead, true},
                                           StartCase{"TermAsTheEngineStarts", SIGTERM, StartMoment::kEngineStarted, true},
                                           StartCase{"KillAsTheEngineStarts", SIGKILL, StartMoment::kEngineStarted, true}),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });
