// Messages of real windows (needs a display): dispatching, sending, SDL2
// input turned into Windows messages, activation of the process as a whole,
// closing, a foreign window's size and end, a window of ours destroyed by
// another program (at any time, its birth too), and the X server's end (as
// the video starts too, and found by a fault).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <SDL2/SDL_syswm.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform_video_testing.h"
#include "win32/x11_errors.h"
#include "win32_testing/MessagePump.h"
#include "win32_testing/XServer.h"
#include "windows.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace {
struct Seen {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Seen> g_Seen;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  g_Seen.push_back(Seen{window, message, wParam, lParam});
  return DefWindowProcA(window, message, wParam, lParam);
}

class Win32MessagesGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "Messages Test Class";
    ASSERT_NE(RegisterClassA(&wc), 0);
    m_Window = Create();
    ASSERT_NE(m_Window, nullptr);
    Drain();
    g_Seen.clear();
  }
  void TearDown() override {
    for (HWND window : m_Created)
      if (IsWindow(window)) DestroyWindow(window);
    Drain();
    UnregisterClassA("Messages Test Class", nullptr);
  }

  HWND Create() {
    HWND window = CreateWindowExA(0, "Messages Test Class", "Messages", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr,
                                  nullptr, nullptr);
    if (window) m_Created.push_back(window);
    return window;
  }

  // Dispatches everything waiting, including what SDL2 delivers meanwhile.
  static void Drain(int passes = 5) {
    MSG msg;
    for (int i = 0; i < passes; ++i) {
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      Sleep(2);
    }
  }

  static std::vector<Seen> SeenOf(UINT message) {
    std::vector<Seen> found;
    for (const Seen& seen : g_Seen)
      if (seen.message == message) found.push_back(seen);
    return found;
  }

  HWND m_Window = nullptr;
  std::vector<HWND> m_Created;
};
}  // namespace

TEST_F(Win32MessagesGLTest, PostedMessagesReachTheProcedureAndSendCallsAtOnce) {
  ASSERT_TRUE(PostMessageA(m_Window, WM_USER, 1, 2));
  EXPECT_TRUE(SeenOf(WM_USER).empty());
  Drain();
  ASSERT_EQ(SeenOf(WM_USER).size(), 1u);
  EXPECT_EQ(SeenOf(WM_USER)[0].window, m_Window);

  SendMessageA(m_Window, WM_USER + 1, 3, 4);
  ASSERT_EQ(SeenOf(WM_USER + 1).size(), 1u);
  EXPECT_EQ(SeenOf(WM_USER + 1)[0].wParam, WPARAM(3));

  HWND second = Create();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(SendMessageA(HWND_BROADCAST, WM_USER + 2, 0, 0));
  EXPECT_EQ(SeenOf(WM_USER + 2).size(), 2u);
  EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(0x1234), WM_USER, 0, 0));
}

TEST_F(Win32MessagesGLTest, KeysArriveWithVirtualKeyCodesAndKeyState) {
  ASSERT_TRUE(win32::InjectKey(m_Window, 'K', true));
  Drain();
  auto downs = SeenOf(WM_KEYDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].wParam, WPARAM('K'));
  EXPECT_NE(GetKeyState('K') & 0x8000, 0);
  // TranslateMessage in the loop made the character.
  ASSERT_EQ(SeenOf(WM_CHAR).size(), 1u);
  EXPECT_EQ(SeenOf(WM_CHAR)[0].wParam, WPARAM('k'));

  ASSERT_TRUE(win32::InjectKey(m_Window, 'K', false));
  Drain();
  ASSERT_EQ(SeenOf(WM_KEYUP).size(), 1u);
  EXPECT_NE(SeenOf(WM_KEYUP)[0].lParam & (LPARAM(1u) << 31), 0);
  EXPECT_EQ(GetKeyState('K') & 0x8000, 0);

  // A side of a modifier is kept in the state; the message names the key.
  ASSERT_TRUE(win32::InjectKey(m_Window, VK_RCONTROL, true));
  Drain();
  EXPECT_EQ(SeenOf(WM_KEYDOWN).back().wParam, WPARAM(VK_CONTROL));
  EXPECT_NE(GetKeyState(VK_CONTROL) & 0x8000, 0);
  ASSERT_TRUE(win32::InjectKey(m_Window, VK_RCONTROL, false));
  Drain();
}

