// Test support for the DirectSound layer.
//
// Does: let a test stand in for a machine too busy to run the layer's feeder
//   thread on time (the thread that tops up the OpenAL queues of buffers
//   written while they play); count the secondary buffers alive (each holds
//   an OpenAL source).
// Does not: change anything a program sees; nothing outside tests calls it.
#pragma once

#include <cstddef>

namespace dsound_testing {
// Called by the feeder before each of its passes, outside every lock of the
// layer (a test sleeps in it); null for none.
void SetFeederPause(void (*pause)());
// Secondary buffers not yet released, of every DirectSound object.
size_t SecondaryBufferCount();
}  // namespace dsound_testing
