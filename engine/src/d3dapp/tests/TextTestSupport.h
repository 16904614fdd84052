// Fixtures of the font and text tests: a small authored font, the recording
// device bound to the render device, and the log's new lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingDevice.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/TextLayer.h"
#include "fontwriter/FontWriter.h"
#include "utils/Log.h"

namespace d3dapp_test {

// A 64 x 64 atlas with glyphs 'A' (advance 11), 'V' (12), 'T' (10), 'o' (9)
// and '.' (4), line height 20, and the pairs "AV" -1, "To" -2, "T?" +3.
inline fontwriter::Font SmallFont() {
  fontwriter::Font font;
  font.lineHeight = 20;
  font.atlasWidth = font.atlasHeight = 64;
  const struct {
    char code;
    int x, width, advance, xOffset;
  } glyphs[] = {{'A', 0, 11, 11, 0}, {'V', 12, 12, 12, 1}, {'T', 25, 10, 10, 0}, {'o', 36, 8, 9, 1}, {'.', 45, 3, 4, 1}};
  for (const auto& g : glyphs) {
    fontwriter::Glyph glyph;
    glyph.code = static_cast<uint8_t>(g.code);
    glyph.x = g.x;
    glyph.y = 0;
    glyph.width = g.width;
    glyph.height = 20;
    glyph.advance = g.advance;
    glyph.xOffset = g.xOffset;
    font.glyphs.push_back(glyph);
  }
  font.kerning = {{'A', 'V', -1}, {'T', 'o', -2}, {'T', '?', 3}};
  // Opaque white cells on a transparent atlas.
  std::vector<uint8_t> pixels(64 * 64 * 4, 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 48; ++x)
      for (int c = 0; c < 4; ++c) pixels[(y * 64 + x) * 4 + c] = 255;
  font.image = fontwriter::WriteTga32(64, 64, pixels);
  return font;
}

// Lines the engine log gained since construction.
class LogWatch {
 public:
  LogWatch() : m_Start(g_Log.GetText().size()) {}
  std::string Text() const { return g_Log.GetText().substr(m_Start); }

 private:
  size_t m_Start;
};

// A recording device bound to the render device for one test.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { CRenderDevice::Instance()->ResetCache(&device); }
  // The process-wide overlay (the rectangle's and the text renderer's
  // buffers, the font texture) and the render device let go of what they
  // made on this device, as the frame has them do when a device goes, before
  // the device is destroyed: the next test starts with none of them made.
  void TearDown() override {
    ReleaseOverlayDeviceObjects();
    CRenderDevice::Instance()->ReleaseDevice();
    CRenderDevice::Instance()->ResetCache(nullptr);
  }
  RecordingDevice device;
};

}  // namespace d3dapp_test
