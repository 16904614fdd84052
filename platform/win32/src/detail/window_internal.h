// What the window, message and cursor groups share about windows beyond the
// public calls.
#pragma once

#include <vector>

#include "windows.h"

namespace win32::detail {
// Every window of the process, in creation order.
std::vector<HWND> AllWindows();
// The class cursor and icon of a window (null for none or no window).
HCURSOR ClassCursorOf(HWND window);
HICON ClassIconOf(HWND window);
// A foreign window's size as the X server has it now, against the size last
// reported (which becomes this one); or that its X window is gone, which is
// told once. For a window of ours, only the latter, once another program
// destroyed it (no round trip).
enum class WindowPoll { kSameSize, kResized, kGone };
WindowPoll PollWindow(HWND window, int* width, int* height);
bool IsForeignWindow(HWND window);

// Called by DestroyWindow after WM_DESTROY and before the window goes: its
// queued messages and timers go with it.
void ForgetWindowMessages(HWND window);
}  // namespace win32::detail

namespace win32::detail {
// WM_SETICON's default handling: the icon's picture becomes the window's.
bool SetWindowIcon(HWND window, HICON icon);
}  // namespace win32::detail
