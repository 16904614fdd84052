// The tests' own waits (win32_testing/Waits.h): a wait that stood still past
// its bound looks once more before it gives up, and a wait on a process is
// bounded by its work and its stillness.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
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

// A process that works on without doing what is waited for is given up on
// once it has spent the work the wait allows, one that only waits once its
// time stands still: whichever comes first, however long the clock runs.
TEST(TestWaitsTest, AWaitOnAProcessIsBoundedByItsWorkAndItsStillness) {
  const struct {
    const char* name;
    bool works;  // else it sleeps
    double workSeconds, stillSeconds;
  } cases[] = {
      {"one that works spends its work", true, 0.3, 60},
      {"one that sleeps stands still", false, 60, 0.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!c.works)
        for (;;) pause();
      for (volatile unsigned spin = 0;; spin = spin + 1) {
      }
    }
    int looks = 0;
    EXPECT_FALSE(win32_testing::WaitWhileItWorks(child, [&] { return ++looks < 0; }, c.workSeconds, c.stillSeconds));
    EXPECT_GT(looks, 1);
    const long long ticks = win32_testing::MainThreadTime(child);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    if (c.works) {
      EXPECT_GE(ticks, 0.3 * sysconf(_SC_CLK_TCK)) << "it gave up before the work was spent";
    }
  }
  // What was waited for came: the wait says so.
  EXPECT_TRUE(win32_testing::WaitWhileItWorks(getpid(), [] { return true; }, 0.1, 0.1));
}
