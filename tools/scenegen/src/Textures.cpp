#include "Textures.h"

#include <algorithm>
#include <cmath>

#include "Layout.h"

namespace scenegen {
using namespace layout;

namespace {

// Anti-aliased band: 1 inside |d| < half width, fading over one unit `aa`.
float Band(float d, float halfWidth, float aa) { return Clamp01((halfWidth - std::fabs(d)) / aa + 0.5f); }

// Mask of the radial tick nearest to angle `a` (clockwise from 12) among
// `count` ticks, between radii r0 and r1.
float Ticks(float r, float a, int count, float r0, float r1, float halfWidth, float aa) {
  const float step = 2 * kPi / float(count);
  const float k = std::round(a / step);
  const float d = r * std::sin(a - k * step);
  const float radial = std::min(Clamp01((r - r0) / aa + 0.5f), Clamp01((r1 - r) / aa + 0.5f));
  return Band(d, halfWidth, aa) * radial;
}

const char* const kRoman[12] = {"XII", "I", "II", "III", "IIII", "V", "VI", "VII", "VIII", "IX", "X", "XI"};
const char* const kWeekdays[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

// A baked light map from a height-like occlusion term: 0.5 is neutral.
Image LightFromOcclusion(const Image& occlusion, float base, float depth) {
  Image out(occlusion.width, occlusion.height, 1);
  for (size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = Clamp01(base - depth * occlusion.pixels[i]);
  return out;
}

// Brushed metal: a tileable height of fine streaks along x, pits and scratches.
// Without streaks, polished metal's.
Image BrushedHeight(int size, uint32_t seed, float pitAmount, float streakAmount = 0.25f) {
  Image h(size, size, 1);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float u = float(x) / size, v = float(y) / size;
      const float streak = Fbm(u * 4, v * 256, 4, 3, seed) * 0.5f + Noise(u * 2, v * 512, 2, seed + 7) * 0.25f;
      const float pits = Fbm(u * 32, v * 32, 32, 3, seed + 19);
      const float pit = Smooth(0.45f, 0.75f, pits) * pitAmount;
      h.At(x, y)[0] = 0.5f + streakAmount * streak - pit;
    }
  return h;
}

// Tarnish amount 0..1, patchy, tileable.
float Tarnish(float u, float v, uint32_t seed) {
  const float n = Fbm(u * 6, v * 6, 6, 5, seed) * 0.5f + 0.5f;
  return Smooth(0.45f, 0.8f, n);
}

}  // namespace

MaterialImages MakeDial(Typesetter& serif, Typesetter& sans, int size) {
  const float unitsPerPixel = 2 * kDialRadius / float(size);
  const float aa = unitsPerPixel;  // one pixel of smoothing
  Image engraving(size, size, 1);  // 1 where the dial is cut and filled with black enamel
  Image guilloche(size, size, 1);  // fine turned patterns, as relief

  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const float ux = (x + 0.5f) * unitsPerPixel - kDialRadius;
      const float uy = kDialRadius - (y + 0.5f) * unitsPerPixel;
      const float r = std::sqrt(ux * ux + uy * uy);
      const float a = std::atan2(ux, uy);  // clockwise from 12
      float m = 0;
      // Chapter ring: minute track between two lines, longer five-minute marks.
      m = std::max(m, Band(r - 257.0f, 0.9f, aa));
      m = std::max(m, Band(r - 241.0f, 0.7f, aa));
      m = std::max(m, Ticks(r, a, 60, 241.0f, 257.0f, 0.7f, aa));
      m = std::max(m, Ticks(r, a, 12, 229.0f, 257.0f, 1.9f, aa));
      // Dots at the quarter-hours inside the track.
      for (int q = 0; q < 4; ++q) {
        const float qa = q * kPi / 2;
        const float dx = ux - 224.0f * std::sin(qa), dy = uy - 224.0f * std::cos(qa);
        m = std::max(m, Band(std::sqrt(dx * dx + dy * dy), 3.2f, aa));
      }
      // Sub-dials: rings, ticks and a turned (snailed) ground.
      float turned = 0;
      for (int side = -1; side <= 1; side += 2) {
        const float sx = ux - side * kSubDialOffset, sy = uy;
        const float sr = std::sqrt(sx * sx + sy * sy);
        const float sa = std::atan2(sx, sy);
        const int count = side < 0 ? 7 : 31;
        m = std::max(m, Band(sr - kSubDialRadius, 0.9f, aa));
        m = std::max(m, Band(sr - (kSubDialRadius - 12), 0.5f, aa));
        m = std::max(m, Ticks(sr, sa, count, kSubDialRadius - 12, kSubDialRadius, side < 0 ? 0.9f : 0.45f, aa));
        m = std::max(m, Band(sr, 3.0f, aa));
        if (sr < kSubDialRadius) turned = 0.5f + 0.5f * std::sin(sr * 2 * kPi / 1.6f);
      }
      // Centre: a sunburst around the arbor.
      if (r < 52) turned = 0.5f + 0.5f * std::sin(a * 90) * Smooth(6, 14, r) * (1 - Smooth(46, 52, r));
      // Rim of the moon window.
      m = std::max(m, Band(WindowDistance(ux, uy) - 3.0f, 0.8f, aa));
      engraving.At(x, y)[0] = m;
      guilloche.At(x, y)[0] = turned;
    }
  }

