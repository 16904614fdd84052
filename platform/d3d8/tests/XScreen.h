// What the X server shows on its screen, for tests of presentation.
#pragma once

#include <cstdint>
#include <string>

namespace d3d8test {

struct ScreenWindow {
  int x = 0, y = 0, width = 0, height = 0;
  std::string title;
};
// The top-level window that shows at a point of the screen; false for none.
bool ScreenWindowAt(int x, int y, ScreenWindow* window);
// The colour the screen shows at a point, as 0xRRGGBB.
bool ScreenPixel(int x, int y, uint32_t* rgb);
// Whether a window manager names itself on the root window.
bool WindowManagerNamed();

}  // namespace d3d8test
