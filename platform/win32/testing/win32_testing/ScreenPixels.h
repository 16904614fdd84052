// Test support: what a person sees on an X display, read back from the
// server: how many pixels of a region of the root window lie near a colour,
// and a digest of a region, to tell whether the picture changed.
// Include it after every other header: Xlib's macros (None, Bool) break
// headers that come after them.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace win32_testing {
// The pixels of the region (x, y, width, height) of the root window of the
// display `name` (nullptr: DISPLAY) whose red, green and blue each lie
// within `tolerance` of (red, green, blue); 0 when the display cannot be
// opened or read.
inline size_t PixelsNearColour(const char* name, int x, int y, unsigned width, unsigned height, int red, int green,
                               int blue, int tolerance) {
  Display* display = XOpenDisplay(name);
  if (!display) return 0;
  size_t near = 0;
  if (XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap)) {
    for (unsigned row = 0; row < height; ++row)
      for (unsigned column = 0; column < width; ++column) {
        const unsigned long p = XGetPixel(image, int(column), int(row));
        near += std::abs(int((p >> 16) & 0xFF) - red) < tolerance && std::abs(int((p >> 8) & 0xFF) - green) < tolerance &&
                std::abs(int(p & 0xFF) - blue) < tolerance;
      }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return near;
}

// A digest (FNV-1a) of the pixels of the region (x, y, width, height) of the
// root window of the display `name` (nullptr: DISPLAY); 0 when the display
// cannot be opened or read.
inline uint64_t PixelDigest(const char* name, int x, int y, unsigned width, unsigned height) {
  Display* display = XOpenDisplay(name);
  if (!display) return 0;
  uint64_t digest = 0;
  if (XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap)) {
    digest = 14695981039346656037ull;
    for (unsigned row = 0; row < height; ++row)
      for (unsigned column = 0; column < width; ++column) {
        const unsigned long p = XGetPixel(image, int(column), int(row));
        for (int shift = 0; shift < 24; shift += 8) digest = (digest ^ ((p >> shift) & 0xFF)) * 1099511628211ull;
      }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return digest;
}
}  // namespace win32_testing
