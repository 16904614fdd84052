// The engine program while its window or its X server goes away, on an X
// server of the test's own: the host destroys the window the engine draws
// into (or is to draw into), the host ends, the server ends, another program
// destroys the engine's own window. Each time the engine ends within seconds
// with exit code 0 and a log line saying why, leaves no crash record, and
// keeps what the user set. A server killed during the engine's start ends it
// in order too: before its display is open, as a display that cannot be
// opened. Host windows of every kind: those X draws into are drawn into,
// whatever their depth and on whichever screen of the display; one it does
// not is refused.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "EngineProcess.h"
#include "settings/Product.h"
#include "settings/RegistryTree.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"
#include "win32/x11_errors.h"
#include "win32_testing/XServer.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xatom.h>

#include "win32_testing/ScreenPixels.h"

namespace {
using engine_testing::ReadFile;
using win32_testing::ExitCode;

// A wait for the engine gives up only once it stood still
// (engine_testing::kStillSeconds): an idle machine takes a second or two for
// each step, a sanitizer build on a loaded one minutes to load the scene and
// long to give back its memory at the end.
constexpr int kKeySeconds = 10;  // xdotool pressing a key

// A setting the user made, which must still be there after the end; the
// music's files are not part of this.
bool StoreAUsersSetting() {
  CRegistryTree settings;
  settings.GetValue("DisableMusic") = CRegistryValue(1);
  return settings.Write(HKEY_LOCAL_MACHINE, frontend::kSettingsKey);
}

enum class Ending { kWindowDestroyed, kHostEnds, kServerEnds };

// One run of the engine on an X server of its own (of one screen or more),
// with folders and a registry of its own; the registry holds a setting the
// user made.
struct EngineRun {
  explicit EngineRun(const char* tag, int screens = 1,
                     win32_testing::ServerReset reset = win32_testing::ServerReset::kNever)
      : state((std::string(tag) + "-state").c_str()),
        runtime((std::string(tag) + "-runtime").c_str()),
        server("640x480x24", screens, reset) {}
  // Whether the setting is stored and the server runs.
  bool Ready() { return StoreAUsersSetting() && !server.Name().empty(); }
  // The engine started full screen (`hostWindow` "") or in a host's window.
  pid_t Start(const std::string& hostWindow, const char* program = QUILLOMER_ENGINE,
              std::vector<std::pair<std::string, std::string>> environment = {}) const {
    return engine_testing::StartEngine(
        {program, server.Name(), hostWindow, state.Path(), runtime.Path(), outputPath, std::move(environment)});
  }

  win32_testing::TempFolder state, runtime;
  win32_testing::TempRegistry registry;
  win32_testing::PrivateXServer server;
  const std::string logPath = state / "Quillomer ZR.log", outputPath = state / "output.txt";
};

// Neither the log nor the output holds a crash record, Xlib's own report of
// an X error, or that of a lost connection (its default end, exit code 1).
void ExpectNoCrashRecord(const std::string& log, const std::string& output) {
  for (const char* record : {"Exception Address", "The engine ends after the failure above", "X Error of failed",
                             "fatal IO error", "(explicit kill or server shutdown)"}) {
    EXPECT_EQ(log.find(record), std::string::npos) << log;
    EXPECT_EQ(output.find(record), std::string::npos) << output;
  }
}

// The setting stored before the run is there after it.
void ExpectTheSettingKept() {
  std::string stored;
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "DisableMusic", stored, true), S_OK);
  EXPECT_EQ(stored, "2: 1") << "the setting made before the run was lost";
}
}  // namespace

TEST(EngineDisplayGLTest, TheEngineEndsAtOnceWhenItsWindowOrItsServerGoes) {
  const struct {
    const char* what;
    bool inHostWindow;  // else full screen, where a key toggles a setting first
    Ending ending;
    const char* why;
    const char* end;  // the line that follows it, once the engine's clean-up ran
  } cases[] = {
      {"the host destroys its window", true, Ending::kWindowDestroyed,
       "of another program is gone; the window is closed\n", "The engine ends\n"},
      {"the host ends", true, Ending::kHostEnds, "of another program is gone; the window is closed\n",
       "The engine ends\n"},
      {"the server ends under the host's window", true, Ending::kServerEnds, "the display connection is lost",
       "The engine ends without its display\n"},
      {"the server ends under the full-screen engine", false, Ending::kServerEnds,
       "the display connection is lost", "The engine ends without its display\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRun run("display");
    ASSERT_TRUE(run.Ready()) << "no setting stored or no X server of the test's own";
    Display* host = nullptr;
    Window window = 0;
    if (c.inHostWindow) {
      host = XOpenDisplay(run.server.Name().c_str());
      ASSERT_NE(host, nullptr);
      window = XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 320, 240, 0, 0, 0);
      XMapWindow(host, window);
      XSync(host, False);
      if (c.ending == Ending::kServerEnds) {
        // The window outlives the host's connection, which goes before the
        // server does: only the engine is left to find the server gone.
        XSetCloseDownMode(host, RetainPermanent);
        XCloseDisplay(host);
        host = nullptr;
      }
    }
    const std::string &logPath = run.logPath, &outputPath = run.outputPath;
    const pid_t engine = run.Start(window ? std::to_string(window) : "");
    ASSERT_GT(engine, 0);
    // Drawing once the first scene frame shows; a loaded machine takes long
    // to load the scene.
    int early = -1;
    engine_testing::WaitWhileItMoves(engine, logPath, [&] {
          return ReadFile(logPath).find("The first scene frame shows") != std::string::npos ||
                 (early = ExitCode(engine)) >= 0;
        }, 100);
    if (early >= 0 || ReadFile(logPath).find("The first scene frame shows") == std::string::npos) {
      if (early < 0) {
        kill(engine, SIGKILL);
        waitpid(engine, nullptr, 0);
      }
      FAIL() << "the engine did not start drawing (exit code " << early << ")\n"
             << ReadFile(logPath) << ReadFile(outputPath);
    }
    if (!c.inHostWindow) {
      // F toggles the frame rate, which must be kept. It takes effect at the
      // engine's next frame, seconds away for a sanitizer build on a loaded
      // machine: the server goes once the rate shows at the top left, in the
      // logo colour (71, 211, 101 in the built-in tuning values).
      EXPECT_TRUE(engine_testing::PressKeys(run.server.Name(), "f", kKeySeconds));
      EXPECT_TRUE(engine_testing::WaitWhileItMoves(engine, logPath, [&] { return engine_testing::FrameRatePixels(run.server.Name()) > 10; }, 100))
          << "F shows no frame rate on the screen";
    }
    // Frames go on for a while.
    usleep(1000000);

    const auto gone = std::chrono::steady_clock::now();
    switch (c.ending) {
      case Ending::kWindowDestroyed:
        XDestroyWindow(host, window);
        XSync(host, False);
        break;
      case Ending::kHostEnds:
        XCloseDisplay(host);
        host = nullptr;
        break;
      case Ending::kServerEnds: run.server.Kill(); break;
    }
    // The engine's part: it notices, logs why, and (without a display, at
    // once; with one, after its clean-up) logs its end. Seen within a second
    // or two unloaded, three with the sanitizers on a loaded machine; a hang
    // (the fault) never logs it.
    double ended = -1;
    int status = -1;
    const bool logged = engine_testing::WaitWhileItMoves(engine, logPath, [&] {
          const std::string log = ReadFile(logPath);
          const size_t why = log.find(c.why);
          return (why != std::string::npos && log.find(c.end, why) != std::string::npos) ||
                 (status >= 0 || (status = ExitCode(engine)) >= 0);
        });
    const std::string loggedText = ReadFile(logPath);
    const size_t why = loggedText.find(c.why);
    if (logged && why != std::string::npos && loggedText.find(c.end, why) != std::string::npos)
      ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
    // Then the process ends: after the line only exit handlers run, and the
    // system takes back its memory, which takes seconds for a sanitizer
    // build on a loaded machine (its threads already gone). A deadlock there
    // (the fault) never ends.
    if (ended >= 0 && status < 0) engine_testing::WaitWhileItMoves(engine, logPath, [&] { return (status = ExitCode(engine)) >= 0; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
    if (status < 0) {
      kill(engine, SIGKILL);
      waitpid(engine, nullptr, 0);
    }
    if (host) XCloseDisplay(host);
    const std::string log = ReadFile(logPath), output = ReadFile(outputPath);
    ASSERT_GE(ended, 0) << "the engine stood still without logging its end (exit code " << status << ")\n"
                        << log << output;
    ASSERT_GE(status, 0) << "the engine logged its end, then stood still without ending\n"
                         << log << output;
    EXPECT_EQ(status, 0) << log << output;
    for (const char* record : {"Exception Address", "The engine ends after the failure above"}) {
      EXPECT_EQ(log.find(record), std::string::npos) << log;
      EXPECT_EQ(output.find(record), std::string::npos) << output;
    }
    ExpectTheSettingKept();
    if (!c.inHostWindow) {
      std::string stored;
      EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "ShowFPS", stored, true), S_OK);
      EXPECT_EQ(stored, "2: 1") << "the toggled frame rate was not kept";
    }
    printf("%s: end logged after %.2f s, exit code %d after %.2f s\n", c.what, ended, status, seconds);
  }
}

