// The full-scene shots' comparison (no display needed): each committed
// reference picture passes against itself and against itself with noise of
// the size the software rasteriser's edges give, and fails when it is
// damaged as a wrong picture would be: darker, without its hands or its
// moon disk, blurred, its colours swapped, seen from a camera moved a
// little. The close views of the dial show the set time's hands and the
// moon disk to the probes, and without them do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ShotComparison.h"

using namespace shot_comparison;

namespace {

int Channel(uint32_t c, int channel) { return int(c >> (8 * channel) & 0xFF); }
uint32_t Rgb(int r, int g, int b) {
  auto clamp = [](int v) { return uint32_t(std::min(255, std::max(0, v))); };
  return clamp(r) << 16 | clamp(g) << 8 | clamp(b);
}

Picture Reference(const std::string& name) {
  Picture picture;
  const std::string path = std::string(QUILLOMER_PROGRAM_TEST_DATA) + "/scene_" + name + ".bmp";
  EXPECT_TRUE(ReadBmp24(path, picture)) << path;
  return picture;
}

// Every channel scaled, as a picture taken before the fade-in ended.
Picture Darkened(const Picture& picture, double factor) {
  Picture out = picture;
  for (uint32_t& c : out.pixels)
    c = Rgb(int(Channel(c, 2) * factor + 0.5), int(Channel(c, 1) * factor + 0.5), int(Channel(c, 0) * factor + 0.5));
  return out;
}

// The blocks `chosen` picks painted over with what lies around them: each
// takes the mean of its neighbours that are not chosen, from the outside in.
Picture PaintedOver(const Picture& picture, const std::function<bool(unsigned, unsigned)>& chosen) {
  Picture out = picture;
  std::vector<bool> open(out.pixels.size());
  for (unsigned y = 0; y < out.height; ++y)
    for (unsigned x = 0; x < out.width; ++x) open[size_t(y) * out.width + x] = chosen(x, y);
  for (bool changed = true; changed;) {
    changed = false;
    std::vector<bool> next = open;
    for (unsigned y = 0; y < out.height; ++y)
      for (unsigned x = 0; x < out.width; ++x) {
        const size_t i = size_t(y) * out.width + x;
        if (!open[i]) continue;
        int sum[3] = {0, 0, 0}, count = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = int(x) + dx, ny = int(y) + dy;
            if (nx < 0 || ny < 0 || nx >= int(out.width) || ny >= int(out.height)) continue;
            const size_t n = size_t(ny) * out.width + size_t(nx);
            if (open[n]) continue;
            for (int c = 0; c < 3; ++c) sum[c] += Channel(out.pixels[n], c);
            ++count;
          }
        if (count == 0) continue;
        out.pixels[i] = Rgb(sum[2] / count, sum[1] / count, sum[0] / count);
        next[i] = false;
        changed = true;
      }
    open = next;
  }
  return out;
}

// The hands' blocks painted over.
Picture WithoutHands(const Picture& picture) {
  return PaintedOver(picture, [&](unsigned x, unsigned y) { return IsHandBlue(picture.pixels[y * picture.width + x]); });
}

// Whether the block at (x, y) or one next to it (where the disk's edge
// blends) lies in the band of the moon's window the probes look at.
bool NearMoonWindow(const DialView& dial, unsigned x, unsigned y) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (InMoonWindow(dial, {double((int(x) + dx) * int(kBlock)) + kBlock / 2.0,
                              double((int(y) + dy) * int(kBlock)) + kBlock / 2.0}))
        return true;
  return false;
}

// The dial's face where the moon disk should show.
Picture WithoutMoon(const Picture& picture, const DialView& dial) {
  return PaintedOver(picture, [&](unsigned x, unsigned y) { return NearMoonWindow(dial, x, y); });
}

Picture WithoutHandsAndMoon(const Picture& picture, const DialView& dial) {
  return PaintedOver(picture, [&](unsigned x, unsigned y) {
    return IsHandBlue(picture.pixels[y * picture.width + x]) || NearMoonWindow(dial, x, y);
  });
}

// A box blur over `radius` blocks either way (1: 24 x 24 pixels).
Picture Blurred(const Picture& picture, int radius) {
  Picture out = picture;
  for (int y = 0; y < int(picture.height); ++y)
    for (int x = 0; x < int(picture.width); ++x) {
      int sum[3] = {0, 0, 0}, count = 0;
      for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
          const int nx = std::clamp(x + dx, 0, int(picture.width) - 1);
          const int ny = std::clamp(y + dy, 0, int(picture.height) - 1);
          const uint32_t c = picture.pixels[size_t(ny) * picture.width + size_t(nx)];
          for (int i = 0; i < 3; ++i) sum[i] += Channel(c, i);
          ++count;
        }
      out.pixels[size_t(y) * picture.width + size_t(x)] = Rgb(sum[2] / count, sum[1] / count, sum[0] / count);
    }
  return out;
}

// Red and blue exchanged, as a wrong pixel format would show them.
Picture Swapped(const Picture& picture) {
  Picture out = picture;
  for (uint32_t& c : out.pixels) c = Rgb(Channel(c, 0), Channel(c, 1), Channel(c, 2));
  return out;
}

