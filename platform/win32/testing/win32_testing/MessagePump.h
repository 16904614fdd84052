// Test support: the thread's message loop run by a test until what it waits
// for has happened, bounded by passes of the loop rather than by the clock.
#pragma once

#include "windows.h"

namespace win32_testing {
// Dispatches the thread's messages pass after pass (due timers and what the
// window layer turns into messages among them) until the condition holds;
// whether it held within the passes. Each pass sleeps `sleepMilliseconds`
// after it, so that the passes take at least that many milliseconds each
// however the machine runs the test, and a timer or a poll of the window
// layer comes due within them: a machine that stands still between two
// passes costs none.
template <typename Condition>
bool PumpMessagesUntil(Condition condition, int passes, DWORD sleepMilliseconds = 5) {
  for (int pass = 0;; ++pass) {
    if (condition()) return true;
    if (pass == passes) return false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    Sleep(sleepMilliseconds);
  }
}
}  // namespace win32_testing
