// The X side of foreign windows (kept apart: Xlib's names clash with ours).
#pragma once

struct SDL_Window;

namespace win32::detail {
// A foreign window's position on the screen and its size, asked of the X
// server. False when the server does not answer for it (it may be gone).
bool ForeignWindowGeometry(SDL_Window* sdl, unsigned long nativeId, int* x, int* y, int* width, int* height);
}  // namespace win32::detail
