// Test support for the DirectSound layer.
//
// Does: let a test stand in for a machine too busy to run the layer's feeder
//   thread on time (the thread that tops up the OpenAL queues of buffers
//   written while they play), before a pass or around a slice it queues;
//   hold every buffer's start back, so that no play cursor moves while a
//   test writes a buffer and looks at it; count the secondary buffers alive
//   (each holds an OpenAL source) and tell where the slices of a stream
//   counted as played in doubt were counted.
// Does not: change anything a program sees; nothing outside tests calls it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsound_testing {
// Called by the feeder before each of its passes, outside every lock of the
// layer (a test sleeps in it); null for none.
void SetFeederPause(void (*pause)());
// Called by the feeder as it tops up a stream whose source plays, holding
// the buffer's lock: before it looks whether the source still plays
// (kBefore); between that look, which found it playing, and a second one,
// with which it reads the output's clock and how much of its queue the
// source has still to play (kLooked); between that second look, which found
// it playing, and the call that queues the slice (kLookedAgain), the one
// place where a source seen playing may run dry before it takes the slice;
// and just after that call (kAfter). A test that holds it there until the
// source has played all it has queued makes the source run dry before it
// reaches that slice, or just after.
enum class Queueing { kBefore, kLooked, kLookedAgain, kAfter };
void SetQueuePause(void (*pause)(Queueing));
// Each slice the feeder counted as played while in doubt, since the process
// began, in turn: where the output's clock stood (nanoseconds the output had
// mixed since it was opened, ALC_SOFT_device_clock; -1 on an output without
// one) once the feeder had found its source stopped after it queued the
// slice, the source having had time to run dry before the queue call, and
// to play the slice whole after it. The source runs dry by then and starts
// again after it, so that the moment lies in the dropout the slice may have
// been lost at.
std::vector<int64_t> SlicesPlayedInDoubt();
// While held, a buffer told to play reports itself playing, its play cursor
// still at its start, but is not heard; let go (false), every such buffer
// starts from there.
void HoldPlays(bool held);
// Secondary buffers not yet released, of every DirectSound object.
size_t SecondaryBufferCount();
}  // namespace dsound_testing
