/*
 * Checks the noise function at fixed points, then uses it as the yardstick for the two classes
 * that follow. The channels of CNoiseCoord are compared with direct calls at hand-worked
 * coordinates, and the turn CNoiseRotation gives an object is rebuilt from an equally set
 * CNoiseCoord and D3DX matrices. Time is passed in directly or comes from a manual clock, so no
 * result depends on real time.
 */
#include "scene/ImprovedNoise.h"

#include <gtest/gtest.h>

#include "SceneTestSupport.h"

using namespace scene_test;

namespace {

TEST(ImprovedNoiseTest, TheReferenceValues) {
  // Values of the published reference implementation at the same points.
  const struct {
    double x, y, z, expected;
  } cases[] = {
      {3.14, 42, 7, 0.13691995878400012},
      {0.5, 0.5, 0.5, -0.25},
      {-0.25, 0.5, 1.75, 0.4916658401489258},  // floor(-0.25) = -1, masked to 255
      {1.5, -2.25, 0.125, -0.5254127383232117},
      {10.3, -7.7, 2.2, 0.4300506136647169},
  };
  for (const auto& c : cases) EXPECT_NEAR(ImprovedNoise3(c.x, c.y, c.z), c.expected, 1e-12) << c.x << " " << c.y;
  // On whole coordinates gradient noise is exactly zero, hence no tolerance. Here z runs from 291
  // to 309, so the lattice index also has to wrap past 255.
  for (int x = -3; x <= 3; ++x)
    for (int y = -3; y <= 3; ++y) EXPECT_EQ(ImprovedNoise3(x, y, 300 - x * y), 0.0) << x << " " << y;
}

TEST(NoiseCoordTest, TheSeedIsTakenOnceAndOtherSettingsAtOnce) {
  CNoiseCoord noise;
  noise.SetFrequency(0.7f);
  noise.SetScale(0.1f);
  noise.SetPosition(3, 4, 5);
  noise.SetSeed(0.3f, 1.1f, 2.9f);
  noise.SetAmplitude(1, 2, 3);
  const NoiseVector first = noise.Evaluate(1.25f);
  // Each channel samples the two other position coordinates times the scale, and its own seed plus
  // frequency times time. For x that is 4 * 0.1, 5 * 0.1 and 0.3 + 0.7 * 1.25 = 1.175.
  EXPECT_NEAR(first.x, 1 * ImprovedNoise3(0.4f, 0.5f, 0.3f + 0.7f * 1.25f), 1e-6);
  EXPECT_NEAR(first.y, 2 * ImprovedNoise3(0.3f, 0.5f, 1.1f + 0.7f * 1.25f), 1e-6);
  EXPECT_NEAR(first.z, 3 * ImprovedNoise3(0.3f, 0.4f, 2.9f + 0.7f * 1.25f), 1e-6);

  noise.SetSeed(50, 50, 50);
  const NoiseVector again = noise.Evaluate(1.25f);
  EXPECT_EQ(again.x, first.x);
  noise.SetFrequency(0.9f);
  EXPECT_NE(noise.Evaluate(1.25f).x, first.x);

  // Unsigned channels lie in 0..1 before the amplitude; the range mode maps
  // them onto minimum..amplitude.
  noise.SetAmplitude(1, 1, 1);
  noise.m_Signed = false;
  for (float t = 0; t < 20; t += 0.37f) {
    const NoiseVector n = noise.Evaluate(t);
    for (float v : {n.x, n.y, n.z}) {
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 1.0f);
    }
  }
  noise.m_RangeMode = true;
  noise.m_Minimum = {10, 10, 10};
  noise.m_Amplitude = {20, 20, 20};
  const NoiseVector ranged = noise.Evaluate(3.3f);
  EXPECT_GE(ranged.x, 10.0f);
  EXPECT_LE(ranged.x, 20.0f);
}

TEST(NoiseRotationTest, TheObjectTurnsInItsOwnFrameAboutYAndZOnly) {
  ManualClock clock;
  Object object("bone");
  D3DXMATRIX turn, world;
  D3DXMatrixRotationZ(&turn, 0.5f);
  const D3DXMATRIX move = Translation(10, 20, 30);
  D3DXMatrixMultiply(&world, &turn, &move);
  object.m_World = world;

  CNoiseRotation still;
  still.m_Timer = CLocalTimer(&clock);
  still.SetFrequency(1.0f);
  still.SetScale(0.01f);
  still.SetAmplitude(0, 0, 0);  // strength 0
  clock.Set(2.5);
  still.Apply(&object);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(object.m_World.m[i / 4][i % 4], world.m[i / 4][i % 4]);

  CNoiseRotation sway;
  sway.m_Timer = CLocalTimer(&clock);  // its time runs from now
  // The timer started at 2.5, so at 5.0 it gives the 2.5 evaluated below.
  clock.Set(5.0);
  sway.SetFrequency(1.0f);
  sway.SetScale(0.01f);
  sway.SetSeed(0, 0.4f, 0.8f);
  sway.SetAmplitude(0, 0.3f, 0.3f);
  // Copies only the CNoiseCoord part, before Apply has run. Apply takes the noise position from
  // the object's world translation, so the copy is given 10, 20, 30 by hand.
  CNoiseCoord expected = sway;
  expected.SetPosition(10, 20, 30);
  const NoiseVector n = expected.Evaluate(2.5f);
  ASSERT_NE(n.y, 0.0f);
  sway.Apply(&object);
  D3DXMATRIX ry, rz, r, swayed;
  D3DXMatrixRotationY(&ry, n.y);
  D3DXMatrixRotationZ(&rz, n.z);
  D3DXMatrixMultiply(&r, &ry, &rz);  // the X turn is the identity
  // With row vectors the left factor acts first, so the turn happens in the object's own frame and
  // the translation row stays.
  D3DXMatrixMultiply(&swayed, &r, &world);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(object.m_World.m[i / 4][i % 4], swayed.m[i / 4][i % 4], 1e-5f);
  EXPECT_FLOAT_EQ(object.m_World._41, 10.0f);  // turned about its own origin
  EXPECT_STREQ(sway.GetTypeName(), "Undefined");
}

}  // namespace