TEST_F(Win32MessagesGLTest, MouseMovesAskForTheCursorFirstAndButtonsCarryPositions) {
  ASSERT_TRUE(win32::InjectMouseMove(m_Window, 12, 34));
  ASSERT_TRUE(win32::InjectMouseButton(m_Window, VK_RBUTTON, true, 5, 6));
  Drain();
  std::vector<UINT> order;
  for (const Seen& seen : g_Seen)
    if (seen.message == WM_SETCURSOR || seen.message == WM_MOUSEMOVE || seen.message == WM_RBUTTONDOWN)
      order.push_back(seen.message);
  ASSERT_EQ(order, (std::vector<UINT>{WM_SETCURSOR, WM_MOUSEMOVE, WM_RBUTTONDOWN}));
  const Seen move = SeenOf(WM_MOUSEMOVE)[0];
  EXPECT_EQ(GET_X_LPARAM(move.lParam), 12);
  EXPECT_EQ(GET_Y_LPARAM(move.lParam), 34);
  EXPECT_EQ(LOWORD(SeenOf(WM_SETCURSOR)[0].lParam), WORD(HTCLIENT));
  const Seen button = SeenOf(WM_RBUTTONDOWN)[0];
  EXPECT_EQ(GET_X_LPARAM(button.lParam), 5);
  EXPECT_EQ(GET_Y_LPARAM(button.lParam), 6);
  ASSERT_TRUE(win32::InjectMouseButton(m_Window, VK_RBUTTON, false, 5, 6));
  Drain();
}

TEST_F(Win32MessagesGLTest, ActivationOfTheProcessIgnoresFocusMovingBetweenItsWindows) {
  HWND second = Create();
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(win32::InjectFocus(m_Window, true));
  Drain();
  // Every window hears that the process became active.
  ASSERT_EQ(SeenOf(WM_ACTIVATEAPP).size(), 2u);
  EXPECT_EQ(SeenOf(WM_ACTIVATEAPP)[0].wParam, WPARAM(TRUE));
  g_Seen.clear();

  ASSERT_TRUE(win32::InjectFocus(m_Window, false));
  ASSERT_TRUE(win32::InjectFocus(second, true));
  Drain(100);  // past the grace time of a focus loss
  EXPECT_TRUE(SeenOf(WM_ACTIVATEAPP).empty());
  ASSERT_EQ(SeenOf(WM_ACTIVATE).size(), 2u);
  EXPECT_EQ(SeenOf(WM_ACTIVATE)[0].wParam, WPARAM(WA_INACTIVE));

  ASSERT_TRUE(win32::InjectFocus(second, false));
  Drain(100);
  ASSERT_EQ(SeenOf(WM_ACTIVATEAPP).size(), 2u);
  EXPECT_EQ(SeenOf(WM_ACTIVATEAPP)[0].wParam, WPARAM(FALSE));
}

TEST_F(Win32MessagesGLTest, ClosingFromTheWindowManagerGoesThroughTheSystemCommand) {
  ASSERT_TRUE(win32::InjectWindowClose(m_Window));
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));  // the close command is queued now
  PostMessageA(m_Window, WM_USER + 3, 0, 0);
  Drain();
  ASSERT_EQ(SeenOf(WM_SYSCOMMAND).size(), 1u);
  EXPECT_EQ(SeenOf(WM_SYSCOMMAND)[0].wParam, WPARAM(SC_CLOSE));
  // The default handling sent WM_CLOSE, whose default destroyed the window,
  // which saw WM_DESTROY; what was still queued for it went with it.
  EXPECT_EQ(SeenOf(WM_CLOSE).size(), 1u);
  EXPECT_EQ(SeenOf(WM_DESTROY).size(), 1u);
  EXPECT_FALSE(IsWindow(m_Window));
  EXPECT_TRUE(SeenOf(WM_USER + 3).empty());
}

