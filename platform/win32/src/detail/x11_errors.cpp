// The process's one handler of X errors, the traps of callers that expect
// errors, and the end when the connection to the X server is lost.
//
// Xlib calls the error handler on whichever thread reads the error, while
// several threads talk to X: the window thread and the presenting thread
// (frame swaps through the GL driver, which asks for the window's size and
// shares memory with the server) share SDL2's connection; the display power
// (dpms.cpp), the desktop picture and the layers' questions that expect
// errors (WithOwnXConnection) each have a connection of their own. So the
// handler is never swapped: a caller that expects errors sets a trap on a
// connection only it uses meanwhile, and the handler gives each error to the
// trap of the thread that reads it when the error answers a request made
// under that trap.
#include "win32/x11_errors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "detail/x11_errors.h"
#include "platform_log.h"

namespace {
using ErrorHandler = int (*)(Display*, XErrorEvent*);

// Windows of other programs drawn into. Their ids stay listed after they are
// let go: errors about requests made before arrive later.
constexpr unsigned kPassingWindowSlots = 16;
std::atomic<unsigned long> g_PassingWindows[kPassingWindowSlots];
std::atomic<unsigned> g_NextPassingSlot{0};

bool IsPassingWindow(unsigned long id) {
  if (id == 0) return false;
  for (const auto& slot : g_PassingWindows)
    if (slot.load(std::memory_order_relaxed) == id) return true;
  return false;
}

bool AnyPassingWindow() { return g_NextPassingSlot.load(std::memory_order_relaxed) > 0; }

// Set once the process's handler is in. The normal path ends in the handler
// that was there before it, or that SDL2's video put in since (which hands
// on to the one before it).
std::atomic<bool> g_Installed{false};
std::atomic<ErrorHandler> g_NormalPathEnd{nullptr};
std::atomic<void (*)()> g_DisplayLostHandler{nullptr};

// This thread's traps, the innermost first.
thread_local win32::XErrorTrap* t_Traps = nullptr;
// The handler a library put in on this thread (XSetErrorHandler below), and
// whether it runs now: a library's handler that hands on to the one it
// replaced, which it was told is the process's, must not come back to itself.
thread_local ErrorHandler t_LibraryHandler = nullptr;
thread_local bool t_InLibraryHandler = false;
// While SDL2's video starts or stops on this thread: the handler it puts in
// ends the normal path.
thread_local bool t_VideoStartsOrStops = false;

ErrorHandler XlibSetErrorHandler(ErrorHandler handler) {
  using Function = ErrorHandler (*)(ErrorHandler);
  static const auto xlib = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "XSetErrorHandler"));
  return xlib ? xlib(handler) : nullptr;
}

// Runs on whichever thread reads the error.
int OnXError(Display* display, XErrorEvent* error) {
  if (win32::XErrorTrap::Take(display, error->serial, error->error_code)) return 0;
  if (ErrorHandler library = t_LibraryHandler; library && !t_InLibraryHandler) {
    t_InLibraryHandler = true;
    const int result = library(display, error);
    t_InLibraryHandler = false;
    return result;
  }
  // A request about a destroyed window of another program fails (the
  // presenting thread's swap into it, mostly); the window poll closes that
  // window.
  const bool namesAWindow =
      error->error_code == BadWindow || error->error_code == BadDrawable || error->error_code >= FirstExtensionError;
  if (namesAWindow && IsPassingWindow(error->resourceid)) return 0;
  // The GL driver makes graphics contexts for a window it draws into and
  // frees them when it lets go of the window: those it asked for once the
  // window was gone were never made. Freeing what does not exist changes
  // nothing, and nobody waits for the answer.
  if (error->error_code == BadGC && error->request_code == X_FreeGC && AnyPassingWindow()) return 0;
  const ErrorHandler end = g_NormalPathEnd.load();
  return end ? end(display, error) : 0;
}

void InstallOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_NormalPathEnd.store(XlibSetErrorHandler(OnXError));
    g_Installed.store(true, std::memory_order_release);
  });
}

