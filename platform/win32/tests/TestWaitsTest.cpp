// The tests' own waits (win32_testing/Waits.h): a wait that stood still past
// its bound looks once more before it gives up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "win32_testing/Waits.h"

namespace {
// A look that comes back after the wait's bound (the test was off the
// processor meanwhile) and finds nothing; the next one finds what was
// waited for.
struct LateLook {
  int looks = 0;
  bool operator()() {
    if (++looks > 1) return true;
    usleep(300 * 1000);
    return false;
  }
};
}  // namespace

TEST(TestWaitsTest, AWaitThatStoodStillPastItsBoundLooksOnceMore) {
  const struct {
    const char* name;
    std::function<bool(LateLook&)> wait;
  } cases[] = {
      {"on the clock", [](LateLook& look) { return win32_testing::WaitUntil(std::ref(look), 0.1); }},
      {"while something moves",
       [](LateLook& look) { return win32_testing::WaitUntilWhileMoving(std::ref(look), [] { return 0; }, 0.1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LateLook look;
    EXPECT_TRUE(c.wait(look));
    EXPECT_EQ(look.looks, 2);
  }
}

TEST(TestWaitsTest, AWaitForWhatNeverComesGivesUp) {
  EXPECT_FALSE(win32_testing::WaitUntil([] { return false; }, 0.05));
  EXPECT_FALSE(win32_testing::WaitUntilWhileMoving([] { return false; }, [] { return 0; }, 0.05));
}
