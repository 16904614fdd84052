#include "Implementation/PresentationWindow.h"

#include <SDL2/SDL.h>

#include <algorithm>

#include "d3d8_platform.h"
#include "platform_log.h"

namespace d3d8 {

// X11Placement.cpp
bool PlaceWithoutWindowManager(SDL_Window* window, int x, int y, int width, int height);
bool WindowSizeOnServer(SDL_Window* window, int& width, int& height);
void* XConnectionOf(SDL_Window* window);
SDL_Window* CreateHiddenWindowOnScreen(SDL_Window* beside, int screen, unsigned long visualId);
void DestroyHiddenWindow(SDL_Window* window);
// gl/GlxContext.cpp
void* CreateContextForVisual(void* connection, int screen, unsigned long visualId, int major, int minor, void* share,
                             std::string& failure);

std::unique_ptr<PresentationWindow> PresentationWindow::Attach(HWND window) {
  SDL_Window* sdl = win32::SdlWindowOf(window);
  if (!sdl) return nullptr;
  std::unique_ptr<PresentationWindow> result(new PresentationWindow);
  result->handle_ = window;
  result->window_ = sdl;
  result->windowId_ = SDL_GetWindowID(sdl);
  return result;
}

bool PresentationWindow::Gone() const {
  // The handle may name another window by now: SDL's ids are never reused.
  // Another program's window may be destroyed by its owner before ours is.
  return moved_ ||
         (!ownsWindow_ && (win32::WindowFromSdlId(windowId_) != handle_ || win32::IsNativeWindowGone(handle_)));
}

bool PresentationWindow::Foreign() const { return !ownsWindow_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_FOREIGN); }

void PresentationWindow::MoveToHiddenWindow() {
  // The context keeps the attributes it was made with; a window made under
  // the same ones has a visual it can draw to.
  SDL_Window* hidden = NewHiddenWindow();
  if (!hidden) {
    platform::Log("Direct3D: the device's window is gone and no other can hold its context: %s\n", SDL_GetError());
    return;
  }
  platform::Log("Direct3D: the device's window is gone; its context moves to a hidden window\n");
  // A frame still being shown is done with the window first (a foreign
  // window goes without DestroyWindow, which would have waited for it).
  if (beforeDestroy_) beforeDestroy_();
  window_ = hidden;
  ownsWindow_ = true;
  moved_ = true;
}

namespace {
// Another program may destroy a window of ours at its birth (X lets any
// client destroy any window), or X refuse to make it; a hidden one is then
// made again, this many times at most.
constexpr int kHiddenWindowTries = 3;
SDL_Window* MadeToLast(const std::function<SDL_Window*()>& make) {
  for (int tried = 0; tried < kHiddenWindowTries; ++tried) {
    SDL_Window* window = make();
    if (!window || win32::KeepNewSdlWindow(window)) return window;
  }
  SDL_SetError("each hidden window was gone as soon as it was made");
  return nullptr;
}
}  // namespace

std::unique_ptr<PresentationWindow> PresentationWindow::CreateHidden() {
  if (!win32::StartVideo()) return nullptr;
  SDL_Window* sdl = MadeToLast([] { return SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN); });
  if (!sdl) return nullptr;
  std::unique_ptr<PresentationWindow> result(new PresentationWindow);
  result->window_ = sdl;
  result->ownsWindow_ = true;
  return result;
}

PresentationWindow::~PresentationWindow() {
  SetBeforeDestroy(nullptr);
  if (cursor_) SDL_FreeCursor(cursor_);
  if (cursorSurface_) SDL_FreeSurface(cursorSurface_);
  if (presentContext_) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(presentContext_));
  if (context_) {
    if (SDL_GL_GetCurrentContext() == context_)
      SDL_GL_MakeCurrent(drawingWindow_ ? drawingWindow_ : Gone() ? nullptr : window_, nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
  }
  DestroyHiddenWindow(drawingWindow_);
  DestroyHiddenWindow(presentFallback_);
  DestroyHiddenWindow(madeOn_);
  if (ownsWindow_) DestroyHiddenWindow(window_);
}

