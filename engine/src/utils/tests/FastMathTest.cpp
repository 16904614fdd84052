#include <gtest/gtest.h>

#include <cmath>

#include "utils/FastMath.h"

namespace {
struct Matrix {
  float m[4][4];
};
struct Plane {
  float a, b, c, d;
};
struct Vec3 {
  float x, y, z;
};
}  // namespace

TEST(FastMathTest, FastSqrtMatchesLibraryWithin15BitMantissa) {
  EXPECT_EQ(FastSqrt(0.0f), 0.0f);
  EXPECT_EQ(FastSqrt(4.0f), 2.0f);
  EXPECT_EQ(FastSqrt(0.25f), 0.5f);
  EXPECT_NEAR(FastSqrt(2.0f), 1.41421f, 1.0f / 32768.0f * 1.5f);
  // Sweep many magnitudes, both exponent parities.
  for (float x = 1e-6f; x < 1e7f; x *= 1.37f) {
    const float exact = std::sqrt(x);
    EXPECT_NEAR(FastSqrt(x), exact, exact * (1.0f / 32768.0f)) << x;
  }
}

TEST(FastMathTest, FrustumPlanesOfKnownMatrices) {
  Matrix identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  Plane planes[6];
  ExtractFrustumPlanes(identity, planes);
  const float expected[6][4] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, -1, 0, 1},
                                {0, 1, 0, 1}, {0, 0, 1, 0},  {0, 0, -1, 1}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(planes[i].a, expected[i][0]) << i;
    EXPECT_EQ(planes[i].b, expected[i][1]) << i;
    EXPECT_EQ(planes[i].c, expected[i][2]) << i;
    EXPECT_EQ(planes[i].d, expected[i][3]) << i;
  }

  // A left-handed perspective (90 degrees, aspect 1, near 1, far 100) with the
  // camera at the origin looking down +z: points in front are inside, points
  // behind, beyond far or off to the side are outside.
  const float zn = 1.0f, zf = 100.0f, q = zf / (zf - zn);
  Matrix proj{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, q, 1}, {0, 0, -zn * q, 0}}};
  ExtractFrustumPlanes(proj, planes);
  auto inside = [&](Vec3 p) {
    for (const Plane& pl : planes)
      if (pl.a * p.x + pl.b * p.y + pl.c * p.z + pl.d < 0) return false;
    return true;
  };
  EXPECT_TRUE(inside({0, 0, 10}));
  EXPECT_TRUE(inside({4.9f, -4.9f, 5}));
  EXPECT_FALSE(inside({0, 0, -1}));
  EXPECT_FALSE(inside({0, 0, 0.5f}));
  EXPECT_FALSE(inside({0, 0, 101}));
  EXPECT_FALSE(inside({6, 0, 5}));
  EXPECT_FALSE(inside({0, 6, 5}));
}

TEST(FastMathTest, DirectionToAngles) {
  const float pi = 3.14159265f;
  const struct {
    const char* name;
    Vec3 v;
    float heading, elevation;
  } cases[] = {
      {"+y", {0, 1, 0}, pi / 2, 0},
      {"-x", {-1, 0, 0}, pi, 0},
      {"+x", {1, 0, 0}, 0, 0},
      {"-y", {0, -1, 0}, -pi / 2, 0},
      {"down is positive elevation", {0.6f, 0, -0.8f}, 0, std::asin(0.8f)},
      {"straight up has heading 0", {0, 0, 1}, 0, -pi / 2},
      {"straight down has heading 0", {0, 0, -1}, 0, pi / 2},
  };
  for (const auto& c : cases) {
    float h = -99, e = -99;
    DirectionToAngles(c.v, h, e);
    EXPECT_FALSE(std::isnan(h)) << c.name;
    EXPECT_NEAR(h, c.heading, 1e-5f) << c.name;
    EXPECT_NEAR(e, c.elevation, 1e-5f) << c.name;
  }
}