TEST_F(Win32MessagesGLTest, WindowTimersPostToTheirWindow) {
  ASSERT_EQ(SetTimer(m_Window, 42, 20, nullptr), UINT_PTR(1));
  MSG msg;
  ASSERT_EQ(GetMessageA(&msg, m_Window, WM_TIMER, WM_TIMER), TRUE);
  EXPECT_EQ(msg.hwnd, m_Window);
  EXPECT_EQ(msg.wParam, UINT_PTR(42));
  DestroyWindow(m_Window);
  // The window's timers went with it.
  EXPECT_FALSE(KillTimer(m_Window, 42));
}

// A foreign window's size is followed, and its owner destroying it closes
// it, once.
TEST_F(Win32MessagesGLTest, ForeignWindowSizeAndEndAreFollowed) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const ::Window native =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 150, 0, 0, 0);
  XSync(display, False);
  HWND foreign = win32::AttachForeignWindow(native, "Messages Test Class");
  ASSERT_NE(foreign, nullptr);
  m_Created.push_back(foreign);
  RECT client;
  ASSERT_TRUE(GetClientRect(foreign, &client));
  EXPECT_EQ(client.right, 200);
  EXPECT_EQ(client.bottom, 150);

  XResizeWindow(display, native, 320, 240);
  XSync(display, False);
  Drain(80);  // longer than the polling interval
  auto sizes = SeenOf(WM_SIZE);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back().window, foreign);
  EXPECT_EQ(LOWORD(sizes.back().lParam), 320);
  EXPECT_EQ(HIWORD(sizes.back().lParam), 240);
  ASSERT_TRUE(GetClientRect(foreign, &client));
  EXPECT_EQ(client.right, 320);

  XDestroyWindow(display, native);
  XSync(display, False);
  Drain(160);  // longer than two polling intervals
  const auto closes = SeenOf(WM_CLOSE);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].window, foreign);
  // WM_CLOSE's default handling destroyed it, as on Windows (asking X
  // about the gone window on the way, which ends nothing).
  EXPECT_FALSE(IsWindow(foreign));
  XCloseDisplay(display);
}

// An id that names no window when the window is to be taken over (its
// owner destroyed it, or no client ever made it) is refused as no window.
TEST_F(Win32MessagesGLTest, AForeignWindowGoneBeforeItIsTakenOverIsRefused) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const ::Window destroyed = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 150, 0, 0, 0);
  XDestroyWindow(display, destroyed);
  XSync(display, False);
  const struct {
    const char* what;
    unsigned long id;
  } cases[] = {
      {"destroyed by its owner", destroyed},
      {"never made (the highest id X gives out)", 0x1ffffffe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    HWND foreign = win32::AttachForeignWindow(c.id, "Messages Test Class");
    EXPECT_EQ(foreign, nullptr);
    if (foreign) m_Created.push_back(foreign);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  }
  XCloseDisplay(display);
}

namespace {
// The X window of ours whose title is the text, as another program finds it
// (xdotool search --name): a child of the root; 0 for none.
::Window FindByTitle(Display* display, const std::string& title) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name && title == name) found = children[i];
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}
}  // namespace

