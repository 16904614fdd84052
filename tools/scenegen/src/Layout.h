// Where the clock's parts sit, shared by the textures and the geometry. Scene
// units: +z up, the dial lies in the xy plane, 12 o'clock towards +y; one unit
// is a tenth of a millimetre (the watch is 53 mm across, one metre is 10000).
#pragma once

#include <cmath>

namespace scenegen {
namespace layout {

constexpr float kPi = 3.14159265358979f;

constexpr float kCaseRadius = 300.0f;
constexpr float kDialRadius = 265.0f;
constexpr float kDialZ = 22.0f;
constexpr float kGlassZ = 36.0f;  // rim height of the glass; its dome rises 4 more
constexpr float kWaterZ = 50.0f;  // where the water surface settles

// Sub-dials: weekday at 9 o'clock, date at 3 o'clock.
constexpr float kSubDialOffset = 112.0f;
constexpr float kSubDialRadius = 56.0f;

// The moon-phase window at 6 o'clock: half an ellipse over a flat edge, with
// two round humps at its ends that hide the moon as it comes and goes.
constexpr float kWindowY = -128.0f;  // flat lower edge
constexpr float kWindowHalfWidth = 54.0f;
constexpr float kWindowHeight = 48.0f;
constexpr float kHumpRadius = 25.0f;
// The moon disk turns under the dial about its own centre; its two moons lie
// kMoonOrbit from it, and the one at the top stands centred in the window.
constexpr float kMoonDiskY = -150.0f;
constexpr float kMoonDiskRadius = 72.0f;
constexpr float kMoonOrbit = 45.0f;
constexpr float kMoonRadius = 21.0f;

// Signed distance to the window outline: negative inside.
inline float WindowDistance(float x, float y) {
  // Inside the half ellipse (approximate distance: scaled by the smaller axis).
  const float ex = x / kWindowHalfWidth, ey = (y - kWindowY) / kWindowHeight;
  const float ellipse = (std::sqrt(ex * ex + ey * ey) - 1.0f) * kWindowHeight;
  const float lower = kWindowY - y;  // below the flat edge: positive
  float d = std::fmax(ellipse, lower);
  // The humps are outside the window.
  for (float side : {-1.0f, 1.0f}) {
    const float hx = x - side * kWindowHalfWidth, hy = y - kWindowY;
    const float hump = kHumpRadius - std::sqrt(hx * hx + hy * hy);
    d = std::fmax(d, hump);
  }
  return d;
}

// The pond the water lies in: the ground rises into a bank round it, and the
// shore (where the bank passes the water's level) is this rectangle with
// rounded corners. The water's grid reaches past it on every side, so that
// its edge lies under the bank in every shot.
constexpr float kPondMinX = -1040.0f, kPondMaxX = 1440.0f;
constexpr float kPondMinY = -950.0f, kPondMaxY = 830.0f;
constexpr float kPondCorner = 300.0f;
constexpr float kBankTop = 120.0f;  // the ground's height beyond the bank

// The snail's stone, the way it crawls and the grass beside it.
constexpr float kStoneX = 720.0f, kStoneY = 260.0f;
constexpr float kStoneRadiusX = 300.0f, kStoneRadiusY = 260.0f, kStoneRadiusZ = 120.0f;
constexpr float kStoneCentreZ = 0.0f;
constexpr float kStoneFlatFrom = 85.0f;  // the stone's top is flattened above this height
constexpr float kStoneFlatten = 0.3f;

}  // namespace layout
}  // namespace scenegen
