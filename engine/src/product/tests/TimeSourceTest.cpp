/*
 * Checks that text becomes a SYSTEMTIME only when it names a real date and time, and that a fixed
 * clock hands back the time last set. The clock test takes its times from the parser, so a parsing
 * failure ends it before the clock is read.
 */
#include "product/TimeSource.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
  const char* text;
  bool valid;
  // Counted as SYSTEMTIME does, from 0 for Sunday to 6 for Saturday; not compared where valid is
  // false.
  int dayOfWeek;
};

TEST(TimeSourceTest, ParsesDatesAndTimesWithTheirWeekdayAndRefusesTheRest) {
  const ParseCase cases[] = {
      {"2026-12-14 10:10:30", true, 1},  // a Monday
      {"2000-02-29T23:59:59", true, 2},  // leap day of a century leap year
      {"1601-01-01 00:00:00", true, 1},
      {"2024-03-01 12:00:00", true, 5},
      {"1900-02-29 10:00:00", false, 0},  // 1900 has no leap day
      {"2026-13-01 10:00:00", false, 0},
      {"2026-04-31 10:00:00", false, 0},
      {"2026-12-14 24:00:00", false, 0},
      {"2026-12-14 10:60:00", false, 0},
      {"2026-12-14 10:10", false, 0},
      {"2026-12-14 10:10:30 extra", false, 0},
      {"2026-12-14_10:10:30", false, 0},
      {"", false, 0},
  };
  for (const ParseCase& c : cases) {
    SYSTEMTIME time{};
    // No row holds the year 7, so finding it afterwards shows that a refused text left the year
    // unwritten.
    time.wYear = 7;
    EXPECT_EQ(ParseLocalTime(c.text, time), c.valid) << c.text;
    if (c.valid)
      EXPECT_EQ(time.wDayOfWeek, c.dayOfWeek) << c.text;
    else
      EXPECT_EQ(time.wYear, 7) << c.text << ": a refused text leaves the time as it was";
  }
  SYSTEMTIME time{};
  ASSERT_TRUE(ParseLocalTime("2026-12-14 10:10:30", time));
  EXPECT_EQ(time.wYear, 2026);
  EXPECT_EQ(time.wMonth, 12);
  EXPECT_EQ(time.wDay, 14);
  EXPECT_EQ(time.wHour, 10);
  EXPECT_EQ(time.wMinute, 10);
  EXPECT_EQ(time.wSecond, 30);
}

TEST(TimeSourceTest, AFixedTimeStandsStillUntilSetAgain) {
  SYSTEMTIME first{}, second{}, read{};
  ASSERT_TRUE(ParseLocalTime("2026-12-14 10:10:30", first));
  ASSERT_TRUE(ParseLocalTime("2027-01-01 00:00:00", second));
  CFixedTimeSource source(first);
  source.GetLocalTime(read);
  EXPECT_EQ(read.wMinute, 10);
  source.Set(second);
  source.GetLocalTime(read);
  EXPECT_EQ(read.wYear, 2027);
  // 18 days after Monday 14 December: 18 % 7 = 4 and 1 + 4 = 5, a Friday.
  EXPECT_EQ(read.wDayOfWeek, 5);
}

}  // namespace
