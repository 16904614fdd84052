// The two programs as they are installed against the engine's test builds:
// a test's hook (an environment variable that makes the engine stall or stop
// itself) is compiled into the test builds only. A hook's variable read by a
// program shows as its name among the program's bytes.
#include <gtest/gtest.h>

#include <string>

#include "test_support/Files.h"

namespace {
using test_support::ReadFile;

// Every hook's variable begins with this.
constexpr const char* kTestVariablePrefix = "QUILLOMER_TEST_";

TEST(ShippedProgramsTest, NeitherProgramReadsATestVariable) {
  for (const char* program : {QUILLOMER_ENGINE, QUILLOMER_MODULE}) {
    const std::string bytes = ReadFile(program);
    ASSERT_FALSE(bytes.empty()) << program << " could not be read";
    const size_t found = bytes.find(kTestVariablePrefix);
    EXPECT_EQ(found, std::string::npos) << program << " holds \""
                                        << bytes.substr(found, bytes.find('\0', found) - found) << "\"";
  }
}

// Each hook is in its test build, where the tests that use it find it, and
// so would be found in the shipped engine by the test above.
TEST(ShippedProgramsTest, EachTestBuildReadsItsVariable) {
  const struct {
    const char* variable;
    const char* testBuild;
  } hooks[] = {
      {"QUILLOMER_TEST_SAVE_DELAY_MS", QUILLOMER_SLOW_SAVES_ENGINE},
      {"QUILLOMER_TEST_HOLD_READS", QUILLOMER_HELD_READS_ENGINE},
      {"QUILLOMER_TEST_HOLD_VIDEO_MEMORY", QUILLOMER_HELD_VIDEO_MEMORY_ENGINE},
  };
  for (const auto& hook : hooks) {
    const std::string bytes = ReadFile(hook.testBuild);
    ASSERT_FALSE(bytes.empty()) << hook.testBuild << " could not be read";
    EXPECT_NE(bytes.find(hook.variable), std::string::npos) << hook.testBuild << " does not read " << hook.variable;
  }
}
}  // namespace
