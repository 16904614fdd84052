// Needs a display: the video memory is its renderer's.
#include <gtest/gtest.h>

#include "settings/DisplayModes.h"

TEST(VideoMemoryGLTest, TheRendererTellsItsMemory) {
  // Any renderer the programs run on has more than the 16 MB below which the
  // settings fall back to 16-bit colour.
  EXPECT_GT(GetVideoMemorySize(), 16u << 20);
}
