// The pointer (needs a display): its place on the screen as the X server
// knows it, whoever moved it, and the program's own placements of it counted
// apart from a person's moves.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "win32_testing/XServer.h"
#include "windows.h"

namespace {
// In a death test's process, whose video starts on an X server of its own:
// another client's moves of the pointer there disturb no other test. A
// failed check ends the process, naming it.
void Check(bool holds, const char* what) {
  if (holds) return;
  fprintf(stderr, "failed: %s\n", what);
  _exit(1);
}

bool PersonMovesPointer(int x, int y) {
  return system(("timeout 10 xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
                 " >/dev/null 2>&1")
                    .c_str()) == 0;
}

bool PointerAt(int x, int y) {
  POINT at{-1, -1};
  return GetCursorPos(&at) && at.x == x && at.y == y;
}

bool Placements(unsigned count, int x, int y) {
  POINT last{-1, -1};
  return win32::CursorPlacements(&last) == count && last.x == x && last.y == y;
}

void MovePointerOnAServerOfItsOwn() {
  alarm(60);  // a hang fails as a signal rather than holding the suite
  win32_testing::PrivateXServer server("640x480x24");
  if (server.Name().empty()) _exit(3);
  setenv("DISPLAY", server.Name().c_str(), 1);
  Check(win32::StartVideo(), "the video starts");
  const unsigned before = win32::CursorPlacements(nullptr);
  // Another client moves it, as a person's mouse does.
  Check(PersonMovesPointer(100, 120), "xdotool moves the pointer");
  Check(PointerAt(100, 120), "a person's move is seen");
  Check(win32::CursorPlacements(nullptr) == before, "a person's move is no placement");
  Check(SetCursorPos(200, 210), "SetCursorPos");
  Check(PointerAt(200, 210), "the program's move is seen");
  Check(Placements(before + 1, 200, 210), "the program's move is a placement");
  // Off the screen: the server keeps it at the edge, and so does the count.
  Check(SetCursorPos(5000, -20), "SetCursorPos off the screen");
  Check(PointerAt(639, 0), "the pointer stops at the screen's edge");
  Check(Placements(before + 2, 639, 0), "a placement off the screen counts where the pointer stopped");
  Check(PersonMovesPointer(10, 20), "xdotool moves the pointer again");
  Check(PointerAt(10, 20), "a person's move after a placement is seen");
  Check(Placements(before + 2, 639, 0), "a person's move leaves the last placement");
  win32::NoteCursorPlacement();
  Check(Placements(before + 3, 10, 20), "a placement another layer made counts where the pointer stands");
  _exit(0);
}
}  // namespace

TEST(Win32CursorsGLTest, ThePointersPlaceIsTheServersAndTheProgramsOwnPlacementsCountApart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MovePointerOnAServerOfItsOwn(), testing::ExitedWithCode(0), "");
}
