#pragma once

#include <cstdint>

namespace ddraw {
// The renderer's video memory in bytes, asked once per process; 0 when it
// cannot be told.
uint64_t VideoMemoryBytes();
}  // namespace ddraw
