// The tests' environment reaches a test program run by hand: the GL driver
// keeps the shaders a case compiles in no cache of the user's, and the logs
// go to no state folder of the user's.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "test_support/ByHand.h"

TEST(TestEnvironmentGLTest, ACaseThatDrawsRunByHandLeavesTheHomeFolderAlone) {
  test_support::ExpectACaseRunByHandLeavesTheHomeFolderAlone("D3D8DemoSceneGLTest.MatchesTheReferenceImage");
}

// The logs of the programs the tests start, and of the engine code they run,
// go to a state folder of the tests' own: private, and not in the home
// folder, whatever state folder the person's session names.
TEST(TestEnvironmentTest, TheLogsGoToAStateFolderOfTheTestsOwn) {
  const char* state = getenv("XDG_STATE_HOME");
  ASSERT_NE(state, nullptr) << "the logs go to the state folder in the home folder";
  struct stat status {};
  ASSERT_EQ(lstat(state, &status), 0) << state;
  EXPECT_TRUE(S_ISDIR(status.st_mode)) << state;
  EXPECT_EQ(status.st_uid, getuid()) << state;
  EXPECT_EQ(status.st_mode & 077, 0u) << state << " is open to others";
  if (const char* home = getenv("HOME"); home && *home) {
    EXPECT_NE(std::string(state).rfind(std::string(home) + "/", 0), 0u) << state << " is in the home folder";
  }
}

// Run by hand in a session that names the home folder's state folder.
TEST(TestEnvironmentTest, RunByHandTheLogsGoToAStateFolderOfTheTestsOwn) {
  test_support::ExpectACaseRunByHandLeavesTheHomeFolderAlone("TestEnvironmentTest.TheLogsGoToAStateFolderOfTheTestsOwn");
}
