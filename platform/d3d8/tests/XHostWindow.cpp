// A plain X window made outside the layer, as a host program would make it
// (kept apart: Xlib's macros clash with GoogleTest's names).
#include <X11/Xlib.h>

namespace d3d8test {
namespace {
Display* g_display = nullptr;
}

unsigned long CreateHostWindow(int width, int height) {
  if (!g_display) g_display = XOpenDisplay(nullptr);
  if (!g_display) return 0;
  const Window window =
      XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 0, 0, unsigned(width), unsigned(height), 0, 0, 0);
  XMapWindow(g_display, window);
  XSync(g_display, False);
  return window;
}

void DestroyHostWindow(unsigned long window) {
  if (!g_display) return;
  XDestroyWindow(g_display, window);
  XSync(g_display, False);
}
}  // namespace d3d8test
