// The X side of foreign windows (kept apart: Xlib's names clash with ours).
#pragma once

struct SDL_Window;

namespace win32::detail {
// A foreign window's position on the screen and its size, asked of the X
// server. False when the server does not answer for it; *gone (when given)
// tells whether that is because the window no longer exists.
bool ForeignWindowGeometry(SDL_Window* sdl, unsigned long nativeId, int* x, int* y, int* width, int* height,
                           bool* gone = nullptr);
// The pointer's place on the screen (the root window of the default
// screen), asked of the X server. False when the video driver is not X11's
// or the server does not answer.
bool PointerOnScreen(int* x, int* y);
}  // namespace win32::detail
