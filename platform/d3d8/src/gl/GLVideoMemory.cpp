// What GLX tells of the current context: video memory and PCI identity (kept apart: the
// X11 headers it needs define names that clash with other code); and the program's XGetGeometry.
#include <dlfcn.h>
#include <epoxy/glx.h>

#include <cstdint>
#include <cstring>

// Xlib's XGetGeometry, with the position and size set to nothing before the
// request, so that a refused request (a window another program destroyed)
// reports no size. Mesa's software GLX loader uses the outputs without
// looking at the result (the "geometry-of-a-gone-window" workaround of
// GLBackend.cpp); the programs export this definition (CMakeLists.txt), so
// that the loader, loaded later, binds to it.
extern "C" Status XGetGeometry(Display* display, Drawable drawable, Window* root, int* x, int* y, unsigned int* width,
                               unsigned int* height, unsigned int* border, unsigned int* depth) {
  using Function = Status (*)(Display*, Drawable, Window*, int*, int*, unsigned int*, unsigned int*, unsigned int*,
                              unsigned int*);
  static const Function xlib = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "XGetGeometry"));
  *root = 0;
  *x = *y = 0;
  *width = *height = *border = *depth = 0;
  return xlib ? xlib(display, drawable, root, x, y, width, height, border, depth) : 0;
}

namespace d3d8 {

uint64_t CurrentContextVideoMemory() {
  if (!glXGetCurrentContext()) return 0;
  Display* display = glXGetCurrentDisplay();
  if (!display) return 0;
  const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
  if (!extensions || !strstr(extensions, "GLX_MESA_query_renderer")) return 0;
  unsigned int megabytes = 0;
  if (!glXQueryCurrentRendererIntegerMESA(GLX_RENDERER_VIDEO_MEMORY_MESA, &megabytes)) return 0;
  return uint64_t(megabytes) << 20;
}

bool CurrentRendererIds(uint32_t& vendor, uint32_t& device) {
  if (!glXGetCurrentContext()) return false;
  Display* display = glXGetCurrentDisplay();
  if (!display) return false;
  const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
  if (!extensions || !strstr(extensions, "GLX_MESA_query_renderer")) return false;
  unsigned int v = 0, d = 0;
  if (!glXQueryCurrentRendererIntegerMESA(GLX_RENDERER_VENDOR_ID_MESA, &v) ||
      !glXQueryCurrentRendererIntegerMESA(GLX_RENDERER_DEVICE_ID_MESA, &d))
    return false;
  vendor = v;
  device = d;
  return true;
}

}  // namespace d3d8
