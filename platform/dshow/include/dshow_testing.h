// Test support for the DirectShow layer.
//
// Does: let a test stand in for what an open of a file meets on a real
//   machine: a busy machine that leaves the opening thread waiting (a test
//   sleeps before a read), a demuxer's work (a test spins), a read that
//   blocks.
// Does not: change anything a program sees; nothing outside tests calls it.
#pragma once

#include <chrono>

namespace dshow_testing {
// Called on the opening thread before each read of a file being opened,
// outside every lock of the layer; null for none.
void SetOpenReadPause(void (*pause)());
// The limits of each open from now on: the opening thread's processor time
// and the wall clock; zero for the layer's own.
void SetOpenLimits(std::chrono::nanoseconds processor, std::chrono::nanoseconds wall);
}  // namespace dshow_testing
