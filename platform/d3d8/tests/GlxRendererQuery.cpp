// The current context's PCI identity as GLX gives it, for the adapter
// identity test (kept apart: the X11 headers clash with GoogleTest's names).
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

}  // namespace d3d8test