  // Numerals, stamped upright along the radius.
  const float pixelsPerUnit = 1.0f / unitsPerPixel;
  for (int hour = 0; hour < 12; ++hour) {
    const Image glyphs = serif.Render(kRoman[hour], 96);
    const float a = hour * 2 * kPi / 12;
    const float radius = 203.0f;
    const float scale = 38.0f * pixelsPerUnit / 96.0f;
    Stamp(engraving, glyphs, (kDialRadius + radius * std::sin(a)) * pixelsPerUnit,
          (kDialRadius - radius * std::cos(a)) * pixelsPerUnit, a, scale);
  }
  for (int w = 0; w < 7; ++w) {
    const Image label = sans.Render(kWeekdays[w], 48);
    const float a = w * 2 * kPi / 7, radius = kSubDialRadius - 22;
    const float cx = -kSubDialOffset + radius * std::sin(a), cy = radius * std::cos(a);
    Stamp(engraving, label, (kDialRadius + cx) * pixelsPerUnit, (kDialRadius - cy) * pixelsPerUnit, a,
          8.5f * pixelsPerUnit / 48.0f);
  }
  // Date ring: every fifth day and the 31st, which stands at the top.
  for (int d : {5, 10, 15, 20, 25, 31}) {
    const Image label = sans.Render(std::to_string(d), 48);
    const float a = d * 2 * kPi / 31, radius = kSubDialRadius - 21;
    const float cx = kSubDialOffset + radius * std::sin(a), cy = radius * std::cos(a);
    Stamp(engraving, label, (kDialRadius + cx) * pixelsPerUnit, (kDialRadius - cy) * pixelsPerUnit, a,
          9.5f * pixelsPerUnit / 48.0f);
  }
  const Image brand = serif.Render("QUILLOMER", 64);
  Stamp(engraving, brand, kDialRadius * pixelsPerUnit, (kDialRadius - 150.0f) * pixelsPerUnit, 0,
        15.0f * pixelsPerUnit / 64.0f);
  const Image made = sans.Render("ZR  CALENDAR", 48);
  Stamp(engraving, made, kDialRadius * pixelsPerUnit, (kDialRadius - 133.0f) * pixelsPerUnit, 0,
        6.5f * pixelsPerUnit / 48.0f);

