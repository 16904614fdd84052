// Test support for the readers of music files (platform::FileReader).
//
// Does: let a test stand in for a read or an open that blocks (a stalled
//   network folder, a failing disk): the hold is called on the thread that
//   makes the read or open system call, just before it, and the call goes on
//   once it returns;
//   lower the bounds of held reads, to reach the one in all with the few
//   file systems a test has; shorten the limits of opening a music file, or
//   end an open's time when the test has what it waited for.
// Does not: change anything a program sees; nothing outside tests sets it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace platform_testing {
// offset: where in the file the read starts. Null for none.
void SetReadHold(void (*hold)(int64_t offset));
// path: the name the open was asked for. Null for none.
void SetOpenHold(void (*hold)(const char* path));
// Zero for the layer's own (platform_files.h).
void SetHeldReadLimits(size_t perFileSystem, size_t all);
// The limits of each open from now on (platform::OpenLimits): the opening
// thread's processor time and the wall clock; zero for the layer's own.
void SetOpenLimits(std::chrono::nanoseconds processor, std::chrono::nanoseconds wall);
// The wall-clock time of every open under way runs out now, as at its limit,
// for opens begun under a wall limit of the test's own (SetOpenLimits), whose
// calls look for it as they wait. A test holds a read, awaits it and then
// ends the open's time: a lowered limit could run out on a busy machine
// before the read is made, with nothing held.
void EndOpenTimes();
}  // namespace platform_testing
