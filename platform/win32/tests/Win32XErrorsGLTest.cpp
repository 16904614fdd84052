// X errors while several threads talk to X at once, on an X server of the
// test's own: each error reaches the caller that expected it, or, when
// nobody did, the process's own decision (or, for a connection that is not
// the layer's, the handler a library put in before the layer); none is lost
// or seen twice, none ends the process, and the process's handler is still in
// place afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <SDL2/SDL_syswm.h>

#include "detail/x11_window.h"
#include "win32/x11_errors.h"
#include "win32_testing/XServer.h"
#include "windows.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>

namespace {
// A window id no client made: every request about it fails with BadWindow
// or BadDrawable.
constexpr ::Window kBogusWindow = 0x3fffffe;
constexpr int kRounds = 400;

// A library's handler put in for the process before the window layer
// started (GTK's kind), where the errors nobody expected on a connection
// that is not the layer's end; counted by the display the error came from.
std::atomic<Display*> g_UnexpectedOn{nullptr};
std::atomic<int> g_UnexpectedCounted{0}, g_UnexpectedOther{0};
int CountUnexpected(Display* display, XErrorEvent*) {
  (display == g_UnexpectedOn.load() ? g_UnexpectedCounted : g_UnexpectedOther).fetch_add(1);
  return 0;
}

// A library's way (the GL driver's, SDL2's): its own handler put in for a
// moment around a request it expects to fail, the one before put back.
thread_local int t_SwappedInSeen = 0;
std::atomic<int> g_SwappedInForeign{0};
std::atomic<Display*> g_SwappedInOn{nullptr};
int CountSwappedIn(Display* display, XErrorEvent*) {
  if (display == g_SwappedInOn.load())
    ++t_SwappedInSeen;
  else
    g_SwappedInForeign.fetch_add(1);
  return 0;
}

// Starts all at once, so that their requests interleave.
struct StartLine {
  std::atomic<int> waiting{0};
  void Wait(int of) {
    waiting.fetch_add(1);
    while (waiting.load() < of) std::this_thread::yield();
  }
};

int Fail(const std::string& what) {
  fprintf(stderr, "%s\n", what.c_str());
  fflush(stderr);
  return 1;
}

// In a death test's process (started anew, so that the window layer starts
// here): the threads, then the check of the handler left in place.
int ErrorsOfThreadsAtOnce() {
  alarm(120);  // a hang fails as a signal rather than holding the suite
  win32_testing::PrivateXServer server;
  if (server.Name().empty()) return Fail("no X server of the test's own");
  setenv("DISPLAY", server.Name().c_str(), 1);
  // Before the window layer starts, as GTK's would be.
  XSetErrorHandler(CountUnexpected);

  Display* host = XOpenDisplay(nullptr);
  if (!host) return Fail("the host cannot open the display");
  {
    // A trap works before the window layer starts (the display power's
    // does): its error ends nowhere else.
    win32::XErrorTrap trap(host);
    XMapWindow(host, kBogusWindow);
    if (!trap.Failed() || trap.Errors() != 1)
      return Fail("a trap set before the window layer started missed its error");
  }
  if (g_UnexpectedOther) return Fail("a trap's error reached the handler put in before the layer");
  const ::Window native = XCreateSimpleWindow(host, DefaultRootWindow(host), 10, 20, 200, 150, 0, 0, 0);
  XSync(host, False);
  HWND foreign = win32::AttachForeignWindow(native, nullptr);
  if (!foreign) return Fail("the host's window cannot be attached");
  SDL_Window* sdl = win32::SdlWindowOf(foreign);

  // A connection for requests nobody expects to fail, also named to the
  // layers' own one, and one for a library's.
  Display* shared = XOpenDisplay(nullptr);
  Display* swapping = XOpenDisplay(nullptr);
  if (!shared || !swapping) return Fail("no further connections");
  g_UnexpectedOn = shared;
  g_SwappedInOn = swapping;

  StartLine start;
  constexpr int kThreads = 6;
  std::atomic<int> wrongSize{0}, notGone{0}, swappedInSeen{0}, trapsWrong{0};
  std::vector<std::thread> threads;
  // The window layer's question about a window that exists: answered
  // every time, whatever fails meanwhile elsewhere.
  threads.emplace_back([&] {
    start.Wait(kThreads);
    for (int i = 0; i < kRounds; ++i) {
      int x = 0, y = 0, w = 0, h = 0;
      if (!win32::detail::ForeignWindowGeometry(sdl, native, &x, &y, &w, &h) || w != 200 || h != 150)
        wrongSize.fetch_add(1);
    }
  });
  // The same question about a window that does not exist: gone every time.
  threads.emplace_back([&] {
    start.Wait(kThreads);
    for (int i = 0; i < kRounds; ++i) {
      int x = 0, y = 0, w = 0, h = 0;
      bool gone = false;
      if (win32::detail::ForeignWindowGeometry(sdl, kBogusWindow, &x, &y, &w, &h, &gone) || !gone)
        notGone.fetch_add(1);
    }
  });
  // Requests nobody expects to fail, on a connection that is not the
  // layer's: each error goes to the handler put in before the layer.
  threads.emplace_back([&] {
    start.Wait(kThreads);
    for (int i = 0; i < kRounds; ++i) {
      XMapWindow(shared, kBogusWindow);
      XSync(shared, False);
    }
  });
  // Two threads that expect their requests to fail, in turn on the layers'
  // own connection: one request without a reply, one with; each trap sees
  // both of its own refusals and nothing else.
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      start.Wait(kThreads);
      for (int i = 0; i < kRounds; ++i) {
        const bool asked = win32::WithOwnXConnection(shared, [&](Display* own, win32::XErrorTrap& trap) {
          XMapWindow(own, kBogusWindow);
          ::Window root = 0;
          int x = 0, y = 0;
          unsigned w = 0, h = 0, border = 0, depth = 0;
          XGetGeometry(own, kBogusWindow, &root, &x, &y, &w, &h, &border, &depth);
          if (!trap.Failed() || trap.Errors() != 2 || trap.FirstErrorCode() != BadWindow) trapsWrong.fetch_add(1);
        });
        if (!asked) trapsWrong.fetch_add(1);
      }
    });
  // A library's own handler for a moment, each time.
  threads.emplace_back([&] {
    start.Wait(kThreads);
    for (int i = 0; i < kRounds; ++i) {
      XSync(swapping, False);
      int (*before)(Display*, XErrorEvent*) = XSetErrorHandler(CountSwappedIn);
      XMapWindow(swapping, kBogusWindow);
      XSync(swapping, False);
      XSetErrorHandler(before);
    }
    swappedInSeen = t_SwappedInSeen;
  });
  for (std::thread& thread : threads) thread.join();

  std::string faults;
  if (wrongSize) faults += std::to_string(wrongSize) + " answers about the existing window failed; ";
  if (notGone) faults += std::to_string(notGone) + " answers about the missing window did not say it is gone; ";
  if (trapsWrong) faults += std::to_string(trapsWrong) + " traps did not see exactly their own two errors; ";
  if (g_UnexpectedCounted != kRounds)
    faults += std::to_string(g_UnexpectedCounted) + " of " + std::to_string(kRounds) +
              " unexpected errors reached the handler put in before the layer; ";
  if (swappedInSeen != kRounds)
    faults += "the library's handler saw " + std::to_string(swappedInSeen) + " of its " + std::to_string(kRounds) +
              " errors; ";
  if (g_SwappedInForeign)
    faults += "the library's handler saw " + std::to_string(g_SwappedInForeign) + " errors of other threads; ";
  if (g_UnexpectedOther)
    faults += std::to_string(g_UnexpectedOther) + " expected errors reached the handler put in before the layer; ";

  // Afterwards the process's handler is in place: an unexpected error still
  // goes where it did.
  const int before = g_UnexpectedCounted;
  XMapWindow(shared, kBogusWindow);
  XSync(shared, False);
  if (g_UnexpectedCounted != before + 1) faults += "afterwards an unexpected error was swallowed; ";
  if (!faults.empty()) return Fail(faults);
  return 0;
}
}  // namespace

