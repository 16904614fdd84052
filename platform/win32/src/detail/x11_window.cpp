#include "detail/x11_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform_log.h"

namespace {
// X reports a request about a window that went away as an error; while asking
// about a foreign window (which its owner may destroy at any time) such an
// error only means "no answer".
bool g_XRequestFailed = false;
int NoteXError(Display*, XErrorEvent*) {
  g_XRequestFailed = true;
  return 0;
}

// Windows of other programs drawn into. Their ids stay listed after they are
// let go: errors about requests made before arrive later.
constexpr unsigned kPassingWindowSlots = 16;
std::atomic<unsigned long> g_PassingWindows[kPassingWindowSlots];
std::atomic<unsigned> g_NextPassingSlot{0};

int (*g_PreviousXErrorHandler)(Display*, XErrorEvent*) = nullptr;
std::atomic<void (*)()> g_DisplayLostHandler{nullptr};

bool IsPassingWindow(unsigned long id) {
  if (id == 0) return false;
  for (const auto& slot : g_PassingWindows)
    if (slot.load(std::memory_order_relaxed) == id) return true;
  return false;
}

// Runs on whichever thread reads the error, often the presenting thread in
// the driver's swap. An error naming a destroyed window of another program
// is expected (the window poll closes that window); anything else goes to
// the handler before ours (SDL2's, then Xlib's, which ends the process).
int OnXError(Display* display, XErrorEvent* error) {
  const bool namesAWindow =
      error->error_code == BadWindow || error->error_code == BadDrawable || error->error_code >= FirstExtensionError;
  if (namesAWindow && IsPassingWindow(error->resourceid)) return 0;
  return g_PreviousXErrorHandler ? g_PreviousXErrorHandler(display, error) : 0;
}

// The server ended or the connection broke. Xlib's own handling calls exit(),
// whose exit handlers (SDL2's, the GL driver's) wait for threads that are
// inside Xlib or the driver for ever; nothing of the display can be used or
// released any more. So the program's handler keeps what it must and ends
// the process here; this handler never returns to Xlib.
int OnXConnectionLost(Display* display) {
  // The window thread and the presenting thread may both find the
  // connection gone: the first one ends the process, the others wait for it.
  static std::atomic_flag ending = ATOMIC_FLAG_INIT;
  if (ending.test_and_set())
    for (;;) pause();
  platform::Log("Windows: the display connection is lost (%s)\n", DisplayString(display));
  if (void (*handler)() = g_DisplayLostHandler.load()) handler();
  _exit(1);
}
}  // namespace

void win32::detail::OnDisplayLost(void (*handler)()) { g_DisplayLostHandler.store(handler); }

void win32::detail::ToleratePassingWindow(unsigned long nativeId) {
  if (IsPassingWindow(nativeId)) return;
  g_PassingWindows[g_NextPassingSlot.fetch_add(1) % kPassingWindowSlots].store(nativeId);
}

void win32::detail::WatchXServer() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || strcmp(driver, "x11") != 0) return;
  // SDL2 puts its own error handler in each time its video starts (and the
  // one before it back when it quits): ours goes in front of it each time.
  int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(OnXError);
  if (previous != OnXError) g_PreviousXErrorHandler = previous;
  XSetIOErrorHandler(OnXConnectionLost);
}

// SDL2 selects no events on a window it did not create, so it never learns
// that such a window moved or changed size: the server is asked instead.
bool win32::detail::ForeignWindowGeometry(SDL_Window* sdl, unsigned long nativeId, int* x, int* y, int* width,
                                          int* height, bool* gone) {
  if (gone) *gone = false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  XSync(display, False);
  g_XRequestFailed = false;
  int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(NoteXError);
  XWindowAttributes attributes;
  Window child = 0;
  const bool described = XGetWindowAttributes(display, nativeId, &attributes) != 0;
  bool ok = described;
  if (ok) ok = XTranslateCoordinates(display, nativeId, attributes.root, 0, 0, x, y, &child) != 0;
  XSync(display, False);
  XSetErrorHandler(previous);
  // A window that does not exist is the one thing XGetWindowAttributes fails
  // on (a lost connection never returns here).
  if (gone) *gone = !described;
  if (!ok || g_XRequestFailed) return false;
  *width = attributes.width;
  *height = attributes.height;
  return true;
}
