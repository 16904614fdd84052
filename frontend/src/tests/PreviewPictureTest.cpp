#include <gtest/gtest.h>

#include "frontend/PreviewWindow.h"
#include "windows.h"

using namespace frontend;

namespace {
struct Channels {
  int r, g, b;
};
Channels At(const RgbPicture& p, int x, int y) {
  const uint8_t* c = &p.rgb[(size_t(y) * p.width + x) * 3];
  return {c[0], c[1], c[2]};
}

TEST(PreviewPictureTest, BuiltInPictureIsTheClockUnderWater) {
  RgbPicture picture;
  ASSERT_TRUE(LoadPictureResource(kPreviewPictureId, picture));
  EXPECT_EQ(picture.width, 152);
  EXPECT_EQ(picture.height, 112);
  // Water in the lower corners: blue over red.
  for (const auto& corner : {std::make_pair(3, 108), std::make_pair(148, 108)}) {
    const Channels c = At(picture, corner.first, corner.second);
    EXPECT_GT(c.b, c.r + 30) << corner.first;
  }
  // The dial between its centre and its rim is light, tinted by the water.
  const Channels dial = At(picture, 76 - 28, 56);
  EXPECT_GT(dial.r + dial.g + dial.b, 3 * 140);
}

TEST(PreviewPictureTest, DamagedBytesGiveNoPicture) {
  const BYTE* data = nullptr;
  DWORD size = 0;
  ASSERT_TRUE(win32::GetResourceBytes(MAKEINTRESOURCE(kPreviewPictureId), "JPEGFILE", &data, &size));
  RgbPicture picture;
  const std::vector<uint8_t> cut(data, data + size / 3);
  const uint8_t text[] = "not a picture";
  EXPECT_FALSE(DecodeJpeg(text, sizeof(text), picture));
  EXPECT_FALSE(DecodeJpeg(nullptr, 0, picture));
  // A cut-off file still decodes what it has (libjpeg fills the rest) or
  // fails; it never crashes and never leaves a half-sized picture.
  if (DecodeJpeg(cut.data(), cut.size(), picture)) {
    EXPECT_EQ(picture.rgb.size(), 152u * 112u * 3u);
  }
  EXPECT_FALSE(LoadPictureResource(151, picture));
}

TEST(PreviewPictureTest, StretchKeepsItsOwnSizeAndFillsBiggerWindows) {
  RgbPicture picture;
  picture.width = 2;
  picture.height = 1;
  picture.rgb = {255, 0, 0, 0, 0, 255};
  const std::vector<uint32_t> same = StretchPicture(picture, 2, 1);
  EXPECT_EQ(same, (std::vector<uint32_t>{0xFF0000, 0x0000FF}));
  const std::vector<uint32_t> wide = StretchPicture(picture, 8, 3);
  ASSERT_EQ(wide.size(), 24u);
  EXPECT_EQ(wide[0], 0xFF0000u);
  EXPECT_EQ(wide[7], 0x0000FFu);
  EXPECT_EQ(wide[16], 0xFF0000u) << "no aspect correction: every row is the same";
  // Half-way between the two pixels both colours mix.
  const uint32_t middle = wide[4];
  EXPECT_GT(middle >> 16, 0u);
  EXPECT_GT(middle & 0xFF, 0u);
  EXPECT_TRUE(StretchPicture(picture, 0, 5).empty());
}
}  // namespace
