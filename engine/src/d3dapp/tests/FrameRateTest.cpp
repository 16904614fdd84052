#include "d3dapp/FrameRate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Frame times in seconds (powers of two, so that the sums are exact): the
// meter's clock starts at 100 s, as a real counter is far from zero.
CFrameRateMeter Played(const std::vector<std::pair<int, double>>& runs) {
  CFrameRateMeter meter;
  double now = 100.0;
  meter.AddFrame(now);
  for (const auto& run : runs)
    for (int i = 0; i < run.first; ++i) meter.AddFrame(now += run.second);
  return meter;
}

TEST(FrameRateTest, LowestAverageAndHighestComeFromTheSameWindows) {
  const struct {
    const char* name;
    std::vector<std::pair<int, double>> runs;  // (frames, seconds each)
    double lowest, average, highest;
  } cases[] = {
      // Windows close on the first frame past one second: 9 frames in 1.125 s.
      {"steady", {{90, 0.125}}, 8.0, 8.0, 8.0},
      // Two windows at 8 fps, a 3 s frame that is a window of its own (a
      // stall, counted nowhere), two windows of 17 frames in 1.0625 s. Over
      // every frame the run would average 53 / 7.375 = 7.2, below its lowest.
      {"a stall between two rates", {{18, 0.125}, {1, 3.0}, {34, 0.0625}}, 8.0, 52.0 / 4.375, 16.0},
      // A slow first window (a frame of 0.75 s, then one of 0.5 s), a quick
      // one, and one of uneven frames: 3/16 s and 1/16 s in turn, 9 frames in
      // 1.1875 s.
      {"uneven frames",
       {{1, 0.75}, {1, 0.5}, {17, 0.0625}, {1, 0.1875}, {1, 0.0625}, {1, 0.1875}, {1, 0.0625}, {1, 0.1875},
        {1, 0.0625}, {1, 0.1875}, {1, 0.0625}, {1, 0.1875}},
       2.0 / 1.25, 28.0 / 3.5, 16.0},
      // Shorter than a window: the open window is the whole run.
      {"shorter than a window", {{5, 0.125}}, 8.0, 8.0, 8.0},
      // No window above one frame a second (a machine far too slow): the
      // stalls are the run's rate. Windows of one frame in 2 s, 1.5 s, 1.25 s
      // and 1.25 s.
      {"stalls only", {{1, 2.0}, {1, 1.5}, {2, 1.25}}, 1.0 / 2.0, 4.0 / 6.0, 1.0 / 1.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFrameRateMeter::Summary summary;
    ASSERT_TRUE(Played(c.runs).Summarize(summary));
    EXPECT_DOUBLE_EQ(summary.lowest, c.lowest);
    EXPECT_DOUBLE_EQ(summary.average, c.average);
    EXPECT_DOUBLE_EQ(summary.highest, c.highest);
  }
}

// Frame times from 4 ms to 400 ms with a stall of one to three seconds now
// and then, in a fixed pseudo-random order: whatever the mix, the average
// lies between the lowest and the highest, and the screen shows the rate of
// the last closed window.
TEST(FrameRateTest, AnyMixOfFrameTimesKeepsTheAverageBetweenLowestAndHighest) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    uint32_t state = seed;
    auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 8; };
    CFrameRateMeter meter;
    double now = 5000.0, windowStart = now;
    int windowFrames = 0;
    float shown = 0.0f;
    meter.AddFrame(now);
    const int frames = 20 + int(next() % 400);
    for (int i = 0; i < frames; ++i) {
      const bool stall = next() % 50 == 0;
      now += stall ? 1.0 + (next() % 2000) / 1000.0 : 0.004 + (next() % 397) / 1000.0;
      meter.AddFrame(now);
      ++windowFrames;
      if (now - windowStart > 1.0) {
        shown = float(windowFrames / (now - windowStart));
        windowStart = now;
        windowFrames = 0;
      }
      ASSERT_FLOAT_EQ(meter.Current(), shown);
    }
    CFrameRateMeter::Summary summary;
    ASSERT_TRUE(meter.Summarize(summary));
    // Stalls count only where nothing else does.
    if (summary.highest > 1.0) {
      EXPECT_GT(summary.lowest, 1.0);
    }
    EXPECT_LE(summary.lowest, summary.average);
    EXPECT_LE(summary.average, summary.highest);
  }
}

TEST(FrameRateTest, NoFrameGivesNoSummary) {
  CFrameRateMeter::Summary summary;
  EXPECT_FALSE(CFrameRateMeter().Summarize(summary));
  EXPECT_FALSE(Played({}).Summarize(summary)) << "the first frame only opens the window";
  EXPECT_TRUE(Played({{3, 2.0}}).Summarize(summary)) << "one frame in two seconds is still the run's rate";
  EXPECT_EQ(summary.average, 0.5);
  EXPECT_EQ(Played({{3, 2.0}}).Current(), 0.5f);
}

}  // namespace
