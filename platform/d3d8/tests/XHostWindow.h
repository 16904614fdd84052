// A plain X window made outside the layer, as a host program would make it,
// and another program that destroys windows at their birth (XHostWindow.cpp,
// kept apart: Xlib's macros clash with GoogleTest's names).
#pragma once

namespace d3d8test {
// On the display's default screen, or on the screen given; 0 when X makes none.
unsigned long CreateHostWindow(int width, int height, int screen = -1);
// The colour the window shows at a point, as 0xAARRGGBB with alpha 0xFF;
// false when X does not give it.
bool HostWindowPixel(unsigned long window, int x, int y, unsigned* argb);
void ResizeHostWindow(unsigned long window, int width, int height);
void DestroyHostWindow(unsigned long window);
bool SizeOfGoneWindowIsNothing(unsigned long window, unsigned* width, unsigned* height);
unsigned long FindWindowByTitle(const char* title);
// Another program destroys each top-level window made from now on, at its
// birth, until stopped; false when it cannot watch.
bool DestroyNewWindows();
void StopDestroyingNewWindows();
}  // namespace d3d8test
