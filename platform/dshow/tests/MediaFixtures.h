// Test fixtures encoded with FFmpeg: a FLAC file, an MP3 file, and an AVI file holding a
// short MPEG-4 video beside 16-bit PCM sound; and work that stands in for an opener's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace media_fixtures
