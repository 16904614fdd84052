// The window a device presents into: the SDL2 window behind an HWND, its
// OpenGL context, full-screen switching on a chosen display, the device cursor
// and the displays' modes. The only part of the layer that includes SDL.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "d3d8types.h"
#include "windows.h"

struct SDL_Window;
struct SDL_Cursor;
struct SDL_Surface;

namespace d3d8 {

class PresentationWindow {
 public:
  // The window of a handle; null when the handle names no window.
  static std::unique_ptr<PresentationWindow> Attach(HWND window);
  // A hidden window of its own (for asking the driver about itself).
  static std::unique_ptr<PresentationWindow> CreateHidden();
  ~PresentationWindow();

  HWND Handle() const { return handle_; }
  // Whether the window a device was made for has been destroyed. The
  // context then lives on a hidden window of its own (see MakeCurrent), so
  // that the device's objects can still be freed; nothing shows from then on.
  bool Gone() const;
  // Makes an OpenGL 3.3 (or later) core context for the window. For another
  // program's window, false (and Gone()) also when its owner destroys it
  // before or while the context takes it.
  bool CreateContext(std::string& failure);
  bool HasContext() const { return context_ != nullptr; }
  // Makes the context current; forced, it is made current again even when it
  // is (the driver then takes the window's new size). When the window is gone
  // the context moves to a hidden window first. With a second context (below)
  // it is current on a hidden window of its own.
  void MakeCurrent(bool force = false);
  void Swap();
  // A second context sharing the first one's objects, for a thread of its own
  // that shows finished frames while the first one draws the next. Made while
  // the first context is current, which it stays, from then on on a hidden
  // window of its own: the window's buffers are the second context's alone.
  // False when it cannot be made.
  bool CreatePresentContext();
  bool HasPresentContext() const { return presentContext_ != nullptr; }
  // On the presenting thread: makes the second context current on the
  // window (forced again after a resize, so that the driver takes the new
  // size; once the window is gone, on a hidden window of its own), swaps,
  // and, last before the thread ends, lets go of the context and of what SDL
  // keeps for the thread (its current context and window), which SDL gives
  // back by itself only on threads it started.
  void MakePresentContextCurrent();
  void SwapPresented();
  void EndPresentThread();
  // Called before the window is destroyed (DestroyWindow), on the thread
  // that destroys it; an empty function removes it.
  void SetBeforeDestroy(std::function<void()> beforeDestroy);
  // Frames wait for the display's refresh (1) or not (0); with a second
  // context, its thread takes the interval at its next swap.
  void SetSwapInterval(int interval);
  // The size as the window's size events told it (no round trip to the server).
  void DrawableSize(int& width, int& height) const;
  // The size as the X server has it now (one round trip); false when the
  // server does not give it.
  bool SizeOnServer(int& width, int& height) const;
  // False for a window made by another program (SDL gets no size events of it).
  bool SizeFromEvents() const;
  // Switches to full screen on a display, in the mode closest to the size;
  // when no mode matches, the desktop mode is used and presents are scaled.
  bool EnterFullscreen(UINT display, UINT width, UINT height);
  void LeaveFullscreen(UINT width, UINT height);
  // Whether the window is away from the screen (minimised or hidden).
  bool Away();

  void SetCursorImage(const std::vector<uint32_t>& argb, int width, int height, int hotX, int hotY);
  void ShowCursor(bool show);
  void WarpCursor(int x, int y);
  void* GetProcAddress(const char* name) const;

 private:
  PresentationWindow() = default;
  void MoveToHiddenWindow();
  // Whether the window is another program's (SDL2 took it over).
  bool Foreign() const;
  // The SDL window to use: the hidden one once the window is gone.
  SDL_Window* Live();
  // A hidden window of our own, of the foreign window's visual and on its
  // screen when there is one.
  SDL_Window* CreateHiddenWindow() const;
  // One of those that exists: one another program destroyed at its birth is
  // made again (a few times at most). Null with the reason in SDL_GetError.
  SDL_Window* NewHiddenWindow() const;
  // A context of the version in contextVersion_, for the window and sharing
  // the other one's objects (when given), not current; of the foreign
  // window's visual when there is one, else of the driver's first
  // configuration. Null with the failure.
  void* NewContext(SDL_Window* on, void* share, std::string& failure);
  HWND handle_ = nullptr;
  SDL_Window* window_ = nullptr;
  uint32_t windowId_ = 0;  // SDL's, never used again for another window
  bool ownsWindow_ = false;
  bool moved_ = false;  // the context lives on a hidden window since the window went
  void* context_ = nullptr;
  void* presentContext_ = nullptr;
  // The first context's window while a second one presents: Mesa's software
  // driver sizes and makes a window's buffers again for whichever context
  // uses the window, without a lock, so that two threads using it race and
  // lose buffers (on a resize, most often).
  SDL_Window* drawingWindow_ = nullptr;
  // A hidden window of its own the second context is current on once the
  // window is gone; nothing is drawn there.
  SDL_Window* presentFallback_ = nullptr;
  // The hidden window another program's window has its contexts made on,
  // until it becomes the drawing window.
  SDL_Window* madeOn_ = nullptr;
  static constexpr int kNoInterval = INT_MIN;
  std::atomic<int> presentInterval_{kNoInterval};  // asked for the second context
  int presentIntervalSet_ = kNoInterval;           // on the presenting thread: the one it has
  int contextVersion_[2] = {0, 0};  // the GL version the first context was made for
  unsigned long visualId_ = 0;       // the foreign window's X visual, 0 for our own windows
  int screen_ = 0;                   // the foreign window's screen of the display
  std::function<void()> beforeDestroy_;
  static void BeforeDestroy(void* window);
  SDL_Cursor* cursor_ = nullptr;
  SDL_Surface* cursorSurface_ = nullptr;
};

// Displays and their modes (SDL2's), for the Direct3D object's adapters.
struct DisplayInfo {
  int sdlIndex = 0;
  std::string name;
  RECT bounds;
  D3DDISPLAYMODE desktop;
  std::vector<D3DDISPLAYMODE> modes;  // 32-bit modes; the adapter adds 16-bit twins
};
// The displays, or an empty list when no video driver starts.
std::vector<DisplayInfo> EnumerateDisplays();

}  // namespace d3d8