namespace {
// When the host's window goes, against the engine's start.
enum class HostLoss {
  kBeforeStart,   // destroyed before the engine starts
  kNeverAWindow,  // a window id that no client made
  kNotAnId,       // text that is no window id
  kAfterStart,    // destroyed the given seconds after the start
  kWhileLoading,  // destroyed once the engine logs that the scene loads
};

// The end of the first line of the text holding both parts, npos for none.
size_t EndOfLineWith(const std::string& text, const std::string& one, const std::string& other) {
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(one) != std::string::npos && line.find(other) != std::string::npos) return end;
    start = end + 1;
  }
  return std::string::npos;
}
}  // namespace

// The host's window is gone before the engine draws into it: destroyed
// before the start or in its first moments (while the engine takes the
// window over, or loads the scene), or it never was a window. The engine
// says so and ends within seconds, with exit code 0, no crash record and
// the user's settings kept; text that is no window id at all ends it with
// its own exit code.
TEST(EngineDisplayGLTest, TheEngineEndsWhenTheHostsWindowGoesBeforeItDraws) {
  // The highest id X gives out; no client of a fresh server reaches it.
  constexpr unsigned long kNoClientsId = 0x1ffffffe;
  const struct {
    const char* what;
    HostLoss loss;
    double seconds;  // kAfterStart's
    const char* text;  // kNotAnId's XSCREENSAVER_WINDOW
  } cases[] = {
      {"a window destroyed before the start", HostLoss::kBeforeStart, 0, nullptr},
      {"an id no window ever had", HostLoss::kNeverAWindow, 0, nullptr},
      {"text that is no window id", HostLoss::kNotAnId, 0, "0x20000000"},
      {"destroyed 0.05 s after the start", HostLoss::kAfterStart, 0.05, nullptr},
      {"destroyed 0.2 s after the start", HostLoss::kAfterStart, 0.2, nullptr},
      {"destroyed 0.4 s after the start", HostLoss::kAfterStart, 0.4, nullptr},
      {"destroyed 1 s after the start", HostLoss::kAfterStart, 1, nullptr},
      {"destroyed 2 s after the start", HostLoss::kAfterStart, 2, nullptr},
      {"destroyed while the scene loads", HostLoss::kWhileLoading, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRun run("host");
    ASSERT_TRUE(run.Ready()) << "no setting stored or no X server of the test's own";
    Display* host = XOpenDisplay(run.server.Name().c_str());
    ASSERT_NE(host, nullptr);
    const Window window = XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 320, 240, 0, 0, 0);
    XMapWindow(host, window);
    XSync(host, False);
    const unsigned long named = c.loss == HostLoss::kNeverAWindow ? kNoClientsId : window;
    if (c.loss == HostLoss::kBeforeStart) {
      XDestroyWindow(host, window);
      XSync(host, False);
    }
    const std::string &logPath = run.logPath, &outputPath = run.outputPath;
    const auto started = std::chrono::steady_clock::now();
    const pid_t engine = run.Start(c.text ? c.text : std::to_string(named));
    ASSERT_GT(engine, 0);
    int status = -1;
    // The window goes, at its moment; the loading case waits for the load
    // (long on a loaded machine), or for the engine's end without it.
    auto gone = started;
    if (c.loss == HostLoss::kAfterStart) {
      std::this_thread::sleep_until(started + std::chrono::duration<double>(c.seconds));
    } else if (c.loss == HostLoss::kWhileLoading) {
      engine_testing::WaitWhileItMoves(engine, logPath, [&] {
            return ReadFile(logPath).find("Loading scene...") != std::string::npos ||
                   (status = ExitCode(engine)) >= 0;
          });
    }
    if (c.loss == HostLoss::kAfterStart || c.loss == HostLoss::kWhileLoading) {
      XDestroyWindow(host, window);
      XSync(host, False);
      gone = std::chrono::steady_clock::now();
    }
    // The engine's part: a line naming the window as gone (a line that
    // there is no window id), then its end. Seen within a second or two
    // after the window went, or after the start when it went before; a
    // sanitizer build on a loaded machine takes its start longer.
    char id[32];
    snprintf(id, sizeof(id), "0x%lx", named);
    const std::string why = c.loss == HostLoss::kNotAnId       ? "is no X window id"
                            : c.loss == HostLoss::kWhileLoading ? "is gone while the scene loads"
                                                                : "is gone";
    const bool endsLogged = c.loss != HostLoss::kNotAnId;
    auto ended = [&](const std::string& log) {
      const size_t line = EndOfLineWith(log, c.loss == HostLoss::kNotAnId ? c.text : id, why);
      return line != std::string::npos && (!endsLogged || log.find("The engine ends\n", line) != std::string::npos);
    };
    double loggedAfter = -1;
    engine_testing::WaitWhileItMoves(engine, logPath, [&] { return ended(ReadFile(logPath)) || (status >= 0 || (status = ExitCode(engine)) >= 0); });
    if (ended(ReadFile(logPath)))
      loggedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
    if (loggedAfter >= 0 && status < 0) engine_testing::WaitWhileItMoves(engine, logPath, [&] { return (status = ExitCode(engine)) >= 0; });
    const double exitedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
    if (status < 0) {
      kill(engine, SIGKILL);
      waitpid(engine, nullptr, 0);
    }
    XCloseDisplay(host);
    const std::string log = ReadFile(logPath), output = ReadFile(outputPath);
    // The other cases run all the same.
    EXPECT_GE(loggedAfter, 0) << "no line \"" << why << "\" and end logged before the engine stood still (exit code "
                              << status << ")\n"
                              << log << output;
    if (loggedAfter >= 0) {
      EXPECT_GE(status, 0) << "the engine logged its end, then stood still without ending\n"
                           << log << output;
    }
    EXPECT_EQ(status, c.loss == HostLoss::kNotAnId ? frontend::kExitNoHostWindow : 0) << log << output;
    for (const char* record : {"Exception Address", "The engine ends after the failure above"}) {
      EXPECT_EQ(log.find(record), std::string::npos) << log;
      EXPECT_EQ(output.find(record), std::string::npos) << output;
    }
    ExpectTheSettingKept();
    printf("%s: end logged %.2f s after the window went (or the start), exit code %d after %.2f s\n", c.what,
           loggedAfter, status, exitedAfter);
  }
}