  MaterialImages out;
  out.diffuse = Image(size, size, 3);
  Image height(size, size, 1);
  Image occlusion(size, size, 1);
  const Colour silver{0.86f, 0.85f, 0.80f}, enamel{0.05f, 0.05f, 0.06f}, foxing{0.62f, 0.52f, 0.36f};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const float ux = (x + 0.5f) * unitsPerPixel - kDialRadius;
      const float uy = kDialRadius - (y + 0.5f) * unitsPerPixel;
      const float r = std::sqrt(ux * ux + uy * uy) / kDialRadius;
      const float u = float(x) / size, v = float(y) / size;
      const float m = engraving.At(x, y)[0], g = guilloche.At(x, y)[0];
      Colour c = Mix(silver, {0.93f, 0.92f, 0.88f}, g * 0.35f);
      // Age: brown foxing in patches, and a darker ring near the bezel.
      const float spots = Smooth(0.55f, 0.85f, Fbm(u * 8, v * 8, 8, 5, 901) * 0.5f + 0.5f);
      c = Mix(c, foxing, spots * 0.35f);
      c = Mix(c, {0.55f, 0.5f, 0.42f}, Smooth(0.9f, 1.0f, r) * 0.5f);
      const float grain = Noise(u * 256, v * 256, 256, 77) * 0.02f;
      c = {c.r + grain, c.g + grain, c.b + grain};
      out.diffuse.Set(x, y, Mix(c, enamel, m));
      // The print is enamel filled flush with the silver: only the turned
      // grounds stand in relief. A step at its edges tilted the normals
      // there into a bright, speckled fringe round every numeral.
      height.At(x, y)[0] = 1.0f + 0.06f * g;
      occlusion.At(x, y)[0] = Smooth(0.86f, 1.0f, r) + 0.3f * m;
    }
  }
  out.bump = NormalMap(Blur(height, 1), 2.5f);
  out.light = LightFromOcclusion(Blur(occlusion, 2), 0.56f, 0.22f);
  return out;
}

MaterialImages MakeBronze(int size) {
  MaterialImages out;
  const Image height = BrushedHeight(size, 11, 0.25f);
  out.diffuse = Image(size, size, 3);
  Image occlusion(size, size, 1);
  const Colour bronze{0.72f, 0.52f, 0.28f}, dark{0.36f, 0.24f, 0.13f}, verdigris{0.30f, 0.45f, 0.36f};
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float u = float(x) / size, v = float(y) / size;
      const float h = height.At(x, y)[0];
      Colour c = Mix(dark, bronze, Clamp01(h * 1.3f));
      const float t = Tarnish(u, v, 23);
      c = Mix(c, {0.30f, 0.22f, 0.14f}, t * 0.5f);
      const float green = Smooth(0.6f, 0.85f, Fbm(u * 10, v * 10, 10, 4, 29) * 0.5f + 0.5f);
      c = Mix(c, verdigris, green * 0.55f);
      out.diffuse.Set(x, y, c);
      occlusion.At(x, y)[0] = t * 0.6f + green * 0.4f;
    }
  out.bump = NormalMap(height, 3.0f);
  out.light = LightFromOcclusion(Blur(occlusion, 3), 0.58f, 0.2f);
  return out;
}

MaterialImages MakeSilver(int size) {
  MaterialImages out;
  const Image height = BrushedHeight(size, 41, 0.15f);
  out.diffuse = Image(size, size, 3);
  Image occlusion(size, size, 1);
  const Colour bright{0.88f, 0.88f, 0.86f}, tarnish{0.30f, 0.27f, 0.24f};
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float u = float(x) / size, v = float(y) / size;
      const float h = height.At(x, y)[0];
      Colour c = Mix({0.62f, 0.62f, 0.62f}, bright, Clamp01(h * 1.4f));
      const float t = Tarnish(u, v, 47);
      c = Mix(c, tarnish, t * 0.6f);
      c = Mix(c, {0.55f, 0.45f, 0.35f}, Smooth(0.7f, 0.9f, Fbm(u * 5, v * 5, 5, 4, 53) * 0.5f + 0.5f) * 0.3f);
      out.diffuse.Set(x, y, c);
      occlusion.At(x, y)[0] = t;
    }
  // The bezel is polished: its normals keep the pits, not the brushed
  // streaks of its colour, whose texel-fine slopes sparkled from pixel to
  // pixel in the reflection as a chalky rim.
  out.bump = NormalMap(Blur(BrushedHeight(size, 41, 0.15f, 0.0f), 1), 2.0f);
  out.light = LightFromOcclusion(Blur(occlusion, 3), 0.58f, 0.2f);
  return out;
}

MaterialImages MakeBluedSteel(int size) {
  MaterialImages out;
  const Image height = BrushedHeight(size, 61, 0.05f);
  out.diffuse = Image(size, size, 3);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float u = float(x) / size, v = float(y) / size;
      const float h = height.At(x, y)[0];
      const float sheen = Fbm(u * 3, v * 3, 3, 3, 67) * 0.5f + 0.5f;
      Colour c = Mix({0.05f, 0.08f, 0.22f}, {0.16f, 0.26f, 0.55f}, Clamp01(h * 0.8f + sheen * 0.4f));
      c = Mix(c, {0.25f, 0.12f, 0.18f}, Smooth(0.6f, 0.9f, sheen) * 0.3f);  // heat colours
      out.diffuse.Set(x, y, c);
    }
  out.bump = NormalMap(height, 1.0f);
  out.light = MakeFlat(size, {0.55f, 0.55f, 0.55f});
  return out;
}

