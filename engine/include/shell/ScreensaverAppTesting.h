// Test support for the application's saves of the toggled settings and its
// load's last step (CScreensaverApp).
//
// Does: make each save that much slower, as on a slow disk, and stop the
//   engine (SIGSTOP) inside its own save when it runs full screen, so that a
//   display test can end the X server while a save is under way; make the
//   load's last step (the first frame, drawn behind the loading screen) that
//   much longer, so that a display test can destroy the window meanwhile.
// Does not: anything until it is set; only the display tests' build of the
//   engine sets it (QUILLOMER_SLOW_SAVES, engine/src/program/EngineMain.cpp).
#pragma once

namespace shell_testing {
// 0: saves as fast as they go.
void SetSaveDelay(int milliseconds);
// 0: the first frame is drawn at once.
void SetFirstFrameHold(int milliseconds);
}  // namespace shell_testing
