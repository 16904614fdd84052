// X's display power management (kept apart from windows.h: Xlib's types
// clash with Windows' names).
#pragma once

namespace win32::detail {
// Seconds until the X server darkens the display; 0 when it never does or
// there is no DPMS.
int DpmsOffTimeout();
// -1 on, 1 standby, 2 off; false when the server has no DPMS, has it
// switched off, or refuses.
bool DpmsForceLevel(int state);
}  // namespace win32::detail
