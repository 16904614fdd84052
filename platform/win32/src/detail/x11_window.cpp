#include "detail/x11_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstring>
#include <mutex>

#include "detail/x11_errors.h"
#include "win32/x11_errors.h"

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

unsigned long win32::detail::TakeConnectionOf(SDL_Window* sdl) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  win32::detail::ClaimXConnection(info.info.x11.display);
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
