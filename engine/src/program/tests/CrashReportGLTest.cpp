// The crash path end to end on a display: the crash tests' build of the
// engine faults inside malloc once it runs, writes the crash record into its
// log, starts itself again with "/SHOWEXCEPTION" and ends with exit code 1;
// the new instance shows the error report, a person (played by xdotool)
// presses Enter for "Send Error Report", and the log reaches the mail
// program (a stand-in xdg-email first on PATH). A second crash on the same
// day ends without a report.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ErrorReport.h"
#include "d3d8.h"
#include "settings/Product.h"
#include "settings/RegistryTree.h"
#include "test_support/Files.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"

extern char** environ;

namespace {
using test_support::ReadFile;

std::vector<std::string> SplitAtNul(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  return parts;
}

// Starts the program with the test's environment, less
// QUILLOMER_NONINTERACTIVE (a person answers), plus the given settings.
pid_t Start(const std::vector<std::string>& arguments, const std::vector<std::string>& extra) {
  std::vector<std::string> environment = extra;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = name == "QUILLOMER_NONINTERACTIVE=";
    for (const std::string& mine : extra) replaced = replaced || mine.compare(0, name.size(), name) == 0;
    if (!replaced) environment.push_back(entry);
  }
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv, envp;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return child;
}

// A wait gives up only once the programs it waits for stood still for a
// minute: an engine that loads the scene and then faults (minutes for a
// sanitizer build on a loaded machine), the report instance that shows its
// dialog and mails. xdotool gets as long as a hang would take.
constexpr double kStillSeconds = 60;
constexpr int kXdotoolSeconds = 120;

// The exit code of a child (any child when pid is -1) once it ended, else
// -1 when `progress` stood still first; *who gets the pid that ended.
template <typename Progress>
int WaitForExit(pid_t pid, Progress progress, pid_t* who = nullptr) {
  int code = -1;
  win32_testing::WaitUntilWhileMoving(
      [&] {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done <= 0) return false;
        if (who) *who = done;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      progress, kStillSeconds, 20);
  return code;
}

// The main thread's time of an engine that runs as `pid`.
auto EngineProgress(pid_t pid) {
  return [pid] { return win32_testing::MainThreadTime(pid); };
}

// This process's children that are still running (a report instance that
// was never answered), found by their parent in /proc.
std::vector<pid_t> ChildrenLeft() {
  const std::string self = std::to_string(getpid());
  std::vector<pid_t> children;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    if (!stat) continue;
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state, parent;
    fields >> state >> parent;
    if (parent == self) children.push_back(pid_t(std::stol(name)));
  }
  return children;
}

// What this process's children that still run do: their number and their
// main threads' time (the report instance, which the crashed engine left).
std::pair<size_t, long long> ChildrenProgress() {
  const std::vector<pid_t> children = ChildrenLeft();
  long long time = 0;
  for (const pid_t child : children) time += win32_testing::MainThreadTime(child);
  return {children.size(), time};
}

void EndChildrenLeft() {
  for (const pid_t child : ChildrenLeft()) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
}

// The report's window as it is on the screen: where it is, and how many
// dark (text) pixels its upper part (the two labels) and its lower part (the
// buttons) show. Kept off-screen while it is read, so that no other window
// covers it.
struct DialogView {
  bool found = false;
  int x = 0, y = 0, width = 0, height = 0, screenWidth = 0, screenHeight = 0;
  int darkAbove = 0, darkBelow = 0;
};