namespace {
// The engine's window on the screen: the mapped top-level window whose
// _NET_WM_PID names the engine; 0 when there is none.
Window EnginesWindow(Display* display, pid_t engine) {
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XWindowAttributes attributes;
    if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data && items == 1 && format == 32 && pid_t(*reinterpret_cast<unsigned long*>(data)) == engine &&
        XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
      found = children[i];
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

// What shows in a window: how many of its pixels (every other one of every
// other row) are not black, how many colours they take (up to a cap), and
// whether every one is opaque (the top byte of a 32-bit pixel is its alpha;
// a window of depth 24 has none and counts as opaque).
struct WindowPicture {
  size_t sampled = 0, lit = 0, colours = 0;
  bool opaque = true;
};
WindowPicture PictureOf(Display* display, Window window) {
  WindowPicture picture;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return picture;
  XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                            ZPixmap);
  if (!image) return picture;
  std::vector<unsigned long> colours;
  constexpr size_t kColourCap = 64;  // enough to tell a scene from a fill
  for (int y = 0; y < attributes.height; y += 2)
    for (int x = 0; x < attributes.width; x += 2) {
      const unsigned long pixel = XGetPixel(image, x, y);
      ++picture.sampled;
      picture.lit += (pixel & 0xFFFFFF) != 0;
      if (attributes.depth == 32 && (pixel >> 24) != 0xFF) picture.opaque = false;
      if (colours.size() < kColourCap && std::find(colours.begin(), colours.end(), pixel & 0xFFFFFF) == colours.end())
        colours.push_back(pixel & 0xFFFFFF);
    }
  picture.colours = colours.size();
  XDestroyImage(image);
  return picture;
}

// How a host makes its window.
enum class HostWindowKind { kDefault, kDepth32, kInputOnly };

// A window as a host would make one of the kind, mapped; 0 when the server
// offers no such window (no 32-bit TrueColor visual).
Window CreateHostWindow(Display* display, HostWindowKind kind) {
  const Window root = DefaultRootWindow(display);
  Window window = 0;
  switch (kind) {
    case HostWindowKind::kDefault: window = XCreateSimpleWindow(display, root, 0, 0, 320, 240, 0, 0, 0); break;
    case HostWindowKind::kDepth32: {
      // A compositing host's window with alpha: its own colormap and border
      // pixel, which a visual other than the root's needs.
      XVisualInfo visual;
      if (!XMatchVisualInfo(display, DefaultScreen(display), 32, TrueColor, &visual)) return 0;
      XSetWindowAttributes attributes = {};
      attributes.colormap = XCreateColormap(display, root, visual.visual, AllocNone);
      attributes.border_pixel = 0;
      attributes.background_pixel = 0;
      window = XCreateWindow(display, root, 0, 0, 320, 240, 0, 32, InputOutput, visual.visual,
                             CWColormap | CWBorderPixel | CWBackPixel, &attributes);
      break;
    }
    case HostWindowKind::kInputOnly: {
      XSetWindowAttributes attributes = {};
      window = XCreateWindow(display, root, 0, 0, 320, 240, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
      break;
    }
  }
  XMapWindow(display, window);
  XSync(display, False);
  return window;
}
}  // namespace

// Another program destroys the engine's own full-screen window (X lets any
// client do that), seconds after the scene shows: the engine ends as its
// window's close would end it, with its clean-up, what the user toggled
// saved and exit code 0, within seconds. It neither hangs (an X error
// handler that asked the server for its screen modes from inside the
// handler) nor ends from inside Xlib (Xlib's own handler's exit(), with a
// crash record).
TEST(EngineDisplayGLTest, TheEngineEndsInItsOrderlyWayWhenAnotherProgramDestroysItsWindow) {
  const struct {
    const char* what;
    double seconds;  // after the frame rate showed
  } cases[] = {
      {"destroyed 1 s after the scene shows", 1},
      {"destroyed 3.5 s after the scene shows", 3.5},
      {"destroyed 6 s after the scene shows", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRun run("destroyed");
    ASSERT_TRUE(run.Ready()) << "no setting stored or no X server of the test's own";
    const std::string &logPath = run.logPath, &outputPath = run.outputPath;
    const pid_t engine = run.Start("");
    ASSERT_GT(engine, 0);
    engine_testing::EngineWatch watch{engine, logPath, outputPath};
    ASSERT_TRUE(watch.Logged("The first scene frame shows", 50))
        << watch.Failure("the engine did not start drawing");
    // F toggles the frame rate, which must be kept.
    EXPECT_TRUE(engine_testing::PressKeys(run.server.Name(), "f", kKeySeconds));
    EXPECT_TRUE(engine_testing::WaitWhileItMoves(engine, logPath, [&] { return engine_testing::FrameRatePixels(run.server.Name()) > 10; }, 100))
        << "F shows no frame rate on the screen";
    std::this_thread::sleep_for(std::chrono::duration<double>(c.seconds));

    Display* other = XOpenDisplay(run.server.Name().c_str());
    ASSERT_NE(other, nullptr);
    const Window window = EnginesWindow(other, engine);
    if (!window) {
      XCloseDisplay(other);
      FAIL() << watch.Failure("the engine's window is not on the screen");
    }
    XDestroyWindow(other, window);
    XSync(other, False);
    XCloseDisplay(other);
    const auto destroyed = std::chrono::steady_clock::now();

    // The window layer finds it gone and closes it; the engine's clean-up
    // follows, then its end. A hang never logs it.
    char why[96];
    snprintf(why, sizeof(why), "the window 0x%lx was destroyed by another program; the window is closed", window);
    const bool closed = watch.Logged(why);
    const bool ended = closed && watch.Logged("The engine ends\n");
    const double loggedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - destroyed).count();
    if (ended) watch.Exited();
    const double exitedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - destroyed).count();
    ASSERT_TRUE(closed) << watch.Failure(std::string("no line \"") + why + "\" before the engine stood still");
    ASSERT_TRUE(ended) << watch.Failure("the engine did not log its end");
    ASSERT_GE(watch.status, 0) << watch.Failure("the engine logged its end, then stood still without ending");
    const std::string log = ReadFile(logPath), output = ReadFile(outputPath);
    EXPECT_EQ(watch.status, 0) << log << output;
    // In order: the close, the clean-up, the end.
    const size_t close = log.find(why), cleanUp = log.find("Deleting resources completed", close);
    EXPECT_NE(cleanUp, std::string::npos) << "no clean-up after the close\n" << log;
    EXPECT_NE(log.find("The engine ends\n", cleanUp == std::string::npos ? close : cleanUp), std::string::npos) << log;
    ExpectNoCrashRecord(log, output);
    std::string stored;
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "ShowFPS", stored, true), S_OK);
    EXPECT_EQ(stored, "2: 1") << "the toggled frame rate was not kept";
    ExpectTheSettingKept();
    printf("%s: end logged %.2f s after the destruction, exit code %d after %.2f s\n", c.what, loggedAfter,
           watch.status, exitedAfter);
  }
}

