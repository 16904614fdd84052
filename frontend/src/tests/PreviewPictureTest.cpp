#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "Hands.h"
#include "Layout.h"
#include "frontend/PreviewWindow.h"
#include "previewpicture/PreviewView.h"
#include "utils/FileStorage.h"
#include "windows.h"

using namespace frontend;
namespace layout = scenegen::layout;

namespace {
constexpr double kTwoPi = 6.28318530717958647692;

struct Channels {
  int r, g, b;
};
Channels At(const RgbPicture& p, int x, int y) {
  const uint8_t* c = &p.rgb[(size_t(y) * p.width + x) * 3];
  return {c[0], c[1], c[2]};
}
double Luminance(const Channels& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// Bilinear luminance of a picture at u, v (0..1 across it).
double LuminanceAt(const RgbPicture& p, double u, double v) {
  const double x = std::clamp(u * p.width - 0.5, 0.0, p.width - 1.001);
  const double y = std::clamp(v * p.height - 0.5, 0.0, p.height - 1.001);
  const int x0 = int(x), y0 = int(y);
  const double tx = x - x0, ty = y - y0;
  auto l = [&](int px, int py) { return Luminance(At(p, px, py)); };
  const double top = l(x0, y0) * (1 - tx) + l(x0 + 1, y0) * tx;
  return top * (1 - ty) + (l(x0, y0 + 1) * (1 - tx) + l(x0 + 1, y0 + 1) * tx) * ty;
}

// Within 16 units of the hour, minute or second hand's middle line or of
// its shadow's (which lies up to 8.5 x (0.57, 0.70) away), at the time the
// picture shows.
bool NearAHand(double x, double y) {
  const struct {
    double turns, length;
  } hands[] = {{previewpicture::HourTurns(), 150}, {previewpicture::MinuteTurns(), 232},
               {previewpicture::SecondTurns(), 248}};
  for (const auto& hand : hands)
    for (double shift : {0.0, 8.5}) {
      const double a = hand.turns * kTwoPi, px = x - shift * 0.57, py = y - shift * 0.70;
      const double across = px * std::cos(a) - py * std::sin(a), along = px * std::sin(a) + py * std::cos(a);
      if (std::fabs(across) < 16 && along > -70 && along < hand.length + 16) return true;
    }
  return false;
}

// The preview as the module carries it, and the dial texture as the scene
// package that the engine draws carries it.
class PreviewPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadPictureResource(kPreviewPictureId, picture));
    ASSERT_EQ(picture.width, previewpicture::kWidth);
    ASSERT_EQ(picture.height, previewpicture::kHeight);
    FileStorage::CPackage package;
    ASSERT_TRUE(package.OpenResource(101));
    FileStorage::CMemoryReader* dialFile = package.GetFile("dial.jpg", "BMP");
    ASSERT_NE(dialFile, nullptr);
    ASSERT_TRUE(DecodeJpeg(dialFile->GetData(), dialFile->GetSize(), dial));
  }

  // Every pixel whose whole footprint sees the dial's plane at points that
  // pass the test, with where its centre sees it.
  void ForDialPixels(const std::function<bool(double, double)>& inside,
                     const std::function<void(int, int, double, double)>& visit) const {
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x) {
        bool all = true;
        for (double sy : {0.0, 1.0})
          for (double sx : {0.0, 1.0}) {
            double dx, dy;
            all = all && previewpicture::DialPointAt(x + sx, y + sy, dx, dy) && inside(dx, dy);
          }
        double cx, cy;
        if (all && previewpicture::DialPointAt(x + 0.5, y + 0.5, cx, cy)) visit(x, y, cx, cy);
      }
  }

  // The correlation of the picture's luminance over the open dial with the
  // dial texture's, the texture turned by `turns` about the dial's centre and
  // averaged over each pixel's footprint.
  double DialCorrelation(double turns) const {
    const double a = turns * kTwoPi;
    double n = 0, sp = 0, st = 0, spp = 0, stt = 0, spt = 0;
    ForDialPixels(
        [](double x, double y) {
          // The open dial: inside the chapter ring, away from the moon window
          // and from the hands and their shadows.
          return std::hypot(x, y) < 0.92 * layout::kDialRadius && layout::WindowDistance(float(x), float(y)) > 8 &&
                 !NearAHand(x, y);
        },
        [&](int x, int y, double, double) {
          double texture = 0;
          for (int sy = 0; sy < 4; ++sy)
            for (int sx = 0; sx < 4; ++sx) {
              double dx = 0, dy = 0;
              previewpicture::DialPointAt(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4, dx, dy);
              const double tx = dx * std::cos(a) - dy * std::sin(a), ty = dx * std::sin(a) + dy * std::cos(a);
              texture +=
                  LuminanceAt(dial, 0.5 + tx / (2 * layout::kDialRadius), 0.5 - ty / (2 * layout::kDialRadius)) / 16;
            }
          const double p = Luminance(At(picture, x, y));
          n += 1;
          sp += p;
          st += texture;
          spp += p * p;
          stt += texture * texture;
          spt += p * texture;
        });
    const double cov = spt / n - sp / n * st / n;
    return cov / std::sqrt((spp / n - sp / n * sp / n) * (stt / n - st / n * st / n));
  }

  RgbPicture picture, dial;
};