namespace {

// A core-profile, double-buffered context of the version. The window only
// receives finished frames: depth lives in our buffers.
void SetContextAttributes(int major, int minor) {
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

}  // namespace

SDL_Window* PresentationWindow::NewHiddenWindow() const {
  return MadeToLast([this] { return CreateHiddenWindow(); });
}

SDL_Window* PresentationWindow::CreateHiddenWindow() const {
  if (!visualId_) return SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  // Of the foreign window's visual and on its screen, so that its contexts
  // draw to both alike.
  return CreateHiddenWindowOnScreen(window_, screen_, visualId_);
}

void* PresentationWindow::NewContext(SDL_Window* on, void* share, std::string& failure) {
  void* connection = XConnectionOf(on);
  // Video drivers other than X's: SDL2's choice.
  if (!connection && !visualId_) {
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, share ? 1 : 0);
    void* context = SDL_GL_CreateContext(on);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    if (!context) failure = SDL_GetError();
    return context;
  }
  if (!connection) {
    failure = "the window is not an X window";
    return nullptr;
  }
  // Never SDL2's: see gl/GlxContext.cpp. A context does not depend on the
  // window it is made for, which may be gone by now.
  return CreateContextForVisual(connection, screen_, visualId_, contextVersion_[0], contextVersion_[1], share,
                                failure);
}

bool PresentationWindow::CreateContext(std::string& failure) {
  // Another program's window may be destroyed at any time: its contexts
  // draw on a hidden window of our own (once a second context presents). A
  // context of the same attributes draws to either.
  const bool foreign = Foreign();
  // Its contexts are of its own visual (of any depth) rather than SDL2's
  // choice: see gl/GlxContext.cpp.
  int depth = 0;
  if (foreign && win32::ForeignWindowVisual(handle_, &visualId_, &depth, &screen_))
    platform::Log("Direct3D: the contexts are made for the foreign window's visual 0x%lx (depth %d) on screen %d\n",
                  visualId_, depth, screen_);
  // 4.5 has clip control in core; 3.3 needs it as an extension (checked by
  // the backend).
  const int versions[][2] = {{4, 5}, {3, 3}};
  for (const auto& v : versions) {
    SetContextAttributes(v[0], v[1]);
    contextVersion_[0] = v[0], contextVersion_[1] = v[1];
    // Without one (another program may destroy each at its birth) the
    // device draws and presents on the window alone.
    if (foreign && !madeOn_) madeOn_ = NewHiddenWindow();
    context_ = NewContext(madeOn_ ? madeOn_ : window_, nullptr, failure);
    if (context_) break;
  }
  if (!context_) return false;
  if (!foreign) {
    // A window of ours another program destroyed (at its birth too) takes
    // no context: the device is lost from the start. The server is asked,
    // so that it is known as such (Gone()) however it went.
    if (!handle_ || !win32::FindNativeWindowGone(handle_)) return true;
    failure = "the window is gone";
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
    context_ = nullptr;
    return false;
  }
  // The window takes the context; whether it still exists is asked after
  // that, since the refusal may come after SDL2 stopped listening. A window
  // that exists now existed while it was taken.
  const bool taken = SDL_GL_MakeCurrent(window_, context_) == 0;
  failure = taken ? "" : SDL_GetError();
  if (win32::FindNativeWindowGone(handle_))
    failure = "the window of another program is gone";
  else if (taken)
    return true;
  // Whatever the driver made current goes (SDL2 records only what it took).
  SDL_GL_MakeCurrent(madeOn_, nullptr);
  SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
  context_ = nullptr;
  return false;
}

bool PresentationWindow::CreatePresentContext() {
  if (!context_ || presentContext_ || Gone()) return presentContext_ != nullptr;
  // The first context's attributes, as CreateContext set them; a window made
  // under them has a visual the first context can draw to. The second
  // context is made on it too (never on the window: see CreateContext).
  SetContextAttributes(contextVersion_[0], contextVersion_[1]);
  SDL_Window* drawing = madeOn_ ? madeOn_ : NewHiddenWindow();
  if (!drawing) {
    platform::Log("Direct3D: no hidden window for the drawing context: %s\n", SDL_GetError());
    return false;
  }
  madeOn_ = nullptr;
  SDL_GL_MakeCurrent(drawing, context_);
  std::string failure;
  presentContext_ = NewContext(drawing, context_, failure);
  if (!presentContext_) {
    platform::Log("Direct3D: no second context to present with: %s\n", failure.c_str());
    SDL_GL_MakeCurrent(window_, context_);
    madeOn_ = drawing;
    return false;
  }
  // Creating a context makes it current: the first one comes back, on the
  // hidden window, its own from now on.
  drawingWindow_ = drawing;
  SDL_GL_MakeCurrent(drawingWindow_, context_);
  presentFallback_ = NewHiddenWindow();
  return true;
}

