// The tests' environment reaches a GL test program run by hand: the GL
// driver keeps the shaders a case compiles in no cache of the user's.
#include <gtest/gtest.h>

#include "test_support/ByHand.h"

TEST(TestEnvironmentGLTest, ACaseThatDrawsRunByHandLeavesTheHomeFolderAlone) {
  test_support::ExpectACaseRunByHandLeavesTheHomeFolderAlone("D3D8DemoSceneGLTest.MatchesTheReferenceImage");
}
