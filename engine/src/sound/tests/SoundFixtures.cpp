/*
 * Builds the sounds that the tests play, as bytes or samples in memory, and reads back what the
 * engine logged. Tone and Noise make interleaved 16-bit samples, which WaveBytes wraps into a RIFF
 * file and OggBytes encodes as Ogg Vorbis; WriteBytes then puts such bytes on disk. DecodedOgg
 * goes the other way, through the engine's own reader. A LogWatch has to be constructed before the
 * action whose log lines it should see.
 */
#include "SoundFixtures.h"

#include <cmath>
#include <cstdio>
#include <random>

#include "OggWriter.h"
#include "sound/SoundRead.h"
#include "utils/Log.h"

namespace sound_fixtures {
namespace {
// Low byte first, as RIFF wants it: 0x01020304 becomes 04 03 02 01.
void U32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void U16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Tag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }
}  // namespace

std::vector<uint8_t> WaveBytes(const std::vector<int16_t>& samples, int channels, int rate, const WaveOptions& o) {
  std::vector<uint8_t> fmt;
  U16(fmt, o.formatTag);
  U16(fmt, uint16_t(channels));
  U32(fmt, uint32_t(rate));
  U32(fmt, uint32_t(rate * channels * 2));
  U16(fmt, uint16_t(channels * 2));
  U16(fmt, 16);
  if (o.formatTag != WAVE_FORMAT_PCM) {
    U16(fmt, uint16_t(o.extra.size()));
    fmt.insert(fmt.end(), o.extra.begin(), o.extra.end());
  }
  // Only a PCM format can be cut, and it never grows: fmtSize 14 drops the two bytes of the sample
  // width, while 18 leaves the 16 bytes as they are.
  fmt.resize(o.fmtSize < fmt.size() && o.formatTag == WAVE_FORMAT_PCM ? o.fmtSize : fmt.size());
  std::vector<uint8_t> body;
  Tag(body, o.riffWave ? "WAVE" : "AVI ");
  // A chunk the reader has to skip on its way to "fmt ".
  Tag(body, "LIST");
  U32(body, 4);
  Tag(body, "INFO");
  Tag(body, "fmt ");
  U32(body, uint32_t(fmt.size()));
  body.insert(body.end(), fmt.begin(), fmt.end());
  // RIFF chunks start at even offsets. The pad byte is not part of the chunk size written above.
  if (fmt.size() & 1) body.push_back(0);
  Tag(body, "data");
  // Only the announced size changes, not the samples: 100 samples with a change of -50 announce
  // 150 bytes, and 200 follow.
  U32(body, uint32_t(int64_t(samples.size() * 2) + o.dataSizeChange));
  for (int16_t s : samples) U16(body, uint16_t(s));
  std::vector<uint8_t> out;
  Tag(out, o.riffWave ? "RIFF" : "RIFX");
  U32(out, uint32_t(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing flushes buffered bytes and can fail too, so it counts towards the result; it comes
  // first so that a short write still closes the file.
  return fclose(f) == 0 && ok;
}

std::vector<int16_t> Tone(double seconds, double hz, int channels, int rate, double amplitude) {
  std::vector<int16_t> out;
  const int frames = int(seconds * rate);
  for (int i = 0; i < frames; ++i) {
    const int16_t v = int16_t(32767 * amplitude * std::sin(2 * M_PI * hz * i / rate));
    for (int c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

std::vector<int16_t> Noise(double seconds, int channels, int rate, double amplitude) {
  std::minstd_rand random(1);
  std::uniform_real_distribution<double> level(-amplitude, amplitude);
  std::vector<int16_t> out(size_t(seconds * rate) * size_t(channels));
  for (int16_t& v : out) v = int16_t(32767 * level(random));
  return out;
}

std::vector<float> ToFloat(const std::vector<int16_t>& samples) {
  std::vector<float> out;
  for (int16_t s : samples) out.push_back(float(s) / 32768.0f);
  return out;
}

std::vector<uint8_t> OggBytes(const std::vector<int16_t>& samples, int channels, int rate) {
  return oggwriter::EncodeOggVorbis(ToFloat(samples), channels, rate, 0.4f);
}

std::vector<int16_t> DecodedOgg(WORD resource, const std::string& path) {
  COggSoundRead reader;
  if (reader.Open(resource, path.c_str()) != S_OK) return {};
  // GetSize counts bytes, two to a sample; the vector is later cut to what Read delivered.
  std::vector<int16_t> pcm(reader.GetSize() / 2);
  uint32_t got = 0;
  reader.Read(uint32_t(pcm.size() * 2), reinterpret_cast<uint8_t*>(pcm.data()), &got);
  pcm.resize(got / 2);
  return pcm;
}

LogWatch::LogWatch() : m_Start(g_Log.GetText().size()) {}

std::string LogWatch::Text() const { return g_Log.GetText().substr(m_Start); }

}  // namespace sound_fixtures
