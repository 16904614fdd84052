// Test support for the DirectSound layer.
//
// Does: let a test stand in for a machine too busy to run the layer's feeder
//   thread on time (the thread that tops up the OpenAL queues of buffers
//   written while they play); stop the output device's clock, so that no
//   play cursor moves while a test looks at what a writer put in a buffer;
//   count the secondary buffers alive (each holds an OpenAL source).
// Does not: change anything a program sees; nothing outside tests calls it.
#pragma once

#include <cstddef>

namespace dsound_testing {
// Called by the feeder before each of its passes, outside every lock of the
// layer (a test sleeps in it); null for none.
void SetFeederPause(void (*pause)());
// Stops (true) or restarts the mixing of the open DirectSound object's output
// device: every playing buffer stays where it is, its play cursor still.
// False when no object is open or OpenAL cannot pause its device.
bool PauseOutput(bool paused);
// Secondary buffers not yet released, of every DirectSound object.
size_t SecondaryBufferCount();
}  // namespace dsound_testing
