#include <gtest/gtest.h>

#include "Implementation/Filter.h"

using namespace quillomer::d3dx;

namespace {

RgbaImage Grey(uint32_t w, uint32_t h, std::initializer_list<float> values) {
  RgbaImage image(w, h);
  size_t i = 0;
  for (float v : values) image.pixels[i++] = Rgba{v, v, v, 1};
  return image;
}

std::vector<float> Reds(const RgbaImage& image) {
  std::vector<float> out;
  for (const Rgba& p : image.pixels) out.push_back(p.r);
  return out;
}

void ExpectNear(const std::vector<float>& got, const std::vector<float>& want, const char* name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << name << " texel " << i;
}

}  // namespace

TEST(ImageFilterTest, BoxReductionMakesEachMipLevel) {
  const struct {
    const char* name;
    RgbaImage in;
    uint32_t w, h;
    std::vector<float> expected;
  } cases[] = {
      {"4x2 to 2x1", Grey(4, 2, {0, 1, 0.5f, 0.5f, 1, 0, 0.25f, 0.75f}), 2, 1, {0.5f, 0.5f}},
      {"odd 3x1 drops the last column", Grey(3, 1, {0.2f, 0.4f, 1}), 1, 1, {0.3f}},
      {"one column halves rows only", Grey(1, 4, {0, 1, 0.5f, 0.25f}), 1, 2, {0.5f, 0.375f}},
      {"1x1 stays", Grey(1, 1, {0.7f}), 1, 1, {0.7f}},
  };
  for (const auto& c : cases) {
    const RgbaImage out = BoxReduce(c.in);
    EXPECT_EQ(out.width, c.w) << c.name;
    EXPECT_EQ(out.height, c.h) << c.name;
    ExpectNear(Reds(out), c.expected, c.name);
  }
}

TEST(ImageFilterTest, ResizesWithEachFilterKind) {
  const RgbaImage row = Grey(4, 1, {0, 0.25f, 0.5f, 1});
  const struct {
    const char* name;
    uint32_t filter;
    uint32_t w;
    std::vector<float> expected;
  } cases[] = {
      {"point halves by taking texel centres", kFilterPoint, 2, {0.25f, 1}},
      {"box halves by averaging pairs", kFilterBox, 2, {0.125f, 0.75f}},
      {"triangle halves by area", kFilterTriangle, 2, {0.125f, 0.75f}},
      {"triangle to three by area", kFilterTriangle, 3, {(0 + 0.25f / 3) * 0.75f, (0.25f * 2 / 3 + 0.5f * 2 / 3) * 0.75f,
                                                          (0.5f / 3 + 1) * 0.75f}},
      {"linear halves between centres", kFilterLinear, 2, {0.125f, 0.75f}},
      // Doubling samples between neighbours; the outer samples wrap to the far edge.
      {"linear doubles and wraps", kFilterLinear, 8,
       {0.75f * 0 + 0.25f * 1, 0.0625f, 0.1875f, 0.3125f, 0.4375f, 0.625f, 0.875f, 0.75f * 1 + 0.25f * 0}},
      {"mirror keeps the edge value", kFilterLinear | kFilterMirrorU, 8,
       {0, 0.0625f, 0.1875f, 0.3125f, 0.4375f, 0.625f, 0.875f, 1}},
      {"none copies and pads with black", kFilterNone, 6, {0, 0.25f, 0.5f, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    const RgbaImage out = Resize(row, c.w, 1, c.filter);
    ExpectNear(Reds(out), c.expected, c.name);
  }
  const RgbaImage padded = Resize(row, 6, 2, kFilterNone);
  EXPECT_EQ(padded.at(5, 1).a, 0.0f);
  EXPECT_EQ(padded.at(0, 0).a, 1.0f);
}

TEST(ImageFilterTest, FilterWordValidation) {
  EXPECT_TRUE(IsValidFilter(kFilterTriangle | kFilterDither));
  EXPECT_TRUE(IsValidFilter(kFilterBox | kFilterMirrorU | kFilterMirrorV));
  EXPECT_FALSE(IsValidFilter(0));
  EXPECT_FALSE(IsValidFilter(6));
  EXPECT_FALSE(IsValidFilter(kFilterBox | 0x100));
}

TEST(ImageFilterTest, ColorKeyClearsMatchingPixelsOnly) {
  RgbaImage image(3, 1);
  image.pixels[0] = Rgba{1, 0, 1, 1};                  // 0xFFFF00FF: the key
  image.pixels[1] = Rgba{1, 0, 254 / 255.0f, 1};       // one step off
  image.pixels[2] = Rgba{1, 0, 1, 0};                  // same colour, other alpha
  ApplyColorKey(image, 0xFFFF00FF);
  EXPECT_EQ(image.pixels[0].r, 0.0f);
  EXPECT_EQ(image.pixels[0].a, 0.0f);
  EXPECT_EQ(image.pixels[1].r, 1.0f);
  EXPECT_EQ(image.pixels[2].r, 1.0f);
}
