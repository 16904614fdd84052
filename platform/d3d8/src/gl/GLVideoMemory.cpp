// What GLX tells of the current context: video memory and drawable size (kept apart: the
// X11 headers it needs define names that clash with other code).
#include <epoxy/glx.h>

#include <cstdint>
#include <cstring>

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

}  // namespace d3d8

namespace d3d8 {

// The size of the current GLX drawable as the X server has it: two round
// trips, for windows of other programs, whose size events SDL does not get.
bool CurrentDrawableSize(int& width, int& height) {
  if (!glXGetCurrentContext()) return false;
  Display* display = glXGetCurrentDisplay();
  GLXDrawable drawable = glXGetCurrentDrawable();
  if (!display || !drawable) return false;
  unsigned int w = 0, h = 0;
  glXQueryDrawable(display, drawable, GLX_WIDTH, &w);
  glXQueryDrawable(display, drawable, GLX_HEIGHT, &h);
  if (!w || !h) return false;
  width = int(w);
  height = int(h);
  return true;
}

}  // namespace d3d8