DialogView LookAtDialog(const char* name) {
  DialogView view;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return view;
  const Window root = DefaultRootWindow(display);
  Window dialog = 0;
  win32_testing::WaitUntilWhileMoving([&] {
    Window parent = 0, rootReturn = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !dialog; ++i) {
        char* title = nullptr;
        XWindowAttributes attributes{};
        if (XFetchName(display, children[i], &title) && title && strcmp(title, name) == 0 &&
            XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
          dialog = children[i];
        if (title) XFree(title);
      }
      if (children) XFree(children);
    }
    return dialog != 0;
  }, ChildrenProgress, kStillSeconds, 100);
  if (dialog) {
    XCompositeRedirectWindow(display, dialog, CompositeRedirectAutomatic);
    XSync(display, False);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, dialog, &attributes);
    view.found = true;
    view.x = attributes.x;
    view.y = attributes.y;
    view.width = attributes.width;
    view.height = attributes.height;
    view.screenWidth = DisplayWidth(display, DefaultScreen(display));
    view.screenHeight = DisplayHeight(display, DefaultScreen(display));
    // The redirected window is drawn again by its program: read until it
    // shows text and two reads agree.
    auto darkPixels = [&] {
      std::pair<int, int> dark{0, 0};
      XImage* image =
          XGetImage(display, dialog, 0, 0, unsigned(view.width), unsigned(view.height), AllPlanes, ZPixmap);
      if (!image) return dark;
      for (int py = 0; py < view.height; ++py)
        for (int px = 0; px < view.width; ++px) {
          const unsigned long p = XGetPixel(image, px, py);
          const unsigned darkest = std::min({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF});
          if (darkest >= 110) continue;
          // Labels down to 57 of the 86 dialog units, buttons from 65.
          if (py * 86 < 57 * view.height) ++dark.first;
          if (py * 86 >= 65 * view.height) ++dark.second;
        }
      XDestroyImage(image);
      return dark;
    };
    std::pair<int, int> last{-1, -1};
    win32_testing::WaitUntilWhileMoving(
        [&] {
          const std::pair<int, int> dark = darkPixels();
          const bool settled = dark.first > 0 && dark.second > 0 && dark == last;
          last = dark;
          return settled;
        },
        ChildrenProgress, kStillSeconds, 100);
    view.darkAbove = last.first;
    view.darkBelow = last.second;
    XCompositeUnredirectWindow(display, dialog, CompositeRedirectAutomatic);
    XSync(display, False);
  }
  XCloseDisplay(display);
  return view;
}

// Gives the window of that name the keyboard and presses a key once (no other
// test shows a window on this test's display, so the key reaches it), then
// waits for the file the key leads to. The key goes to whatever has the
// focus, never to the window by its id, which the key closes.
bool PressOn(const char* windowName, const char* key, const std::string& done) {
  const std::string xdotool = "timeout " + std::to_string(kXdotoolSeconds) + " xdotool ";
  const std::string focus =
      xdotool + "search --sync --name '" + windowName + "' windowfocus --sync >/dev/null 2>&1";
  if (system(focus.c_str()) != 0) return false;
  if (system((xdotool + "key --clearmodifiers " + key).c_str()) != 0) return false;
  return win32_testing::WaitUntilWhileMoving([&] { return access(done.c_str(), F_OK) == 0; }, ChildrenProgress,
                                             kStillSeconds, 50);
}
}  // namespace

