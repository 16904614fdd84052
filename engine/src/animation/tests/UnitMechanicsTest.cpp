// One frame of a unit's mechanics on its own: turning, the speed ramps,
// height keeping and the turns on the spot, on a clock the test moves.
#include <gtest/gtest.h>

#include <cmath>

#include "ScriptTestSupport.h"
#include "animation/Unit.h"

namespace {

constexpr float kPi = 3.14159265f;

TEST(UnitMechanicsTest, TurningTakesTheShorterWayAndSnapsWithinOneStep) {
  const struct {
    const char* name;
    float heading;  // CUnit::kUnset: not yet set
    float target;
    float step;  // radians this frame
    float expected;
  } cases[] = {
      {"an unset heading takes the target at once", CUnit::kUnset, 2.0f, 0.01f, 2.0f},
      {"plain step up", 1.0f, 2.0f, 0.25f, 1.25f},
      {"plain step down", 2.0f, 1.0f, 0.25f, 1.75f},
      {"within one step", 1.0f, 1.2f, 0.25f, 1.2f},
      {"within one step across 0", 0.1f, 6.2f, 0.5f, 6.2f},
      {"the short way up crosses 0 downwards", 0.2f, 6.0f, 0.1f, 0.1f},
      {"the short way down crosses 2 pi upwards", 6.0f, 0.2f, 0.1f, 6.1f},
      {"a heading below 0 is wrapped first", -0.5f, 5.0f, 0.1f, 5.6831855f},
  };
  for (const auto& c : cases) {
    SteppedClock clock;
    CUnit unit(&clock);
    unit.m_RotationSpeed = 1.0f;
    clock.Advance(c.step);
    unit.m_Heading = c.heading;
    EXPECT_NEAR(unit.TurnTowards(c.target), c.expected, 1e-5f) << c.name;
  }
}

TEST(UnitMechanicsTest, SpeedRampsUpAndDown) {
  // Room for both ramps: min 1, max 5, up over 2, down over 4, length 20.
  const SpeedRamp ramp{5.0f, 1.0f, 2.0f, 4.0f};
  EXPECT_FLOAT_EQ(RampSpeed(ramp, 0.0f, 20.0f), 1.0f);
  EXPECT_FLOAT_EQ(RampSpeed(ramp, 1.0f, 20.0f), 3.0f);
  EXPECT_FLOAT_EQ(RampSpeed(ramp, 10.0f, 20.0f), 5.0f);
  EXPECT_FLOAT_EQ(RampSpeed(ramp, 18.0f, 20.0f), 3.0f);
  // A path shorter than both ramps: the zones share it (2 : 4 of 3), and the
  // profile peaks below the maximum.
  float peak = 0.0f;
  for (float s = 0.0f; s < 3.0f; s += 0.01f) {
    if (std::fabs(s - 1.0f) < 0.005f) continue;  // the join itself reads the maximum
    peak = std::fmax(peak, RampSpeed(ramp, s, 3.0f));
  }
  EXPECT_LT(peak, 5.0f);
  EXPECT_NEAR(peak, 3.0f, 0.05f);
  // A ramp of no length is at its end.
  EXPECT_FLOAT_EQ(RampSpeed({5.0f, 1.0f, 0.0f, 0.0f}, 0.0f, 0.0f), 5.0f);
}

TEST(UnitMechanicsTest, ManualAccelerationStopsExactlyAtTheDestinationSpeed) {
  for (const float from : {0.0f, 9.0f}) {
    SteppedClock clock;
    CUnit unit(&clock);
    unit.m_bUseAcceleration = true;
    unit.m_AccelerationType = ACCELERATION_MANUAL;
    unit.m_MinSpeed = 0.0f;
    unit.m_MaxSpeed = 2.0f;  // k = 4: 1 a second over a 2-unit ramp
    unit.m_AccelerationDistance = unit.m_DecelerationDistance = 2.0f;
    unit.m_Speed = from;
    unit.m_DestinationSpeed = 4.0f;
    float previous = from;
    for (int frame = 0; frame < 1000 && unit.m_Speed != 4.0f; ++frame) {
      clock.Advance(0.1f);
      unit.UpdateSpeed();
      // 1 a second (k / (2 x 2)), never past the destination speed.
      EXPECT_LE(std::fabs(unit.m_Speed - previous), 0.1f + 1e-5f);
      EXPECT_TRUE(from < 4.0f ? unit.m_Speed <= 4.0f : unit.m_Speed >= 4.0f);
      previous = unit.m_Speed;
    }
    EXPECT_EQ(unit.m_Speed, 4.0f) << from;
    EXPECT_EQ(unit.m_RampStartSpeed, 4.0f) << from;
  }
}

TEST(UnitMechanicsTest, HeightChangesNoFasterThanItsSpeed) {
  SteppedClock clock;
  CUnit unit(&clock);
  unit.m_HeightChangeSpeed = 2.0f;
  clock.Advance(0.1f);  // 0.2 a frame
  EXPECT_FLOAT_EQ(unit.ApproachHeight(0.0f, 1.0f), 0.2f);
  EXPECT_FLOAT_EQ(unit.ApproachHeight(1.0f, 0.0f), 0.8f);
  EXPECT_FLOAT_EQ(unit.ApproachHeight(0.0f, 0.15f), 0.15f);
  EXPECT_FLOAT_EQ(unit.ApproachHeight(0.0f, -0.2f), -0.2f);
}

TEST(UnitMechanicsTest, TurnsOnTheSpot) {
  SteppedClock clock;
  CUnit unit(&clock);
  Object model("Model");
  unit.AttachRootDummy(&model);
  unit.m_RotationSpeed = kPi;  // half a turn a second
  unit.m_Heading = unit.HeadingOf(D3DXVECTOR3(1, 0, 0));
  EXPECT_FLOAT_EQ(unit.m_Heading, kPi * 0.5f);

  // Its own position: done, nothing changes.
  EXPECT_TRUE(unit.StepTurnToPosition(unit.GetPosition()));
  EXPECT_TRUE(CUnit::IsUnset(unit.m_TurnStart));

  // A quarter turn to the left takes 0.5 s: the direction jumps, the model turns.
  int frames = 0;
  while (frames < 100) {
    clock.Advance(0.1f);
    ++frames;
    if (unit.StepTurnToPosition(D3DXVECTOR3(0, 5, 0))) break;
    EXPECT_FALSE(CUnit::IsUnset(unit.m_TurnStart));
  }
  EXPECT_EQ(frames, 5);
  ExpectNear(unit.GetDirection(), D3DXVECTOR3(0, 1, 0), 1e-6f);
  EXPECT_FLOAT_EQ(unit.m_Heading, kPi);
  EXPECT_TRUE(CUnit::IsUnset(unit.m_TurnStart));
  // The model is turned about z by the heading: its x axis points along -x.
  EXPECT_NEAR(model.m_Local._11, -1.0f, 1e-6f);

  unit.TurnAtOnce(D3DXVECTOR3(3, 0, 0));
  EXPECT_FLOAT_EQ(unit.m_Heading, kPi * 0.5f);
  EXPECT_NEAR(model.m_Local._11, 0.0f, 1e-6f);
}

TEST(UnitMechanicsTest, MoveFollowsThePathAndStopsAtItsEnd) {
  SteppedClock clock;
  CUnit unit(&clock);
  ASSERT_TRUE(unit.GetPath().BuildCustomPath({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(4, 0, 0)}));
  unit.m_Speed = 2.0f;
  clock.Advance(0.5f);
  unit.AdvanceOnPath();
  ExpectNear(unit.GetPosition(), D3DXVECTOR3(1, 0, 0), 1e-5f);
  unit.m_Direction = D3DXVECTOR3(0, 1, 0);
  clock.Advance(5.0f);  // past the end of a path that does not loop
  unit.AdvanceOnPath();
  ExpectNear(unit.GetDirection(), D3DXVECTOR3(0, 1, 0), 1e-6f);
}

}  // namespace
