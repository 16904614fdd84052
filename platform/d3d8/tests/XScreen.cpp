// What the X server shows, asked on a connection of the test's own (kept
// apart: Xlib's macros clash with GoogleTest's names).
#include "XScreen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace d3d8test {
namespace {
Display* TheDisplay() {
  static Display* display = XOpenDisplay(nullptr);
  return display;
}
}  // namespace

bool ScreenWindowAt(int x, int y, ScreenWindow* found) {
  Display* display = TheDisplay();
  if (!display) return false;
  const Window root = DefaultRootWindow(display);
  int childX = 0, childY = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display, root, root, x, y, &childX, &childY, &child) || !child) return false;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, child, &attributes)) return false;
  found->x = attributes.x;
  found->y = attributes.y;
  found->width = attributes.width;
  found->height = attributes.height;
  found->title.clear();
  char* name = nullptr;
  if (XFetchName(display, child, &name) && name) {
    found->title = name;
    XFree(name);
  }
  return true;
}

bool ScreenPixel(int x, int y, uint32_t* rgb) {
  Display* display = TheDisplay();
  if (!display) return false;
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return false;
  *rgb = uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return true;
}

bool WindowManagerNamed() {
  Display* display = TheDisplay();
  if (!display) return false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const bool named = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &after, &data) == Success &&
                     count == 1;
  if (data) XFree(data);
  return named;
}

}  // namespace d3d8test
