// A stand-in for the GL library SDL2 loads (SDL_OPENGL_LIBRARY), for tests:
// it passes every call on to the system's libGL, but makes a context current
// as drivers that bind the window at once do (Mesa's hardware drivers, for
// one): on a window that is gone, glXMakeCurrent fails and leaves no context
// current on the thread. Mesa's software driver binds all the same, and
// only X's refusal of the driver's requests comes after.
//
// It also plays the host: the window QUILLOMER_TEST_HOST_WINDOW names is
// destroyed just before a thread other than the first one that made a
// context current makes one current on it (a device's presenting thread
// starting).
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
std::mutex g_mutex;
bool g_firstSeen = false;
pthread_t g_firstThread;
GLXDrawable g_destroyed = 0;

using MakeCurrent = Bool (*)(Display*, GLXDrawable, GLXContext);
using GetProcAddress = void (*(*)(const GLubyte*))();

void* System(const char* name) {
  static void* const library = dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL);
  return library ? dlsym(library, name) : nullptr;
}

MakeCurrent SystemMakeCurrent() {
  static const auto function = reinterpret_cast<MakeCurrent>(System("glXMakeCurrent"));
  return function;
}

GLXDrawable HostWindow() {
  const char* text = getenv("QUILLOMER_TEST_HOST_WINDOW");
  return text ? GLXDrawable(strtoul(text, nullptr, 0)) : 0;
}

void DestroyAsTheHost(Display* display, GLXDrawable window) {
  Display* host = XOpenDisplay(DisplayString(display));
  if (!host) return;
  XDestroyWindow(host, window);
  XSync(host, False);
  XCloseDisplay(host);
}
}  // namespace

extern "C" Bool glXMakeCurrent(Display* display, GLXDrawable drawable, GLXContext context) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_firstSeen) {
      g_firstSeen = true;
      g_firstThread = pthread_self();
    }
    const GLXDrawable host = HostWindow();
    if (drawable && drawable == host && !g_destroyed && !pthread_equal(g_firstThread, pthread_self())) {
      DestroyAsTheHost(display, host);
      g_destroyed = host;
    }
  }
  if (drawable && drawable == g_destroyed) {
    SystemMakeCurrent()(display, 0, nullptr);
    return False;
  }
  return SystemMakeCurrent()(display, drawable, context);
}

// SDL2 asks for glXMakeCurrent by name too.
extern "C" void (*glXGetProcAddressARB(const GLubyte* name))() {
  if (strcmp(reinterpret_cast<const char*>(name), "glXMakeCurrent") == 0)
    return reinterpret_cast<void (*)()>(&glXMakeCurrent);
  static const auto system = reinterpret_cast<GetProcAddress>(System("glXGetProcAddressARB"));
  return system ? system(name) : nullptr;
}

extern "C" void (*glXGetProcAddress(const GLubyte* name))() { return glXGetProcAddressARB(name); }
