// Writes the module's preview picture: the scene's own clock as its first
// camera sees it under the water, 152 x 112 pixels, as a JPEG. The dial is
// the scene's dial texture, the moon disk, the metals and the pebbles are the
// scene's textures, and the hands are the scene's hand shapes in blued steel,
// all made by the same generator functions the scene package is made with.
//
//   quillomer_make_preview <out.jpg> <font folder> [<look.png>]
//
// Everything is computed from fixed formulas (no randomness, no clock), so
// every build writes the same picture. With a third argument the picture is
// also written, four times as large, as a PNG to look at.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "Hands.h"
#include "Layout.h"
#include "Raster.h"
#include "Textures.h"
#include "imagewriter/Jpeg.h"
#include "previewpicture/PreviewView.h"

namespace {
using namespace scenegen;
using namespace scenegen::layout;
using previewpicture::kHeight;
using previewpicture::kWidth;

constexpr int kSamples = 4;  // per axis, for smooth edges
constexpr double kTwoPi = 6.28318530717958647692;

// A texture box-filtered down to about the size the picture samples it at,
// so that the print does not alias.
struct Texture {
  Image image;
  bool wrap = false;
  Texture(const Image& full, int factor, bool wraps) : wrap(wraps) {
    image = Image(full.width / factor, full.height / factor, 3);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        Colour sum{0, 0, 0};
        for (int sy = 0; sy < factor; ++sy)
          for (int sx = 0; sx < factor; ++sx) {
            const Colour c = full.Get(x * factor + sx, y * factor + sy);
            sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
          }
        const float n = float(factor * factor);
        image.Set(x, y, {sum.r / n, sum.g / n, sum.b / n});
      }
  }
  // Bilinear at texture coordinates u, v (0..1 across the texture).
  Colour At(double u, double v) const {
    const double x = u * image.width - 0.5, y = v * image.height - 0.5;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const float tx = float(x - x0), ty = float(y - y0);
    auto texel = [&](int px, int py) {
      if (wrap) {
        px = ((px % image.width) + image.width) % image.width;
        py = ((py % image.height) + image.height) % image.height;
      } else {
        px = std::clamp(px, 0, image.width - 1);
        py = std::clamp(py, 0, image.height - 1);
      }
      return image.Get(px, py);
    };
    return Mix(Mix(texel(x0, y0), texel(x0 + 1, y0), tx), Mix(texel(x0, y0 + 1), texel(x0 + 1, y0 + 1), tx), ty);
  }
};

struct Textures {
  Texture dial, moon, blued, silver, bronze, pebbles;
};

// A hand on the dial: its shape, its turn clockwise from 12, its pivot and
// the height of its top above the dial's plane.
struct PlacedHand {
  HandShape shape;
  double turns, px, py, top, lift;
  bool Covers(double x, double y) const {
    const double a = turns * kTwoPi;
    const double dx = x - px, dy = y - py;
    // Back into the hand's frame (it turns clockwise).
    return HandCovers(shape, float(dx * std::cos(a) - dy * std::sin(a)), float(dx * std::sin(a) + dy * std::cos(a)));
  }
};

std::vector<PlacedHand> Hands() {
  using namespace previewpicture;
  // Highest first: the first one a ray meets hides the others.
  return {
      {SecondHand(), SecondTurns(), 0, 0, kSecondHandLift + kHandThickness, kSecondHandLift},
      {MinuteHand(), MinuteTurns(), 0, 0, kMinuteHandLift + kHandThickness, kMinuteHandLift},
      {HourHand(), HourTurns(), 0, 0, kHourHandLift + kHandThickness, kHourHandLift},
      {SmallHand(), DateTurns(), kSubDialOffset, 0, kSmallHandLift + kSmallHandThickness, kSmallHandLift},
      {SmallHand(), WeekdayTurns(), -kSubDialOffset, 0, kSmallHandLift + kSmallHandThickness, kSmallHandLift},
  };
}