// The engine's window goes while the scene loads, which takes seconds:
// another program destroys the engine's own window, or the host its window,
// between the loading's steps or during its last one (the first frame, drawn
// behind the loading screen, held in the tests' build of the engine so that
// the window surely goes meanwhile). The engine finds it gone and ends at
// once, with what the user set kept and exit code 0, rather than after the
// load.
TEST(EngineDisplayGLTest, TheEngineEndsAtOnceWhenAnotherProgramDestroysItsWindowWhileTheSceneLoads) {
  // Far longer than the wait for the end: an engine that does not look
  // meanwhile ends only after it.
  constexpr int kHoldMs = 60000;
  const struct {
    const char* what;
    bool hosted;      // the host's window, else the engine's own
    bool lastStep;    // during the load's last step, else between its steps
  } cases[] = {
      {"the engine's own window, between the loading's steps", false, false},
      {"the engine's own window, during the load's last step", false, true},
      {"the host's window, during the load's last step", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRun run("destroyed-loading");
    ASSERT_TRUE(run.Ready()) << "no setting stored or no X server of the test's own";
    Display* other = XOpenDisplay(run.server.Name().c_str());
    ASSERT_NE(other, nullptr);
    Window window = 0;
    if (c.hosted) {
      window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 320, 240, 0, 0, 0);
      XMapWindow(other, window);
      XSync(other, False);
    }
    const std::string &logPath = run.logPath, &outputPath = run.outputPath;
    const pid_t engine =
        c.lastStep ? run.Start(c.hosted ? std::to_string(window) : "", QUILLOMER_SLOW_SAVES_ENGINE,
                               {{"QUILLOMER_TEST_FIRST_FRAME_HOLD_MS", std::to_string(kHoldMs)}})
                   : run.Start("");
    ASSERT_GT(engine, 0);
    engine_testing::EngineWatch watch{engine, logPath, outputPath};
    const char* const step = c.lastStep ? "The first frame waits" : "Loading scene...";
    if (!watch.Logged(step, 20)) {
      XCloseDisplay(other);
      FAIL() << watch.Failure(std::string("no line \"") + step + "\"");
    }
    if (!c.hosted) engine_testing::WaitWhileItMoves(engine, logPath, [&] { return (window = EnginesWindow(other, engine)) != 0; }, 20);
    if (!window) {
      XCloseDisplay(other);
      FAIL() << watch.Failure("the engine's window is not on the screen while the scene loads");
    }
    XDestroyWindow(other, window);
    XSync(other, False);
    XCloseDisplay(other);
    const auto destroyed = std::chrono::steady_clock::now();

    char why[128];
    if (c.hosted)
      snprintf(why, sizeof(why), "The host's window 0x%lx is gone while the scene loads", window);
    else
      snprintf(why, sizeof(why), "The engine's window was destroyed by another program while the scene loads");
    const bool noticed = watch.Logged(why);
    const bool ended = noticed && watch.Logged("The engine ends\n");
    const double loggedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - destroyed).count();
    if (ended) watch.Exited();
    ASSERT_TRUE(noticed) << watch.Failure(std::string("no line \"") + why + "\" before the engine stood still");
    ASSERT_TRUE(ended) << watch.Failure("the engine did not log its end");
    ASSERT_GE(watch.status, 0) << watch.Failure("the engine logged its end, then stood still without ending");
    const std::string log = ReadFile(logPath), output = ReadFile(outputPath);
    EXPECT_EQ(watch.status, 0) << log << output;
    EXPECT_EQ(log.find("The first scene frame shows"), std::string::npos) << "it ended only after the load\n" << log;
    ExpectNoCrashRecord(log, output);
    ExpectTheSettingKept();
    printf("%s: end logged %.2f s after the destruction, exit code %d\n", c.what, loggedAfter, watch.status);
  }
}

namespace {
// Which of the engine's windows another program destroys at its birth.
// Windows of 16 x 16 pixels are the hidden ones the engine's device makes
// for its contexts: the first is the driver probe's, the next the one the
// device's context is made on; a larger one than SDL2's own 32 x 32 probe
// is the full-screen window.
enum class Victims {
  kDriverProbesWindow,   // the first hidden window
  kContextsWindow,       // the second hidden window
  kFullScreenWindow,     // the first window larger than 32 x 32
  kEveryWindow,          // every window the engine makes
};

// Another program that destroys windows of the engine at their birth. The
// engine's test build stops itself as soon as X has made each window it
// asks for (tests/StopAtNewWindows.cpp); while it stands still, this program
// takes X's word that the window was made (its CreateNotify), destroys it if
// it is a victim, and lets the engine go on. The window is gone before the
// engine reads anything of it, however a busy machine schedules the two.
class BirthWatcher {
 public:
  BirthWatcher(const std::string& display, Victims victims) : m_Victims(victims) {
    m_pDisplay = XOpenDisplay(display.c_str());
    if (!m_pDisplay) return;
    XSelectInput(m_pDisplay, DefaultRootWindow(m_pDisplay), SubstructureNotifyMask);
    XSync(m_pDisplay, False);
  }
  ~BirthWatcher() {
    m_Stop = true;
    if (m_Thread.joinable()) m_Thread.join();
    if (m_pDisplay) XCloseDisplay(m_pDisplay);
  }
  bool Watching() const { return m_pDisplay != nullptr; }
  // Watches the engine's windows from now on (it may have stopped at its
  // first one already).
  void Watch(pid_t engine) {
    m_Engine = engine;
    m_Thread = std::thread([this] { Watch(); });
  }
  // How many windows it destroyed so far.
  int Destroyed() const { return m_Destroyed; }

 private:
  // Whether the engine stands still, stopped by itself (or, its window
  // gone at the end, by nothing: then it has ended).
  bool EngineStopped() const {
    const std::string stat = ReadFile("/proc/" + std::to_string(m_Engine) + "/stat");
    const size_t name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'T';
  }

  void Watch() {
    int hidden = 0, larger = 0;
    while (!m_Stop) {
      if (!EngineStopped()) {
        usleep(1000);
        continue;
      }
      // Every window the engine made is announced by now.
      XSync(m_pDisplay, False);
      while (XPending(m_pDisplay)) {
        XEvent event;
        XNextEvent(m_pDisplay, &event);
        if (event.type != CreateNotify) continue;
        const XCreateWindowEvent& made = event.xcreatewindow;
        const bool isHidden = made.width == 16 && made.height == 16, isLarger = made.width > 32 || made.height > 32;
        hidden += isHidden;
        larger += isLarger;
        const bool victim = m_Victims == Victims::kEveryWindow ||
                            (m_Victims == Victims::kDriverProbesWindow && isHidden && hidden == 1) ||
                            (m_Victims == Victims::kContextsWindow && isHidden && hidden == 2) ||
                            (m_Victims == Victims::kFullScreenWindow && isLarger && larger == 1);
        if (!victim) continue;
        win32::XErrorTrap trap(m_pDisplay);
        XDestroyWindow(m_pDisplay, made.window);
        XSync(m_pDisplay, False);
        if (!trap.Failed()) ++m_Destroyed;
      }
      kill(m_Engine, SIGCONT);
    }
    // An engine the test gave up on is not left standing still.
    kill(m_Engine, SIGCONT);
  }

  const Victims m_Victims;
  Display* m_pDisplay = nullptr;
  pid_t m_Engine = -1;
  std::thread m_Thread;
  std::atomic<bool> m_Stop{false};
  std::atomic<int> m_Destroyed{0};
};
}  // namespace

namespace {
struct BirthCase {
  const char* name;
  bool hosted;
  Victims victims;
  bool drawsOn;  // else its own window is gone, which ends it
};

void PrintTo(const BirthCase& c, std::ostream* out) { *out << c.name; }

class EngineBirthGLTest : public ::testing::TestWithParam<BirthCase> {};
}  // namespace

