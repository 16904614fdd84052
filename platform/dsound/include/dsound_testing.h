// Test support for the DirectSound layer.
//
// Does: let a test stand in for a machine too busy to run the layer's feeder
//   thread on time (the thread that tops up the OpenAL queues of buffers
//   written while they play), before a pass or around a slice it queues;
//   hold every buffer's start back, so that no play cursor moves while a
//   test writes a buffer and looks at it; count the secondary buffers alive
//   (each holds an OpenAL source) and the slices of a stream counted as
//   played in doubt.
// Does not: change anything a program sees; nothing outside tests calls it.
#pragma once

#include <cstddef>

namespace dsound_testing {
// Called by the feeder before each of its passes, outside every lock of the
// layer (a test sleeps in it); null for none.
void SetFeederPause(void (*pause)());
// Called by the feeder as it tops up a stream whose source plays, holding
// the buffer's lock: before it looks whether the source still plays
// (kBefore); between that look, which found it playing, and the call that
// queues the slice, before the feeder reads the output's clock and looks
// again (kLooked); and just after that call, the source playing at that
// second look (kAfter). A test that holds it there until the source has
// played all it has queued makes the source run dry before it reaches that
// slice, or just after.
enum class Queueing { kBefore, kLooked, kAfter };
void SetQueuePause(void (*pause)(Queueing));
// Slices the feeder counted as played while in doubt, since the process
// began: it found the source stopped after it queued the slice, and was off
// the processor for longer than the slice plays between the two reads of
// the output's clock that would have told whether the source ran dry before
// the queue call (the slice lost) or after playing it whole.
size_t SlicesPlayedInDoubt();
// While held, a buffer told to play reports itself playing, its play cursor
// still at its start, but is not heard; let go (false), every such buffer
// starts from there.
void HoldPlays(bool held);
// Secondary buffers not yet released, of every DirectSound object.
size_t SecondaryBufferCount();
}  // namespace dsound_testing
