// The display held open before the program's video starts.
#pragma once

#include <chrono>

namespace win32 {
// Keeps the X server DISPLAY names from resetting before the video has
// opened its connections. A server resets when its last client leaves
// (unless it was started not to), and a connection that arrives meanwhile
// is refused: a program whose only talk with X before its video starts is
// over connections that come and go (a question asked in a child process)
// would then find a live display that "cannot be opened". The hold is an
// idle connection of the layer's own, through XCB, which calls none of
// Xlib's handlers whatever becomes of the server; StartVideo lets it go once
// SDL2's connections are open (or could not be). The connection is made on
// a thread of its own, and the caller waits at most `limit` for it: a
// server that takes connections and answers none holds that thread alone.
// Does not: hold a display the video has started on already (its own
// connections hold it), or keep another client's leaving from resetting a
// server before the hold is made.
enum class DisplayHold {
  kHeld,       // held until the video starts, or needs no hold
  kNoDisplay,  // DISPLAY names none, or no server took the connection
  kNoAnswer,   // the server took the connection and did not answer in time
};
DisplayHold HoldDisplayUntilVideoStarts(std::chrono::milliseconds limit);
}  // namespace win32
