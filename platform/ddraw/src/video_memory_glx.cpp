// The one file here that talks to X and GLX.
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlib.h>

#include <cstring>
#include <mutex>

#include "Implementation/video_memory.h"
#include "platform_log.h"

namespace ddraw {
namespace {
// The connection asked on stays open for the life of the process. Mesa loads
// its driver for a display's first GLX question and unloads it when the last
// display that loaded it closes; what the driver set up once and keeps in its
// own globals (its survey of the processor, for one) then belongs to no one,
// and the leak checker reports it at exit as a leak of ours. Kept open, the
// connection costs the X server one idle client.
Display* g_Display = nullptr;

uint64_t AskMesa() {
  Display* display = g_Display = XOpenDisplay(nullptr);
  if (!display) {
    platform::Log("DirectDraw: no X display to ask for the video memory\n");
    return 0;
  }
  uint64_t bytes = 0;
  const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
  auto query = reinterpret_cast<PFNGLXQUERYRENDERERINTEGERMESAPROC>(
      glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXQueryRendererIntegerMESA")));
  unsigned int megabytes = 0;
  if (extensions && strstr(extensions, "GLX_MESA_query_renderer") && query &&
      query(display, DefaultScreen(display), 0, GLX_RENDERER_VIDEO_MEMORY_MESA, &megabytes) && megabytes > 0) {
    bytes = uint64_t(megabytes) << 20;
  } else {
    platform::Log("DirectDraw: the renderer does not report its video memory\n");
  }
  return bytes;
}
}  // namespace

uint64_t VideoMemoryBytes() {
  static std::once_flag once;
  static uint64_t bytes = 0;
  std::call_once(once, [] { bytes = AskMesa(); });
  return bytes;
}
}  // namespace ddraw
