#include "detail/x11_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

namespace {
// X reports a request about a window that went away as an error; while asking
// about a foreign window (which its owner may destroy at any time) such an
// error only means "no answer".
bool g_XRequestFailed = false;
int NoteXError(Display*, XErrorEvent*) {
  g_XRequestFailed = true;
  return 0;
}
}  // namespace

// SDL2 selects no events on a window it did not create, so it never learns
// that such a window moved or changed size: the server is asked instead.
bool win32::detail::ForeignWindowGeometry(SDL_Window* sdl, unsigned long nativeId, int* x, int* y, int* width,
                                          int* height) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  XSync(display, False);
  g_XRequestFailed = false;
  int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(NoteXError);
  XWindowAttributes attributes;
  Window child = 0;
  bool ok = XGetWindowAttributes(display, nativeId, &attributes) != 0;
  if (ok) ok = XTranslateCoordinates(display, nativeId, attributes.root, 0, 0, x, y, &child) != 0;
  XSync(display, False);
  XSetErrorHandler(previous);
  if (!ok || g_XRequestFailed) return false;
  *width = attributes.width;
  *height = attributes.height;
  return true;
}