// The picture moved by whole blocks, its edge repeated.
Picture Shifted(const Picture& picture, int dx, int dy) {
  Picture out = picture;
  for (int y = 0; y < int(picture.height); ++y)
    for (int x = 0; x < int(picture.width); ++x) {
      const int sx = std::clamp(x - dx, 0, int(picture.width) - 1), sy = std::clamp(y - dy, 0, int(picture.height) - 1);
      out.pixels[size_t(y) * picture.width + size_t(x)] = picture.pixels[size_t(sy) * picture.width + size_t(sx)];
    }
  return out;
}

// Each channel of each block moved by up to `amount` either way, from a
// fixed sequence.
Picture Noisy(const Picture& picture, int amount) {
  Picture out = picture;
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return int(state >> 16 & 0x7FFF) % (2 * amount + 1) - amount;
  };
  for (uint32_t& c : out.pixels) c = Rgb(Channel(c, 2) + next(), Channel(c, 1) + next(), Channel(c, 0) + next());
  return out;
}

}  // namespace

TEST(ShotComparisonTest, EachReferencePassesAgainstItselfAndWithTheRasterisersNoise) {
  for (const SceneShot& shot : kSceneShots) {
    SCOPED_TRACE(shot.name);
    const Picture reference = Reference(shot.name);
    ASSERT_EQ(reference.width, 160u);
    ASSERT_EQ(reference.height, 128u);
    const Mask mask = ShotMask(shot, reference.width, reference.height);
    const Figures same = Compare(reference, reference, &mask);
    EXPECT_EQ(same.brightness, 0.0);
    EXPECT_EQ(same.worstTile, 0.0);
    EXPECT_EQ(same.detail, 1.0);
    const Figures noisy = Compare(Noisy(reference, 3), reference, &mask);
    printf("%-8s with noise of 3: %s\n", shot.name, Describe(noisy).c_str());
    EXPECT_TRUE(Passes(noisy, kHeldShotLimits)) << Describe(noisy);
    if (shot.closeUp) {
      const ClockFigures clock = ProbeClock(reference, *shot.dial, mask, kShotTime);
      printf("%-8s clock: %s\n", shot.name, Describe(clock).c_str());
      EXPECT_TRUE(ShowsTheTime(clock)) << Describe(clock);
      // The probes of another time miss the hands: both hands of 04:40, the
      // minute hand of 10 minutes on.
      for (const char* otherTime : {"2026-05-26 04:40:00", "2026-05-26 10:19:50"}) {
        const ClockFigures other = ProbeClock(reference, *shot.dial, mask, otherTime);
        printf("%-8s clock probed for %s: %s\n", shot.name, otherTime + 11, Describe(other).c_str());
        EXPECT_FALSE(ShowsTheTime(other)) << otherTime << ": " << Describe(other);
      }
    }
  }
}

TEST(ShotComparisonTest, EachDamageOfAReferenceFails) {
  const struct {
    const char* name;
    std::function<Picture(const Picture&, const SceneShot&)> damage;
    bool dialOnly;  // only where a shot shows the dial
  } damages[] = {
      {"55 % brightness", [](const Picture& p, const SceneShot&) { return Darkened(p, 0.55); }, false},
      {"95 % brightness", [](const Picture& p, const SceneShot&) { return Darkened(p, 0.95); }, false},
      {"hands and moon removed", [](const Picture& p, const SceneShot& s) { return WithoutHandsAndMoon(p, *s.dial); },
       true},
      {"hands removed", [](const Picture& p, const SceneShot&) { return WithoutHands(p); }, true},
      {"moon disk removed", [](const Picture& p, const SceneShot& s) { return WithoutMoon(p, *s.dial); }, true},
      {"blurred over 24 px", [](const Picture& p, const SceneShot&) { return Blurred(p, 1); }, false},
      {"red and blue swapped", [](const Picture& p, const SceneShot&) { return Swapped(p); }, false},
      {"camera moved by 16 px", [](const Picture& p, const SceneShot&) { return Shifted(p, 2, 0); }, false},
  };
  for (const SceneShot& shot : kSceneShots) {
    const Picture reference = Reference(shot.name);
    const Mask mask = ShotMask(shot, reference.width, reference.height);
    for (const auto& damage : damages) {
      if (damage.dialOnly && !shot.dial) continue;
      SCOPED_TRACE(std::string(shot.name) + ", " + damage.name);
      const Picture damaged = damage.damage(reference, shot);
      const Figures figures = Compare(damaged, reference, &mask);
      printf("%-8s %-24s %s\n", shot.name, damage.name, Describe(figures).c_str());
      EXPECT_FALSE(Passes(figures, kHeldShotLimits)) << Describe(figures);
      // Where the hands and the moon are probed, the probes miss them.
      if (shot.closeUp && damage.dialOnly) {
        const ClockFigures clock = ProbeClock(damaged, *shot.dial, mask, kShotTime);
        printf("%-8s %-24s clock: %s\n", shot.name, damage.name, Describe(clock).c_str());
        EXPECT_FALSE(ShowsTheTime(clock)) << Describe(clock);
      }
    }
  }
}