TEST(CrashReportGLTest, ACrashRelaunchesTheReportWhichMailsTheLogOnceADay) {
  IDirect3D8* d3d = Direct3DCreate8(120);
  ASSERT_NE(d3d, nullptr) << "the Direct3D layer makes no Direct3D object: it finds no display at DISPLAY="
                          << (getenv("DISPLAY") ? getenv("DISPLAY") : "(unset)");
  d3d->Release();
  // The report instance is a child of the crashed engine, which ends first:
  // this process takes it over and sees its exit code.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

  win32_testing::TempFolder state("crash-state"), runtime("crash-runtime"), mailer("crash-mailer");
  win32_testing::TempRegistry registry;
  {
    CRegistryTree settings;
    settings.GetValue("DisableSound") = CRegistryValue(1);
    settings.GetValue("DisableMusic") = CRegistryValue(1);
    ASSERT_TRUE(settings.Write(HKEY_LOCAL_MACHINE, frontend::kSettingsKey));
  }
  const std::string fakeMail = mailer / "xdg-email";
  {
    std::ofstream script(fakeMail);
    script << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$(dirname \"$0\")/mail.part\"\n"
              "mv \"$(dirname \"$0\")/mail.part\" \"$(dirname \"$0\")/mail\"\n";
  }
  chmod(fakeMail.c_str(), 0755);
  const std::vector<std::string> environment = {
      "QUILLOMER_SYSTEM_DIR=" + state.Path(), "XDG_RUNTIME_DIR=" + runtime.Path(),
      "PATH=" + mailer.Path() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
  const std::string logPath = state / "Quillomer ZR.log";

  const pid_t engine = Start({QUILLOMER_FAULTING_ENGINE}, environment);
  ASSERT_GT(engine, 0);
  // The fault comes once the scene is loaded, which a sanitizer build on a
  // loaded machine takes minutes to reach; an engine that never gets there
  // is ended.
  const int engineExit = WaitForExit(engine, EngineProgress(engine));
  if (engineExit < 0) {
    kill(engine, SIGKILL);
    waitpid(engine, nullptr, 0);
  }
  const std::string log = ReadFile(logPath);
  ASSERT_EQ(engineExit, 1) << (engineExit < 0 ? "the engine stood still before it ended; it was killed\n"
                                              : std::string())
                           << log;
  size_t at = 0;
  for (const char* line : {"Quillomer ZR 3D Screensaver 1.0 (", "Provoking a fault for the crash tests",
                           "Exception Address: <0x", "Stack:", "Registers: ", "EIP: 0x",
                           "The engine ends after the failure above"}) {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in order\n" << log;
    at = found;
  }

  // The report instance asks, in a dialog centred on the screen with its
  // texts and buttons drawn.
  const DialogView dialog = LookAtDialog("Error");
  ASSERT_TRUE(dialog.found) << "no report dialog appeared";
  EXPECT_NEAR(dialog.x, (dialog.screenWidth - dialog.width) / 2, 2);
  EXPECT_NEAR(dialog.y, (dialog.screenHeight - dialog.height) / 2, 2);
  EXPECT_GT(dialog.width, dialog.height * 2) << "211 x 86 dialog units";
  EXPECT_GT(dialog.darkAbove, 1000) << "the two labels' five lines of text";
  EXPECT_GT(dialog.darkBelow, 150) << "the buttons' frames and texts";
  // Enter presses its default button.
  const bool pressed = PressOn("^Error$", "Return", mailer / "mail");
  pid_t reporter = -1;
  const int reportExit = WaitForExit(-1, ChildrenProgress, &reporter);
  if (reportExit < 0) EndChildrenLeft();
  ASSERT_TRUE(pressed) << "no mail was handed over";
  EXPECT_EQ(reportExit, 1) << "the report instance ends with code 1";

  const std::vector<std::string> mail = SplitAtNul(ReadFile(mailer / "mail"));
  ASSERT_EQ(mail.size(), 5u);
  EXPECT_EQ(mail[0], "--subject");
  EXPECT_EQ(mail[1], "Error report");
  EXPECT_EQ(mail[2], "--body");
  EXPECT_EQ(mail[4], error_report::kDefaultReportAddress);
  // The mail's text is the crashed run's log (its start and its end when it
  // is long), which ends with the crash: the second thread's later lines
  // never reached the file.
  EXPECT_EQ(mail[3], error_report::MailText(log));
  const std::string last = " - The engine ends after the failure above\n";
  EXPECT_EQ(log.substr(log.size() - last.size()), last);
  std::string date;
  ReadRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "LastErrorReportTime", date, true);
  EXPECT_EQ(date, error_report::TodayReportDate());

  // The same day: the crash (after the scene's loading again) ends the
  // engine and nothing else starts.
  const pid_t again = Start({QUILLOMER_FAULTING_ENGINE}, environment);
  ASSERT_GT(again, 0);
  const int againExit = WaitForExit(again, EngineProgress(again));
  if (againExit < 0) {
    kill(again, SIGKILL);
    waitpid(again, nullptr, 0);
  }
  EXPECT_EQ(againExit, 1) << "-1: it stood still before it ended and was killed";
  EXPECT_NE(ReadFile(logPath).find("An error report was made today already"), std::string::npos) << ReadFile(logPath);
  // A report instance would start at once after the crash, and end or wait
  // for a person.
  pid_t other = -1;
  int status = 0;
  EXPECT_FALSE(win32_testing::WaitUntil([&] { return (other = waitpid(-1, &status, WNOHANG)) > 0; }, 2, 20))
      << "a report instance " << other << " started and ended";
  EXPECT_TRUE(ChildrenLeft().empty()) << "a report instance started and runs";
  EndChildrenLeft();
}
