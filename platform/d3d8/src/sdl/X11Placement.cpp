// What the presentation window asks the X server itself (kept apart: Xlib's
// names clash with the layer's): its size, full-screen placement on an X
// server without a window manager, the connection its contexts use, and
// hidden windows on a foreign window's own screen.
//
// SDL2 asks the window manager for full screen (_NET_WM_STATE_FULLSCREEN) and
// from then on reports the display's size for the window. Without a window
// manager nobody acts on the request: the X window keeps its size, and each
// frame would be scaled into it. There the window is placed over the display
// here, as the window manager would have done.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "win32/x11_errors.h"

// win32/window.h (whose names clash with Xlib's): SDL_DestroyWindow, which
// never waits for a window that is gone.
namespace win32 {
void DestroySdlWindow(SDL_Window* window);
}

namespace d3d8 {
namespace {

// Where a hidden window made here keeps its colormap; SDL2's own windows
// have none there.
constexpr const char* kColormapKey = "d3d8.colormap";

// The window an EWMH window manager names on the root window, 0 for none.
Window SupportingWindow(Display* display, Window of) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window window = 0;
  if (XGetWindowProperty(display, of, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      type == XA_WINDOW && format == 32 && count == 1)
    window = *reinterpret_cast<Window*>(data);
  if (data) XFree(data);
  return window;
}

// A window manager that follows EWMH names a window of its own on the root,
// which names itself again (a stale property of one that ended does not).
// Asked on a connection of the window layer's own, where the refusal about a
// window that no longer exists is this caller's answer alone; when that
// cannot be asked, placing is left to a window manager.
bool WindowManagerRuns(Display* display) {
  bool runs = true;
  win32::WithOwnXConnection(display, [&](Display* own, win32::XErrorTrap& trap) {
    const Window named = SupportingWindow(own, DefaultRootWindow(own));
    runs = named && SupportingWindow(own, named) == named && !trap.Failed();
  });
  return runs;
}

}  // namespace

// Places a full-screen window over the rectangle of its display when no
// window manager does; true when it did.
bool PlaceWithoutWindowManager(SDL_Window* window, int x, int y, int width, int height) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  if (WindowManagerRuns(display)) return false;
  XMoveResizeWindow(display, info.info.x11.window, x, y, unsigned(width), unsigned(height));
  XRaiseWindow(display, info.info.x11.window);
  // The GL drawable takes the new size once the server has it.
  XSync(display, False);
  return true;
}

// The window's size as the X server has it now: one round trip, for windows
// of other programs, whose size events SDL does not get. False when the
// server refuses (the window is gone).
bool WindowSizeOnServer(SDL_Window* window, int& width, int& height) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(info.info.x11.display, info.info.x11.window, &root, &x, &y, &w, &h, &border, &depth) || !w || !h)
    return false;
  width = int(w);
  height = int(h);
  return true;
}

// The X connection SDL2 reaches the window's server through (GLX contexts
// are made on it); null when the video is not X11's.
void* XConnectionOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  return info.info.x11.display;
}

// A hidden window of our own on the screen, of the visual, handed to SDL2;
// null (with SDL's error) when X does not make it. SDL2 makes its windows on
// the root of its own default screen whatever visual it is given, and X
// refuses a window of one screen's visual on another screen's root: the
// window of a host on another screen of the display gets its hidden windows
// here. Made on the layer's own connection, where a refusal is this
// caller's answer; the window lives as long as that connection, the
// process's.
SDL_Window* CreateHiddenWindowOnScreen(SDL_Window* beside, int screen, unsigned long visualId) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!beside || !SDL_GetWindowWMInfo(beside, &info) || info.subsystem != SDL_SYSWM_X11) {
    SDL_SetError("the window is not an X window");
    return nullptr;
  }
  Window made = 0;
  Colormap colormap = 0;
  bool refused = false;
  const bool asked = win32::WithOwnXConnection(info.info.x11.display, [&](Display* own, win32::XErrorTrap& trap) {
    if (screen < 0 || screen >= ScreenCount(own)) return;
    XVisualInfo pattern = {};
    pattern.visualid = visualId;
    pattern.screen = screen;
    int count = 0;
    XVisualInfo* visual = XGetVisualInfo(own, VisualIDMask | VisualScreenMask, &pattern, &count);
    if (!visual) return;
    // A visual other than the root's needs a colormap of its own and a
    // border pixel.
    const Window root = RootWindow(own, screen);
    XSetWindowAttributes attributes = {};
    attributes.colormap = colormap = XCreateColormap(own, root, visual->visual, AllocNone);
    attributes.border_pixel = 0;
    made = XCreateWindow(own, root, 0, 0, 16, 16, 0, visual->depth, InputOutput, visual->visual,
                         CWColormap | CWBorderPixel, &attributes);
    XFree(visual);
    refused = trap.Failed();
    if (!refused) return;
    XDestroyWindow(own, made);
    XFreeColormap(own, colormap);
  });
  if (!asked || !made || refused) {
    SDL_SetError("X made no hidden window of visual 0x%lx on screen %d", visualId, screen);
    return nullptr;
  }
  SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
  SDL_Window* hidden = SDL_CreateWindowFrom(reinterpret_cast<const void*>(uintptr_t(made)));
  if (hidden) {
    SDL_SetWindowData(hidden, kColormapKey, reinterpret_cast<void*>(uintptr_t(colormap)));
    return hidden;
  }
  win32::WithOwnXConnection(info.info.x11.display, [&](Display* own, win32::XErrorTrap&) {
    XDestroyWindow(own, made);
    XFreeColormap(own, colormap);
  });
  return nullptr;
}

// Destroys a hidden window, SDL2's own or one made above (SDL2 leaves the X
// window of one it did not make alone).
void DestroyHiddenWindow(SDL_Window* window) {
  if (!window) return;
  const auto colormap = Colormap(reinterpret_cast<uintptr_t>(SDL_GetWindowData(window, kColormapKey)));
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  const bool x11 = colormap && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11;
  win32::DestroySdlWindow(window);
  if (!x11) return;
  // Another program may have destroyed it already: the refusal goes nowhere.
  win32::WithOwnXConnection(info.info.x11.display, [&](Display* own, win32::XErrorTrap&) {
    XDestroyWindow(own, info.info.x11.window);
    XFreeColormap(own, colormap);
  });
}

}  // namespace d3d8