Image MakeMoonDisk(int size) {
  Image out(size, size, 3);
  const float unitsPerPixel = 2 * kMoonDiskRadius / float(size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float ux = (x + 0.5f) * unitsPerPixel - kMoonDiskRadius;
      const float uy = kMoonDiskRadius - (y + 0.5f) * unitsPerPixel;
      const float u = float(x) / size, v = float(y) / size;
      Colour c = Mix({0.02f, 0.05f, 0.20f}, {0.08f, 0.16f, 0.45f}, Fbm(u * 4, v * 4, 4, 4, 5) * 0.5f + 0.5f);
      // Stars: a few bright cells.
      const Cells cells = Worley(u * 24, v * 24, 24, 301);
      if ((cells.id & 7) == 0) c = Mix(c, {1.0f, 0.9f, 0.6f}, Smooth(0.12f, 0.04f, cells.d1));
      // Two moons, left and right of the centre: the new moon rests hidden
      // under the window's humps and a full turn takes two lunations.
      for (int side = -1; side <= 1; side += 2) {
        const float mx = ux - side * kMoonOrbit, my = uy;
        const float d = std::sqrt(mx * mx + my * my);
        if (d < kMoonRadius + 1) {
          const float edge = Smooth(kMoonRadius + 0.5f, kMoonRadius - 0.5f, d);
          const Cells craters = Worley(mx * 0.25f + 50, my * 0.25f + 50, 64, 307 + side);
          float shade = 0.85f + 0.15f * Smooth(0.1f, 0.5f, craters.d1) - 0.25f * (d / kMoonRadius) * (d / kMoonRadius);
          // A face: two eyes and a smile, engraved.
          const float ex = std::fabs(mx) - 6.5f, ey = my - 5.0f;
          if (ex * ex + ey * ey < 5.0f) shade -= 0.35f;
          const float smile = std::fabs(std::sqrt(mx * mx + (my + 1) * (my + 1)) - 9.0f);
          if (smile < 0.9f && my < -4) shade -= 0.3f;
          c = Mix(c, {0.95f * shade, 0.78f * shade, 0.35f * shade}, edge);
        }
      }
      out.Set(x, y, c);
    }
  return out;
}

MaterialImages MakePebbles(int size) {
  MaterialImages out;
  out.diffuse = Image(size, size, 3);
  Image height(size, size, 1);
  const int cells = 12;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float u = float(x) / size, v = float(y) / size;
      // Warped cells: pebbles are rounded, never straight-edged.
      const float wx = u * cells + Fbm(u * 6, v * 6, 6, 3, 3) * 0.35f;
      const float wy = v * cells + Fbm(u * 6, v * 6, 6, 3, 4) * 0.35f;
      const Cells c = Worley(wx, wy, cells, 13);
      const float edge = c.d2 - c.d1;                      // 0 at the seams between pebbles
      const float cover = Smooth(0.07f, 0.16f, edge);      // rounded corners fall into the sand
      const float dome = std::sqrt(Smooth(0.07f, 0.55f, edge));
      const float tone = HashUnit(c.id);
      Colour colour = Mix({0.46f, 0.40f, 0.31f}, {0.80f, 0.75f, 0.64f}, tone);
      if ((c.id >> 8) % 5 == 0) colour = Mix(colour, {0.40f, 0.40f, 0.42f}, 0.75f);  // grey flint
      if ((c.id >> 12) % 7 == 0) colour = Mix(colour, {0.60f, 0.36f, 0.22f}, 0.6f);  // rust-red
      if ((c.id >> 16) % 6 == 0) colour = Mix(colour, {0.88f, 0.86f, 0.80f}, 0.6f);  // quartz
      // Mottling inside each pebble, and a few bands.
      const float mottle = Fbm(u * 48 + tone * 9, v * 48, 48, 3, 15) * 0.12f;
      const float band = ((c.id >> 20) % 4 == 0) ? Smooth(0.04f, 0.0f, std::fabs(std::sin((wx + wy * 0.7f) * 9 + tone * 6))) * 0.25f : 0;
      colour = {colour.r + mottle + band, colour.g + mottle + band, colour.b + mottle + band};
      const Colour sand = Mix({0.26f, 0.23f, 0.17f}, {0.48f, 0.42f, 0.31f}, Noise(u * 160, v * 160, 160, 19) * 0.5f + 0.5f);
      colour = Mix({colour.r * 0.62f, colour.g * 0.64f, colour.b * 0.62f}, colour, dome);
      colour = Mix(sand, colour, cover);
      out.diffuse.Set(x, y, colour);
      height.At(x, y)[0] = dome * cover * 0.9f + Noise(u * 200, v * 200, 200, 17) * 0.03f;
    }
  out.bump = NormalMap(height, 5.0f);
  out.light = MakeFlat(64, {0.5f, 0.5f, 0.5f});
  return out;
}

