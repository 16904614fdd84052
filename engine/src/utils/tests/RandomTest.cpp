#include <gtest/gtest.h>

#include <set>

#include "utils/Random.h"

TEST(RandomTest, SeededSequenceIsFixed) {
  // The first numbers after seed 1 of the 15-bit linear congruence.
  SRand(1);
  const int expected[] = {41, 18467, 6334, 26500, 19169};
  for (int value : expected) EXPECT_EQ(Rand(), value);
  SRand(1);
  EXPECT_EQ(Rand(), 41) << "reseeding restarts the sequence";
}

TEST(RandomTest, StaysInRangeAndCoversIt) {
  SRand(12345);
  int low = kRandMax, high = 0;
  std::set<int> seen;
  for (int i = 0; i < 200000; ++i) {
    int value = Rand();
    ASSERT_GE(value, 0);
    ASSERT_LE(value, kRandMax);
    low = std::min(low, value);
    high = std::max(high, value);
    seen.insert(value);
  }
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, kRandMax);
  EXPECT_GT(seen.size(), 32000u) << "nearly every value of the range occurs";
}