// Another program destroys windows of the engine as soon as they are made,
// before SDL2 read what X made (SDL2 then holds a state and a visual X never
// wrote): the driver probe's hidden window, the hidden window the device's
// context is made on (beside the full-screen window, the one the first
// context draws on), the full-screen window, or every one, full screen or
// in a host's window (made before, which is not destroyed). The engine
// neither crashes nor hangs: it draws without the helper windows it lost and
// ends in its orderly way on SIGTERM, or, its own window gone, ends by
// itself as when that window goes later; exit code 0, no crash record, what
// the user set kept.
TEST_P(EngineBirthGLTest, TheEngineNeitherCrashesNorHangsWhenItsWindowsAreDestroyedAtTheirBirth) {
  const BirthCase& c = GetParam();
  EngineRun run("birth");
  ASSERT_TRUE(run.Ready()) << "no setting stored or no X server of the test's own";
  Display* host = nullptr;
  Window window = 0;
  if (c.hosted) {
    host = XOpenDisplay(run.server.Name().c_str());
    ASSERT_NE(host, nullptr);
    window = XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 320, 240, 0, 0, 0);
    XMapWindow(host, window);
    XSync(host, False);
  }
  BirthWatcher watcher(run.server.Name(), c.victims);
  ASSERT_TRUE(watcher.Watching());
  const std::string &logPath = run.logPath, &outputPath = run.outputPath;
  const pid_t engine = run.Start(window ? std::to_string(window) : "", QUILLOMER_STOPS_AT_NEW_WINDOWS_ENGINE);
  ASSERT_GT(engine, 0);
  watcher.Watch(engine);
  engine_testing::EngineWatch watch{engine, logPath, outputPath};
  std::string why;
  auto signalled = std::chrono::steady_clock::now();
  if (c.drawsOn) {
    if (!watch.Logged("The first scene frame shows", 50)) {
      if (host) XCloseDisplay(host);
      FAIL() << watch.Failure("the engine did not start drawing");
    }
    kill(engine, SIGTERM);
    signalled = std::chrono::steady_clock::now();
    why = "Signal 15: every window is closed";
  } else {
    why = " was destroyed by another program; the window is closed";
  }
  // Its own window's end comes with its start, which a loaded machine takes
  // long to make.
  const bool taken = watch.Logged(why.c_str());
  const bool ended = taken && watch.Logged("The engine ends\n");
  const double endedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  if (ended) watch.Exited();
  if (host) XCloseDisplay(host);
  const int destroyed = watcher.Destroyed();
  ASSERT_TRUE(taken) << watch.Failure("no line \"" + why + "\"");
  ASSERT_TRUE(ended) << watch.Failure("the engine did not log its end");
  ASSERT_GE(watch.status, 0) << watch.Failure("the engine logged its end, then stood still without ending");
  const std::string log = ReadFile(logPath), output = ReadFile(outputPath);
  EXPECT_GE(destroyed, 1) << "the other program destroyed no window of the engine";
  EXPECT_EQ(watch.status, 0) << log << output;
  if (c.drawsOn) {
    EXPECT_NE(log.find("Deleting resources completed", log.find(why)), std::string::npos) << "no clean-up\n" << log;
  }
  ExpectNoCrashRecord(log, output);
  ExpectTheSettingKept();
  printf("%s: %d windows destroyed, end logged %.2f s after the %s, exit code %d\n", c.name, destroyed, endedAfter,
         c.drawsOn ? "signal" : "start", watch.status);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, EngineBirthGLTest,
    ::testing::Values(BirthCase{"FullScreenTheDriverProbesWindow", false, Victims::kDriverProbesWindow, true},
                      BirthCase{"FullScreenTheWindowTheFirstContextDrawsOn", false, Victims::kContextsWindow, true},
                      BirthCase{"FullScreenTheFullScreenWindow", false, Victims::kFullScreenWindow, false},
                      BirthCase{"FullScreenEveryWindow", false, Victims::kEveryWindow, false},
                      BirthCase{"HostedTheDriverProbesWindow", true, Victims::kDriverProbesWindow, true},
                      BirthCase{"HostedTheWindowTheContextIsMadeOn", true, Victims::kContextsWindow, true},
                      BirthCase{"HostedEveryWindow", true, Victims::kEveryWindow, true}),
    [](const ::testing::TestParamInfo<BirthCase>& info) { return info.param.name; });

// A host hands over a window of its own kind, each on an X server of its own:
// one of the root's depth and a 32-bit one with alpha (a compositing host's)
// are drawn into, the scene showing there, opaque; the window's end then ends
// the engine as usual. An InputOnly window, which X draws nothing into, is
// refused with a line that names it and why, and exit code 4, at once.
TEST(EngineDisplayGLTest, TheEngineDrawsIntoAHostsWindowOfAnyDepthAndRefusesOneThatTakesNoDrawing) {
  const struct {
    const char* what;
    HostWindowKind kind;
  } cases[] = {
      {"a window of the root's depth", HostWindowKind::kDefault},
      {"a 32-bit window with alpha", HostWindowKind::kDepth32},
      {"an InputOnly window", HostWindowKind::kInputOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool drawable = c.kind != HostWindowKind::kInputOnly;
    EngineRun run("kind");
    ASSERT_TRUE(run.Ready()) << "no setting stored or no X server of the test's own";
    Display* host = XOpenDisplay(run.server.Name().c_str());
    ASSERT_NE(host, nullptr);
    const Window window = CreateHostWindow(host, c.kind);
    if (!window) {
      XCloseDisplay(host);
      FAIL() << "the X server offers no window of this kind";
    }
    const std::string &logPath = run.logPath, &outputPath = run.outputPath;
    const auto started = std::chrono::steady_clock::now();
    const pid_t engine = run.Start(std::to_string(window));
    ASSERT_GT(engine, 0);
    engine_testing::EngineWatch watch{engine, logPath, outputPath};
    char id[32];
    snprintf(id, sizeof(id), "0x%lx", window);
    std::string why;
    if (drawable) {
      if (!watch.Logged("The first scene frame shows", 50)) {
        XCloseDisplay(host);
        // The other cases run all the same.
        ADD_FAILURE() << watch.Failure("the engine did not start drawing");
        continue;
      }
      // The scene's first frames (the fade-in from black) reach the window
      // within seconds.
      WindowPicture picture;
      engine_testing::WaitWhileItMoves(engine, logPath, [&] {
            picture = PictureOf(host, window);
            return picture.lit > picture.sampled / 2 && picture.colours >= 16;
          }, 100);
      EXPECT_GT(picture.lit, picture.sampled / 2) << "the scene does not show in the window";
      EXPECT_GE(picture.colours, 16u) << "the window shows a fill, not the scene";
      EXPECT_TRUE(picture.opaque) << "the frames in the window are not opaque";
      XDestroyWindow(host, window);
      XSync(host, False);
      why = std::string("the window ") + id + " of another program is gone; the window is closed";
    } else {
      why = std::string("The host's window ") + id + " is InputOnly: nothing can be drawn into it; the engine ends";
    }
    const auto event = drawable ? std::chrono::steady_clock::now() : started;
    const bool logged = watch.Logged(why.c_str()) &&
                        (!drawable || watch.Logged("The engine ends\n"));
    const double loggedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - event).count();
    if (logged) watch.Exited();
    XCloseDisplay(host);
    ASSERT_TRUE(logged) << watch.Failure("no line \"" + why + "\" and end before the engine stood still");
    ASSERT_GE(watch.status, 0) << watch.Failure("the engine logged its end, then stood still without ending");
    const std::string log = ReadFile(logPath), output = ReadFile(outputPath);
    EXPECT_EQ(watch.status, drawable ? 0 : frontend::kExitNoHostWindow) << log << output;
    ExpectNoCrashRecord(log, output);
    ExpectTheSettingKept();
    printf("%s: \"%s\" logged %.2f s after the %s, exit code %d\n", c.what, why.c_str(), loggedAfter,
           drawable ? "window went" : "start", watch.status);
  }
}

namespace {
// The files of a folder whose names hold the text.
std::vector<std::string> FilesNamed(const std::string& folder, const char* part) {
  std::vector<std::string> found;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir))
      if (strstr(entry->d_name, part)) found.push_back(entry->d_name);
    closedir(dir);
  }
  return found;
}
}  // namespace

