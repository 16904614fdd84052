// Test support for the DirectShow layer.
//
// Does: let a test stand in for what an open of a file meets on a real
//   machine: a busy machine that leaves the opening thread waiting (a test
//   sleeps before a read), a demuxer's work (a test spins), a read that
//   blocks.
// Does not: change anything a program sees; nothing outside tests calls it.
#pragma once


namespace dshow_testing {
// Called on the opening thread before each read of a file being opened,
// outside every lock of the layer; null for none. (The limits of an open
// are every music reader's: platform_files_testing.h.)
void SetOpenReadPause(void (*pause)());
}  // namespace dshow_testing