// The height of the clock's case, bezel and dial over a point, and the
// ground's beyond them (the pond's floor, at rest at 0).
enum class Surface { kDial, kMoon, kBezel, kCase, kGround };
double Lerp(double r, double r0, double z0, double r1, double z1) { return z0 + (z1 - z0) * (r - r0) / (r1 - r0); }
double HeightAt(double x, double y, Surface* surface) {
  const double r = std::hypot(x, y);
  Surface s;
  double z;
  if (r <= kDialRadius) {
    const bool window = WindowDistance(float(x), float(y)) < 0;
    s = window ? Surface::kMoon : Surface::kDial;
    z = window ? kDialZ - 1.5 : kDialZ;
  } else if (r <= 302) {
    // The bezel's top: up from the dial's edge to its crest and down outside.
    s = Surface::kBezel;
    if (r < 266) z = kDialZ;
    else if (r < 268) z = Lerp(r, 266, 28, 268, 36);
    else if (r < 274) z = Lerp(r, 268, 36, 274, 40);
    else if (r < 288) z = Lerp(r, 274, 40, 288, 42);
    else if (r < 299) z = Lerp(r, 288, 42, 299, 38);
    else z = Lerp(r, 299, 38, 302, 32);
  } else if (r <= 304) {
    s = Surface::kCase;
    z = Lerp(r, 298, 28, 304, 14);
  } else {
    s = Surface::kGround;
    z = 0;
  }
  if (surface) *surface = s;
  return z;
}

// The net of light the waves focus on the bottom, in scene units.
double Caustic(double x, double y) {
  const double w1 = std::sin(x * 0.045 + 2.0 * std::sin(y * 0.028));
  const double w2 = std::sin(y * 0.05 + 2.0 * std::sin(x * 0.02 + 1.3));
  return std::pow(std::max(0.0, 1.0 - std::fabs(w1 + w2) * 1.6), 3.0);
}

// What the metals reflect: the bright sky over the water, a little blue.
Colour Sky(double dz) { return Mix({0.62f, 0.66f, 0.66f}, {0.92f, 0.95f, 0.97f}, float(std::clamp(dz, 0.0, 1.0))); }

Colour Scale(Colour c, float s) { return {c.r * s, c.g * s, c.b * s}; }
Colour Add(Colour a, Colour b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }

struct Hit {
  Surface surface = Surface::kGround;
  const PlacedHand* hand = nullptr;
  double x = 0, y = 0, z = 0, length = 0;  // where, and how far through the water
};

Hit Trace(const previewpicture::Ray& ray, const std::vector<PlacedHand>& hands) {
  Hit hit;
  double best = 1e9;
  // Hands: their flat tops, highest first.
  for (const PlacedHand& hand : hands) {
    const double t = (ray.origin[2] - (kDialZ + hand.top)) / -ray.direction[2];
    const double x = ray.origin[0] + ray.direction[0] * t, y = ray.origin[1] + ray.direction[1] * t;
    if (t < best && hand.Covers(x, y)) {
      best = t;
      hit.hand = &hand;
      hit.x = x;
      hit.y = y;
      hit.z = kDialZ + hand.top;
    }
  }
  // The rest is a height field: march down the ray, then close in.
  double previous = 0;
  for (double t = 0.5;; t += 0.5) {
    const double x = ray.origin[0] + ray.direction[0] * t, y = ray.origin[1] + ray.direction[1] * t;
    const double z = ray.origin[2] + ray.direction[2] * t;
    if (z <= HeightAt(x, y, nullptr) || z < -1) {
      double lo = previous, hi = t;
      for (int i = 0; i < 20; ++i) {
        const double mid = (lo + hi) / 2;
        const double mz = ray.origin[2] + ray.direction[2] * mid;
        if (mz <= HeightAt(ray.origin[0] + ray.direction[0] * mid, ray.origin[1] + ray.direction[1] * mid, nullptr))
          hi = mid;
        else
          lo = mid;
      }
      if (hi < best) {
        best = hi;
        hit.hand = nullptr;
        hit.x = ray.origin[0] + ray.direction[0] * hi;
        hit.y = ray.origin[1] + ray.direction[1] * hi;
        hit.z = ray.origin[2] + ray.direction[2] * hi;
        HeightAt(hit.x, hit.y, &hit.surface);
      }
      break;
    }
    previous = t;
  }
  hit.length = best;
  return hit;
}

