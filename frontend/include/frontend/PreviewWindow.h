// The preview: a fixed picture (the "JPEGFILE" resource 150) stretched over
// a child window of an X window that another program gives ("/p <id>"),
// following that window's size, until it goes away.
//
// Does: TrueColor visuals of any depth; picture scaling without aspect
//   correction; an id that names no window, or no display, ends at once.
// Does not: animate, or draw anything but the picture (a picture that cannot
//   be loaded leaves the window's white background).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace frontend {

constexpr int kPreviewPictureId = 150;

// A decoded picture: width x height pixels of 8-bit R, G, B.
struct RgbPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Decodes a JPEG; false (picture empty) when the bytes are not one.
bool DecodeJpeg(const uint8_t* data, size_t size, RgbPicture& picture);
// The picture of the "JPEGFILE" resource with that id.
bool LoadPictureResource(int id, RgbPicture& picture);
// The picture stretched to width x height (bilinear), as 0x00RRGGBB words.
std::vector<uint32_t> StretchPicture(const RgbPicture& picture, int width, int height);

// Shows the preview in the X window and returns when that window is
// destroyed; returns at once when it cannot be used, false when no display
// can be opened.
bool RunPreviewWindow(unsigned long parentWindow);

}  // namespace frontend