void PresentationWindow::MakePresentContextCurrent() {
  if (!presentContext_ || SDL_GL_MakeCurrent(window_, presentContext_) == 0) return;
  // The window is gone (a driver that binds the window at once leaves no
  // context current then; Mesa's software driver binds it all the same): the
  // thread's GL calls still need one (the GL loader finds a function by the
  // current context, and ends the process without one), which shows nothing.
  // SDL2 takes the hidden window for current still when the thread was on
  // it before, and would not ask the driver: it lets go first.
  if (!presentFallback_) return;
  SDL_GL_MakeCurrent(nullptr, nullptr);
  SDL_GL_MakeCurrent(presentFallback_, presentContext_);
}

namespace {
void ApplySwapInterval(int interval) {
  if (SDL_GL_SetSwapInterval(interval) != 0 && interval != 0) SDL_GL_SetSwapInterval(0);
}
}  // namespace

void PresentationWindow::SwapPresented() {
  const int interval = presentInterval_.load();
  if (interval != presentIntervalSet_) {
    ApplySwapInterval(interval);
    presentIntervalSet_ = interval;
  }
  SDL_GL_SwapWindow(window_);
}

void PresentationWindow::EndPresentThread() {
  // Let go of whether SDL2 counts the context as current or not: it does not
  // when X refused a request while the driver made it current all the same
  // (on another program's window, gone by then). Any window but the current
  // one makes SDL2 ask the driver.
  SDL_GL_MakeCurrent(drawingWindow_, nullptr);
  SDL_TLSCleanup();
}

void PresentationWindow::BeforeDestroy(void* window) {
  auto* self = static_cast<PresentationWindow*>(window);
  if (self->beforeDestroy_) self->beforeDestroy_();
}

void PresentationWindow::SetBeforeDestroy(std::function<void()> beforeDestroy) {
  beforeDestroy_ = std::move(beforeDestroy);
  if (!handle_) return;
  if (beforeDestroy_)
    win32::AddWindowDestroyHook(handle_, &PresentationWindow::BeforeDestroy, this);
  else
    win32::RemoveWindowDestroyHook(handle_, &PresentationWindow::BeforeDestroy, this);
}

void PresentationWindow::MakeCurrent(bool force) {
  if (!context_ || (!force && SDL_GL_GetCurrentContext() == context_)) return;
  // Destroying a window leaves no context current on it, so a gone window
  // is always noticed here (with a presenting thread the context is on its
  // own window, and presents notice it).
  if (Gone() && !moved_) MoveToHiddenWindow();
  SDL_GL_MakeCurrent(drawingWindow_ ? drawingWindow_ : window_, context_);
}

SDL_Window* PresentationWindow::Live() {
  if (Gone() && !moved_) MoveToHiddenWindow();
  return window_;
}

void PresentationWindow::Swap() { SDL_GL_SwapWindow(Live()); }

void PresentationWindow::SetSwapInterval(int interval) {
  // SDL sets the interval of the current context's window, which is the
  // presenting thread's one when there is such a thread.
  if (presentContext_)
    presentInterval_.store(interval);
  else
    ApplySwapInterval(interval);
}

void PresentationWindow::DrawableSize(int& width, int& height) const {
  // A window that is gone has no size: nothing shows any more.
  if (Gone()) {
    width = height = 0;
    return;
  }
  SDL_GL_GetDrawableSize(window_, &width, &height);
}

bool PresentationWindow::SizeOnServer(int& width, int& height) const {
  return !Gone() && WindowSizeOnServer(window_, width, height);
}

bool PresentationWindow::SizeFromEvents() const {
  return !Gone() && !(SDL_GetWindowFlags(window_) & SDL_WINDOW_FOREIGN);
}