// Another program destroys a window of ours (X lets any client do that):
// the window gets WM_CLOSE once, as a foreign window whose owner destroyed
// it does, and what X says about requests on it meanwhile ends nothing.
// Whether a request of ours about it fails first or only its DestroyNotify
// tells (a hidden window, which nothing asks about, is told of by nothing
// else), the close comes.
TEST_F(Win32MessagesGLTest, AWindowOfOursThatAnotherProgramDestroysIsClosed) {
  const struct {
    const char* what;
    bool requestFirst;  // a request about the gone window before the queue is read
    DWORD shown;
  } cases[] = {
      {"a request about it fails first", true, WS_VISIBLE},
      {"only its end is told", false, WS_VISIBLE},
      {"a hidden window: only its DestroyNotify tells", false, 0},
  };
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string title = "Destroyed elsewhere " + std::to_string(getpid()) + " " + c.what;
    HWND window = CreateWindowExA(0, "Messages Test Class", title.c_str(), WS_POPUP | c.shown, 0, 0, 64, 48,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    m_Created.push_back(window);
    Drain();
    g_Seen.clear();
    const ::Window native = FindByTitle(other, title);
    ASSERT_NE(native, 0u) << "the window is not on the display";
    EXPECT_FALSE(win32::IsNativeWindowGone(window));
    XDestroyWindow(other, native);
    XSync(other, False);
    if (c.requestFirst) SetWindowTextA(window, "changed after its end");
    Drain(80);  // longer than the window poll's interval
    const auto closes = SeenOf(WM_CLOSE);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].window, window);
    // WM_CLOSE's default handling destroyed it, as on Windows.
    EXPECT_FALSE(IsWindow(window));
  }
  XCloseDisplay(other);
}

namespace {
// The X window behind a window of ours.
::Window NativeOf(HWND window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  SDL_Window* sdl = win32::SdlWindowOf(window);
  return sdl && SDL_GetWindowWMInfo(sdl, &info) && info.subsystem == SDL_SYSWM_X11 ? info.info.x11.window : 0;
}
}  // namespace

// An extension's error names a live window of ours by its id (an error's id
// may be any value the request carried): the window is not taken for gone
// until the X server says so, and is not closed. Gone later, it is.
TEST_F(Win32MessagesGLTest, AnExtensionsErrorNamingALiveWindowClosesNothing) {
  const ::Window native = NativeOf(m_Window);
  ASSERT_NE(native, 0u);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(win32::SdlWindowOf(m_Window), &info));
  Display* display = info.info.x11.display;
  ASSERT_TRUE(XShmQueryExtension(display)) << "the X server has no MIT-SHM extension";
  // On the window layer's connection, where the process's handler decides:
  // no shared-memory segment has the window's id (BadShmSeg names it).
  XShmSegmentInfo segment = {};
  segment.shmseg = native;
  XShmDetach(display, &segment);
  XSync(display, False);
  Drain(80);  // longer than the window poll's interval
  EXPECT_TRUE(SeenOf(WM_CLOSE).empty());
  EXPECT_TRUE(IsWindow(m_Window));
  EXPECT_FALSE(win32::IsNativeWindowGone(m_Window));

  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XDestroyWindow(other, native);
  XSync(other, False);
  XCloseDisplay(other);
  Drain(80);
  EXPECT_EQ(SeenOf(WM_CLOSE).size(), 1u);
  EXPECT_FALSE(IsWindow(m_Window));
}

namespace {
std::atomic<int> g_ClosesSeen{0};
LRESULT CALLBACK CountingCloses(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) g_ClosesSeen.fetch_add(1);
  return DefWindowProcA(window, message, wParam, lParam);
}

int Fail(const std::string& what) {
  fprintf(stderr, "%s\n", what.c_str());
  fflush(stderr);
  return 1;
}

