#include "d3dapp/FrameRate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Frames drawn back to back, with times in seconds (powers of two, so that
// the sums are exact) on a clock that starts at 100 s, as a real counter is
// far from zero. Returns the time the last frame ended.
double Play(CFrameRateMeter& meter, const std::vector<std::pair<int, double>>& runs) {
  double now = 100.0;
  for (const auto& run : runs)
    for (int i = 0; i < run.first; ++i) {
      const double began = now;
      meter.AddFrame(began, now += run.second);
    }
  return now;
}

// The average is every frame over all the time since the first began, a
// stall included, while the lowest and highest are the one-second rates
// above one frame a second: after a stall the average lies below the lowest.
TEST(FrameRateTest, TheAverageIsFramesOverTimeAndTheExtremesLeaveOutStalls) {
  const struct {
    const char* name;
    std::vector<std::pair<int, double>> runs;  // (frames, seconds each)
    double after;                              // seconds from the last frame to the summary
    uint64_t frames;
    double seconds, average, lowest, highest;
  } cases[] = {
      // Windows close on the first frame past one second: 9 frames in 1.125 s.
      {"steady", {{90, 0.125}}, 0.0, 90, 11.25, 8.0, 8.0, 8.0},
      // Two windows at 8 fps, a frame of 4 s that is a window of its own (a
      // stall, no rate), two windows of 17 frames in 1.0625 s.
      {"a stall of four seconds between two rates", {{18, 0.125}, {1, 4.0}, {34, 0.0625}}, 0.0, 53, 8.375,
       53.0 / 8.375, 8.0, 16.0},
      // Seconds of three frames in 1.5 s between stalls of 3 s: 14 frames in
      // 12 s, though every rate above one frame a second is 2.
      {"stalls among slow seconds", {{6, 0.5}, {1, 3.0}, {6, 0.5}, {1, 3.0}}, 0.0, 14, 12.0, 14.0 / 12.0, 2.0, 2.0},
      // No window above one frame a second (a machine far too slow): windows
      // of one frame in 2 s, 1.5 s, 1.25 s and 1.25 s.
      {"stalls only", {{1, 2.0}, {1, 1.5}, {2, 1.25}}, 0.0, 4, 6.0, 4.0 / 6.0, 0.0, 0.0},
      // Windows of two frames in two seconds: exactly one a second is a stall.
      {"one frame a second", {{4, 1.0}}, 0.0, 4, 4.0, 1.0, 0.0, 0.0},
      // No window closed: the frames have an average but no one-second rate.
      {"shorter than a second", {{5, 0.125}}, 0.0, 5, 0.625, 8.0, 0.0, 0.0},
      // The summary is taken at the end of the run, after its last frame.
      {"time after the last frame", {{9, 0.125}}, 0.875, 9, 2.0, 4.5, 8.0, 8.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFrameRateMeter meter;
    const double end = Play(meter, c.runs) + c.after;
    CFrameRateMeter::Summary summary;
    ASSERT_TRUE(meter.Summarize(end, summary));
    EXPECT_EQ(summary.frames, c.frames);
    EXPECT_DOUBLE_EQ(summary.seconds, c.seconds);
    EXPECT_DOUBLE_EQ(summary.average, c.average);
    EXPECT_FLOAT_EQ(float(summary.lowest), float(c.lowest));
    EXPECT_FLOAT_EQ(float(summary.highest), float(c.highest));
  }
}

// Frame times from 4 ms to 400 ms with a stall of one to three seconds now
// and then, in a fixed pseudo-random order: the screen shows the rate of the
// last closed window, the extremes are the least and greatest of those shown
// above one frame a second, and the average is every frame over the run.
TEST(FrameRateTest, AnyMixOfFrameTimesIsSummedUpFromTheRatesShownAndTheRunsTime) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    uint32_t state = seed;
    auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 8; };
    CFrameRateMeter meter;
    const double start = 5000.0;
    double now = start, windowStart = now;
    int windowFrames = 0;
    float shown = 0.0f;
    std::vector<float> rates;  // shown above one frame a second
    const int frames = 1 + int(next() % 400);
    for (int i = 0; i < frames; ++i) {
      const bool stall = next() % 50 == 0;
      const double began = now;
      now += stall ? 1.0 + (next() % 2000) / 1000.0 : 0.004 + (next() % 397) / 1000.0;
      meter.AddFrame(began, now);
      ++windowFrames;
      if (now - windowStart > 1.0) {
        shown = float(windowFrames / (now - windowStart));
        if (shown > 1.0f) rates.push_back(shown);
        windowStart = now;
        windowFrames = 0;
      }
      ASSERT_FLOAT_EQ(meter.Current(), shown);
    }
    const double end = now + (next() % 100) / 1000.0;
    CFrameRateMeter::Summary summary;
    ASSERT_TRUE(meter.Summarize(end, summary));
    EXPECT_EQ(summary.frames, uint64_t(frames));
    EXPECT_DOUBLE_EQ(summary.seconds, end - start);
    EXPECT_DOUBLE_EQ(summary.average, frames / (end - start));
    if (rates.empty()) {
      EXPECT_EQ(summary.lowest, 0.0);
      EXPECT_EQ(summary.highest, 0.0);
    } else {
      EXPECT_EQ(summary.lowest, *std::min_element(rates.begin(), rates.end()));
      EXPECT_EQ(summary.highest, *std::max_element(rates.begin(), rates.end()));
    }
  }
}

// Nothing is divided by zero: a run without frames, or without time, has
// no summary.
TEST(FrameRateTest, NoFrameOrNoTimeGivesNoSummary) {
  CFrameRateMeter::Summary summary;
  EXPECT_FALSE(CFrameRateMeter().Summarize(100.0, summary));
  CFrameRateMeter meter;
  meter.AddFrame(100.0, 100.0);
  EXPECT_FALSE(meter.Summarize(100.0, summary)) << "a frame that took no time, summed up at once";
  EXPECT_FALSE(meter.Summarize(99.0, summary)) << "a clock read before the frame";
  EXPECT_TRUE(meter.Summarize(100.5, summary));
  EXPECT_EQ(summary.frames, 1u);
  EXPECT_EQ(summary.average, 2.0);
  EXPECT_EQ(meter.Current(), 0.0f) << "no second has closed";
}

}  // namespace