Colour Shade(const Hit& hit, const previewpicture::Ray& ray, const Textures& tex,
             const std::vector<PlacedHand>& hands) {
  // The sun's light comes from along -(0.42, 0.52, -0.74); the ambient light
  // is the scene's environment colour.
  const double sun[3] = {-0.42, -0.52, 0.74};
  const double sunLength = std::sqrt(0.42 * 0.42 + 0.52 * 0.52 + 0.74 * 0.74);
  const Colour ambient{112 / 255.0f, 112 / 255.0f, 104 / 255.0f}, sunColour{1.1f, 1.02f, 0.88f};
  double normal[3] = {0, 0, 1};
  Colour base;
  float reflect = 0;  // how much of the sky a metal mirrors
  if (hit.hand) {
    base = tex.blued.At(hit.x / 500, -hit.y / 500);
    reflect = 0.18f;
  } else {
    switch (hit.surface) {
      case Surface::kDial:
        base = tex.dial.At(0.5 + hit.x / (2 * kDialRadius), 0.5 - hit.y / (2 * kDialRadius));
        reflect = 0.22f;
        break;
      case Surface::kMoon: {
        // The disk turned about its own centre; its texture spans its diameter.
        const double a = previewpicture::kMoonTurn * kTwoPi;
        const double dx = hit.x, dy = hit.y - kMoonDiskY;
        const double u = dx * std::cos(a) + dy * std::sin(a), v = -dx * std::sin(a) + dy * std::cos(a);
        base = tex.moon.At(0.5 + u / (2 * kMoonDiskRadius), 0.5 - v / (2 * kMoonDiskRadius));
        break;
      }
      case Surface::kBezel:
      case Surface::kCase: {
        const double e = 0.5;
        const double dx = (HeightAt(hit.x + e, hit.y, nullptr) - HeightAt(hit.x - e, hit.y, nullptr)) / (2 * e);
        const double dy = (HeightAt(hit.x, hit.y + e, nullptr) - HeightAt(hit.x, hit.y - e, nullptr)) / (2 * e);
        const double nl = std::sqrt(dx * dx + dy * dy + 1);
        normal[0] = -dx / nl;
        normal[1] = -dy / nl;
        normal[2] = 1 / nl;
        const double around = std::atan2(hit.y, hit.x) / kTwoPi + 0.5;
        const double r = std::hypot(hit.x, hit.y);
        if (hit.surface == Surface::kBezel) {
          base = tex.silver.At(around * 4, r / 40);
          reflect = 0.45f;
        } else {
          base = tex.bronze.At(around * 4, r / 40);
          reflect = 0.25f;
        }
        break;
      }
      case Surface::kGround:
        base = tex.pebbles.At(hit.x / 400, -hit.y / 400);
        break;
    }
  }
  const double lit = std::max(0.0, (normal[0] * sun[0] + normal[1] * sun[1] + normal[2] * sun[2]) / sunLength);
  float shade = 1.0f;
  if (!hit.hand && (hit.surface == Surface::kDial || hit.surface == Surface::kMoon)) {
    // The hands' shadows: a part h above the dial throws its shadow
    // h x (0.57, 0.70) away.
    for (const PlacedHand& hand : hands) {
      const double h = hand.lift;
      if (hand.Covers(hit.x - h * 0.57, hit.y - h * 0.70)) shade = 0.62f;
    }
  }
  const float direct = float(lit) * shade;
  Colour c{base.r * (ambient.r + sunColour.r * direct), base.g * (ambient.g + sunColour.g * direct),
           base.b * (ambient.b + sunColour.b * direct)};
  if (reflect > 0) {
    // The sky the metal mirrors, seen along the reflected ray.
    const double dn = ray.direction[0] * normal[0] + ray.direction[1] * normal[1] + ray.direction[2] * normal[2];
    const double rz = ray.direction[2] - 2 * dn * normal[2];
    const Colour sky = Sky(rz);
    c = Mix(c, hit.hand ? Colour{sky.r * 0.45f, sky.g * 0.6f, sky.b} : sky, reflect);
  }
  // Light the waves gather on what lies under them; the dial's bright silver
  // shows it less than the pebbles do.
  if (!hit.hand) {
    const double strength = hit.surface == Surface::kGround ? 0.16 : 0.06;
    c = Add(c, Scale({0.9f, 0.98f, 1.0f}, float(strength * Caustic(hit.x, hit.y))));
  }
  // The water takes red first, then green, and scatters its own blue-green.
  const double path = hit.length;
  const Colour water{0.16f, 0.34f, 0.40f};
  const float keep[3] = {float(std::exp(-path * 0.0025)), float(std::exp(-path * 0.0013)),
                         float(std::exp(-path * 0.001))};
  return {c.r * keep[0] + water.r * (1 - keep[0]), c.g * keep[1] + water.g * (1 - keep[1]),
          c.b * keep[2] + water.b * (1 - keep[2])};
}

