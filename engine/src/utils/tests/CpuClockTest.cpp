#include <gtest/gtest.h>

#include "utils/CpuClock.h"
#include "windows.h"

TEST(CpuClockTest, ArithmeticOfTheEstimate) {
  const uint64_t failed = ~uint64_t(0);
  const struct {
    const char* name;
    uint64_t timed, baseline;
    uint32_t expected;
  } cases[] = {
      {"2 GHz over 50 ms", 100000000ull + 5000, 5000, 2000},
      {"truncates toward zero", 99999999ull, 0, 1999},
      {"both failed", failed, failed, 0},
      {"timed failed", failed, 1000, 0},
      {"baseline failed", 100000000ull, failed, 0},
      {"baseline above timed", 1000, 2000, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CpuMHzFromTicks(c.timed, c.baseline), c.expected) << c.name;
}

TEST(CpuClockTest, WaitTakesAtLeastItsTimeAndTheEstimateIsPlausible) {
  LARGE_INTEGER f, a, b;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&a);
  WaitMilliseconds(20);
  QueryPerformanceCounter(&b);
  EXPECT_GE(double(b.QuadPart - a.QuadPart) / double(f.QuadPart), 0.020);

  const uint32_t mhz = EstimateCpuMHz();
#if defined(__x86_64__) || defined(__i386__)
  // Any real or virtual x86 processor of this century: 100 MHz to 10 GHz.
  EXPECT_GT(mhz, 100u);
  EXPECT_LT(mhz, 10000u);
#else
  (void)mhz;
#endif
}