// The X server is killed while the engine saves the setting a hot key
// toggled (its clean-up after a key ended the run, made slow in the tests'
// build of the engine):
// the engine stops itself inside that save, the test kills the server and
// lets the engine go on, and the presenting thread, given the last frame
// again, finds the server gone while the save is under way. The end without
// a display waits for that save and saves after it, not beside it, and the
// engine ends with exit code 0, leaving the settings file whole, with the
// toggle and what was there before, and no temporary file of a save cut off.
TEST(EngineDisplayGLTest, AServerKilledDuringASettingsSaveLeavesTheSettingsWhole) {
  // Each save of the toggled settings takes this much longer; the end that
  // does not wait for the save under way begins its own within it.
  constexpr int kSaveDelayMs = 2000;
  EngineRun run("display");
  ASSERT_TRUE(run.Ready()) << "no setting stored or no X server of the test's own";
  const std::string &logPath = run.logPath, &outputPath = run.outputPath;
  const pid_t engine =
      run.Start("", QUILLOMER_SLOW_SAVES_ENGINE, {{"QUILLOMER_TEST_SAVE_DELAY_MS", std::to_string(kSaveDelayMs)}});
  ASSERT_GT(engine, 0);
  engine_testing::EngineWatch watch{engine, logPath, outputPath};
  // A loaded machine takes long to load the scene.
  ASSERT_TRUE(watch.Logged("The first scene frame shows", 50))
      << watch.Failure("the engine did not start drawing");
  // F toggles the frame rate, Esc then ends the run, whose clean-up saves
  // the toggle.
  EXPECT_TRUE(engine_testing::PressKeys(run.server.Name(), "f Escape", kKeySeconds));
  // The engine stops itself inside the save; the server is killed while
  // nothing of the engine runs, so that no thread of it finds the server
  // gone before the presenting thread does.
  bool stopped = false;
  engine_testing::WaitWhileItMoves(engine, logPath, [&] {
        int wait = 0;
        if (waitpid(engine, &wait, WNOHANG | WUNTRACED) != engine) return false;
        if (WIFSTOPPED(wait)) return stopped = true;
        watch.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
        return true;
      }, 50);
  ASSERT_TRUE(stopped) << watch.Failure("the engine did not stop inside the save of the toggled settings");
  run.server.Kill();
  kill(engine, SIGCONT);

  // Both saves (the second one the end's) and the end within seconds; then
  // the process ends, which takes seconds for a sanitizer build on a loaded
  // machine. A hang (the end waiting for a thread that stays inside X, or
  // for a save that never finishes) never logs it.
  const bool ended = watch.Logged("The engine ends without its display");
  if (ended) watch.Exited();
  ASSERT_TRUE(ended) << watch.Failure("the engine did not log its end");
  ASSERT_GE(watch.status, 0) << watch.Failure("the engine logged its end, then stood still without ending");
  const std::string log = ReadFile(logPath), output = ReadFile(outputPath);
  EXPECT_EQ(watch.status, 0) << log << output;
  // The save under way met the loss, and the end's own save began only
  // once it was done: one save after the other, never two at once.
  std::vector<std::pair<size_t, char>> saves;  // where each save began ('b') or was done ('d')
  for (const auto& [line, mark] : {std::pair<const char*, char>{"Saving the toggled settings", 'b'},
                                   {"The toggled settings are saved", 'd'}})
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) saves.push_back({at, mark});
  std::sort(saves.begin(), saves.end());
  std::string order;
  for (const auto& save : saves) order += save.second;
  EXPECT_EQ(order, "bdbd") << "the saves began (b) and were done (d) in this order\n" << log;
  const size_t lost = log.find("the display connection is lost");
  ASSERT_NE(lost, std::string::npos) << log;
  ASSERT_GE(saves.size(), 2u) << log;
  EXPECT_TRUE(saves[0].first < lost && lost < saves[1].first) << "the loss was not found during the first save\n"
                                                              << log;

  std::string stored;
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "ShowFPS", stored, true), S_OK);
  EXPECT_EQ(stored, "2: 1") << "the toggled frame rate was not kept";
  ExpectTheSettingKept();
  for (const char* part : {".tmp-", ".damaged-"})
    EXPECT_TRUE(FilesNamed(run.registry.Path(), part).empty())
        << "the registry folder holds " << FilesNamed(run.registry.Path(), part).front();
  printf("The engine's log from the first save on:\n%s", log.substr(saves.front().first).c_str());
}

namespace {
// When the signal comes.
enum class EngineState {
  kStarting,  // a moment after the engine's first log line, long before its window and its video
  kLoading,   // while the scene loads (no key counts yet)
  kDrawing,   // while the scene is drawn, after F toggled the frame rate
};

struct SignalCase {
  const char* name;
  int signal;
  EngineState state;
  int afterMs = 0;  // from the first log line on, for kStarting
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class EngineSignalGLTest : public ::testing::TestWithParam<SignalCase> {};
}  // namespace

// A signal asking the engine to end (a host's SIGTERM, a terminal's SIGINT,
// a closed session's SIGHUP) ends it as a key does: its clean-up runs, what
// the user toggled is saved, and it ends with exit code 0. While the scene
// loads (seconds, which the engine spends outside its message loop) the
// loading itself takes the request and the engine ends at once, before its
// first frame, with what the user set kept. One that comes in the engine's
// first moments, before it has a window, is kept for it: the engine ends as
// soon as its first window is there, in the same orderly way.
TEST_P(EngineSignalGLTest, ASignalEndsTheEngineInItsOrderlyWay) {
  const SignalCase& c = GetParam();
  EngineRun run("signal");
  ASSERT_TRUE(run.Ready()) << "no setting stored or no X server of the test's own";
  const std::string &logPath = run.logPath, &outputPath = run.outputPath;
  const pid_t engine = run.Start("");
  ASSERT_GT(engine, 0);
  engine_testing::EngineWatch watch{engine, logPath, outputPath};
  // The scene's loading takes seconds; its first frame follows it.
  const char* const kLoading = "Loading scene...";
  const char* const kDrawing = "The first scene frame shows";
  const bool loading = c.state == EngineState::kLoading;
  if (c.state == EngineState::kStarting) {
    // Its first line names it, and comes well within a second of its start.
    ASSERT_TRUE(watch.Logged((" - " + frontend::kProductTitle + " ").c_str(), 1))
        << watch.Failure("the engine did not start its log");
    std::this_thread::sleep_for(std::chrono::milliseconds(c.afterMs));
  } else if (loading) {
    ASSERT_TRUE(watch.Logged(kLoading)) << watch.Failure("the engine did not begin to load");
  } else {
    ASSERT_TRUE(watch.Logged(kDrawing)) << watch.Failure("the engine did not start drawing");
    // F toggles the frame rate, which must be kept; it shows from the next
    // frame on, seconds away for a sanitizer build on a loaded machine.
    EXPECT_TRUE(engine_testing::PressKeys(run.server.Name(), "f", kKeySeconds));
    EXPECT_TRUE(engine_testing::WaitWhileItMoves(engine, logPath, [&] { return engine_testing::FrameRatePixels(run.server.Name()) > 10; }, 100))
        << "F shows no frame rate on the screen";
  }
  kill(engine, c.signal);
  const auto signalled = std::chrono::steady_clock::now();

  // The engine takes the request at the next step of its loading, or at the
  // next turn of its loop and then runs its clean-up; at its start, whichever
  // comes first once it has a window.
  const std::string asking =
      "Signal " + std::to_string(c.signal) +
      (c.state == EngineState::kStarting ? ""
       : loading                         ? " while the scene loads: the engine ends now"
                                         : ": every window is closed");
  const bool taken = watch.Logged(asking.c_str());
  const bool ended = taken && watch.Logged("The engine ends\n");
  if (ended) watch.Exited();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  ASSERT_TRUE(taken) << watch.Failure(std::string("the engine did not take the request to end of ") +
                                      strsignal(c.signal));
  ASSERT_TRUE(ended) << watch.Failure(std::string("the engine did not log its end after ") + strsignal(c.signal));
  ASSERT_GE(watch.status, 0) << watch.Failure("the engine logged its end, then stood still without ending");
  const std::string log = ReadFile(logPath), output = ReadFile(outputPath);
  EXPECT_EQ(watch.status, 0) << log << output;
  if (c.state != EngineState::kDrawing) {
    EXPECT_EQ(log.find(kDrawing), std::string::npos) << "the signal came after the loading\n" << log;
  } else {
    EXPECT_NE(log.find("Deleting resources completed", log.find(asking)), std::string::npos) << "no clean-up\n" << log;
  }
  std::string stored;
  ExpectTheSettingKept();
  if (c.state == EngineState::kDrawing) {
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "ShowFPS", stored, true), S_OK);
    EXPECT_EQ(stored, "2: 1") << "the toggled frame rate was not kept";
  }
  printf("%s: exit code %d %.2f s after the signal\n", c.name, watch.status, seconds);
}