bool PresentationWindow::EnterFullscreen(UINT display, UINT width, UINT height) {
  if (Gone()) return false;
  SDL_Rect bounds;
  if (SDL_GetDisplayBounds(int(display), &bounds) == 0) SDL_SetWindowPosition(window_, bounds.x, bounds.y);
  SDL_DisplayMode want = {};
  want.w = int(width);
  want.h = int(height);
  SDL_DisplayMode closest;
  Uint32 flag = SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (SDL_GetClosestDisplayMode(int(display), &want, &closest) && closest.w == want.w && closest.h == want.h) {
    SDL_SetWindowDisplayMode(window_, &closest);
    flag = SDL_WINDOW_FULLSCREEN;
  }
  // A full-screen device takes the screen: its window shows.
  ShowWindow(handle_, SW_SHOW);
  if (SDL_SetWindowFullscreen(window_, flag) != 0) {
    platform::Log("Direct3D: full screen could not be entered: %s\n", SDL_GetError());
    return false;
  }
  // SDL only asks the window manager to make the window cover the display.
  SDL_Rect now;
  if (SDL_GetDisplayBounds(int(display), &now) == 0 && PlaceWithoutWindowManager(window_, now.x, now.y, now.w, now.h))
    platform::LogOnce("EnterFullscreen.placed", "Direct3D: no window manager: full-screen windows are placed by the device\n");
  return true;
}

void PresentationWindow::LeaveFullscreen(UINT width, UINT height) {
  if (SDL_GetWindowFlags(Live()) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP))
    SDL_SetWindowFullscreen(window_, 0);
  (void)width;
  (void)height;
}

bool PresentationWindow::Away() {
  const Uint32 flags = SDL_GetWindowFlags(Live());
  return (flags & SDL_WINDOW_MINIMIZED) || !(flags & SDL_WINDOW_SHOWN);
}

void PresentationWindow::SetCursorImage(const std::vector<uint32_t>& argb, int width, int height, int hotX, int hotY) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return;
  for (int y = 0; y < height; ++y)
    memcpy(static_cast<uint8_t*>(surface->pixels) + y * surface->pitch, argb.data() + size_t(y) * width,
           size_t(width) * 4);
  SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotX, hotY);
  if (!cursor) {
    SDL_FreeSurface(surface);
    return;
  }
  SDL_SetCursor(cursor);
  if (cursor_) SDL_FreeCursor(cursor_);
  if (cursorSurface_) SDL_FreeSurface(cursorSurface_);
  cursor_ = cursor;
  cursorSurface_ = surface;
}

void PresentationWindow::ShowCursor(bool show) { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }

void PresentationWindow::WarpCursor(int x, int y) {
  SDL_Window* window = Live();
  if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS)) return;
  SDL_WarpMouseInWindow(window, x, y);
  // The program put the pointer there, not a person.
  win32::NoteCursorPlacement();
}

void* PresentationWindow::GetProcAddress(const char* name) const { return SDL_GL_GetProcAddress(name); }

std::vector<DisplayInfo> EnumerateDisplays() {
  std::vector<DisplayInfo> displays;
  if (!win32::StartVideo()) {
    platform::Log("Direct3D: no video driver: %s\n", SDL_GetError());
    return displays;
  }
  const int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    DisplayInfo info;
    info.sdlIndex = i;
    const char* name = SDL_GetDisplayName(i);
    info.name = name ? name : "Display";
    SDL_Rect bounds = {0, 0, 0, 0};
    SDL_GetDisplayBounds(i, &bounds);
    info.bounds = RECT{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(i, &desktop) != 0) continue;
    info.desktop = D3DDISPLAYMODE{UINT(desktop.w), UINT(desktop.h), UINT(desktop.refresh_rate), D3DFMT_X8R8G8B8};
    const int modes = SDL_GetNumDisplayModes(i);
    for (int m = 0; m < modes; ++m) {
      SDL_DisplayMode mode;
      if (SDL_GetDisplayMode(i, m, &mode) != 0) continue;
      // Modes of any depth are offered as 32-bit ones: frames are drawn into
      // our own buffers and shown in whatever the display uses.
      const D3DDISPLAYMODE d = {UINT(mode.w), UINT(mode.h), UINT(mode.refresh_rate), D3DFMT_X8R8G8B8};
      const bool seen = std::any_of(info.modes.begin(), info.modes.end(), [&](const D3DDISPLAYMODE& o) {
        return o.Width == d.Width && o.Height == d.Height && o.RefreshRate == d.RefreshRate;
      });
      if (!seen) info.modes.push_back(d);
    }
    if (info.modes.empty()) info.modes.push_back(info.desktop);
    displays.push_back(info);
  }
  return displays;
}

HMONITOR MonitorOfAdapter(UINT adapter) {
  const std::vector<DisplayInfo> displays = EnumerateDisplays();
  return adapter < displays.size() ? win32::MonitorOfDisplay(displays[adapter].sdlIndex) : nullptr;
}

}  // namespace d3d8
