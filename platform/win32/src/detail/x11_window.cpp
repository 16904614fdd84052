#include "detail/x11_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstring>
#include <mutex>

#include "detail/x11_errors.h"
#include "win32/x11_errors.h"

namespace win32 {
int EndRequestSignal();  // win32/messages.h, which Xlib's names clash with
}  // namespace win32

// SDL2 selects no events on a window it did not create, so it never learns
// that such a window moved or changed size: the server is asked instead.
bool win32::detail::ForeignWindowGeometry(SDL_Window* sdl, unsigned long nativeId, int* x, int* y, int* width,
                                          int* height, bool* gone, NativeLook* look) {
  if (gone) *gone = false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  XWindowAttributes attributes;
  bool described = false, placed = false, refused = false;
  auto ask = [&](Display* display) {
    Window child = 0;
    // A window that does not exist is the one thing XGetWindowAttributes
    // fails on (a lost connection never returns here).
    described = XGetWindowAttributes(display, nativeId, &attributes) != 0;
    placed = described && XTranslateCoordinates(display, nativeId, attributes.root, 0, 0, x, y, &child) != 0;
  };
  // Its owner may destroy it at any time: the refusal is this caller's
  // answer, on the layer's own connection (SDL2's carries the presenting
  // thread's requests as well). Without one, SDL2's does: errors about the
  // windows of other programs go nowhere there (ToleratePassingWindow).
  if (!win32::WithOwnXConnection(info.info.x11.display, [&](Display* own, win32::XErrorTrap& trap) {
        ask(own);
        refused = trap.Failed();
      }))
    ask(info.info.x11.display);
  if (gone) *gone = !described;
  if (!placed || refused) return false;
  if (look) {
    look->inputOnly = attributes.c_class == InputOnly;
    look->depth = attributes.depth;
    look->visualId = attributes.visual ? XVisualIDFromVisual(attributes.visual) : 0;
    look->screen = attributes.screen ? XScreenNumberOfScreen(attributes.screen) : 0;
  }
  *width = attributes.width;
  *height = attributes.height;
  return true;
}

// Over a connection of its own: SDL2's carries the presenting thread's
// requests, and one thread at a time asks on this one.
bool win32::detail::PointerOnScreen(int* x, int* y) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || strcmp(driver, "x11") != 0) return false;
  static std::mutex use;
  static Display* display = nullptr;
  static bool opened = false;
  std::lock_guard<std::mutex> lock(use);
  if (!opened) {
    opened = true;
    display = XOpenDisplay(nullptr);
    win32::detail::ClaimXConnection(display);
  }
  if (!display) return false;
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask))
    return false;
  *x = rootX;
  *y = rootY;
  return true;
}

namespace {
// Whether the window exists on the server and is mapped, asked on the
// layer's own connection (SDL2's carries the presenting thread's requests),
// else on the one given.
enum class NativeState { kGone, kUnmapped, kMapped };
NativeState AskNativeState(Display* display, ::Window window) {
  XWindowAttributes attributes;
  bool described = false;
  // A window that does not exist is the one thing XGetWindowAttributes
  // fails on.
  auto ask = [&](Display* on) { described = XGetWindowAttributes(on, window, &attributes) != 0; };
  if (!win32::WithOwnXConnection(display, [&](Display* own, win32::XErrorTrap&) { ask(own); })) ask(display);
  if (!described) return NativeState::kGone;
  return attributes.map_state == IsUnmapped ? NativeState::kUnmapped : NativeState::kMapped;
}

bool X11Window(SDL_Window* sdl, Display** display, ::Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  *display = info.info.x11.display;
  *window = info.info.x11.window;
  return true;
}

// The event SDL2 waits for, put back on its connection's queue, where its
// wait finds it at once. Told from the server's own by its serial number:
// the server numbers its events by the requests made before them, and the
// connection made requests before any window existed.
XEvent MappingEvent(Display* display, ::Window window, int type) {
  XEvent event;
  memset(&event, 0, sizeof(event));
  event.type = type;
  event.xany.serial = 0;
  event.xany.send_event = True;
  event.xany.display = display;
  if (type == MapNotify)
    event.xmap.event = event.xmap.window = window;
  else
    event.xunmap.event = event.xunmap.window = window;
  return event;
}
Bool IsThisEvent(Display*, XEvent* event, XPointer expected) {
  const XEvent& put = *reinterpret_cast<const XEvent*>(expected);
  const ::Window window = put.type == MapNotify ? put.xmap.window : put.xunmap.window;
  const ::Window its = event->type == MapNotify ? event->xmap.window : event->xunmap.window;
  return event->type == put.type && event->xany.serial == put.xany.serial && event->xany.send_event &&
                 event->xany.window == put.xany.window && its == window
             ? True
             : False;
}
}  // namespace

bool win32::detail::NativeWindowExists(SDL_Window* sdl) {
  Display* display = nullptr;
  ::Window window = 0;
  return !X11Window(sdl, &display, &window) || AskNativeState(display, window) != NativeState::kGone;
}

bool win32::detail::ChangeMapping(SDL_Window* sdl, MappingChange change, const std::function<void()>& call) {
  Display* display = nullptr;
  ::Window window = 0;
  if (!X11Window(sdl, &display, &window)) {
    call();
    return true;
  }
  // What is destroyed needs no waiting for, gone or not.
  const bool destroy = change == MappingChange::kDestroy, show = change == MappingChange::kShow;
  if (!destroy && AskNativeState(display, window) == NativeState::kGone) return false;
  XEvent awaited = MappingEvent(display, window, show ? MapNotify : UnmapNotify);
  XPutBackEvent(display, &awaited);
  call();
  // Left over when SDL2 did not wait (it took the window for mapped, or
  // unmapped, already; or it is another program's, which it never waits for).
  XEvent left;
  const bool waited = !XCheckIfEvent(display, &left, IsThisEvent, reinterpret_cast<XPointer>(&awaited));
  if (!waited || destroy) return true;
  // A window manager maps a window when it likes; a window that another
  // program destroys meanwhile never comes.
  for (;;) {
    const NativeState now = AskNativeState(display, window);
    if (now == NativeState::kGone || (now == NativeState::kMapped) == show || win32::EndRequestSignal()) break;
    SDL_Delay(10);
  }
  return true;
}

unsigned long win32::detail::TakeConnectionOf(SDL_Window* sdl) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  win32::detail::NoteDrawingConnection(info.info.x11.display);
  return info.info.x11.window;
}

void win32::detail::WatchWindowEvents() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && strcmp(driver, "x11") == 0) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void win32::detail::NoteWindowEvent(const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT || !event.syswm.msg || event.syswm.msg->subsystem != SDL_SYSWM_X11) return;
  const XEvent& x = event.syswm.msg->msg.x11.event;
  if (x.type == DestroyNotify) win32::detail::NoteOwnWindowDestroyed(x.xdestroywindow.window);
}
