// Test support for the readers of music files (platform::FileReader).
//
// Does: let a test stand in for a read that blocks (a stalled network
//   folder, a failing disk): the hold is called on the thread that makes the
//   read system call, just before it, and the read goes on once it returns;
//   lower the bounds of held reads, to reach the one in all with the few
//   file systems a test has.
// Does not: change anything a program sees; nothing outside tests sets it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform_testing {
// offset: where in the file the read starts. Null for none.
void SetReadHold(void (*hold)(int64_t offset));
// Zero for the layer's own (platform_files.h).
void SetHeldReadLimits(size_t perFileSystem, size_t all);
}  // namespace platform_testing
