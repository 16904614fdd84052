// Test support for the DirectSound layer.
//
// Does: let a test stand in for a machine too busy to run the layer's feeder
//   thread on time (the thread that tops up the OpenAL queues of buffers
//   written while they play); hold every buffer's start back, so that no
//   play cursor moves while a test writes a buffer and looks at it; count
//   the secondary buffers alive (each holds an OpenAL source).
// Does not: change anything a program sees; nothing outside tests calls it.
#pragma once

#include <cstddef>

namespace dsound_testing {
// Called by the feeder before each of its passes, outside every lock of the
// layer (a test sleeps in it); null for none.
void SetFeederPause(void (*pause)());
// While held, a buffer told to play reports itself playing, its play cursor
// still at its start, but is not heard; let go (false), every such buffer
// starts from there.
void HoldPlays(bool held);
// Secondary buffers not yet released, of every DirectSound object.
size_t SecondaryBufferCount();
}  // namespace dsound_testing