// Gentle ripples on the surface: the slopes of its normal at a point.
void Ripple(double x, double y, double& sx, double& sy) {
  sx = 0.02 * std::cos(x * 0.05 + y * 0.013) + 0.012 * std::cos(x * 0.083 - y * 0.041 + 1.7);
  sy = 0.02 * std::cos(y * 0.047 - x * 0.017 + 0.4) + 0.012 * std::cos(y * 0.071 + x * 0.036 + 2.9);
}

Colour Pixel(double px, double py, const Textures& tex, const std::vector<PlacedHand>& hands) {
  previewpicture::Ray flat;
  if (!previewpicture::RayUnderWater(px, py, 0, 0, flat)) return {0.6f, 0.7f, 0.75f};
  double sx, sy;
  Ripple(flat.origin[0], flat.origin[1], sx, sy);
  previewpicture::Ray ray = flat;
  if (!previewpicture::RayUnderWater(px, py, sx, sy, ray)) ray = flat;
  Colour c = Shade(Trace(ray, hands), ray, tex, hands);
  // The sky the surface reflects, a little.
  c = Mix(c, {0.85f, 0.9f, 0.95f}, 0.04f);
  return c;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: %s <out.jpg> <font folder> [<look.png>]\n", argv[0]);
    return 2;
  }
  const std::string fonts = argv[2];
  Typesetter serif(fonts + "/DejaVuSerif.ttf"), sans(fonts + "/DejaVuSans-Bold.ttf");
  if (!serif.Ok() || !sans.Ok()) {
    fprintf(stderr, "%s: the fonts in %s cannot be opened\n", argv[0], fonts.c_str());
    return 1;
  }
  // The same calls, at the same sizes, as the scene package's textures.
  const Textures tex{Texture(MakeDial(serif, sans, 1024).diffuse, 4, false), Texture(MakeMoonDisk(512), 4, false),
                     Texture(MakeBluedSteel(512).diffuse, 4, true),       Texture(MakeSilver(512).diffuse, 4, true),
                     Texture(MakeBronze(512).diffuse, 4, true),           Texture(MakePebbles(1024).diffuse, 4, true)};
  const std::vector<PlacedHand> hands = Hands();

  Image picture(kWidth, kHeight, 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      Colour sum{0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx)
          sum = Add(sum, Pixel(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples, tex, hands));
      picture.Set(x, y, Scale(sum, 1.0f / (kSamples * kSamples)));
    }

  const std::vector<uint8_t> rgb = ToBytes(picture);
  if (!imagewriter::WriteFileBytes(argv[1], imagewriter::EncodeJpeg(kWidth, kHeight, 3, rgb.data(), 92))) {
    perror(argv[1]);
    return 1;
  }
  if (argc == 4) {
    Image large(kWidth * 4, kHeight * 4, 3);
    for (int y = 0; y < large.height; ++y)
      for (int x = 0; x < large.width; ++x) large.Set(x, y, picture.Get(x / 4, y / 4));
    if (!WriteFile(argv[3], EncodePng(large))) {
      perror(argv[3]);
      return 1;
    }
  }
  return 0;
}
