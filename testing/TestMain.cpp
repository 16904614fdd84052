// The main of every test program: GoogleTest's, and a process that code
// under test ends through exit() while a test runs fails. The engine ends its
// process when it finds no device it can use; ended with the code it was
// given, as with 0, the test would count as passed, though it never finished.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
pid_t g_TestProcess = 0;

void FailTheTestThatEndedTheProcess() {
  // A forked child, or a death test's child started anew, ends as it likes.
  if (getpid() != g_TestProcess || !GTEST_FLAG_GET(internal_run_death_test).empty()) return;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  if (!test) return;
  fprintf(stderr, "%s.%s ended the process before it finished: failed\n", test->test_suite_name(), test->name());
  // Piped output is buffered, and _exit would drop it.
  fflush(nullptr);
  _exit(1);
}
}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  g_TestProcess = getpid();
  atexit(FailTheTestThatEndedTheProcess);
  return RUN_ALL_TESTS();
}
