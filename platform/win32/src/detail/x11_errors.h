// The process's handlers of X errors and of a lost connection to the X
// server (win32/x11_errors.h tells where an error goes).
#pragma once

#include <functional>

namespace win32::detail {
// Runs SDL2's video start or stop: the error handler it puts in (or back)
// becomes the end of the normal path, behind the process's handler.
void WhileVideoStartsOrStops(const std::function<void()>& run);
// Puts in the process's handlers (the error handler once) for SDL2's X video.
void WatchXServer();
// Errors X reports about this window of another program (its owner may
// destroy it at any time) no longer end the process. They reach nobody: a
// caller that needs to know whether the window is still there asks on a
// connection of its own (ForeignWindowGeometry), never by its requests'
// errors on SDL2's.
void ToleratePassingWindow(unsigned long nativeId);
// The program's handler of a lost connection (win32::SetDisplayLostHandler).
void OnDisplayLost(void (*handler)());
}  // namespace win32::detail
