// Test support for the start of SDL2's video (win32::StartVideo).
//
// Does: let a test act inside the start, once SDL2's X video has opened its
//   connection to the X server and before it asks the server about its
//   screens: the hold is called on the starting thread when SDL2 puts its X
//   error handler in, and the start goes on once it returns.
// Does not: change anything a program sees; nothing outside tests sets it.
#pragma once

namespace platform_testing {
// Null for none.
void SetVideoStartHold(void (*hold)());
}  // namespace platform_testing
