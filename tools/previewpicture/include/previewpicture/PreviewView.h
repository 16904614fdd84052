// How the module's preview picture sees the clock scene: the scene's first
// camera (the one that looks at the dial), through the water's flat surface,
// onto a picture of the preview's size; and the time its hands show. The
// generator draws with it, and the tests find the dial's points in the
// picture with it. Header only: pure arithmetic over the scene's layout.
#pragma once

#include <cmath>

#include "Layout.h"

namespace previewpicture {

constexpr int kWidth = 152, kHeight = 112;  // the size a display-settings preview window has

// The first camera of the scene: its eye and the point it looks at; the
// vertical field of view (radians) a little narrower than the camera's 0.75,
// so that the clock fills the small picture as it fills the engine's picture
// of this shot.
constexpr double kEye[3] = {0, -430, 700};
constexpr double kTarget[3] = {0, -10, scenegen::layout::kDialZ};
constexpr double kFieldOfView = 0.7;
constexpr double kWaterIndex = 1.33;

// The time the hands show: ten past ten and 36 seconds, a Tuesday the 15th,
// with a waxing moon a little past the window's middle.
constexpr double kHours = 10, kMinutes = 9, kSeconds = 36;
constexpr int kWeekday = 2;  // 0 is Sunday, at the top of its sub-dial
constexpr int kDate = 15;
constexpr double kMoonTurn = 0.22;  // turns of the moon disk from a moon at 3 o'clock, anticlockwise

// Clockwise turns from 12 of the hour, minute and second hands.
inline double HourTurns() { return (kHours + kMinutes / 60 + kSeconds / 3600) / 12; }
inline double MinuteTurns() { return (kMinutes + kSeconds / 60) / 60; }
inline double SecondTurns() { return kSeconds / 60; }
inline double WeekdayTurns() { return kWeekday / 7.0; }
inline double DateTurns() { return kDate / 31.0; }

struct Ray {
  double origin[3], direction[3];
};

// The camera's ray through a point of the picture (pixel units, (0, 0) the
// top left corner of the top left pixel), bent where it enters the water.
// False when it does not reach the water.
inline bool RayUnderWater(double px, double py, double slopeX, double slopeY, Ray& ray) {
  double f[3] = {kTarget[0] - kEye[0], kTarget[1] - kEye[1], kTarget[2] - kEye[2]};
  const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  for (double& c : f) c /= fl;
  // Right: f x up (z); up: right x f.
  double r[3] = {f[1], -f[0], 0};
  const double rl = std::sqrt(r[0] * r[0] + r[1] * r[1]);
  r[0] /= rl;
  r[1] /= rl;
  const double u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
  const double t = std::tan(kFieldOfView / 2);
  const double sx = (2 * px / kWidth - 1) * t * kWidth / kHeight, sy = (1 - 2 * py / kHeight) * t;
  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = f[i] + r[i] * sx + u[i] * sy;
  const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (double& c : d) c /= dl;
  if (d[2] >= 0) return false;
  const double h = (kEye[2] - scenegen::layout::kWaterZ) / -d[2];
  for (int i = 0; i < 3; ++i) ray.origin[i] = kEye[i] + d[i] * h;
  // Snell's law at the surface, whose normal the ripples tilt by the slopes.
  double n[3] = {-slopeX, -slopeY, 1};
  const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (double& c : n) c /= nl;
  const double eta = 1 / kWaterIndex;
  const double cosi = -(d[0] * n[0] + d[1] * n[1] + d[2] * n[2]);
  const double k = 1 - eta * eta * (1 - cosi * cosi);
  for (int i = 0; i < 3; ++i) ray.direction[i] = eta * d[i] + (eta * cosi - std::sqrt(k)) * n[i];
  return ray.direction[2] < 0;
}

// Where a point of the picture sees the level z under the water (scene
// units), with the water at rest.
inline bool PointAt(double px, double py, double z, double& x, double& y) {
  Ray ray;
  if (!RayUnderWater(px, py, 0, 0, ray)) return false;
  const double h = (ray.origin[2] - z) / -ray.direction[2];
  x = ray.origin[0] + ray.direction[0] * h;
  y = ray.origin[1] + ray.direction[1] * h;
  return true;
}
inline bool DialPointAt(double px, double py, double& x, double& y) {
  return PointAt(px, py, scenegen::layout::kDialZ, x, y);
}

}  // namespace previewpicture
