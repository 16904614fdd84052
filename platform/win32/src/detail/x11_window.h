// The X side of windows, foreign ones mostly (kept apart: Xlib's names clash
// with ours).
#pragma once

#include <functional>

struct SDL_Window;
union SDL_Event;

namespace win32::detail {
// What can be drawn into a window: nothing into an InputOnly one; else
// pixels of its visual's depth, on its own screen of the display.
struct NativeLook {
  bool inputOnly = false;
  int depth = 0;
  unsigned long visualId = 0;
  int screen = 0;
};
// A foreign window's position on the screen and its size, asked of the X
// server, and (when asked for) its look. False when the server does not
// answer for it; *gone (when given) tells whether that is because the window
// no longer exists.
bool ForeignWindowGeometry(SDL_Window* sdl, unsigned long nativeId, int* x, int* y, int* width, int* height,
                           bool* gone = nullptr, NativeLook* look = nullptr);
// The pointer's place on the screen (the root window of the default
// screen), asked of the X server. False when the video driver is not X11's
// or the server does not answer.
bool PointerOnScreen(int* x, int* y);
// The X id of an SDL2 window (0 when the video is not X11's); its connection
// becomes one of the layer's (ClaimXConnection).
unsigned long TakeConnectionOf(SDL_Window* sdl);
// Whether the window exists on the X server now (one round trip, on the
// layer's own connection): false once any program destroyed it. True when
// the video is not X11's.
bool NativeWindowExists(SDL_Window* sdl);
// SDL2 maps or unmaps a window of its own and waits inside Xlib, for as long
// as it takes, for the window's MapNotify or UnmapNotify; a window that is
// gone sends neither. Of a window another program destroyed at its birth,
// SDL2 keeps a map state X never wrote: it may unmap (or map) it and wait
// for ever. These run the SDL2 call without that wait. A window that is gone
// is not shown or hidden (false, without running the call); one that is
// there is waited for as SDL2 would, until the server has it mapped (or
// unmapped) or it is gone, or the program is asked to end.
enum class MappingChange { kShow, kHide, kDestroy };
bool ChangeMapping(SDL_Window* sdl, MappingChange change, const std::function<void()>& call);
// From the video's start on, SDL2 passes on every X event it reads, and the
// DestroyNotify of a window of ours that the program did not destroy itself
// marks it as destroyed by another program.
void WatchWindowEvents();
void NoteWindowEvent(const SDL_Event& event);
}  // namespace win32::detail