// In a death test's process, on an X server of its own: another program
// destroys each top-level window as soon as it is made, before SDL2 read
// what X made. Each window is made, shown, hidden, moved and destroyed as a
// program would; each is closed once, and nothing waits for it for ever.
int WindowsGoneAtTheirBirth(const win32_testing::PrivateXServer& server) {
  // A hang fails as a signal rather than holding the suite; a sanitizer
  // build on a loaded machine takes a minute for the four windows.
  alarm(120);
  if (server.Name().empty()) return Fail("no X server of the test's own");
  setenv("DISPLAY", server.Name().c_str(), 1);
  Display* other = XOpenDisplay(nullptr);
  if (!other) return Fail("the other program cannot open the display");
  XSelectInput(other, DefaultRootWindow(other), SubstructureNotifyMask);
  XSync(other, False);
  std::thread([other] {
    for (;;) {
      XEvent event;
      XNextEvent(other, &event);
      if (event.type != CreateNotify) continue;
      XDestroyWindow(other, event.xcreatewindow.window);
      XSync(other, False);
    }
  }).detach();
  WNDCLASSA wc = {};
  wc.lpfnWndProc = CountingCloses;
  wc.lpszClassName = "Born Gone Class";
  RegisterClassA(&wc);
  const struct {
    const char* what;
    DWORD style;
    int commands[4];  // ShowWindow's, ended by -1
  } cases[] = {
      {"made shown", WS_POPUP | WS_VISIBLE, {-1}},
      {"made hidden, then shown and hidden", WS_POPUP, {SW_SHOW, SW_HIDE, -1}},
      {"made hidden, then restored, maximised and minimised", WS_POPUP, {SW_RESTORE, SW_MAXIMIZE, SW_MINIMIZE, -1}},
      {"made hidden, then hidden", WS_POPUP, {SW_HIDE, -1}},
  };
  for (const auto& c : cases) {
    // Named where a hang (the alarm) shows it.
    fprintf(stderr, "A window %s\n", c.what);
    g_ClosesSeen = 0;
    HWND window = CreateWindowExA(0, "Born Gone Class", c.what, c.style, 0, 0, 64, 48, nullptr, nullptr, nullptr,
                                  nullptr);
    if (!window) return Fail(std::string(c.what) + ": no window");
    for (const int* command = c.commands; *command >= 0; ++command) ShowWindow(window, *command);
    SetWindowPos(window, HWND_TOPMOST, 10, 10, 80, 60, SWP_SHOWWINDOW);
    RECT client = {};
    GetClientRect(window, &client);
    // The window poll finds it gone and closes it, whose default destroys it:
    // within a few polls, 6000 passes of 5 ms and more each are a hang.
    if (!win32_testing::PumpMessagesUntil([&] { return !IsWindow(window); }, 6000))
      return Fail(std::string(c.what) + ": never closed");
    if (g_ClosesSeen != 1) return Fail(std::string(c.what) + ": closed " + std::to_string(g_ClosesSeen) + " times");
  }
  return 0;
}

void EndWithSeven() { _exit(7); }

// In a death test's process, on an X server of its own: a request to end
// (SIGTERM) comes while a window is open; the thread that reads the
// messages then either pumps them or waits inside Xlib for an event that
// never comes (as SDL2 waited for a window that was gone).
int RequestToEnd(const win32_testing::PrivateXServer& server, bool pumpStuck) {
  alarm(60);  // a hang fails as a signal rather than holding the suite
  if (server.Name().empty()) return Fail("no X server of the test's own");
  setenv("DISPLAY", server.Name().c_str(), 1);
  win32::CatchEndRequests();
  win32::SetUntakenEndRequestHandler([](int signal) { _exit(signal == SIGTERM ? 9 : 8); }, 1);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "End Request Class";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "End Request Class", "", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48, nullptr, nullptr,
                                nullptr, nullptr);
  if (!window) return Fail("no window");
  raise(SIGTERM);
  if (pumpStuck) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return Fail("no connection to wait on");
    XEvent event;
    XIfEvent(display, &event, [](Display*, XEvent*, XPointer) -> Bool { return False; }, nullptr);
    return Fail("an event came that nothing sends");
  }
  // The pump closes the window for the request, which the handler then
  // never hears of, however long the program runs on.
  MSG msg;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(5);
  }
  return IsWindow(window) ? Fail("the request closed no window") : 0;
}

