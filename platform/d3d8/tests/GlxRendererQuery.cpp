// What GLX tells of the calling thread's context: its PCI identity, for the
// adapter identity test, and the drawable it is current on (kept apart: the
// X11 headers clash with GoogleTest's names).
#include <epoxy/glx.h>

#include <cstring>

namespace d3d8test {

bool QueryCurrentRendererIds(unsigned int& vendor, unsigned int& device) {
  Display* display = glXGetCurrentDisplay();
  if (!display) return false;
  const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
  if (!extensions || !strstr(extensions, "GLX_MESA_query_renderer")) return false;
  return glXQueryCurrentRendererIntegerMESA(GLX_RENDERER_VENDOR_ID_MESA, &vendor) &&
         glXQueryCurrentRendererIntegerMESA(GLX_RENDERER_DEVICE_ID_MESA, &device);
}

unsigned long CurrentDrawable() { return glXGetCurrentContext() ? glXGetCurrentDrawable() : 0; }

}  // namespace d3d8test
