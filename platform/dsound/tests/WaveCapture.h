// Test support: OpenAL Soft's wave writer as the sound output. StartWaveCapture
// must run before the first OpenAL call of the process (OpenAL reads its
// configuration once): it writes a configuration naming a file in a private
// folder, removed when the process ends, and points ALSOFT_CONF and
// ALSOFT_DRIVERS at it. Everything played from then on
// is mixed to that file, 44100 Hz 16-bit stereo, in real time; the file is
// complete once the device is closed (the last DirectSound object released).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wave_capture {

constexpr int kRate = 44100;

struct Capture {
  std::vector<int16_t> left;
  std::vector<int16_t> right;
};

void StartWaveCapture();
// The file of the last closed device; empty when there is none.
Capture ReadWaveCapture();
double Rms(const std::vector<int16_t>& samples, size_t begin = 0, size_t end = SIZE_MAX);

}  // namespace wave_capture
