// The X side of foreign windows and of the display connection (kept apart:
// Xlib's names clash with ours).
#pragma once

struct SDL_Window;

namespace win32::detail {
// A foreign window's position on the screen and its size, asked of the X
// server. False when the server does not answer for it; *gone (when given)
// tells whether that is because the window no longer exists.
bool ForeignWindowGeometry(SDL_Window* sdl, unsigned long nativeId, int* x, int* y, int* width, int* height,
                           bool* gone = nullptr);
// Errors X reports about this window of another program (its owner may
// destroy it at any time) no longer end the process.
void ToleratePassingWindow(unsigned long nativeId);
// Installs the process's handlers of X errors and of a lost connection,
// once SDL2's X video driver has put in its own error handler.
void WatchXServer();
// The program's handler of a lost connection (win32::SetDisplayLostHandler).
void OnDisplayLost(void (*handler)());
}  // namespace win32::detail
