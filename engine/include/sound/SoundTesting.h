// Test support for the music's output ring (DirectSoundStream) and the Ogg
// stream that writes it.
//
// Does: let a test hold up the threads that write a ring (the Ogg stream's
//   worker, which decodes into it, and the ring's own worker, which follows
//   its play cursor), as a busy machine or a debugger holds them.
// Does not: change anything a program sees; nothing outside tests sets it.
#pragma once

namespace sound_testing {
// Called by each of those threads before each of its passes, outside every
// lock of theirs; a test sleeps in it. Null for none.
void SetRingWritersPause(void (*pause)());
// Called by a writer of a ring between its look at the ring's cursors and
// its write, holding the ring's lock, as a thread taken off the processor
// there holds it; null for none.
void SetRingWritePause(void (*pause)());
}  // namespace sound_testing