// In a death test's process: a window on an X server of its own, which ends
// while the window's messages are read.
void LoseTheServerWhileRunning(win32::DisplayLostHandler handler) {
  alarm(30);  // a hang fails as a signal rather than holding the suite
  win32_testing::PrivateXServer server;
  if (server.Name().empty()) _exit(3);
  setenv("DISPLAY", server.Name().c_str(), 1);
  win32::SetDisplayLostHandler(handler);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "Lost Server Class";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "Lost Server Class", "", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48, nullptr, nullptr,
                                nullptr, nullptr);
  if (!window) _exit(4);
  server.Kill();
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(10);
  }
}

// In a death test's process, on an X server of its own that ends inside the
// video's start, once SDL2 has its connection and before it asks the server
// about its screens.
win32_testing::PrivateXServer* g_pStartingServer = nullptr;
bool g_ServerEndedInsideTheStart = false;
void LoseTheServerWhileTheVideoStarts(win32::DisplayLostHandler handler) {
  alarm(30);  // a hang fails as a signal rather than holding the suite
  win32_testing::PrivateXServer server;
  if (server.Name().empty()) _exit(3);
  setenv("DISPLAY", server.Name().c_str(), 1);
  win32::SetDisplayLostHandler(handler);
  g_pStartingServer = &server;
  platform_testing::SetVideoStartHold([] {
    g_pStartingServer->Kill();
    g_ServerEndedInsideTheStart = true;
  });
  win32::StartVideo();
  // The start went by without the loss: the test shows nothing.
  _exit(g_ServerEndedInsideTheStart ? 4 : 5);
}

// What becomes of the X server, or of a connection to it, before a fault.
enum class Loss {
  kNone,
  kServerEnds,
  kAConnectionKilled,  // another client kills an idle connection of the layer's
  kWindowsConnectionKilled,  // and the one a window of the program is on
};

// In a death test's process, with the program's filter of faults in: the
// video has started on an X server of its own, which ends or not; then code
// faults on the thread, as the GL driver does when it reads an answer that
// never came (it makes its first requests on a display when the first
// window for GL is made).
void FaultAfterTheVideoStarted(win32::DisplayLostHandler handler, Loss loss) {
  alarm(30);  // a hang fails as a signal rather than holding the suite
  win32_testing::PrivateXServer server;
  if (server.Name().empty()) _exit(3);
  setenv("DISPLAY", server.Name().c_str(), 1);
  win32::SetDisplayLostHandler(handler);
  SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { _exit(9); });
  if (!win32::StartVideo()) _exit(4);
  if (loss == Loss::kServerEnds) server.Kill();
  if (loss == Loss::kAConnectionKilled || loss == Loss::kWindowsConnectionKilled) {
    // The layer's own connection is idle, as SDL2's second is while the
    // program draws; the killer's is none of the layer's.
    Display* killer = XOpenDisplay(nullptr);
    if (!killer) _exit(5);
    ::Window victim = 0;
    if (loss == Loss::kAConnectionKilled) {
      win32::WithOwnXConnection(killer, [&](Display* own, win32::XErrorTrap&) {
        victim = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 8, 8, 0, 0, 0);
        XSync(own, False);
      });
    } else {
      WNDCLASSA wc = {};
      wc.lpfnWndProc = DefWindowProcA;
      wc.lpszClassName = "Fault Class";
      RegisterClassA(&wc);
      HWND window =
          CreateWindowExA(0, "Fault Class", "", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, nullptr, nullptr);
      SDL_SysWMinfo info;
      SDL_VERSION(&info.version);
      if (window && SDL_GetWindowWMInfo(win32::SdlWindowOf(window), &info)) victim = info.info.x11.window;
    }
    if (!victim) _exit(6);
    XKillClient(killer, victim);
    XSync(killer, False);
  }
  // A read of what is not there (where a null pointer would be UBSan's to
  // report on its own).
  void* nothing = mmap(nullptr, size_t(sysconf(_SC_PAGESIZE)), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  _exit(*static_cast<volatile int*>(nothing));
}
}  // namespace