INSTANTIATE_TEST_SUITE_P(States, EngineSignalGLTest,
                         ::testing::Values(SignalCase{"TermAtTheStart", SIGTERM, EngineState::kStarting},
                                           SignalCase{"IntAtTheStart", SIGINT, EngineState::kStarting},
                                           SignalCase{"HupAtTheStart", SIGHUP, EngineState::kStarting},
                                           SignalCase{"TermSoonAfterTheStart", SIGTERM, EngineState::kStarting, 300},
                                           SignalCase{"TermWhileLoading", SIGTERM, EngineState::kLoading},
                                           SignalCase{"IntWhileLoading", SIGINT, EngineState::kLoading},
                                           SignalCase{"HupWhileLoading", SIGHUP, EngineState::kLoading},
                                           SignalCase{"TermWhileDrawing", SIGTERM, EngineState::kDrawing},
                                           SignalCase{"IntWhileDrawing", SIGINT, EngineState::kDrawing},
                                           SignalCase{"HupWhileDrawing", SIGHUP, EngineState::kDrawing}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

namespace {
// How a host on a display of two screens names the display, and how the
// engine's run in a window on the second screen ends.
struct ScreenCase {
  const char* name;
  const char* displaySuffix;  // after ":N": ".1" makes the window's screen the default one
  bool hostDestroysWindow;    // else the host sends SIGTERM
};

void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }

class EngineScreenGLTest : public ::testing::TestWithParam<ScreenCase> {};
}  // namespace

// A host on a display of two screens hands over a window on the second one,
// naming the display with that screen as the default (":N.1") or with the
// first one as the default (":N"). The scene shows in the window; X refuses
// nothing of the engine's for a visual of the wrong screen (SDL2 makes its
// windows on its own default screen); and the engine ends in its orderly
// way within seconds, with exit code 0 and no crash record, when the host
// destroys the window or sends SIGTERM.
TEST_P(EngineScreenGLTest, TheEngineDrawsIntoAHostsWindowOnTheSecondScreenAndEndsInOrder) {
  const ScreenCase& c = GetParam();
  EngineRun run("screen", 2);
  ASSERT_TRUE(run.Ready()) << "no setting stored or no X server of the test's own";
  Display* host = XOpenDisplay(run.server.Name().c_str());
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(ScreenCount(host), 2);
  const Window window = XCreateSimpleWindow(host, RootWindow(host, 1), 0, 0, 320, 240, 0, 0, 0);
  XMapWindow(host, window);
  XSync(host, False);
  const std::string display = run.server.Name() + c.displaySuffix;
  const pid_t engine = run.Start(std::to_string(window), QUILLOMER_ENGINE, {{"DISPLAY", display}});
  ASSERT_GT(engine, 0);
  engine_testing::EngineWatch watch{engine, run.logPath, run.outputPath};
  if (!watch.Logged("The first scene frame shows", 50)) {
    XCloseDisplay(host);
    FAIL() << watch.Failure("the engine did not start drawing on " + display);
  }
  // The scene's first frames (the fade-in from black) reach the window
  // within seconds.
  WindowPicture picture;
  engine_testing::WaitWhileItMoves(engine, run.logPath, [&] {
        picture = PictureOf(host, window);
        return picture.lit > picture.sampled / 2 && picture.colours >= 16;
      }, 100);
  EXPECT_GT(picture.lit, picture.sampled / 2) << "the scene does not show in the window on screen 1";
  EXPECT_GE(picture.colours, 16u) << "the window on screen 1 shows a fill, not the scene";

  char id[32];
  snprintf(id, sizeof(id), "0x%lx", window);
  std::string why;
  if (c.hostDestroysWindow) {
    XDestroyWindow(host, window);
    XSync(host, False);
    why = std::string("the window ") + id + " of another program is gone; the window is closed";
  } else {
    kill(engine, SIGTERM);
    why = "Signal " + std::to_string(SIGTERM) + ": every window is closed";
  }
  const auto asked = std::chrono::steady_clock::now();
  // A hang at the end (SDL2 waiting for a window X never made) never logs it.
  const bool ended = watch.Logged(why.c_str()) && watch.Logged("The engine ends\n");
  const double loggedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  if (ended) watch.Exited();
  const double exitedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  XCloseDisplay(host);
  ASSERT_TRUE(ended) << watch.Failure("no line \"" + why + "\" and end");
  ASSERT_GE(watch.status, 0) << watch.Failure("the engine logged its end, then stood still without ending");
  const std::string log = ReadFile(run.logPath), output = ReadFile(run.outputPath);
  EXPECT_EQ(watch.status, 0) << log << output;
  ExpectNoCrashRecord(log, output);
  // A window or colormap of one screen's visual on another screen's root.
  EXPECT_EQ(log.find("BadMatch"), std::string::npos) << log;
  ExpectTheSettingKept();
  printf("%s: the scene showed (%zu of %zu pixels lit, %zu colours); end logged %.2f s after the %s, exit code %d "
         "after %.2f s\n",
         c.name, picture.lit, picture.sampled, picture.colours, loggedAfter,
         c.hostDestroysWindow ? "window went" : "signal", watch.status, exitedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, EngineScreenGLTest,
    ::testing::Values(ScreenCase{"DefaultScreenIsTheWindowsHostDestroysIt", ".1", true},
                      ScreenCase{"DefaultScreenIsTheWindowsTerm", ".1", false},
                      ScreenCase{"DefaultScreenIsTheFirstHostDestroysIt", "", true},
                      ScreenCase{"DefaultScreenIsTheFirstTerm", "", false}),
    [](const ::testing::TestParamInfo<ScreenCase>& info) { return info.param.name; });

namespace {
// The line before the device's first window for GL: the engine's display is
// open.
const char* const kMonitorsFoundLine = "Monitor 0 found";

// What the engine says when its display cannot be opened.
std::string CannotBeOpened(const std::string& display) {
  return "The display \"" + display + "\" named by DISPLAY cannot be opened; the screensaver cannot be shown\n";
}

// The engine ended in one of its two orderly ways after its X server was
// killed during its start: its display could not be opened (exit code 3,
// said in its log and on its error stream), or it was open and the engine
// ended without it (exit code 0, after the layer logged the loss). Never a
// crash record or Xlib's own end, and the user's settings kept. Says how it
// ended.
std::string ExpectAnOrderlyEnd(const engine_testing::EngineWatch& watch, const std::string& display) {
  const std::string log = ReadFile(watch.logPath), output = ReadFile(watch.outputPath);
  ExpectNoCrashRecord(log, output);
  ExpectTheSettingKept();
  const size_t lost = log.find("the display connection is lost");
  const bool cannotBeOpened = log.find(CannotBeOpened(display)) != std::string::npos &&
                              output.find(CannotBeOpened(display)) != std::string::npos,
             endsWithout = lost != std::string::npos &&
                           log.find("The engine ends without its display\n", lost) != std::string::npos;
  if (watch.status == frontend::kExitNoDisplay) {
    EXPECT_TRUE(cannotBeOpened) << log << output;
  } else {
    EXPECT_EQ(watch.status, 0) << log << output;
    EXPECT_TRUE(endsWithout) << log << output;
  }
  if (log.find("Exception Address") != std::string::npos) return "a crash record";
  if (output.find("(explicit kill or server shutdown)") != std::string::npos ||
      output.find("fatal IO error") != std::string::npos)
    return "Xlib's own end";
  if (watch.status == frontend::kExitNoDisplay && cannotBeOpened) return "its display cannot be opened";
  if (watch.status == 0 && endsWithout) return "it ends without its display";
  return "another end";
}
}  // namespace

// The X server is killed while the engine asks the renderer for its video
// memory, which it does on an X connection of the question's own as it reads
// its settings, before its display is open: the tests' build of the engine
// holds the question, once that connection is open, until the server hangs
// it up, and then asks on it. The engine says its display cannot be opened
// and ends with its code for that, with no crash record and without Xlib's
// own end, and keeps the user's settings.
TEST(EngineDisplayGLTest, AServerKilledDuringTheVideoMemoryQuestionIsADisplayThatCannotBeOpened) {
  EngineRun run("question");
  ASSERT_TRUE(run.Ready()) << "no setting stored or no X server of the test's own";
  const std::string display = run.server.Name();
  const pid_t engine = run.Start("", QUILLOMER_HELD_VIDEO_MEMORY_ENGINE, {{"QUILLOMER_TEST_HOLD_VIDEO_MEMORY", "1"}});
  ASSERT_GT(engine, 0);
  engine_testing::EngineWatch watch{engine, run.logPath, run.outputPath};
  ASSERT_TRUE(watch.Logged("The video memory question is held for a test"))
      << watch.Failure("the engine did not hold its video-memory question");
  run.server.Kill();
  const auto killed = std::chrono::steady_clock::now();
  // A crash or Xlib's own end ends it too: what counts is how.
  const bool exited = watch.Exited();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  ASSERT_TRUE(exited) << watch.Failure("the engine did not end after its server was killed");
  const std::string log = ReadFile(run.logPath), output = ReadFile(run.outputPath);
  EXPECT_EQ(watch.status, frontend::kExitNoDisplay) << log << output;
  const std::string how = ExpectAnOrderlyEnd(watch, display);
  printf("exit code %d %.2f s after the server was killed, %s\n", watch.status, seconds, how.c_str());
}

// An engine that is the only client of a server that resets when its last
// client leaves, as a kiosk's or xinit's server, or one xvfb-run starts: the
// video-memory question's connection, of a process of its own, leaves as
// the engine's video opens its connections, and a server that a busy
// machine kept off the processor takes in both at once. The tests' build
// holds the question once it has its answer; the server is stopped, the
// question let go, and the server goes on once a connection of the engine's
// waits on its socket. The engine opens its display and runs until it is
// asked to end.
TEST(EngineDisplayGLTest, AnEngineAloneOnAServerThatResetsOpensItsDisplay) {
  EngineRun run("alone", 1, win32_testing::ServerReset::kWhenTheLastClientLeaves);
  ASSERT_TRUE(run.Ready()) << "no setting stored or no X server of the test's own";
  const std::string display = run.server.Name();
  const pid_t engine =
      run.Start("", QUILLOMER_HELD_VIDEO_MEMORY_ENGINE, {{"QUILLOMER_TEST_HOLD_VIDEO_MEMORY", "answered"}});
  ASSERT_GT(engine, 0);
  engine_testing::EngineWatch watch{engine, run.logPath, run.outputPath};
  const char* const held = "The video memory question has its answer and is held for a test (process ";
  ASSERT_TRUE(watch.Logged(held))
      << watch.Failure("the engine did not hold its video-memory question");
  const std::string log = ReadFile(run.logPath);
  const pid_t question = atoi(log.c_str() + log.find(held) + strlen(held));
  ASSERT_GT(question, 0) << log;
  // Whatever happens, the server goes on before the test ends.
  struct GoesOn {
    const win32_testing::PrivateXServer& server;
    ~GoesOn() { server.Continue(); }
  } goesOn{run.server};
  run.server.Stop();
  ASSERT_EQ(kill(question, SIGUSR1), 0) << "the question's process is gone";
  EXPECT_TRUE(engine_testing::WaitWhileItMoves(engine, run.logPath, [&] { return run.server.WaitingConnections() > 0; }))
      << "no connection of the engine's came to the stopped server";
  run.server.Continue();
  const bool drawing = watch.Logged(kMonitorsFoundLine);
  kill(engine, SIGTERM);
  const bool exited = watch.Exited();
  ASSERT_TRUE(exited) << watch.Failure("the engine did not end when asked");
  const std::string after = ReadFile(run.logPath), output = ReadFile(run.outputPath);
  EXPECT_EQ(after.find("cannot be opened"), std::string::npos) << after << output;
  EXPECT_TRUE(drawing) << "the engine listed no monitor\n" << after << output;
  EXPECT_EQ(watch.status, 0) << after << output;
  ExpectNoCrashRecord(after, output);
  ExpectTheSettingKept();
}

namespace {
struct StartCase {
  const char* name;
  const char* line;  // the server is killed after the engine logs it,
  int afterMs;       // and this long after
  win32_testing::ServerReset reset = win32_testing::ServerReset::kNever;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class EngineStartGLTest : public ::testing::TestWithParam<StartCase> {};

// The line before the video-memory question, which comes before the display
// opens.
const char* const kReadingSettings = "Reading m_Settings";
// On the display of the device's first window for GL the GL driver makes
// its first requests.
const char* const kMonitorsFound = kMonitorsFoundLine;
constexpr auto kResets = win32_testing::ServerReset::kWhenTheLastClientLeaves;
}  // namespace

// The X server is killed at a moment of the engine's first second: after its
// line "Reading m_Settings", its video-memory question follows, then its
// display opens, its device is made and its scene begins to load, each
// sooner or later on a loaded machine; after its monitors are listed, the
// first window for GL is made. Whichever step meets the loss, the engine
// ends in order (ExpectAnOrderlyEnd), on a server that resets when its last
// client leaves too (the engine is its only client).
TEST_P(EngineStartGLTest, AServerKilledDuringTheStartEndsTheEngineInOrder) {
  const StartCase& c = GetParam();
  EngineRun run("start", 1, c.reset);
  ASSERT_TRUE(run.Ready()) << "no setting stored or no X server of the test's own";
  const std::string display = run.server.Name();
  const pid_t engine = run.Start("");
  ASSERT_GT(engine, 0);
  engine_testing::EngineWatch watch{engine, run.logPath, run.outputPath};
  ASSERT_TRUE(watch.Logged(c.line, 1)) << watch.Failure(std::string("no line \"") + c.line + "\"");
  std::this_thread::sleep_for(std::chrono::milliseconds(c.afterMs));
  run.server.Kill();
  const bool exited = watch.Exited();
  ASSERT_TRUE(exited) << watch.Failure("the engine did not end after its server was killed");
  const std::string how = ExpectAnOrderlyEnd(watch, display);
  std::string last = ReadFile(run.logPath);
  if (!last.empty() && last.back() == '\n') last.pop_back();
  last = last.substr(last.rfind('\n') + 1);  // npos + 1: the whole text
  printf("%s: exit code %d, %s; the log ends \"%s\"\n", c.name, watch.status, how.c_str(), last.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, EngineStartGLTest,
    ::testing::Values(StartCase{"At0ms", kReadingSettings, 0}, StartCase{"At20ms", kReadingSettings, 20},
                      StartCase{"At50ms", kReadingSettings, 50}, StartCase{"At100ms", kReadingSettings, 100},
                      StartCase{"At200ms", kReadingSettings, 200}, StartCase{"At400ms", kReadingSettings, 400},
                      StartCase{"At800ms", kReadingSettings, 800},
                      StartCase{"AtTheMonitorsListed", kMonitorsFound, 0},
                      StartCase{"At30msAfterTheMonitorsListed", kMonitorsFound, 30},
                      StartCase{"At60msAfterTheMonitorsListed", kMonitorsFound, 60},
                      StartCase{"At0msOnAServerThatResets", kReadingSettings, 0, kResets},
                      StartCase{"At50msOnAServerThatResets", kReadingSettings, 50, kResets},
                      StartCase{"At200msOnAServerThatResets", kReadingSettings, 200, kResets},
                      StartCase{"At30msAfterTheMonitorsListedOnAServerThatResets", kMonitorsFound, 30, kResets}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });
