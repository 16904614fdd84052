// X errors while several threads talk to X at once, on an X server of the
// test's own: each error reaches the caller that expected it, or, when
// nobody did, the normal path (the handler that was there before the
// process's own); none is lost or seen twice, and the process's handler is
// still in place afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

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

// The end of the normal path: the handler that was in place before the
// window layer started, counted by the display the error came from.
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
  // Before the window layer starts, so that the normal path ends here.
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
  if (g_UnexpectedOther) return Fail("a trap's error took the normal path");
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
  // Requests nobody expects to fail (the presenting thread's kind): each
  // error goes the normal path.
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
              " unexpected errors took the normal path; ";
  if (swappedInSeen != kRounds)
    faults += "the library's handler saw " + std::to_string(swappedInSeen) + " of its " + std::to_string(kRounds) +
              " errors; ";
  if (g_SwappedInForeign)
    faults += "the library's handler saw " + std::to_string(g_SwappedInForeign) + " errors of other threads; ";
  if (g_UnexpectedOther) faults += std::to_string(g_UnexpectedOther) + " expected errors took the normal path; ";

  // Afterwards the process's handler is in place: an unexpected error still
  // takes the normal path.
  const int before = g_UnexpectedCounted;
  XMapWindow(shared, kBogusWindow);
  XSync(shared, False);
  if (g_UnexpectedCounted != before + 1) faults += "afterwards an unexpected error was swallowed; ";
  if (!faults.empty()) return Fail(faults);
  return 0;
}
}  // namespace

TEST(Win32XErrorsGLTest, ErrorsOfThreadsAtOnceReachTheirOwnCallers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(ErrorsOfThreadsAtOnce()), testing::ExitedWithCode(0), "");
}
