// A plain X window made outside the layer, as a host program would make it,
// and another program that destroys the windows made from some moment on,
// each as soon as it is made (kept apart: Xlib's macros clash with
// GoogleTest's names).
#include "XHostWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace d3d8test {
namespace {
Display* g_display = nullptr;
std::atomic<bool> g_destroyingNewWindows{false};
std::atomic<unsigned long> g_marker{0};
}  // namespace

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

unsigned long FindWindowByTitle(const char* title) {
  if (!g_display) g_display = XOpenDisplay(nullptr);
  if (!g_display) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(g_display, DefaultRootWindow(g_display), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(g_display, children[i], &name) && name && strcmp(name, title) == 0) found = children[i];
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

bool DestroyNewWindows() {
  if (!g_display) g_display = XOpenDisplay(nullptr);
  static Display* watcher = XOpenDisplay(nullptr);
  if (!g_display || !watcher) return false;
  static std::once_flag started;
  std::call_once(started, [] {
    XSelectInput(watcher, DefaultRootWindow(watcher), SubstructureNotifyMask);
    XSync(watcher, False);
    std::thread([] {
      for (;;) {
        XEvent event;
        XNextEvent(watcher, &event);
        if (event.type != CreateNotify) continue;
        if (event.xcreatewindow.window == g_marker.load()) {
          g_destroyingNewWindows.store(true);
        } else if (g_destroyingNewWindows.load()) {
          XDestroyWindow(watcher, event.xcreatewindow.window);
          XSync(watcher, False);
        }
      }
    }).detach();
  });
  // From the birth of a window of the test's own on, which the server tells
  // of in the order it makes windows: every window made later is destroyed.
  g_destroyingNewWindows.store(false);
  const Window marker = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 0, 0, 1, 1, 0, 0, 0);
  g_marker.store(marker);
  XSync(g_display, False);
  for (int waited = 0; waited < 10000 && !g_destroyingNewWindows.load(); ++waited) usleep(1000);
  XDestroyWindow(g_display, marker);
  XSync(g_display, False);
  return g_destroyingNewWindows.load();
}

void StopDestroyingNewWindows() { g_destroyingNewWindows.store(false); }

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
