// The filter graph heard through OpenAL Soft's wave writer: what reaches the
// output while a read of the file stalls in the middle of the music.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "WaveCapture.h"
#include "dshow.h"
#include "win32_testing/HeldReads.h"
#include "win32_testing/TempFolder.h"

using namespace wave_capture;

namespace {

constexpr int kChannels = 2;
constexpr size_t kHeaderBytes = 44;
constexpr size_t kBytesPerSecond = size_t(kRate) * kChannels * 2;

// Tones one after the other, a second each, at full rate and in stereo, in
// a WAVE file: the bytes of each moment lie at a known offset.
bool WriteTones(const std::string& path, const std::vector<double>& hertz) {
  std::vector<int16_t> samples;
  for (double hz : hertz)
    for (int i = 0; i < kRate; ++i)
      for (int c = 0; c < kChannels; ++c) samples.push_back(int16_t(12000 * std::sin(2 * M_PI * hz * i / kRate)));
  const uint32_t data = uint32_t(samples.size() * 2);
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(kChannels);
  u32(kRate);
  u32(uint32_t(kBytesPerSecond));
  u16(kChannels * 2);
  u16(16);
  out.write("data", 4);
  u32(data);
  out.write(reinterpret_cast<const char*>(samples.data()), data);
  return bool(out);
}

// The output in 10 ms windows, each sound, silence or neither (a window
// where a tone starts or stops), and the runs of sound and of silence.
constexpr size_t kWindow = kRate / 100;
enum Kind { kSilence, kSound, kEdge };
struct Stretch {
  Kind kind;
  size_t first, windows;  // in windows
};
std::vector<Stretch> Runs(const std::vector<int16_t>& samples) {
  std::vector<Stretch> runs;
  for (size_t w = 0; (w + 1) * kWindow <= samples.size(); ++w) {
    const double rms = Rms(samples, w * kWindow, (w + 1) * kWindow);
    // The tones' RMS is thousands; a mix of nothing is digital silence.
    const Kind kind = rms > 1000.0 ? kSound : rms < 30.0 ? kSilence : kEdge;
    if (!runs.empty() && runs.back().kind == kind)
      ++runs.back().windows;
    else
      runs.push_back({kind, w, 1});
  }
  return runs;
}
std::string Describe(const std::vector<Stretch>& runs) {
  std::string text;
  for (const Stretch& r : runs) {
    char part[64];
    snprintf(part, sizeof(part), "%s %.2f s; ", r.kind == kSound ? "sound" : r.kind == kSilence ? "silence" : "edge",
             double(r.windows) / 100.0);
    text += part;
  }
  return text;
}
// A tone's frequency over the windows, from its crossings of zero: from
// well below to well above it and back, so that the mixer's dither in the
// silence is not counted.
double Hertz(const std::vector<int16_t>& samples, size_t firstWindow, size_t windows) {
  size_t crossings = 0;
  int side = 0;
  const size_t begin = firstWindow * kWindow, end = (firstWindow + windows) * kWindow;
  for (size_t i = begin; i < end && i < samples.size(); ++i) {
    const int now = samples[i] > 1000 ? 1 : samples[i] < -1000 ? -1 : side;
    if (side != 0 && now != side) ++crossings;
    side = now;
  }
  return double(crossings) / 2.0 / (double(end - begin) / kRate);
}

struct Graph {
  IGraphBuilder* builder = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  Graph() {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&builder)),
              S_OK);
    builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    builder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
  }
  // Releasing the graph closes the sound device, which finishes the file.
  ~Graph() {
    events->Release();
    control->Release();
    EXPECT_EQ(builder->Release(), 0u);
  }
};

