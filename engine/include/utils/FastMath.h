// Table square root, frustum planes from a view-projection matrix, and the
// heading/elevation of a unit direction.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// 65536 entries: [0, 32768) for inputs with an even exponent field, the rest
// for odd ones; each entry holds the 23 mantissa bits of a square root.
extern uint32_t g_FastSqrtTable[65536];

// Fills the table; runs before main() and may be called again harmlessly.
void InitFastSqrtTables();

// Square root of a non-negative finite x, good to a 15-bit mantissa.
inline float FastSqrt(float x) {
  uint32_t p;
  memcpy(&p, &x, sizeof(p));
  if (p == 0) return 0.0f;
  const uint32_t index = (p >> 8) & 0xFFFF;
  const uint32_t exponent = (((p - 0x3F800000u) >> 1) + 0x3F800000u) & 0x7F800000u;
  const uint32_t bits = exponent | g_FastSqrtTable[index];
  float result;
  memcpy(&result, &bits, sizeof(result));
  return result;
}

// The six clipping planes (left, right, top, bottom, near, far) of a
// row-vector view-projection matrix with depth in 0..w; not normalised. A
// point is inside when a x + b y + c z + d >= 0 for all six. Works on any
// matrix with m[4][4] and any plane with a, b, c, d.
template <class Matrix, class Plane>
void ExtractFrustumPlanes(const Matrix& M, Plane out[6]) {
  auto column = [&M](int j, float sign, int k, Plane& p) {
    // column 3 + sign * column j, or column k alone when sign is 0
    p.a = M.m[0][k] + sign * M.m[0][j];
    p.b = M.m[1][k] + sign * M.m[1][j];
    p.c = M.m[2][k] + sign * M.m[2][j];
    p.d = M.m[3][k] + sign * M.m[3][j];
  };
  column(0, 1.0f, 3, out[0]);
  column(0, -1.0f, 3, out[1]);
  column(1, -1.0f, 3, out[2]);
  column(1, 1.0f, 3, out[3]);
  column(2, 0.0f, 2, out[4]);
  column(2, -1.0f, 3, out[5]);
}

// Heading: the angle of (x, y) from the x axis, in -pi/2 .. 3pi/2.
// Elevation: -asin(z), positive for directions with negative z. A straight up
// or down direction has no heading of its own: it gives heading 0, never NaN.
template <class Vector>
void DirectionToAngles(const Vector& v, float& heading, float& elevation) {
  const float pi = 3.14159265f;
  const float h = std::sqrt(float(v.x * v.x + v.y * v.y));
  float z = v.z;
  if (z > 1.0f) z = 1.0f;
  if (z < -1.0f) z = -1.0f;
  elevation = -std::asin(z);
  if (h == 0.0f) {
    heading = 0.0f;
    return;
  }
  float ratio = v.y / h;
  if (ratio > 1.0f) ratio = 1.0f;
  if (ratio < -1.0f) ratio = -1.0f;
  const float s = std::asin(ratio);
  heading = v.x >= 0.0f ? s : pi - s;
}
