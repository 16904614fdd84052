// The capability profiles stay readable to the process's very end: a device
// on the window thread may read them while another thread ends the process,
// whose exit() runs the destructors of static objects meanwhile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "d3d8_platform.h"

namespace {
// Exit handlers and static objects end in the reverse order of their start:
// registered before the list first exists, this reads it after the list's
// own end would have come.
void ReadTheProfilesAtTheEnd() {
  const std::vector<d3d8::CapabilityProfileInfo> profiles = d3d8::CapabilityProfileList();
  _exit(!profiles.empty() && profiles.front().name == "default" ? 0 : 3);
}
}  // namespace

TEST(D3D8CapsTest, TheProfilesOutliveTheStaticObjectsAtTheProcesssEnd) {
  // A process of its own, where nothing read the profiles yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        atexit(ReadTheProfilesAtTheEnd);
        if (d3d8::CapabilityProfileList().empty()) _exit(4);
        exit(5);
      },
      testing::ExitedWithCode(0), "");
}