// Four seconds of music whose reads stall after 1.4 s (held here for four
// seconds, as a network folder that stalls holds them): what was read before
// plays out, then the output is silence, not the last half second over and
// over, and once the read returns the music goes on from where it stalled, so
// that every part of the file is heard once, in order.
TEST(FilterGraphWaveALTest, AReadThatStallsWhilePlayingIsSilenceThenTheMusicGoesOn) {
  win32_testing::TempFolder folder("dshow-wave");
  const std::string path = folder / "tones.wav";
  const std::vector<double> tones = {300, 500, 700, 900};
  ASSERT_TRUE(WriteTones(path, tones));
  const double duration = double(tones.size());
  // Reads that start 1.4 s to 1.8 s into the music: wider than one read of
  // the decoder's (64 KB, 0.37 s), so that one of them is held, and within
  // the second tone.
  win32_testing::HeldReads held(int64_t(kHeaderBytes + 14 * kBytesPerSecond / 10),
                                int64_t(kHeaderBytes + 18 * kBytesPerSecond / 10));
  // Longer than the music read ahead of a stalled read can last (the ring's
  // half second and the decoder's buffers).
  constexpr double kHold = 4.0;
  // Far above what the graph takes to play; far below the suite's limit.
  constexpr double kBound = 30.0;
  {
    Graph graph;
    ASSERT_EQ(graph.builder->RenderFile(std::wstring(path.begin(), path.end()).c_str(), nullptr), S_OK);
    ASSERT_EQ(graph.control->Run(), S_OK);
    ASSERT_TRUE(held.WaitUntilHeld(kBound)) << "no read was held";
    std::this_thread::sleep_for(std::chrono::duration<double>(kHold));
    held.Release();
    long code = 0;
    EXPECT_EQ(graph.events->WaitForCompletion(long(kBound * 1000), &code), S_OK) << "the music did not end";
  }
  const Capture capture = ReadWaveCapture();
  const std::vector<Stretch> runs = Runs(capture.left);
  size_t first = runs.size(), last = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].kind != kSound) continue;
    first = std::min(first, i);
    last = i;
  }
  ASSERT_LT(first, runs.size()) << "nothing was heard";
  // Within the music: what was heard, and the longest silence.
  double heard = 0.0;
  size_t gap = 0, silentWindows = 0;
  for (size_t i = first; i <= last; ++i) {
    if (runs[i].kind == kSound) heard += double(runs[i].windows) / 100.0;
    if (runs[i].kind == kSilence && runs[i].windows > silentWindows) {
      gap = i;
      silentWindows = runs[i].windows;
    }
  }
  const double silent = double(silentWindows) / 100.0;
  // What was read ahead of the stall lasts under a second (the ring's half
  // second and the rest of the decoder's last read).
  EXPECT_GE(silent, kHold - 1.5) << "no silence while the read was held: " << Describe(runs);
  EXPECT_LE(silent, kHold + 1.0) << "the music did not go on once the read returned: " << Describe(runs);
  // Windows where the music stops or starts again count as sound or as
  // neither.
  EXPECT_NEAR(heard, duration, 0.1) << "every part heard once: " << Describe(runs);
  if (silentWindows == 0) return;
  // The tone on either side of the silence is the one the read stalled in:
  // the most common of the last and of the first ten windows of sound
  // (leaving out the one next to the silence, which may be half silence,
  // and any dropout a busy machine makes), each alone.
  auto tone = [&](size_t from, int step) {
    std::vector<double> found;
    for (size_t w = from; found.size() < 10 && w > 0 && (w + 1) * kWindow <= capture.left.size(); w += size_t(step))
      if (Rms(capture.left, w * kWindow, (w + 1) * kWindow) > 1000.0) found.push_back(Hertz(capture.left, w, 1));
    std::sort(found.begin(), found.end());
    return found.empty() ? 0.0 : found[found.size() / 2];
  };
  const size_t silenceFrom = runs[gap].first, silenceTo = runs[gap].first + runs[gap].windows;
  // Ten crossings in a window of a 500 Hz tone, one more or less at its ends.
  EXPECT_NEAR(tone(silenceFrom - 2, -1), tones[1], 60.0) << "before the silence: " << Describe(runs);
  EXPECT_NEAR(tone(silenceTo + 1, 1), tones[1], 60.0) << "after the silence: " << Describe(runs);
}

}  // namespace

int main(int argc, char** argv) {
  StartWaveCapture();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