// The picture shows the scene's own dial: its luminance follows the dial
// texture of the scene package (numerals, sub-dials, rings, print) where
// the clock's dial lies in the first camera's view, and follows it much
// better than the same dial turned by half an hour's numeral.
TEST_F(PreviewPictureTest, TheDialIsTheScenesDialTexture) {
  const double correlation = DialCorrelation(0), turned = DialCorrelation(1.0 / 24);
  RecordProperty("DialCorrelation", std::to_string(correlation));
  RecordProperty("TurnedCorrelation", std::to_string(turned));
  // The hands, their shadows and the water's light are left out; lighting,
  // water and JPEG leave some 0.95.
  EXPECT_GT(correlation, 0.85) << "turned: " << turned;
  EXPECT_GT(correlation, turned + 0.5);
}

// Each Roman numeral of the dial is darker than the dial between it and the
// next one, at the numerals' radius.
TEST_F(PreviewPictureTest, TheHoursAreTheScenesRomanNumerals) {
  int darker = 0;
  for (int hour = 0; hour < 12; ++hour) {
    auto mean = [&](double turns) {
      const double cx = 203 * std::sin(turns * kTwoPi), cy = 203 * std::cos(turns * kTwoPi);
      double sum = 0;
      int count = 0;
      ForDialPixels([&](double x, double y) { return std::hypot(x - cx, y - cy) < 13; },
                    [&](int x, int y, double, double) {
                      sum += Luminance(At(picture, x, y));
                      ++count;
                    });
      return count ? sum / count : 0.0;
    };
    const double numeral = mean(hour / 12.0), between = mean((hour + 0.5) / 12.0);
    if (numeral < between - 8) ++darker;
    RecordProperty("Numeral" + std::to_string(hour), std::to_string(between - numeral));
  }
  EXPECT_EQ(darker, 12);
}

// The moon window shows the night-blue moon disk with a golden moon, and the
// hands, the second hand too, are blued steel.
TEST_F(PreviewPictureTest, TheMoonWindowAndTheBluedHandsAreThere) {
  int night = 0, gold = 0;
  ForDialPixels([](double x, double y) { return layout::WindowDistance(float(x), float(y)) < -4; },
                [&](int x, int y, double, double) {
                  const Channels c = At(picture, x, y);
                  if (c.b > c.r + 40 && Luminance(c) < 110) ++night;
                  if (c.r > c.b + 60 && c.g > c.b + 30) ++gold;
                });
  EXPECT_GE(night, 8);
  EXPECT_GE(gold, 4);

  // The open dial's tint, and that of the pixels whose centre sees a hand's
  // top plane within a unit and a half of its middle line, away from the
  // pivot and the tip: the hands are thin at this size, so their pixels mix
  // with the dial, but bluer than it by far.
  double dialBlue = 0;
  int dialCount = 0;
  ForDialPixels([](double x, double y) { return std::hypot(x, y) < 0.9 * layout::kDialRadius; },
                [&](int x, int y, double, double) {
                  const Channels c = At(picture, x, y);
                  dialBlue += c.b - c.r;
                  ++dialCount;
                });
  ASSERT_GT(dialCount, 1000);
  dialBlue /= dialCount;
  // The second hand is thinner than a pixel here: it only tints its pixels.
  const struct {
    const char* name;
    double turns, lift, from, to, bluer;
  } hands[] = {
      {"hour", previewpicture::HourTurns(), scenegen::kHourHandLift + scenegen::kHandThickness, 25, 135, 20},
      {"minute", previewpicture::MinuteTurns(), scenegen::kMinuteHandLift + scenegen::kHandThickness, 25, 215, 20},
      {"second", previewpicture::SecondTurns(), scenegen::kSecondHandLift + scenegen::kHandThickness, 25, 235, 5},
  };
  for (const auto& hand : hands) {
    int on = 0;
    double blue = 0;
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x) {
        double hx, hy;
        if (!previewpicture::PointAt(x + 0.5, y + 0.5, layout::kDialZ + hand.lift, hx, hy)) continue;
        const double a = hand.turns * kTwoPi;
        const double across = hx * std::cos(a) - hy * std::sin(a), along = hx * std::sin(a) + hy * std::cos(a);
        if (std::fabs(across) > 1.5 || along < hand.from || along > hand.to) continue;
        ++on;
        const Channels c = At(picture, x, y);
        blue += c.b - c.r;
      }
    ASSERT_GE(on, 5) << hand.name;
    RecordProperty(std::string(hand.name) + "HandBlue", std::to_string(blue / on - dialBlue));
    EXPECT_GT(blue / on, dialBlue + hand.bluer)
        << hand.name << " hand: blue minus red " << blue / on << ", the dial's " << dialBlue;
  }
}

TEST(PreviewPictureDecodeTest, DamagedBytesGiveNoPicture) {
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

TEST(PreviewPictureDecodeTest, StretchKeepsItsOwnSizeAndFillsBiggerWindows) {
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