MaterialImages MakeRock(int size) {
  MaterialImages out;
  out.diffuse = Image(size, size, 3);
  Image height(size, size, 1);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float u = float(x) / size, v = float(y) / size;
      const float n = Fbm(u * 6, v * 6, 6, 6, 211);
      const float veins = Smooth(0.04f, 0.0f, std::fabs(Fbm(u * 3, v * 3, 3, 5, 223)));
      const Cells grains = Worley(u * 90, v * 90, 90, 227);
      Colour c = Mix({0.38f, 0.37f, 0.34f}, {0.66f, 0.63f, 0.56f}, n * 0.5f + 0.5f);
      if ((grains.id & 3) == 0) c = Mix(c, {0.15f, 0.14f, 0.13f}, 0.3f);      // dark mica
      if ((grains.id & 15) == 1) c = Mix(c, {0.85f, 0.80f, 0.74f}, 0.5f);     // feldspar
      c = Mix(c, {0.85f, 0.84f, 0.80f}, veins * 0.6f);                          // quartz veins
      const float moss = Smooth(0.5f, 0.8f, Fbm(u * 4, v * 4, 4, 4, 229) * 0.5f + 0.5f);
      c = Mix(c, {0.25f, 0.32f, 0.14f}, moss * 0.45f);
      out.diffuse.Set(x, y, c);
      height.At(x, y)[0] = n * 0.6f + grains.d1 * 0.1f;
    }
  out.bump = NormalMap(height, 4.0f);
  out.light = MakeFlat(64, {0.5f, 0.5f, 0.5f});
  return out;
}

void MakeLeaf(int size, Image& colour, Image& cutout) {
  colour = Image(size, size, 3);
  cutout = Image(size, size, 1);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // Leaf along v (stem at the bottom), u across.
      const float u = (x + 0.5f) / size * 2 - 1, v = 1 - (y + 0.5f) / size;
      const float t = (v - 0.06f) / 0.9f;  // 0 at the base, 1 at the tip
      float halfWidth = t <= 0 || t >= 1 ? 0 : 0.82f * std::pow(std::sin(kPi * std::pow(t, 0.8f)), 0.9f);
      halfWidth *= 1 + 0.04f * std::sin(t * 60);  // serrated edge
      const float inside = Smooth(halfWidth + 0.01f, halfWidth - 0.01f, std::fabs(u));
      const float stem = (v < 0.08f && std::fabs(u) < 0.025f) ? 1.0f : 0.0f;
      cutout.At(x, y)[0] = std::max(inside, stem);
      // Midrib, side veins, autumn colours and spots.
      const float midrib = Smooth(0.02f, 0.0f, std::fabs(u));
      const float vein = Smooth(0.03f, 0.0f, std::fabs(std::fmod(t * 9 - std::fabs(u) * 2.2f + 10, 1.0f) - 0.5f) * 0.2f);
      const float n = Fbm(u * 3 + 5, v * 3, 16, 5, 401) * 0.5f + 0.5f;
      Colour c = Mix({0.55f, 0.40f, 0.08f}, {0.70f, 0.25f, 0.06f}, n);
      c = Mix(c, {0.35f, 0.42f, 0.10f}, Smooth(0.6f, 0.2f, t) * 0.6f);
      c = Mix(c, {0.25f, 0.14f, 0.05f}, Smooth(0.62f, 0.75f, Fbm(u * 6, v * 6, 16, 4, 409) * 0.5f + 0.5f) * 0.7f);
      c = Mix(c, {0.80f, 0.62f, 0.30f}, std::max(midrib, vein * 0.6f) * 0.7f);
      colour.Set(x, y, c);
    }
}

