// Texture formats as sampled (needs a display), compared with the reference's
// colours (printed by probes/formats.cpp on the reference implementation).
#include <cstdlib>
#include <map>
#include <string>

#include "DeviceFixture.h"
// clang-format off
#include "probes/formats_cases.h"
// clang-format on

namespace {

class D3D8FormatsGLTest : public d3d8test::GLDeviceFixture {
 protected:
  void SetUp() override {
    GLDeviceFixture::SetUp();
    ASSERT_NE(CreateDevice(D3DFMT_A8R8G8B8), nullptr);
  }
};

TEST_F(D3D8FormatsGLTest, EachFormatSamplesAsTheReferenceDoes) {
  const std::map<std::string, DWORD> expected = {
      {"A8R8G8B8", 0x80402010},
      {"X8R8G8B8", 0xff402010},
      {"R5G6B5", 0xff848284},
      {"X1R5G5B5", 0xff848484},
      {"A1R5G5B5", 0xff0000ff},
      {"A4R4G4B4", 0x88442211},
      {"X4R4G4B4", 0xff442211},
      {"A8", 0x80000000},
      {"L8", 0xff404040},
      {"A8L8", 0x80404040},
      {"DXT1", 0xffff00ff},
      {"DXT3", 0x8800ff00},
      {"DXT5", 0x400000ff},
  };
  int count = 0;
  const formats::FormatCase* cases = formats::FormatCases(&count);
  ASSERT_EQ(size_t(count), expected.size());
  for (int i = 0; i < count; ++i) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_TRUE(formats::DrawFormat(device_, cases[i], kWidth)) << cases[i].name;
    // Widening 4- and 5-bit channels to 8 bits may round a step apart.
    EXPECT_TRUE(d3d8test::ColorNear(Pixel(32, 32), expected.at(cases[i].name), 2, true)) << cases[i].name;
  }
}

}  // namespace
