// Test support for the DirectShow layer.
//
// Does: let a test stand in for what an open of a file meets on a real
//   machine: a busy machine that leaves the opening thread waiting (a test
//   sleeps before a read), a demuxer's work (a test spins), a read that
//   blocks; hold up the graph's thread that writes the sound, as a busy
//   machine or a debugger holds it.
// Does not: change anything a program sees; nothing outside tests calls it.
#pragma once


namespace dshow_testing {
// Called on the opening thread before each read of a file being opened,
// outside every lock of the layer; null for none. (The limits of an open
// are every music reader's: platform_files_testing.h.)
void SetOpenReadPause(void (*pause)());
// Called by each graph's thread (the one that decodes the file into the
// output ring) before each of its passes, outside every lock of the layer; a
// test sleeps in it. Null for none.
void SetPumpPause(void (*pause)());
// Called by each graph's thread between its look at the output ring's
// cursors and its write of what it decoded, holding the graph's lock, as a
// thread taken off the processor there holds it; null for none.
void SetWritePause(void (*pause)());
}  // namespace dshow_testing