MaterialImages MakeSnailSkin(int size) {
  MaterialImages out;
  out.diffuse = Image(size, size, 3);
  Image height(size, size, 1);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float u = float(x) / size, v = float(y) / size;
      // Wrinkled skin: elongated tubercles along the body (u).
      const Cells c = Worley(u * 40, v * 14, 40, 501);
      const float bump = Smooth(0.0f, 0.3f, c.d2 - c.d1);
      const float n = Fbm(u * 4, v * 4, 4, 4, 503) * 0.5f + 0.5f;
      Colour colour = Mix({0.30f, 0.27f, 0.22f}, {0.58f, 0.52f, 0.42f}, n * 0.6f + bump * 0.4f);
      colour = Mix(colour, {0.20f, 0.17f, 0.14f}, (1 - bump) * 0.5f);
      out.diffuse.Set(x, y, colour);
      height.At(x, y)[0] = bump;
    }
  out.bump = NormalMap(height, 3.0f);
  out.light = MakeFlat(64, {0.5f, 0.5f, 0.5f});
  return out;
}

MaterialImages MakeShell(int size) {
  MaterialImages out;
  out.diffuse = Image(size, size, 3);
  Image height(size, size, 1);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float u = float(x) / size, v = float(y) / size;
      // Growth lines across the spiral, dark bands along it.
      const float growth = 0.5f + 0.5f * std::sin(u * 2 * kPi * 90 + Fbm(u * 8, v * 2, 8, 3, 601) * 4);
      const float band = Smooth(0.05f, 0.0f, std::fabs(v - 0.62f)) + Smooth(0.03f, 0.0f, std::fabs(v - 0.42f)) * 0.6f;
      const float n = Fbm(u * 16, v * 4, 16, 4, 607) * 0.5f + 0.5f;
      Colour c = Mix({0.55f, 0.38f, 0.20f}, {0.80f, 0.64f, 0.40f}, n);
      c = Mix(c, {0.90f, 0.80f, 0.62f}, Smooth(0.85f, 1.0f, u) * 0.6f);  // pale lip at the mouth
      c = Mix(c, {0.25f, 0.15f, 0.08f}, band * 0.8f);
      c = Mix(c, {c.r * 0.8f, c.g * 0.8f, c.b * 0.8f}, growth * 0.4f);
      out.diffuse.Set(x, y, c);
      height.At(x, y)[0] = growth * 0.5f;
    }
  out.bump = NormalMap(height, 2.0f);
  out.light = MakeFlat(64, {0.5f, 0.5f, 0.5f});
  return out;
}

Image MakeGrass(int size) {
  Image out(size, size, 3);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float u = float(x) / size, v = 1 - float(y) / size;  // v: root 0 to tip 1
      const float n = Noise(u * 32, v * 4, 32, 701) * 0.5f + 0.5f;
      Colour c = Mix({0.10f, 0.22f, 0.06f}, {0.40f, 0.58f, 0.16f}, Clamp01(v * 0.8f + n * 0.3f));
      c = Mix(c, {0.62f, 0.58f, 0.30f}, Smooth(0.85f, 1.0f, v) * 0.6f);  // dry tips
      const float rib = Smooth(0.06f, 0.0f, std::fabs(u - 0.5f));
      c = Mix(c, {0.55f, 0.70f, 0.30f}, rib * 0.4f);
      out.Set(x, y, c);
    }
  return out;
}

