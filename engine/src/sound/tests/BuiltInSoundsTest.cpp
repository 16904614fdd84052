// The three built-in sounds as the engine carries them: their formats, the
// seamless loops, one tick a second, and the same bytes from every run of
// the generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "sound/SoundRead.h"
#include "win32_testing/TempFolder.h"
#include "windows.h"

using win32_testing::TempFolder;

namespace {

struct Decoded {
  WAVEFORMATEX format{};
  std::vector<int16_t> samples;
};

Decoded Decode(WORD id) {
  Decoded d;
  COggSoundRead reader;
  EXPECT_EQ(reader.Open(id, ""), S_OK);
  reader.GetFormat(&d.format);
  d.samples.resize(reader.GetSize() / 2);
  uint32_t got = 0;
  EXPECT_EQ(reader.Read(reader.GetSize(), reinterpret_cast<uint8_t*>(d.samples.data()), &got), S_OK);
  EXPECT_EQ(got, reader.GetSize());
  return d;
}

// The largest step between neighbouring samples of one channel, inside the
// piece and across its end back to its start.
void Steps(const Decoded& d, int channel, double* inside, double* acrossLoop) {
  const int n = d.format.nChannels;
  const size_t frames = d.samples.size() / size_t(n);
  double most = 0, sum = 0;
  for (size_t i = 1; i < frames; ++i) {
    const double step = std::fabs(double(d.samples[i * n + channel]) - d.samples[(i - 1) * n + channel]);
    most = std::max(most, step);
    sum += step;
  }
  *inside = sum / double(frames - 1);
  *acrossLoop = std::fabs(double(d.samples[size_t(channel)]) - d.samples[(frames - 1) * n + channel]);
  (void)most;
}

TEST(BuiltInSoundsTest, MusicIsStereoAndLoopsWithoutASeam) {
  const Decoded music = Decode(200);
  EXPECT_EQ(music.format.nChannels, 2);
  EXPECT_EQ(music.format.nSamplesPerSec, 44100u);
  const double seconds = double(music.samples.size()) / 2 / 44100;
  EXPECT_GT(seconds, 20.0);
  for (int c = 0; c < 2; ++c) {
    double meanStep = 0, joint = 0;
    Steps(music, c, &meanStep, &joint);
    // The join is no larger than a few ordinary steps: no click.
    EXPECT_LT(joint, 4 * meanStep + 60) << "channel " << c;
  }
}

TEST(BuiltInSoundsTest, AmbientWaterLoopsWithoutASeam) {
  const Decoded water = Decode(201);
  EXPECT_EQ(water.format.nChannels, 1);
  double meanStep = 0, joint = 0;
  Steps(water, 0, &meanStep, &joint);
  EXPECT_GT(meanStep, 20.0) << "it is heard";
  EXPECT_LT(joint, 4 * meanStep + 60);
}

TEST(BuiltInSoundsTest, ClockTicksAreWholeSecondsWithOneTickEach) {
  const Decoded ticks = Decode(202);
  ASSERT_EQ(ticks.format.nChannels, 1);
  const size_t rate = ticks.format.nSamplesPerSec;
  ASSERT_EQ(ticks.samples.size() % rate, 0u) << "a whole number of seconds";
  const size_t seconds = ticks.samples.size() / rate;
  ASSERT_GE(seconds, 1u);
  // The loudest 10 ms window of each second sits at the same place.
  std::vector<size_t> peaks;
  for (size_t s = 0; s < seconds; ++s) {
    double best = 0;
    size_t at = 0;
    for (size_t w = 0; w + rate / 100 <= rate; w += rate / 200) {
      double energy = 0;
      for (size_t i = 0; i < rate / 100; ++i) {
        const double v = ticks.samples[s * rate + w + i];
        energy += v * v;
      }
      if (energy > best) best = energy, at = w;
    }
    peaks.push_back(at);
    // Quiet between ticks: the second half-second of each second.
    double rest = 0;
    for (size_t i = rate / 2; i < rate; ++i) rest = std::max(rest, std::fabs(double(ticks.samples[s * rate + i])));
    EXPECT_LT(rest, 200.0);
  }
  for (size_t p : peaks) EXPECT_NEAR(double(p), double(peaks[0]), double(rate) / 100);
}

TEST(BuiltInSoundsTest, TheGeneratorWritesTheSameBytesEveryTime) {
  TempFolder folder("soundgen");
  const std::string command = std::string("\"") + QUILLOMER_SOUNDGEN + "\" " + (folder / "m.ogg") + " " +
                              (folder / "a.ogg") + " " + (folder / "c.ogg");
  ASSERT_EQ(std::system(command.c_str()), 0);
  const struct {
    const char* file;
    WORD id;
  } cases[] = {{"m.ogg", 200}, {"a.ogg", 201}, {"c.ogg", 202}};
  for (const auto& c : cases) {
    std::ifstream in(folder / c.file, std::ios::binary);
    const std::vector<uint8_t> made((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const BYTE* data = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(win32::GetResourceBytes(MAKEINTRESOURCE(c.id), RT_RCDATA, &data, &size));
    EXPECT_EQ(made, std::vector<uint8_t>(data, data + size)) << c.file;
  }
}

}  // namespace
