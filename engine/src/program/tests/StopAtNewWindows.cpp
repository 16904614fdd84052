// The display tests' build of the program that stops itself as soon as X has
// made each window it asks for, before its caller (SDL2, or the layer's own
// X code) reads anything of it. A test that plays another program
// destroying the engine's windows at their birth acts while the engine
// stands still, and lets it go on: the window is gone at that moment, however
// a busy machine schedules the two. The program's own XCreateWindow, in front
// of Xlib's (the executable exports it).
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

namespace {
// The process the program started as: a child it forks (the video-memory
// question) never stops, for nobody would let it go on.
const pid_t g_Program = getpid();

using MakeWindow = Window (*)(Display*, Window, int, int, unsigned, unsigned, unsigned, int, unsigned, Visual*,
                              unsigned long, XSetWindowAttributes*);
}  // namespace

extern "C" Window XCreateWindow(Display* display, Window parent, int x, int y, unsigned width, unsigned height,
                                unsigned border, int depth, unsigned windowClass, Visual* visual, unsigned long mask,
                                XSetWindowAttributes* attributes) {
  static const MakeWindow make = reinterpret_cast<MakeWindow>(dlsym(RTLD_NEXT, "XCreateWindow"));
  const Window made = make(display, parent, x, y, width, height, border, depth, windowClass, visual, mask, attributes);
  if (getpid() == g_Program) {
    // X has made it, and told whoever watches, before the program stops.
    XSync(display, False);
    raise(SIGSTOP);
  }
  return made;
}
