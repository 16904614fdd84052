// Message boxes shown on an X server of the test's own, ended by another
// program in each way one can: the answer is the close box's, the log says
// what became of the box, nothing of Xlib's reaches the error stream, and the
// box is not shown again some other way.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "detail/x11_errors.h"
#include "platform_log.h"
#include "win32/x11_errors.h"
#include "test_support/Environment.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"
#include "win32_testing/XServer.h"
#include "windows.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
std::mutex g_LogMutex;
std::string g_LogText;
void CaptureLog(const char* text) {
  std::lock_guard<std::mutex> lock(g_LogMutex);
  g_LogText += text;
}
std::string LogText() {
  std::lock_guard<std::mutex> lock(g_LogMutex);
  return g_LogText;
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The viewable top-level window titled so; 0 while there is none. The
// server is the test's own: no window goes away while it is looked at.
Window FindWindow(Display* display, const std::string& title) {
  Window root = 0, parent = 0, *children = nullptr, found = 0;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    XTextProperty name{};
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        XGetWMName(display, children[i], &name) && name.value) {
      if (std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title) found = children[i];
      XFree(name.value);
    }
  }
  if (children) XFree(children);
  return found;
}

// A child process of this one that runs this program (SDL2's process of the
// box; the X server is another program); 0 when there is none.
pid_t BoxProcess() {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) return 0;
  pid_t found = 0;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      const pid_t pid = pid_t(atoi(entry->d_name));
      if (pid <= 0) continue;
      const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
      const size_t close = stat.rfind(')');
      char state = 0;
      int ppid = 0;
      if (close == std::string::npos || sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
      char exe[4096] = {};
      if (ppid != getpid() || state == 'Z' ||
          readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof(exe) - 1) <= 0)
        continue;
      if (strcmp(exe, self) == 0) found = pid;
    }
    closedir(proc);
  }
  return found;
}

// A window manager's close box: WM_DELETE_WINDOW sent to the window.
void SendCloseBox(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  XSendEvent(display, window, False, NoEventMask, &event);
}

enum class Ending { kWindowDestroyed, kClientKilled, kProcessSignalled, kCloseBox };

struct BoxCase {
  const char* name;
  Ending ending;
  int signal;          // for kProcessSignalled
  bool layerHandlers;  // the window layer's X handlers are in, as in the engine (else as in the module)
  const char* said;    // what the log's line says of the box, before its answer
};

void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.name; }

class Win32MessageBoxGLTest : public ::testing::TestWithParam<BoxCase> {};
}  // namespace

