#include "Implementation/Filter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillomer::d3dx {
namespace {

int Address(int i, int size, bool mirror) {
  if (size == 1) return 0;
  if (!mirror) return ((i % size) + size) % size;
  const int period = 2 * size;
  int m = ((i % period) + period) % period;
  return m < size ? m : period - 1 - m;
}

struct Tap {
  int index;
  float weight;
};

// One output sample's source taps along one axis.
using Taps = std::vector<std::vector<Tap>>;

Taps PointTaps(uint32_t from, uint32_t to) {
  Taps taps(to);
  for (uint32_t i = 0; i < to; ++i)
    taps[i].push_back({int(std::min<uint64_t>(from - 1, (uint64_t(2 * i + 1) * from) / (2 * uint64_t(to)))), 1.0f});
  return taps;
}

Taps LinearTaps(uint32_t from, uint32_t to, bool mirror) {
  Taps taps(to);
  const double scale = double(from) / double(to);
  for (uint32_t i = 0; i < to; ++i) {
    const double u = (i + 0.5) * scale - 0.5;
    const double left = std::floor(u);
    const float f = float(u - left);
    taps[i].push_back({Address(int(left), int(from), mirror), 1.0f - f});
    taps[i].push_back({Address(int(left) + 1, int(from), mirror), f});
  }
  return taps;
}

// Each source texel contributes by how much of the output texel's footprint it covers.
Taps AreaTaps(uint32_t from, uint32_t to) {
  Taps taps(to);
  const double scale = double(from) / double(to);
  for (uint32_t i = 0; i < to; ++i) {
    const double start = i * scale, end = (i + 1) * scale;
    for (int s = int(std::floor(start)); s < int(std::ceil(end)) && s < int(from); ++s) {
      const double overlap = std::min(end, double(s + 1)) - std::max(start, double(s));
      if (overlap > 0) taps[i].push_back({s, float(overlap / scale)});
    }
  }
  return taps;
}

Taps ChooseTaps(uint32_t kind, uint32_t from, uint32_t to, bool mirror) {
  if (kind == kFilterPoint) return PointTaps(from, to);
  if (kind == kFilterLinear || to > from) return LinearTaps(from, to, mirror);
  return AreaTaps(from, to);
}

RgbaImage Apply(const RgbaImage& image, const Taps& xTaps, const Taps& yTaps) {
  RgbaImage rows(uint32_t(xTaps.size()), image.height);
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < rows.width; ++x) {
      Rgba sum{0, 0, 0, 0};
      for (const Tap& t : xTaps[x]) {
        const Rgba& p = image.at(uint32_t(t.index), y);
        sum.r += p.r * t.weight, sum.g += p.g * t.weight, sum.b += p.b * t.weight, sum.a += p.a * t.weight;
      }
      rows.at(x, y) = sum;
    }
  RgbaImage out(rows.width, uint32_t(yTaps.size()));
  for (uint32_t y = 0; y < out.height; ++y)
    for (uint32_t x = 0; x < out.width; ++x) {
      Rgba sum{0, 0, 0, 0};
      for (const Tap& t : yTaps[y]) {
        const Rgba& p = rows.at(x, uint32_t(t.index));
        sum.r += p.r * t.weight, sum.g += p.g * t.weight, sum.b += p.b * t.weight, sum.a += p.a * t.weight;
      }
      out.at(x, y) = sum;
    }
  return out;
}

}  // namespace

bool IsValidFilter(uint32_t filter) {
  const uint32_t kind = filter & kFilterKindMask;
  if (kind < kFilterNone || kind > kFilterBox) return false;
  return (filter & ~(kFilterKindMask | kFilterMirrorU | kFilterMirrorV | kFilterMirrorW | kFilterDither)) == 0;
}

RgbaImage Resize(const RgbaImage& image, uint32_t width, uint32_t height, uint32_t filter) {
  if (image.width == width && image.height == height) return image;
  RgbaImage out(width, height);
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0) return out;
  const uint32_t kind = filter & kFilterKindMask;
  if (kind == kFilterNone) {
    for (uint32_t y = 0; y < std::min(height, image.height); ++y)
      for (uint32_t x = 0; x < std::min(width, image.width); ++x) out.at(x, y) = image.at(x, y);
    return out;
  }
  if (kind == kFilterBox && width * 2 == image.width && height * 2 == image.height) return BoxReduce(image);
  return Apply(image, ChooseTaps(kind, image.width, width, filter & kFilterMirrorU),
               ChooseTaps(kind, image.height, height, filter & kFilterMirrorV));
}

RgbaImage BoxReduce(const RgbaImage& image) {
  RgbaImage out(std::max(1u, image.width / 2), std::max(1u, image.height / 2));
  for (uint32_t y = 0; y < out.height; ++y)
    for (uint32_t x = 0; x < out.width; ++x) {
      const uint32_t x0 = std::min(2 * x, image.width - 1), x1 = std::min(2 * x + 1, image.width - 1);
      const uint32_t y0 = std::min(2 * y, image.height - 1), y1 = std::min(2 * y + 1, image.height - 1);
      const Rgba& a = image.at(x0, y0);
      const Rgba& b = image.at(x1, y0);
      const Rgba& c = image.at(x0, y1);
      const Rgba& d = image.at(x1, y1);
      out.at(x, y) = Rgba{(a.r + b.r + c.r + d.r) * 0.25f, (a.g + b.g + c.g + d.g) * 0.25f,
                          (a.b + b.b + c.b + d.b) * 0.25f, (a.a + b.a + c.a + d.a) * 0.25f};
    }
  return out;
}

void ApplyColorKey(RgbaImage& image, uint32_t colorKey) {
  static const FormatInfo& argb = *FindFormat(kFmtA8R8G8B8);
  for (Rgba& p : image.pixels)
    if (EncodePixel(argb, p) == colorKey) p = Rgba{0, 0, 0, 0};
}

}  // namespace quillomer::d3dx