namespace {
// A request nobody expects to fail, on the connection of SDL2's video (the
// presenting thread's and the window thread's kind), and one on a
// connection the layer does not know: each must end nothing. With `resident`,
// a handler a library put in for the process before the layer started: it
// gets the errors of its own kind of connection only.
int ErrorsNobodyWaitsFor(bool resident) {
  alarm(60);  // a hang (a handler that asks the server from inside) fails as a signal
  win32_testing::PrivateXServer server;
  if (server.Name().empty()) return Fail("no X server of the test's own");
  setenv("DISPLAY", server.Name().c_str(), 1);
  if (resident) XSetErrorHandler(CountUnexpected);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "X Errors Test Class";
  RegisterClassA(&wc);
  // The video starts, SDL2's handler with it.
  HWND window = CreateWindowExA(0, "X Errors Test Class", "", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48, nullptr, nullptr,
                                nullptr, nullptr);
  if (!window) return Fail("no window");
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(win32::SdlWindowOf(window), &info) || info.subsystem != SDL_SYSWM_X11)
    return Fail("the window is no X window");
  Display* video = info.info.x11.display;
  Display* unknown = XOpenDisplay(nullptr);
  if (!unknown) return Fail("no connection of the test's own");
  g_UnexpectedOn = unknown;
  for (Display* display : {video, unknown}) {
    XMapWindow(display, kBogusWindow);
    XSync(display, False);
  }
  std::string faults;
  if (g_UnexpectedOther)
    faults += std::to_string(g_UnexpectedOther) + " errors of the video's connection reached the handler put in "
              "before the layer; ";
  if (g_UnexpectedCounted != (resident ? 1 : 0))
    faults += "the handler put in before the layer saw " + std::to_string(g_UnexpectedCounted) +
              " errors of the connection the layer does not know; ";
  XCloseDisplay(unknown);
  DestroyWindow(window);
  if (!faults.empty()) return Fail(faults);
  return 0;
}
}  // namespace

// Errors no caller waits for end nothing and reach neither SDL2's handler
// (which asks the server for its screen modes from inside the handler, where
// no answer comes, then hands on to the one before it) nor Xlib's own (which
// calls exit()): the process's handler logs them. A handler another library
// put in for the process before the layer (GTK's) still gets those of the
// connections that are not the layer's, where its own traps need them.
TEST(Win32XErrorsGLTest, ErrorsNobodyWaitsForEndNothingAndReachNoOtherLibrarysHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* const kLogged = "X refused request 8\\.0 about 0x3fffffe \\(BadWindow, error 3\\)";
  EXPECT_EXIT(_exit(ErrorsNobodyWaitsFor(true)), testing::ExitedWithCode(0), kLogged);
  EXPECT_EXIT(_exit(ErrorsNobodyWaitsFor(false)), testing::ExitedWithCode(0), kLogged);
}

TEST(Win32XErrorsGLTest, ErrorsOfThreadsAtOnceReachTheirOwnCallers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(ErrorsOfThreadsAtOnce()), testing::ExitedWithCode(0), "");
}