TEST_P(Win32MessageBoxGLTest, ABoxEndedByAnotherProgramIsAnsweredAsByItsCloseBoxAndTheLogSaysHow) {
  const BoxCase& c = GetParam();
  win32_testing::PrivateXServer server("1280x1024x24");
  ASSERT_FALSE(server.Name().empty()) << "no X server started";
  Display* display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  test_support::ScopedVariable displayName("DISPLAY", server.Name()), interactive("QUILLOMER_NONINTERACTIVE", nullptr),
      path("PATH");
  if (c.layerHandlers) {
    win32::XErrorTrap installs(display);
    win32::detail::WatchXServer();
  }
  // SDL2's other way to show a box, a program on the PATH: a stand-in that
  // says it was run and answers OK.
  win32_testing::TempFolder folder("box");
  const std::string marker = folder / "zenity-ran";
  {
    std::ofstream script(folder / "zenity");
    script << "#!/bin/sh\ntouch '" << marker << "'\necho OK\n";
  }
  chmod((folder / "zenity").c_str(), 0755);
  path.Set(folder.Path() + ":" + (getenv("PATH") ? getenv("PATH") : ""));
  // The error stream, which the box's process shares.
  const std::string errors = folder / "stderr.txt";
  fflush(stderr);
  const int errorStream = dup(2);
  const int errorFile = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(errorFile, 2);
  close(errorFile);
  {
    std::lock_guard<std::mutex> lock(g_LogMutex);
    g_LogText.clear();
  }
  platform::SetLogSink(CaptureLog);

  const std::string title = std::string("Win32MessageBoxGLTest ") + c.name;
  // Another program, played by a thread of the test's own, with a
  // connection only it uses; the box is shown from the test's main thread,
  // whose SDL2 state lives as long as the process.
  std::atomic<bool> answered{false};
  Window box = 0;
  pid_t process = 0;
  bool acted = false, ended = false;
  std::thread other([&] {
    // A box shows within a second, several on a loaded machine.
    win32_testing::WaitUntil([&] { return (box = FindWindow(display, title)) != 0 || answered; }, 60, 20);
    process = BoxProcess();
    acted = box != 0 && process > 0;
    if (acted) {
      switch (c.ending) {
        case Ending::kWindowDestroyed: XDestroyWindow(display, box); break;
        case Ending::kClientKilled: XKillClient(display, box); break;
        case Ending::kProcessSignalled: kill(process, c.signal); break;
        case Ending::kCloseBox: SendCloseBox(display, box); break;
      }
      XSync(display, False);
    }
    // The box's end comes at once, seconds later on a loaded machine.
    ended = win32_testing::WaitUntil([&] { return answered.load(); }, 60, 20);
    // A box that outlived what was done to it is killed, so that its wait ends.
    if (!ended)
      if (const pid_t left = BoxProcess()) kill(left, SIGKILL);
  });
  const int answer = MessageBoxA(nullptr, "The box's text", title.c_str(), MB_OKCANCEL | MB_ICONERROR);
  answered = true;
  other.join();
  platform::SetLogSink(nullptr);
  fflush(stderr);
  dup2(errorStream, 2);
  close(errorStream);
  XCloseDisplay(display);

  const std::string log = LogText(), stream = ReadAll(errors);
  ASSERT_TRUE(acted) << "the box never showed (window " << box << ", process " << process << ")\n" << log << stream;
  EXPECT_TRUE(ended) << "the box outlived what was done to it for 60 s\n" << log << stream;
  EXPECT_EQ(answer, IDCANCEL) << log;
  const std::string line = "MessageBox \"" + title + "\": The box's text [" + c.said + ": answered Cancel]\n";
  EXPECT_NE(log.find(line), std::string::npos) << "no line\n  " << line << "in the log:\n" << log;
  EXPECT_EQ(log.find("could not be shown"), std::string::npos) << log;
  for (const char* xlib : {"X Error", "XIO", "X connection"})
    EXPECT_EQ(stream.find(xlib), std::string::npos) << "Xlib's own words reached the error stream:\n" << stream;
  EXPECT_FALSE(std::ifstream(marker).good()) << "the box was shown again another way";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, Win32MessageBoxGLTest,
    ::testing::Values(
        BoxCase{"WindowDestroyed", Ending::kWindowDestroyed, 0, false,
                "the message box's window was destroyed by another program; as by its close box"},
        BoxCase{"WindowDestroyedUnderTheLayersHandlers", Ending::kWindowDestroyed, 0, true,
                "the message box's window was destroyed by another program; as by its close box"},
        BoxCase{"ClientKilled", Ending::kClientKilled, 0, false,
                "the message box's connection to the X server was closed (another program killed it as a client, or "
                "the server ended); as by its close box"},
        BoxCase{"ClientKilledUnderTheLayersHandlers", Ending::kClientKilled, 0, true,
                "the message box's connection to the X server was closed (another program killed it as a client, or "
                "the server ended); as by its close box"},
        BoxCase{"ProcessKilled", Ending::kProcessSignalled, SIGKILL, false,
                "the message box's process was killed by signal 9 (Killed); as by its close box"},
        BoxCase{"ProcessTerminated", Ending::kProcessSignalled, SIGTERM, false,
                "the message box's process was killed by signal 15 (Terminated); as by its close box"},
        BoxCase{"ClosedByItsCloseBox", Ending::kCloseBox, 0, false, "closed by its close box"}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return info.param.name; });
