// Sound fixtures made by the tests: WAVE files written by hand (with room for
// damage), Ogg Vorbis files from the generator's writer, and a view of the
// log's new lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dsound.h"

namespace sound_fixtures {

struct WaveOptions {
  uint32_t fmtSize = 16;        // bytes of the "fmt " chunk
  uint16_t formatTag = WAVE_FORMAT_PCM;
  std::vector<uint8_t> extra;   // extra format bytes of a non-PCM format
  int32_t dataSizeChange = 0;   // added to the announced data size
  bool riffWave = true;         // false writes "RIFX"/"AVI "
};

std::vector<uint8_t> WaveBytes(const std::vector<int16_t>& samples, int channels, int rate,
                               const WaveOptions& options = WaveOptions());
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// A sine tone, interleaved.
std::vector<int16_t> Tone(double seconds, double hz, int channels, int rate, double amplitude = 0.5);
// White noise, interleaved, the same for the same arguments: compressed, it
// takes many times the bytes of a tone.
std::vector<int16_t> Noise(double seconds, int channels, int rate, double amplitude = 0.3);
std::vector<float> ToFloat(const std::vector<int16_t>& samples);
std::vector<uint8_t> OggBytes(const std::vector<int16_t>& samples, int channels, int rate);
// The samples of Ogg Vorbis music, interleaved, as the engine's reader
// decodes them from a file or a resource; empty when it opens neither.
std::vector<int16_t> DecodedOgg(WORD resource, const std::string& path);

// The log text written since construction.
class LogWatch {
 public:
  LogWatch();
  std::string Text() const;
  bool Has(const std::string& line) const { return Text().find(line) != std::string::npos; }
  // How many times the text was logged.
  size_t Count(const std::string& line) const {
    const std::string text = Text();
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  }

 private:
  size_t m_Start;
};

}  // namespace sound_fixtures