// Another program destroys each window of ours at its birth: SDL2 then holds
// a state of the window X never wrote, and would wait for ever for it to
// map or unmap. Each is closed once, and showing, hiding, moving and
// destroying it end.
TEST(Win32WindowBirthGLTest, AWindowGoneAtItsBirthIsClosedAndNeverWaitedFor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process ends while its server runs: the server's end would be
  // found by the other program's connection first.
  EXPECT_EXIT(
      {
        win32_testing::PrivateXServer server;
        _exit(WindowsGoneAtTheirBirth(server));
      },
      testing::ExitedWithCode(0), "");
}

// A request to end that the message pump does not take within the time the
// program gave (its thread waits inside Xlib for ever) reaches the program's
// own handler of such requests, with its signal; one the pump takes never
// does.
TEST(Win32EndRequestGLTest, ARequestThePumpNeverTakesReachesTheProgramsHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool pumpStuck : {true, false}) {
    SCOPED_TRACE(pumpStuck ? "the pump waits inside Xlib" : "the pump runs");
    EXPECT_EXIT(
        {
          win32_testing::PrivateXServer server;
          _exit(RequestToEnd(server, pumpStuck));
        },
        testing::ExitedWithCode(pumpStuck ? 9 : 0), pumpStuck ? "Signal 15: the request to end was not taken" : "");
  }
}

// The X server ends under a running program: the program's handler ends it
// at once (Xlib's own ending calls exit(), whose handlers wait for ever on
// threads inside Xlib); without one it ends with exit code 1.
TEST(Win32DisplayGLTest, ALostServerEndsTheProcessThroughTheProgramsHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LoseTheServerWhileRunning(EndWithSeven), testing::ExitedWithCode(7),
              "the display connection is lost");
  EXPECT_EXIT(LoseTheServerWhileRunning(nullptr), testing::ExitedWithCode(1), "the display connection is lost");
}

// A fault while a connection of the video's has lost its server is that
// loss, which ends the process through the program's handler of it, without
// its filter of faults (which records a crash); one while the server is
// there is a fault as any other, even when another client killed an idle
// connection of the layer's. The GL driver faults on the connection it
// draws through once that one is killed: that is the connection's loss.
TEST(Win32DisplayGLTest, AFaultOnALostConnectionEndsTheProcessAsTheLoss) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FaultAfterTheVideoStarted(EndWithSeven, Loss::kServerEnds), testing::ExitedWithCode(7),
              "the display connection is lost");
  EXPECT_EXIT(FaultAfterTheVideoStarted(EndWithSeven, Loss::kNone), testing::ExitedWithCode(9), "");
  EXPECT_EXIT(FaultAfterTheVideoStarted(EndWithSeven, Loss::kAConnectionKilled), testing::ExitedWithCode(9), "");
  EXPECT_EXIT(FaultAfterTheVideoStarted(EndWithSeven, Loss::kWindowsConnectionKilled), testing::ExitedWithCode(7),
              "the display connection is lost");
}

// The X server ends while SDL2's video starts, once SDL2 has its connection:
// the loss ends the process through the program's handler too, never
// through Xlib's own, whose exit() runs the exit handlers.
TEST(Win32DisplayGLTest, AServerLostWhileTheVideoStartsEndsTheProcessThroughTheProgramsHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LoseTheServerWhileTheVideoStarts(EndWithSeven), testing::ExitedWithCode(7),
              "the display connection is lost");
}

// The real power service answers questions without changing anything: the
// display's time-out (0 where the server has no DPMS, as Xvfb) and whether a
// suspend service answers. Nothing here switches a display or sleeps.
TEST(Win32PowerGLTest, RealServiceAnswersWithoutActing) {
  platform::PowerService& power = platform::Power();
  EXPECT_GE(power.DisplayPowerOffTimeout(), 0);
  int timeout = -1;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0));
  EXPECT_EQ(timeout, power.DisplayPowerOffTimeout());
  HMODULE powrprof = LoadLibraryA("powrprof.dll");
  EXPECT_EQ(powrprof != nullptr, power.HasSuspendService());
  if (powrprof) FreeLibrary(powrprof);
}
