#include <gtest/gtest.h>

#include <cmath>

#include "utils/Timer.h"

namespace {
// A clock the test moves by hand.
struct FakeClock {
  static double now;
  double GetPreciseTime() { return now; }
};
double FakeClock::now = 0.0;

class ManualTimer : public CTimer {
 public:
  float time = 0.0f, delta = 0.0f, average = 0.0f;
  float GetTime() override { return time; }
  float GetDelta() override { return delta; }
  float GetAverageFrameTime() override { return average; }
};
}  // namespace

class GlobalRealTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeClock::now = 10.0f;
    timer.SetTime(0.0f);  // the fixture built the timer before the clock was set
  }
  CGlobalRealTimer<FakeClock> timer;
};

TEST_F(GlobalRealTimerTest, UpdateAdvancesByScaledClockTime) {
  EXPECT_EQ(timer.GetAverageFrameTime(), 0.0f) << "no frames yet";
  timer.SetSpeed(2.0f);
  FakeClock::now = 10.5f;
  timer.Update();
  EXPECT_FLOAT_EQ(timer.GetDelta(), 1.0f);
  EXPECT_FLOAT_EQ(timer.GetTime(), 1.0f);
  FakeClock::now = 11.0f;
  timer.Update();
  EXPECT_FLOAT_EQ(timer.GetTime(), 2.0f);
  EXPECT_FLOAT_EQ(timer.GetAverageFrameTime(), 1.0f);

  timer.SetTime(0.0f);
  EXPECT_EQ(timer.GetAverageFrameTime(), 0.0f) << "SetTime restarts the count";
  EXPECT_EQ(timer.GetDelta(), 0.0f);
}

TEST_F(GlobalRealTimerTest, PausedTimeReachesNeitherSceneTimeNorAverage) {
  timer.SetTime(0.0f);
  FakeClock::now = 11.0f;
  timer.Update();  // 1 s frame
  timer.Pause();
  EXPECT_EQ(timer.GetDelta(), 0.0f);
  FakeClock::now = 111.0f;  // 100 s paused
  timer.Update();
  EXPECT_EQ(timer.GetFrameCount(), 1u) << "a paused timer ignores Update";
  EXPECT_FLOAT_EQ(timer.GetTime(), 1.0f);
  EXPECT_EQ(timer.GetDelta(), 0.0f);
  timer.Resume();
  EXPECT_EQ(timer.GetDelta(), 0.0f) << "delta stays 0 until the first Update after Resume";
  FakeClock::now = 112.0f;
  timer.Update();
  EXPECT_FLOAT_EQ(timer.GetDelta(), 1.0f);
  EXPECT_FLOAT_EQ(timer.GetTime(), 2.0f);
  // Two frames of one second each: the pause is not taken off again.
  EXPECT_FLOAT_EQ(timer.GetAverageFrameTime(), 1.0f);
}

TEST(GlobalDebugTimerTest, FixedStepsAccumulateInSinglePrecision) {
  CGlobalDebugTimer timer;
  float expected = 0.0f;
  for (int i = 0; i < 10; ++i) {
    timer.Update();
    expected += 0.01f;
  }
  EXPECT_EQ(timer.GetTime(), expected);
  EXPECT_LT(timer.GetTime(), 0.1f);
  for (int i = 10; i < 100; ++i) timer.Update();
  EXPECT_LT(timer.GetTime(), 1.0f);
  EXPECT_GT(timer.GetTime(), 0.99f);
  EXPECT_EQ(timer.GetDelta(), 0.01f);
}

TEST(LocalTimerTest, AdvancesOnReadByScaledSourceProgress) {
  ManualTimer source;
  source.time = 5.0f;
  CLocalTimer local(&source, 0.5f, 1.0f);
  EXPECT_FLOAT_EQ(local.GetTime(), 1.0f);
  source.time = 7.0f;
  EXPECT_FLOAT_EQ(local.GetTime(), 2.0f);
  EXPECT_FLOAT_EQ(local.GetTime(), 2.0f) << "two reads in one frame agree";
  local.SetSpeed(2.0f);  // applies from the next read
  source.time = 8.0f;
  EXPECT_FLOAT_EQ(local.GetTime(), 4.0f);
  local.SetTime(0.0f);
  source.time = 9.0f;
  EXPECT_FLOAT_EQ(local.GetTime(), 2.0f);
  source.delta = 0.25f;
  source.average = 0.125f;
  EXPECT_FLOAT_EQ(local.GetDelta(), 0.5f);
  EXPECT_FLOAT_EQ(local.GetAverageFrameTime(), 0.25f);

  CAdjustableLocalTimer adjustable(&source);
  EXPECT_EQ(adjustable.GetAverageFrameTime(), 0.0f);
}

// A day after the start a float tells apart only steps of 8 ms: frames of
// 1/60 s would come out as 8, 16 or 23 ms. The clocks and timers keep doubles
// and hand out float steps that are right to a microsecond.
TEST(TimerPrecisionTest, FrameDeltasStayEvenADayAfterTheStart) {
  constexpr double kDay = 86400.0;
  constexpr double kFrame = 1.0 / 60.0;
  FakeClock::now = kDay + 0.123;  // the clock has run for a day
  CGlobalRealTimer<FakeClock> timer;
  timer.SetTime(float(kDay));  // and so has the scene
  CLocalTimer local(&timer);
  float previousLocal = local.GetTime();
  for (int frame = 1; frame <= 600; ++frame) {
    FakeClock::now += kFrame;
    timer.Update();
    ASSERT_NEAR(timer.GetDelta(), kFrame, 1e-6) << "frame " << frame;
    const float localTime = local.GetTime();
    ASSERT_NEAR(localTime - previousLocal, kFrame, 1e-5) << "frame " << frame;
    previousLocal = localTime;
  }
  EXPECT_NEAR(timer.GetAverageFrameTime(), kFrame, 1e-6);
  EXPECT_NEAR(timer.GetPreciseTime(), kDay + 10.0, 1e-6);
  EXPECT_NEAR(local.GetPreciseTime(), 10.0, 1e-6);

  // The real counter's clock, a day after its start.
  CQueryPerformanceTimer clock;
  clock.SetTime(float(kDay));
  const double start = clock.GetPreciseTime();
  double next = start;
  while (next == start) next = clock.GetPreciseTime();
  EXPECT_LT(next - start, 0.001) << "readings a moment apart differ by a moment";
}

TEST(ClockTest, QueryPerformanceTimerSetTimeTakesEffectAtOnce) {
  CQueryPerformanceTimer clock;
  clock.SetTime(2.5f);
  EXPECT_NEAR(clock.GetTime(), 2.5f, 0.01f);
  CMultimediaTimer ms;
  EXPECT_GE(ms.GetTime(), 0.0f);
  EXPECT_LT(ms.GetTime(), 1.0f);
}

TEST(GlobalTimerTest, ModeChoosesTheTimerAndKeepsIt) {
  g_TimerMode = 0;
  CTimer* real = GetGlobalTimer();
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(GetGlobalTimer(), real);
  g_TimerMode = 1;
  CTimer* fixed = GetGlobalTimer();
  ASSERT_NE(fixed, nullptr);
  EXPECT_NE(fixed, real);
  fixed->SetTime(0.0f);
  fixed->Update();
  EXPECT_FLOAT_EQ(fixed->GetTime(), 0.01f);
  g_TimerMode = 0;
  EXPECT_EQ(GetGlobalTimer(), real);
}
