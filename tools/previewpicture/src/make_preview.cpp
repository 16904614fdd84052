// Writes the module's preview picture: the clock face lying under shallow
// blue water, seen from above at a slant, with refraction ripples and
// caustic light, 152 x 112 pixels, as a JPEG.
//
//   quillomer_make_preview <out.jpg>
//
// Everything is computed from fixed formulas (no randomness, no clock), so
// every build writes the same picture.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "imagewriter/Jpeg.h"

namespace {
constexpr int kWidth = 152;
constexpr int kHeight = 112;
constexpr int kSamples = 4;  // per axis, for smooth edges
constexpr double kPi = 3.14159265358979323846;

struct Rgb {
  double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

double Smooth(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Distance from p to the segment a-b.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// The clock face in its own plane: unit circle of radius 1, y up, 12 o'clock
// at +y. The hands show ten past ten and 36 seconds.
Rgb Dial(double u, double v) {
  const Rgb sand{150, 150, 118}, rim{150, 108, 52}, face{238, 228, 204}, ink{40, 36, 40}, red{190, 30, 24};
  const double r = std::hypot(u, v);
  if (r > 1.0) {
    // The sandy bottom, with a soft shadow of the clock to the lower right.
    const double shadow = 1.0 - 0.35 * (1.0 - Smooth(0.95, 1.25, std::hypot(u - 0.12, v + 0.12)));
    return Mix({0, 0, 0}, sand, shadow);
  }
  if (r > 0.9) return Mix(rim, {200, 160, 90}, Smooth(0.9, 1.0, r) * 0.6);
  Rgb color = face;
  // Hour marks: twelve short bars, thicker at 12, 3, 6 and 9.
  const double angle = std::atan2(u, v);
  const double sector = std::fmod(angle / (2 * kPi) * 12 + 12.5, 1.0) - 0.5;
  const int hour = int(std::lround(angle / (2 * kPi) * 12 + 12)) % 12;
  const double halfWidth = hour % 3 == 0 ? 0.05 : 0.025;
  if (r > 0.74 && r < 0.86 && std::fabs(sector) * r * 2 * kPi / 12 < halfWidth) color = ink;
  // The moon-phase disk below the centre: a lit crescent on dark blue.
  const double mu = u, mv = v + 0.45;
  if (std::hypot(mu, mv) < 0.17) {
    color = {30, 40, 90};
    if (std::hypot(mu - 0.05, mv) < 0.13 && std::hypot(mu + 0.02, mv) > 0.1) color = {240, 220, 120};
  }
  // The date window at three o'clock.
  if (u > 0.42 && u < 0.64 && std::fabs(v) < 0.08) color = u > 0.44 && u < 0.62 && std::fabs(v) < 0.06 ? Rgb{255, 255, 255} : ink;
  auto hand = [&](double turns, double length, double width, Rgb handColor) {
    const double a = turns * 2 * kPi;
    if (SegmentDistance(u, v, -0.12 * std::sin(a), -0.12 * std::cos(a), length * std::sin(a), length * std::cos(a)) < width)
      color = handColor;
  };
  hand((10 + 10.6 / 60) / 12, 0.48, 0.045, ink);
  hand(10.6 / 60, 0.72, 0.03, ink);
  hand(36.0 / 60, 0.8, 0.012, red);
  if (r < 0.05) color = {120, 90, 40};
  return color;
}

// The picture at a point of the 152 x 112 frame: refraction shifts where the
// bottom is seen, the water tints it and the caustics light it.
Rgb Pixel(double x, double y) {
  // Ripples bend the view of the bottom by a pixel or two.
  const double rx = x + 0.9 * std::sin(y * 0.23 + x * 0.07) + 0.5 * std::sin(x * 0.31 - y * 0.11);
  const double ry = y + 0.8 * std::cos(x * 0.19 - y * 0.05) + 0.4 * std::sin(y * 0.29 + x * 0.13);
  // The dial seen at a slant: an ellipse a little flatter than it is wide.
  const double u = (rx - 76.0) / 46.0;
  const double v = -(ry - 56.0) / 39.0;
  Rgb color = Dial(u, v);

  // The dial stands above the bottom, under less water.
  const double depth = std::hypot(u, v) > 1.0 ? 0.55 : 0.35;
  const Rgb deep{18, 70, 132}, shallow{40, 140, 190};
  color = Mix(color, Mix(shallow, deep, y / kHeight), depth);

  // Caustics: a net of bright lines where two wave patterns cross near zero.
  const double w1 = std::sin(x * 0.21 + 2.0 * std::sin(y * 0.13));
  const double w2 = std::sin(y * 0.24 + 2.0 * std::sin(x * 0.09 + 1.3));
  const double caustic = std::pow(std::max(0.0, 1.0 - std::fabs(w1 + w2) * 1.6), 3.0);
  color = Mix(color, {225, 250, 255}, 0.35 * caustic);

  // Sky reflected off the surface, strongest at the far (upper) edge.
  color = Mix(color, {200, 230, 250}, 0.25 * (1.0 - Smooth(0.0, 40.0, y)));
  return color;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <out.jpg>\n", argv[0]);
    return 2;
  }
  std::vector<unsigned char> rgb(size_t(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      Rgb sum{0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) {
          const Rgb c = Pixel(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples);
          sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
        }
      const double n = kSamples * kSamples;
      unsigned char* p = &rgb[(size_t(y) * kWidth + x) * 3];
      p[0] = (unsigned char)std::clamp(int(sum.r / n + 0.5), 0, 255);
      p[1] = (unsigned char)std::clamp(int(sum.g / n + 0.5), 0, 255);
      p[2] = (unsigned char)std::clamp(int(sum.b / n + 0.5), 0, 255);
    }

  if (!imagewriter::WriteFileBytes(argv[1], imagewriter::EncodeJpeg(kWidth, kHeight, 3, rgb.data(), 92))) {
    perror(argv[1]);
    return 1;
  }
  return 0;
}
