// A plain X window made outside the layer, as a host program would make it
// (kept apart: Xlib's macros clash with GoogleTest's names).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

namespace d3d8test {
namespace {
Display* g_display = nullptr;
}

// On the display's default screen, or on the screen given.
unsigned long CreateHostWindow(int width, int height, int screen) {
  if (!g_display) g_display = XOpenDisplay(nullptr);
  if (!g_display) return 0;
  if (screen < 0) screen = DefaultScreen(g_display);
  if (screen >= ScreenCount(g_display)) return 0;
  const Window window =
      XCreateSimpleWindow(g_display, RootWindow(g_display, screen), 0, 0, unsigned(width), unsigned(height), 0, 0, 0);
  XMapWindow(g_display, window);
  XSync(g_display, False);
  return window;
}

// The colour the window shows at a point, as 0xAARRGGBB with alpha 0xFF;
// false when X does not give it.
bool HostWindowPixel(unsigned long window, int x, int y, unsigned* argb) {
  if (!g_display) return false;
  XImage* image = XGetImage(g_display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return false;
  *argb = 0xFF000000u | unsigned(XGetPixel(image, 0, 0) & 0xFFFFFF);
  XDestroyImage(image);
  return true;
}

void ResizeHostWindow(unsigned long window, int width, int height) {
  if (!g_display) return;
  XResizeWindow(g_display, window, unsigned(width), unsigned(height));
  XSync(g_display, False);
}

void DestroyHostWindow(unsigned long window) {
  if (!g_display) return;
  XDestroyWindow(g_display, window);
  XSync(g_display, False);
}

bool SizeOfGoneWindowIsNothing(unsigned long window, unsigned* width, unsigned* height) {
  if (!g_display) return false;
  // As the GL driver, loaded after the program, finds the function.
  using Function = Status (*)(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*, unsigned*, unsigned*);
  const auto geometry = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, "XGetGeometry"));
  if (!geometry) return false;
  Window root = 0;
  int x = 0, y = 0;
  unsigned border = 0, depth = 0;
  *width = *height = 4321;  // what a stack may hold
  const Status status = geometry(g_display, window, &root, &x, &y, width, height, &border, &depth);
  XSync(g_display, False);
  return status == 0 && *width == 0 && *height == 0;
}
}  // namespace d3d8test
