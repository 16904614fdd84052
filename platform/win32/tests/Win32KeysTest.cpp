/*
 * Checks the table of key states behind GetKeyState and GetAsyncKeyState. The tests write it
 * through the platform setters and read it back through the Win32 calls. It outlives a test, so
 * held keys are reset at the end.
 */
#include <gtest/gtest.h>

#include "windows.h"

namespace {
// The high bit says held; the low bit carries a lock key's toggle and is left out.
bool Down(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

// A destructor, so the reset also happens on an early return.
struct KeyReset {
  ~KeyReset() { platform::ResetVirtualKeyStates(); }
};
}  // namespace

TEST(Win32KeysTest, ModifiersReadDownFromEitherSide) {
  KeyReset reset;
  const struct {
    const char* name;
    int pressed;
    int asked;
    bool expected;
  } cases[] = {
      {"left shift", VK_LSHIFT, VK_SHIFT, true},
      {"right shift", VK_RSHIFT, VK_SHIFT, true},
      {"generic shift", VK_SHIFT, VK_SHIFT, true},
      {"right control", VK_RCONTROL, VK_CONTROL, true},
      {"left alt", VK_LMENU, VK_MENU, true},
      {"shift is not control", VK_LSHIFT, VK_CONTROL, false},
      {"side keys stay apart", VK_LSHIFT, VK_RSHIFT, false},
      {"letter", 'A', 'A', true},
      {"letter is not another", 'A', 'B', false},
  };
  for (const auto& c : cases) {
    // Keeps the key of the row before from counting as held.
    platform::ResetVirtualKeyStates();
    platform::SetVirtualKeyState(c.pressed, true);
    EXPECT_EQ(Down(c.asked), c.expected) << c.name;
    EXPECT_EQ((GetAsyncKeyState(c.asked) & 0x8000) != 0, c.expected) << c.name;
  }
}

TEST(Win32KeysTest, ReleaseAndOutOfRangeCodes) {
  KeyReset reset;
  platform::SetVirtualKeyState(VK_F5, true);
  EXPECT_TRUE(Down(VK_F5));
  platform::SetVirtualKeyState(VK_F5, false);
  EXPECT_FALSE(Down(VK_F5));
  platform::SetVirtualKeyState(300, true);
  platform::SetVirtualKeyState(-1, true);
  EXPECT_FALSE(Down(300));
  EXPECT_FALSE(Down(-1));
}

TEST(Win32KeysTest, LockKeysCarryTheirToggleBitApartFromBeingHeld) {
  KeyReset reset;
  platform::SetVirtualKeyToggle(VK_CAPITAL, true);
  EXPECT_EQ(GetKeyState(VK_CAPITAL), SHORT(0x0001));
  platform::SetVirtualKeyState(VK_CAPITAL, true);
  // A SHORT with its high bit set is negative as an int; the mask brings it back to 0x8001.
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 0xFFFF, 0x8001);
  EXPECT_EQ(GetKeyState(VK_NUMLOCK), 0);
  // Other keys have no toggle bit; a reset of the held keys keeps the lock.
  platform::SetVirtualKeyToggle('A', true);
  EXPECT_EQ(GetKeyState('A'), 0);
  platform::ResetVirtualKeyStates();
  EXPECT_EQ(GetKeyState(VK_CAPITAL), SHORT(0x0001));
  // Resetting held keys leaves the lock on, so it is switched off here.
  platform::SetVirtualKeyToggle(VK_CAPITAL, false);
  EXPECT_EQ(GetKeyState(VK_CAPITAL), 0);
}
