#include "ShotComparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "imagewriter/Bmp.h"
#include "product/ClockHands.h"
#include "product/TimeSource.h"

namespace shot_comparison {

namespace {
int Channel(uint32_t c, int channel) { return int(c >> (8 * channel) & 0xFF); }

int LargestChannelDifference(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(Channel(a, c) - Channel(b, c)));
  return worst;
}

bool Kept(const Mask* mask, size_t block) { return !mask || mask->empty() || !(*mask)[block]; }

// A tile counts when at least this many of its 16 blocks are kept: a tile
// cut by the mask's edge to a block or two would weigh those blocks alone.
constexpr unsigned kLeastKeptBlocks = 4;

// Per tile, the mean of its kept blocks' largest channel differences (-1
// where too few are kept).
std::vector<double> TileMeans(const Picture& blocks, const Picture& reference, const Mask* mask) {
  const unsigned tw = blocks.width / kTile, th = blocks.height / kTile;
  std::vector<double> tiles(size_t(tw) * th, -1.0);
  for (unsigned ty = 0; ty < th; ++ty)
    for (unsigned tx = 0; tx < tw; ++tx) {
      int sum = 0;
      unsigned kept = 0;
      for (unsigned y = ty * kTile; y < (ty + 1) * kTile; ++y)
        for (unsigned x = tx * kTile; x < (tx + 1) * kTile; ++x) {
          const size_t i = size_t(y) * blocks.width + x;
          if (!Kept(mask, i)) continue;
          sum += LargestChannelDifference(blocks.pixels[i], reference.pixels[i]);
          ++kept;
        }
      if (kept >= kLeastKeptBlocks) tiles[size_t(ty) * tw + tx] = double(sum) / double(kept);
    }
  return tiles;
}

// The differences between neighbouring kept blocks, summed over channels.
double DetailEnergy(const Picture& blocks, const Mask* mask) {
  double sum = 0;
  auto add = [&](size_t a, size_t b) {
    if (!Kept(mask, a) || !Kept(mask, b)) return;
    for (int c = 0; c < 3; ++c) sum += std::abs(Channel(blocks.pixels[a], c) - Channel(blocks.pixels[b], c));
  };
  for (unsigned y = 0; y < blocks.height; ++y)
    for (unsigned x = 0; x < blocks.width; ++x) {
      const size_t i = size_t(y) * blocks.width + x;
      if (x + 1 < blocks.width) add(i, i + 1);
      if (y + 1 < blocks.height) add(i, i + blocks.width);
    }
  return sum;
}

// The projection of the dial's plane (x to 3 o'clock, y to 12 o'clock, the
// dots at radius 1) onto the picture, from the four dots: a 3 x 3 matrix,
// row-major, its last entry 1.
struct Projection {
  double m[9];
};

Projection DialProjection(const DialView& view) {
  const double dial[4][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};
  // Eight equations in the eight unknown entries, solved by elimination.
  double a[8][9];
  for (int i = 0; i < 4; ++i) {
    const double x = dial[i][0], y = dial[i][1], u = view.dots[i].x, v = view.dots[i].y;
    const double rowU[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
    const double rowV[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
    std::copy(rowU, rowU + 9, a[2 * i]);
    std::copy(rowV, rowV + 9, a[2 * i + 1]);
  }
  for (int c = 0; c < 8; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 8; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    std::swap(a[c], a[pivot]);
    for (int r = 0; r < 8; ++r) {
      if (r == c) continue;
      const double f = a[r][c] / a[c][c];
      for (int k = c; k < 9; ++k) a[r][k] -= f * a[c][k];
    }
  }
  Projection p;
  for (int i = 0; i < 8; ++i) p.m[i] = a[i][8] / a[i][i];
  p.m[8] = 1;
  return p;
}

Point Project(const Projection& p, double x, double y) {
  const double w = p.m[6] * x + p.m[7] * y + p.m[8];
  return {(p.m[0] * x + p.m[1] * y + p.m[2]) / w, (p.m[3] * x + p.m[4] * y + p.m[5]) / w};
}

// The pixel back on the dial's plane; false beyond the plane's horizon.
bool Unproject(const Projection& p, Point pixel, double& x, double& y) {
  const double* m = p.m;
  // The inverse up to a factor: the adjugate.
  const double inv[9] = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                         m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                         m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  const double w = inv[6] * pixel.x + inv[7] * pixel.y + inv[8];
  const Point centre = Project(p, 0, 0);
  const double centreW = inv[6] * centre.x + inv[7] * centre.y + inv[8];
  if (w * centreW <= 0) return false;
  x = (inv[0] * pixel.x + inv[1] * pixel.y + inv[2]) / w;
  y = (inv[3] * pixel.x + inv[4] * pixel.y + inv[5]) / w;
  return true;
}

Point HubOffset(const DialView& view) {
  const Point centre = Project(DialProjection(view), 0, 0);
  return {view.hub.x - centre.x, view.hub.y - centre.y};
}

constexpr double kPi = 3.14159265358979;

void Polar(double x, double y, double& degrees, double& radius) {
  radius = std::hypot(x, y);
  degrees = std::atan2(x, y) * 180.0 / kPi;
  if (degrees < 0) degrees += 360.0;
}

// Whether `degrees` lies on the clockwise arc from `from` to `to`.
bool OnArc(double degrees, double from, double to) {
  const double span = std::fmod(std::fmod(to - from, 360.0) + 360.0, 360.0);
  const double offset = std::fmod(std::fmod(degrees - from, 360.0) + 360.0, 360.0);
  return offset <= span;
}

Point BlockCentre(unsigned bx, unsigned by) {
  return {double(bx * kBlock) + kBlock / 2.0, double(by * kBlock) + kBlock / 2.0};
}
}  // namespace

bool ReadBmp24(const std::string& path, Picture& picture) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M' || file[28] != 24) return false;
  int32_t w, h;
  uint32_t offset;
  memcpy(&offset, &file[10], 4);
  memcpy(&w, &file[18], 4);
  memcpy(&h, &file[22], 4);
  if (w <= 0 || h == 0) return false;
  const unsigned width = unsigned(w), height = unsigned(std::abs(h));
  const size_t row = (size_t(width) * 3 + 3) & ~size_t(3);
  if (file.size() < offset + row * height) return false;
  picture.width = width;
  picture.height = height;
  picture.pixels.assign(size_t(width) * height, 0);
  for (unsigned y = 0; y < height; ++y) {
    const unsigned stored = h > 0 ? height - 1 - y : y;
    for (unsigned x = 0; x < width; ++x) {
      const unsigned char* p = &file[offset + stored * row + x * 3];
      picture.pixels[size_t(y) * width + x] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
  }
  return true;
}

void WriteBmp24(const std::string& path, const Picture& picture) {
  const std::vector<uint8_t> file = imagewriter::EncodeBmp24(picture.width, picture.height, picture.pixels);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

Picture Blocks(const Picture& pixels) {
  Picture blocks;
  blocks.width = pixels.width / kBlock;
  blocks.height = pixels.height / kBlock;
  blocks.pixels.resize(size_t(blocks.width) * blocks.height);
  for (unsigned by = 0; by < blocks.height; ++by)
    for (unsigned bx = 0; bx < blocks.width; ++bx) {
      unsigned sum[3] = {0, 0, 0};
      for (unsigned y = 0; y < kBlock; ++y)
        for (unsigned x = 0; x < kBlock; ++x) {
          const uint32_t c = pixels.pixels[size_t(by * kBlock + y) * pixels.width + bx * kBlock + x];
          for (int i = 0; i < 3; ++i) sum[i] += unsigned(Channel(c, i));
        }
      uint32_t mean = 0;
      for (int i = 0; i < 3; ++i) mean |= (sum[i] / (kBlock * kBlock)) << (8 * i);
      blocks.pixels[size_t(by) * blocks.width + bx] = mean;
    }
  return blocks;
}

Figures Compare(const Picture& blocks, const Picture& reference, const Mask* mask) {
  Figures figures;
  if (blocks.width != reference.width || blocks.height != reference.height || blocks.pixels.empty() ||
      (mask && !mask->empty() && mask->size() != blocks.pixels.size())) {
    figures.brightness = figures.worstTile = 255;
    figures.detail = 0;
    return figures;
  }
  double brightness = 0;
  size_t kept = 0;
  for (size_t i = 0; i < blocks.pixels.size(); ++i) {
    if (!Kept(mask, i)) continue;
    for (int c = 0; c < 3; ++c) brightness += Channel(blocks.pixels[i], c) - Channel(reference.pixels[i], c);
    ++kept;
  }
  figures.brightness = kept ? brightness / 3.0 / double(kept) : 0;

  const std::vector<double> tiles = TileMeans(blocks, reference, mask);
  const unsigned tw = blocks.width / kTile;
  for (size_t i = 0; i < tiles.size(); ++i)
    if (tiles[i] > figures.worstTile) {
      figures.worstTile = tiles[i];
      figures.worstTileX = unsigned(i % tw);
      figures.worstTileY = unsigned(i / tw);
    }

  const double energy = DetailEnergy(reference, mask);
  figures.detail = energy > 0 ? DetailEnergy(blocks, mask) / energy : 0;
  return figures;
}

std::string Describe(const Figures& figures) {
  char text[200];
  snprintf(text, sizeof(text), "brightness %+.2f, worst tile %.1f (at tile %u, %u), detail %.3f of the reference's",
           figures.brightness, figures.worstTile, figures.worstTileX, figures.worstTileY, figures.detail);
  return text;
}

// A held shot repeats its reference exactly where the mask leaves nothing
// that moves, in every run and on a loaded machine alike, so the limits only
// leave room for what another build of the software rasteriser could do:
// - the brightness by a level either way (a picture at 95 % is 5 to 8 levels
//   darker; noise of 3 a block gives 0.01);
// - a tile by 6 (an edge the rasteriser places a pixel over moves a block
//   on it by up to 19, a tile by 5; noise of 3 a block gives 3);
// - the detail by a tenth either way (a blur over 24 pixels keeps half of
//   it, speckle adds to it; noise of 3 a block adds 5 %).
const Limits kHeldShotLimits = {1.0, 6.0, 0.9, 1.1};

bool Passes(const Figures& figures, const Limits& limits) {
  return std::fabs(figures.brightness) <= limits.brightness && figures.worstTile <= limits.worstTile &&
         figures.detail >= limits.leastDetail && figures.detail <= limits.mostDetail;
}

Picture TileDifferences(const Picture& blocks, const Picture& reference, const Mask* mask) {
  Picture difference;
  if (blocks.width != reference.width || blocks.height != reference.height) return difference;
  difference.width = blocks.width / kTile;
  difference.height = blocks.height / kTile;
  for (double tile : TileMeans(blocks, reference, mask))
    difference.pixels.push_back(tile < 0 ? 0x400000u : uint32_t(std::min(255.0, tile * 4.0)) * 0x010101u);
  return difference;
}

bool IsHandBlue(uint32_t c) { return Channel(c, 0) - std::max(Channel(c, 2), Channel(c, 1)) > 30; }

Point OnDial(const DialView& view, double degrees, double radius) {
  const double a = degrees * kPi / 180.0;
  return Project(DialProjection(view), radius * std::sin(a), radius * std::cos(a));
}

Point OnHands(const DialView& view, double degrees, double radius) {
  const Point p = OnDial(view, degrees, radius), offset = HubOffset(view);
  return {p.x + offset.x, p.y + offset.y};
}

void FromHands(const DialView& view, Point pixel, double& degrees, double& radius) {
  const Point offset = HubOffset(view);
  double x = 0, y = 0;
  if (!Unproject(DialProjection(view), {pixel.x - offset.x, pixel.y - offset.y}, x, y)) {
    degrees = 0;
    radius = 1e9;
    return;
  }
  Polar(x, y, degrees, radius);
}

Mask SecondHandMask(const DialView& view, unsigned blocksWide, unsigned blocksHigh, double fromSeconds,
                    double toSeconds) {
  // The hand reaches the minute track a little beyond the dots; its
  // counterweight a third of the way the other side; round the hub every
  // hand is wider than its angle.
  constexpr double kTip = 1.15, kCounterweight = 0.36, kHub = 0.15;
  // Two blocks round it all: the hand's width, its shadow (cast down and to
  // the right) and what the dots' places leave unsure.
  constexpr int kGrow = 2;
  const double from = fromSeconds * 6.0, to = toSeconds * 6.0;
  Mask swept(size_t(blocksWide) * blocksHigh, 0);
  for (unsigned by = 0; by < blocksHigh; ++by)
    for (unsigned bx = 0; bx < blocksWide; ++bx) {
      double degrees = 0, radius = 0;
      FromHands(view, BlockCentre(bx, by), degrees, radius);
      swept[size_t(by) * blocksWide + bx] = radius <= kHub || (radius <= kTip && OnArc(degrees, from, to)) ||
                                            (radius <= kCounterweight && OnArc(degrees, from + 180, to + 180));
    }
  Mask mask(swept.size(), 0);
  for (int by = 0; by < int(blocksHigh); ++by)
    for (int bx = 0; bx < int(blocksWide); ++bx)
      for (int dy = -kGrow; dy <= kGrow; ++dy)
        for (int dx = -kGrow; dx <= kGrow; ++dx) {
          const int x = bx + dx, y = by + dy;
          if (x >= 0 && y >= 0 && x < int(blocksWide) && y < int(blocksHigh) && swept[size_t(y) * blocksWide + x])
            mask[size_t(by) * blocksWide + bx] = 1;
        }
  return mask;
}

namespace {
// The moon's window below the hub, a band across its middle: the disk
// lies on the dial's plane.
constexpr double kWindowFrom = 160, kWindowTo = 205, kWindowMiddle = 182.5, kWindowInner = 0.42, kWindowOuter = 0.56;

bool InWindow(const DialView& view, Point pixel, double& degrees) {
  double x = 0, y = 0, radius = 0;
  if (!Unproject(DialProjection(view), pixel, x, y)) return false;
  Polar(x, y, degrees, radius);
  return radius >= kWindowInner && radius <= kWindowOuter && OnArc(degrees, kWindowFrom, kWindowTo);
}

// A block of the moon's gold: red and green well above blue.
bool IsMoonGold(uint32_t c) {
  return Channel(c, 2) - Channel(c, 0) > 40 && Channel(c, 1) - Channel(c, 0) > 15;
}

// The moon disk's night sky: dark, and blue above red and green.
bool IsNightSky(uint32_t c) {
  return Channel(c, 0) < 140 && Channel(c, 0) - Channel(c, 2) > 30 && Channel(c, 0) - Channel(c, 1) > 15;
}

// The share of the steps along a hand's line (in hundredths of the dots'
// radius) where a blue block lies within 16 pixels either side of it: the
// dots' places and the hands' height above the dial leave the line that
// unsure (the minute hand is seen 2 degrees on from where the dial's plane
// puts it), while the hands of a time 10 minutes off lie 50 pixels and
// more away. Steps whose blocks are all masked do not count.
double BlueAlong(const Picture& blocks, const DialView& view, const Mask& mask, double degrees, double from,
                 double to) {
  int steps = 0, blue = 0;
  for (double radius = from; radius <= to + 1e-9; radius += 0.01) {
    const Point p = OnHands(view, degrees, radius), outer = OnHands(view, degrees, radius + 0.01);
    const double length = std::hypot(outer.x - p.x, outer.y - p.y);
    if (!(length > 0)) continue;
    const Point across = {(p.y - outer.y) / length, (outer.x - p.x) / length};
    bool counted = false, found = false;
    for (int offset = -16; offset <= 16; offset += 4) {
      const double x = p.x + across.x * offset, y = p.y + across.y * offset;
      if (x < 0 || y < 0) continue;
      const unsigned bx = unsigned(x) / kBlock, by = unsigned(y) / kBlock;
      if (bx >= blocks.width || by >= blocks.height) continue;
      const size_t i = size_t(by) * blocks.width + bx;
      if (!Kept(&mask, i)) continue;
      counted = true;
      found = found || IsHandBlue(blocks.pixels[i]);
    }
    steps += counted;
    blue += found;
  }
  return steps ? double(blue) / double(steps) : 0;
}
}  // namespace

ClockFigures ProbeClock(const Picture& blocks, const DialView& view, const Mask& mask, const char* localTime) {
  ClockFigures figures;
  SYSTEMTIME time{};
  if (!ParseLocalTime(localTime, time)) return figures;
  // The hands turned as the clock turns them (in radians about their own
  // axis, each from its pose at 12), along the middle of each hand, clear
  // of its tip and of the hub, where the second hand's mask reaches close
  // to the hour hand.
  const ClockAngles angles = ComputeClockAngles(time, float(time.wSecond));
  figures.hourHand = BlueAlong(blocks, view, mask, angles.hour * 180.0 / kPi, 0.38, 0.52);
  figures.minuteHand = BlueAlong(blocks, view, mask, angles.minute * 180.0 / kPi, 0.35, 0.75);
  int inWindow = 0, night = 0, gold = 0, goldLeft = 0;
  for (unsigned by = 0; by < blocks.height; ++by)
    for (unsigned bx = 0; bx < blocks.width; ++bx) {
      const size_t i = size_t(by) * blocks.width + bx;
      double degrees = 0;
      if (!Kept(&mask, i) || !InWindow(view, BlockCentre(bx, by), degrees)) continue;
      ++inWindow;
      night += IsNightSky(blocks.pixels[i]);
      if (IsMoonGold(blocks.pixels[i])) {
        ++gold;
        goldLeft += degrees > kWindowMiddle;
      }
    }
  if (inWindow > 0) {
    figures.moonNight = double(night) / inWindow;
    figures.moonGold = double(gold) / inWindow;
  }
  figures.moonGoldOnTheLeft = gold > 0 ? double(goldLeft) / gold : 0;
  return figures;
}

std::string Describe(const ClockFigures& figures) {
  char text[200];
  snprintf(text, sizeof(text),
           "hour hand %.2f and minute hand %.2f of their probes blue; moon window %.2f night, %.2f moon (%.2f of it "
           "on the left)",
           figures.hourHand, figures.minuteHand, figures.moonNight, figures.moonGold, figures.moonGoldOnTheLeft);
  return text;
}

bool InMoonWindow(const DialView& view, Point pixel) {
  double degrees = 0;
  return InWindow(view, pixel, degrees);
}

// The hands' probes find them at 0.88 and more of their steps, and none
// where they are missing or show another time (04:40, or 10 minutes on);
// the window's band is 0.4 night and 0.34 moon, 0.95 of it on the left,
// and 0.06 night and no moon without the disk.
bool ShowsTheTime(const ClockFigures& figures) {
  return figures.hourHand >= 0.6 && figures.minuteHand >= 0.6 && figures.moonNight >= 0.2 &&
         figures.moonGold >= 0.15 && figures.moonGoldOnTheLeft >= 0.7;
}

namespace {
// Measured on the shots' screenshots (1280 x 1024): the dial seen close up
// by camera 0, and seen through the water by camera 5 (whose refraction
// bends the picture by a few pixels: the mask's margin takes it).
const DialView kCloseDial = {{{639.5, 232.5}, {1003.75, 498.25}, {641, 859}, {278, 499.5}}, {641, 487.5}};
const DialView kPondDial = {{{528, 414}, {655, 503}, {505.5, 612.5}, {378, 504}}, {513, 496}};
}  // namespace

const SceneShot kSceneShots[8] = {
    {"q0_dial", 0, 0, &kCloseDial, true}, {"q0_pond", 0, 5, &kPondDial, false}, {"q0_snail", 0, 6, nullptr, false},
    {"q1_dial", 1, 0, &kCloseDial, true}, {"q1_pond", 1, 5, &kPondDial, false}, {"q4_dial", 4, 0, &kCloseDial, true},
    {"q4_pond", 4, 5, &kPondDial, false}, {"q4_snail", 4, 6, nullptr, false}};

Mask ShotMask(const SceneShot& shot, unsigned blocksWide, unsigned blocksHigh) {
  SYSTEMTIME time{};
  if (!shot.dial || !ParseLocalTime(kShotTime, time)) return Mask(size_t(blocksWide) * blocksHigh, 0);
  // The hand starts where the set time has it once the fade-in is over (3 s
  // after the clock started; half a second sooner for a clock that started
  // a frame late) and may sweep on until the latest shot.
  return SecondHandMask(*shot.dial, blocksWide, blocksHigh, time.wSecond + 2.5, time.wSecond + kLatestShotSeconds);
}

}  // namespace shot_comparison