MaterialImages MakeCoin(Typesetter& serif, int size) {
  Image relief(size, size, 1);
  const float px = float(size) / 2;
  const Image year = serif.Render("1887", 96);
  Stamp(relief, year, px, px * 1.25f, 0, size * 0.28f / year.width);
  const Image value = serif.Render("5", 160);
  Stamp(relief, value, px, px * 0.86f, 0, size * 0.32f / value.height);
  const std::string legend = "QUILLOMER * ZR * ";
  for (size_t i = 0; i < legend.size(); ++i) {
    const Image letter = serif.Render(std::string(1, legend[i]), 64);
    const float a = float(i) / legend.size() * 2 * kPi;
    Stamp(relief, letter, px + px * 0.74f * std::sin(a), px - px * 0.74f * std::cos(a), a, size * 0.085f / 64);
  }
  Image raised(size, size, 1);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float dx = (x + 0.5f) / px - 1, dy = (y + 0.5f) / px - 1;
      const float r = std::sqrt(dx * dx + dy * dy);
      const float rim = Smooth(0.86f, 0.9f, r);
      const float beads = (r > 0.62f && r < 0.66f) ? Smooth(0.5f, 0.9f, std::cos(std::atan2(dx, dy) * 60)) : 0;
      raised.At(x, y)[0] = std::max({relief.At(x, y)[0], rim, beads});
    }
  // The foot of the relief, where grime settles: what a wider blur of it
  // spreads beyond its own outline.
  const Image spread = Blur(raised, 3);
  MaterialImages out;
  out.diffuse = Image(size, size, 3);
  Image height(size, size, 1);
  Image occlusion(size, size, 1);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float h = raised.At(x, y)[0];
      const float u = float(x) / size, v = float(y) / size;
      const float t = Tarnish(u, v, 809) * (1 - h);  // tarnish stays in the fields
      // Old silver: the fields toned a dull grey, the raised relief rubbed
      // bright. Over a bright field the sum of colour, reflection and
      // highlights saturates to a flat white; over a dull one the
      // surroundings' reflection shows, and the relief stands out from it
      // at every quality, bump-mapped or not.
      Colour c = Mix({0.40f, 0.40f, 0.38f}, {0.80f, 0.80f, 0.77f}, h);
      c = Mix(c, {0.16f, 0.15f, 0.14f}, t * 0.6f);
      out.diffuse.Set(x, y, c);
      height.At(x, y)[0] = h + Noise(u * 128, v * 128, 128, 811) * 0.03f;
      occlusion.At(x, y)[0] = t * 0.5f + Clamp01(spread.At(x, y)[0] - h) * 2.0f;
    }
  out.bump = NormalMap(Blur(height, 1), 4.0f);
  // Neutral (0.5 doubles to 1) in the bright fields, darker in the tarnish
  // and at the foot of the letters.
  out.light = LightFromOcclusion(Blur(occlusion, 1), 0.5f, 0.3f);
  return out;
}

void MakeLogo(Typesetter& sans, int width, int height, Image& colour, Image& cutout) {
  cutout = Image(width, height, 1);
  const Image text = sans.Render("ZENTROVA", 128);
  Stamp(cutout, text, width * 0.5f, height * 0.5f, 0, std::min(width * 0.92f / text.width, height * 0.9f / text.height));
  colour = Image(width, height, 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float v = float(y) / height;
      colour.Set(x, y, Mix({0.95f, 0.80f, 0.40f}, {0.60f, 0.40f, 0.12f}, v));  // gold leaf, darker below
      cutout.At(x, y)[0] = cutout.At(x, y)[0] > 0.35f ? 1.0f : 0.0f;
    }
}

Image MakeFlat(int size, const Colour& colour) {
  Image out(size, size, 3);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) out.Set(x, y, colour);
  return out;
}

namespace {
// Direction through texel (x, y) of cube face f, in the cube's own axes.
void CubeAxesDirection(int face, int x, int y, int size, float d[3]) {
  const float s = 2 * (x + 0.5f) / size - 1, t = 2 * (y + 0.5f) / size - 1;
  switch (face) {
    case 0: d[0] = 1; d[1] = -t; d[2] = -s; break;
    case 1: d[0] = -1; d[1] = -t; d[2] = s; break;
    case 2: d[0] = s; d[1] = 1; d[2] = t; break;
    case 3: d[0] = s; d[1] = -1; d[2] = -t; break;
    case 4: d[0] = s; d[1] = -t; d[2] = 1; break;
    default: d[0] = -s; d[1] = -t; d[2] = -1; break;
  }
  const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (int i = 0; i < 3; ++i) d[i] /= len;
}

// The scene direction texel (x, y) of cube face f shows. Every effect looks
// its cube maps up with y up: the water's shader swaps the reflection to
// (x, z, y), the fixed-function materials' texture matrix turns camera space
// into the same axes. So the cube's +Y face is the scene's sky (+z).
void CubeDirection(int face, int x, int y, int size, float d[3]) {
  float cube[3];
  CubeAxesDirection(face, x, y, size, cube);
  d[0] = cube[0], d[1] = cube[2], d[2] = cube[1];
}

// Where the sun stands, the way its light comes from (the scene's light
// shines along the opposite direction).
constexpr float kSun[3] = {-0.42f, -0.52f, 0.74f};
}  // namespace