// The server ended or the connection broke. Xlib's own handling calls exit(),
// whose exit handlers (SDL2's, the GL driver's) wait for ever on threads that
// are inside Xlib or the driver; nothing of the display can be used or
// released any more. So the program's handler keeps what it must and ends
// the process here; this handler never returns to Xlib.
int OnXConnectionLost(Display* display) {
  // The window thread and the presenting thread may both find the connection
  // gone: the first one ends the process. Any other stays here until then,
  // since returning would let Xlib call exit(). It holds no lock the end
  // needs (the program's handler saves settings and logs, which no thread
  // does from inside Xlib), so the end never waits for it.
  static std::atomic_flag ending = ATOMIC_FLAG_INIT;
  if (ending.test_and_set())
    for (;;) pause();
  platform::Log("Windows: the display connection is lost (%s)\n", DisplayString(display));
  if (void (*handler)() = g_DisplayLostHandler.load()) handler();
  _exit(1);
}
}  // namespace

// Libraries put their own handler in for a moment around a request they
// expect to fail and put the one before back (SDL2 when it makes a GL context
// current, which the presenting thread does; the GL driver when it shares
// memory with the server, on the presenting thread's swaps). Process-wide,
// that takes other threads' errors meanwhile, and two such moments on two
// threads that overlap leave in place for good a handler that drops every
// error. Once the process's handler is in, such a handler holds for the
// calling thread alone; the programs export this definition
// (CMakeLists.txt), so that the libraries bind to it.
extern "C" ErrorHandler XSetErrorHandler(ErrorHandler handler) {
  if (!g_Installed.load(std::memory_order_acquire)) return XlibSetErrorHandler(handler);
  // SDL2's video puts its handler in when it starts and the one before back
  // when it stops (Xlib hands out no empty handler, so none comes back).
  if (t_VideoStartsOrStops) return handler ? g_NormalPathEnd.exchange(handler) : g_NormalPathEnd.load();
  const ErrorHandler before = t_LibraryHandler ? t_LibraryHandler : OnXError;
  // Putting the process's handler back, or Xlib's default (none), leaves
  // this thread's errors to the process's handler.
  t_LibraryHandler = handler == OnXError ? nullptr : handler;
  return before;
}

win32::XErrorTrap::XErrorTrap(Display* display) : m_pDisplay(display) {
  // A trap works before the window layer starts too (display power).
  InstallOnce();
  m_FirstSerial = XNextRequest(display);
  m_pOuter = t_Traps;
  t_Traps = this;
}

win32::XErrorTrap::~XErrorTrap() {
  Failed();
  t_Traps = m_pOuter;
}

bool win32::XErrorTrap::Failed() {
  // A request with a reply has its answer when it returns; one without is
  // answered by the next round trip.
  if (XNextRequest(m_pDisplay) - 1 > XLastKnownRequestProcessed(m_pDisplay)) XSync(m_pDisplay, False);
  return m_Errors > 0;
}

bool win32::XErrorTrap::Take(Display* display, unsigned long serial, int errorCode) {
  // While a trap lives only its thread uses its connection: an error of a
  // request since it began is its own.
  for (XErrorTrap* trap = t_Traps; trap; trap = trap->m_pOuter) {
    if (trap->m_pDisplay != display || serial < trap->m_FirstSerial) continue;
    if (trap->m_Errors++ == 0) trap->m_FirstErrorCode = errorCode;
    return true;
  }
  return false;
}

bool win32::WithOwnXConnection(Display* server,
                               const std::function<void(Display* own, XErrorTrap& trap)>& requests) {
  static std::recursive_mutex mutex;
  static Display* own = nullptr;
  static bool opened = false;
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (!opened) {
    opened = true;
    own = XOpenDisplay(DisplayString(server));
    if (!own) platform::Log("Windows: no connection of our own to the X server %s\n", DisplayString(server));
  }
  if (!own) return false;
  XErrorTrap trap(own);
  requests(own, trap);
  return true;
}

void win32::detail::WhileVideoStartsOrStops(const std::function<void()>& run) {
  InstallOnce();
  t_VideoStartsOrStops = true;
  run();
  t_VideoStartsOrStops = false;
}

void win32::detail::OnDisplayLost(void (*handler)()) { g_DisplayLostHandler.store(handler); }

void win32::detail::ToleratePassingWindow(unsigned long nativeId) {
  if (IsPassingWindow(nativeId)) return;
  g_PassingWindows[g_NextPassingSlot.fetch_add(1) % kPassingWindowSlots].store(nativeId);
}

void win32::detail::WatchXServer() {
  InstallOnce();
  XSetIOErrorHandler(OnXConnectionLost);
}
