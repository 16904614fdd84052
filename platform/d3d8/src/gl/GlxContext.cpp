// An OpenGL context whose configuration goes with a given X visual (kept
// apart: GLX's headers define names that clash with other code).
//
// SDL2 makes a context of the first configuration that has the attributes it
// was asked for, whatever the visual of the window it is for. Mesa's software
// driver then writes pixels of that configuration's visual into the window:
// into another program's window of another depth (a 32-bit one with alpha,
// from a compositing host) X refuses them (BadMatch). A context for such a
// window is made here, of the configuration of the window's own visual, on
// the window's own screen (a display may have several, each with visuals and
// configurations of its own). Contexts for windows of ours are made here too,
// of the configuration SDL2 would take (the driver's first on SDL2's default
// screen), since SDL2 reads the window's visual without looking whether X
// answered: of a window another program destroyed, it reads memory X never
// wrote.
#include <epoxy/glx.h>

#include <cstdio>
#include <string>

namespace d3d8 {
namespace {

bool SameLayout(const XVisualInfo& a, const XVisualInfo& b) {
  return a.depth == b.depth && a.c_class == b.c_class && a.red_mask == b.red_mask && a.green_mask == b.green_mask &&
         a.blue_mask == b.blue_mask;
}

// A double-buffered RGBA configuration for windows whose visual is the given
// one; else one whose visual has the same depth and colour layout, which the
// driver's pixels fit as well. Without a visual (0), the first one. Null
// when there is none.
GLXFBConfig ConfigForVisual(Display* display, int screen, unsigned long visualId) {
  const int wanted[] = {GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_DOUBLEBUFFER, True,
                        GLX_X_RENDERABLE, True, None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, screen, wanted, &count);
  if (!configs) return nullptr;
  if (!visualId) {
    const GLXFBConfig first = count > 0 ? configs[0] : nullptr;
    XFree(configs);
    return first;
  }
  XVisualInfo pattern = {};
  pattern.visualid = visualId;
  pattern.screen = screen;
  int visuals = 0;
  XVisualInfo* window = XGetVisualInfo(display, VisualIDMask | VisualScreenMask, &pattern, &visuals);
  GLXFBConfig exact = nullptr, alike = nullptr;
  // The driver's order puts the configurations with the fewest extra
  // buffers first: the first fitting one is taken.
  for (int i = 0; i < count && !exact; ++i) {
    XVisualInfo* visual = glXGetVisualFromFBConfig(display, configs[i]);
    if (!visual) continue;
    if (visual->visualid == visualId)
      exact = configs[i];
    else if (!alike && window && SameLayout(*visual, *window))
      alike = configs[i];
    XFree(visual);
  }
  if (window) XFree(window);
  XFree(configs);
  return exact ? exact : alike;
}

}  // namespace

void* CreateContextForVisual(void* connection, int screen, unsigned long visualId, int major, int minor, void* share,
                             std::string& failure) {
  auto* display = static_cast<Display*>(connection);
  // Windows of ours are SDL2's, made on its default screen.
  if (!visualId) screen = DefaultScreen(display);
  if (!epoxy_has_glx_extension(display, screen, "GLX_ARB_create_context_profile")) {
    failure = "GLX makes no core-profile contexts";
    return nullptr;
  }
  const GLXFBConfig config = ConfigForVisual(display, screen, visualId);
  if (!config) {
    char text[96];
    snprintf(text, sizeof(text), "OpenGL has no configuration for the window's visual 0x%lx", visualId);
    failure = text;
    return nullptr;
  }
  const int attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, major, GLX_CONTEXT_MINOR_VERSION_ARB, minor,
                            GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
  GLXContext context = glXCreateContextAttribsARB(display, config, static_cast<GLXContext>(share), True, attributes);
  // A refusal (a version the driver does not make) arrives now, not with
  // some later request.
  XSync(display, False);
  if (!context) {
    char text[96];
    snprintf(text, sizeof(text), "no OpenGL %d.%d context for the window's visual 0x%lx", major, minor, visualId);
    failure = text;
  }
  return context;
}

}  // namespace d3d8