std::vector<Image> MakeEnvironmentCube(int size) {
  std::vector<Image> faces;
  for (int f = 0; f < 6; ++f) {
    Image face(size, size, 3);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        float d[3];
        CubeDirection(f, x, y, size, d);
        const float up = d[2];  // the scene's +z is up
        Colour c;
        if (up > 0) {
          // The garden above the water: a canopy of leaves with gaps of
          // blue sky and soft cloud, a hedge of dark green at the horizon.
          // Mid-toned, so that the water's reflection tints the scene below
          // it and the metals keep their own colour.
          c = Mix({0.42f, 0.50f, 0.46f}, {0.24f, 0.40f, 0.62f}, Smooth(0.0f, 0.7f, up));
          const float cu = d[0] / (up + 0.3f), cv = d[1] / (up + 0.3f);
          const float cloud = Smooth(0.1f, 0.6f, Fbm(cu * 1.5f + 20, cv * 1.5f + 20, 64, 5, 1001) * 0.5f + 0.5f);
          c = Mix(c, {0.72f, 0.74f, 0.72f}, cloud * 0.4f);
          const float leaves = Smooth(0.42f, 0.58f, Fbm(cu * 3 + 40, cv * 3 + 40, 64, 4, 1003) * 0.5f + 0.5f);
          const float shade = Fbm(cu * 9 + 60, cv * 9 + 60, 64, 3, 1007) * 0.5f + 0.5f;
          c = Mix(c, Mix({0.07f, 0.11f, 0.05f}, {0.22f, 0.32f, 0.12f}, shade), leaves * 0.9f);
          c = Mix({0.10f, 0.16f, 0.08f}, c, Smooth(0.0f, 0.25f, up));  // the hedge
          // The sun a small disc: the water reflects it as glints on its
          // ripples, not as a glare over the dial.
          float sun = d[0] * kSun[0] + d[1] * kSun[1] + d[2] * kSun[2];
          c = Mix(c, {1.0f, 0.97f, 0.88f}, Smooth(0.994f, 0.999f, sun));
        } else {
          // Below: the pebbled bed, dim and green-brown.
          const float gu = d[0] / (-up + 0.2f), gv = d[1] / (-up + 0.2f);
          const float n = Fbm(gu * 2 + 10, gv * 2 + 10, 64, 4, 1005) * 0.5f + 0.5f;
          c = Mix({0.10f, 0.12f, 0.08f}, {0.36f, 0.32f, 0.24f}, n);
          c = Mix({0.55f, 0.6f, 0.55f}, c, Smooth(0.0f, -0.25f, up));  // haze at the horizon
        }
        face.Set(x, y, c);
      }
    faces.push_back(face);
  }
  return faces;
}

std::vector<Image> MakeSpecularCube(int size) {
  std::vector<Image> faces;
  for (int f = 0; f < 6; ++f) {
    Image face(size, size, 3);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        float d[3];
        CubeDirection(f, x, y, size, d);
        const float sun = d[0] * kSun[0] + d[1] * kSun[1] + d[2] * kSun[2];
        // A hot core, a tight glow and a faint bright sky dome: added over
        // the water and the metals, so anything wider whitens them.
        const float core = Smooth(0.996f, 0.9995f, sun);
        const float glow = std::pow(Clamp01(sun), 400.0f) * 0.35f;
        const float sky = Smooth(0.2f, 1.0f, d[2]) * 0.03f;
        const float v = Clamp01(core + glow + sky);
        face.Set(x, y, {v, v * 0.97f, v * 0.9f});
      }
    faces.push_back(face);
  }
  return faces;
}

}  // namespace scenegen
