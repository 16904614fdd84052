// Test fixtures encoded with FFmpeg: a FLAC file, an MP3 file, and an AVI file holding a
// short MPEG-4 video beside 16-bit PCM sound; work that stands in for an opener's; and
// the reads of DirectShow opens held until a test lets them go.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "dshow_testing.h"

namespace media_fixtures {

// samples: interleaved 16-bit.
bool WriteFlac(const std::string& path, const std::vector<int16_t>& samples, int channels, int rate);
// Needs FFmpeg's MP3 encoder (LAME); false without it.
bool WriteMp3(const std::string& path, const std::vector<int16_t>& samples, int channels, int rate);
bool WriteVideoWithSound(const std::string& path, const std::vector<int16_t>& samples, int channels, int rate);
// A sine tone, interleaved, the same on every channel.
std::vector<int16_t> Tone(double seconds, double hz, int channels, int rate, double amplitude = 0.5);
// Spins on the calling thread until it has worked (used the processor) for
// the seconds given, however busy the machine.
void Work(double seconds);

// Every read of a file that DirectShow opens waits until the test lets the
// reads go, so that an open is under way, its work ahead of it, however fast
// the machine; the reads made so far are counted, for the work an open does.
// One at a time per test.
class HeldOpenReads {
 public:
  HeldOpenReads() {
    s_Go = false;
    s_Reads = 0;
    dshow_testing::SetOpenReadPause(&Pause);
  }
  ~HeldOpenReads() {
    LetGo();
    dshow_testing::SetOpenReadPause(nullptr);
  }
  HeldOpenReads(const HeldOpenReads&) = delete;
  HeldOpenReads& operator=(const HeldOpenReads&) = delete;

  void LetGo() { s_Go = true; }
  int Reads() const { return s_Reads; }

 private:
  static void Pause() {
    ++s_Reads;
    while (!s_Go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static inline std::atomic<bool> s_Go{true};
  static inline std::atomic<int> s_Reads{0};
};

}  // namespace media_fixtures
