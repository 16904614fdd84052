// The music's output ring heard through OpenAL Soft's wave writer while the
// thread that writes it is held up: the DirectShow graph's thread for the
// music files, the Ogg stream's worker and the ring's own for Ogg music.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SoundFixtures.h"
#include "WaveCapture.h"
#include "dshow.h"
#include "dshow_testing.h"
#include "sound/DirectSoundStream.h"
#include "sound/OggStream.h"
#include "sound/SoundObject.h"
#include "sound/SoundRead.h"
#include "sound/SoundTesting.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"

using namespace wave_capture;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChannels = 2;
constexpr size_t kTenMilliseconds = kRate / 100;
constexpr size_t kTenth = kRate / 10;

// Noise: every part of it is like no other, so that a part heard twice, or
// out of its place, is found where it came from.
std::vector<int16_t> Music(double seconds) { return sound_fixtures::Noise(seconds, kChannels, kRate, 0.3); }

std::vector<int16_t> Left(const std::vector<int16_t>& interleaved) {
  std::vector<int16_t> left;
  for (size_t i = 0; i + 1 < interleaved.size(); i += kChannels) left.push_back(interleaved[i]);
  return left;
}

// A sample louder than the mixer's dither; the noise has a few in a hundred
// quieter ones, never ten milliseconds of them.
bool Loud(int16_t sample) { return std::abs(int(sample)) > 200; }
size_t FirstLoud(const std::vector<int16_t>& samples, size_t from = 0) {
  while (from < samples.size() && !Loud(samples[from])) ++from;
  return from;
}
size_t LastLoud(const std::vector<int16_t>& samples) {
  for (size_t i = samples.size(); i > 0; --i)
    if (Loud(samples[i - 1])) return i - 1;
  return 0;
}

// How closely `frames` of the output from `from` on follow the music from
// `at` on: 1 for the same waveform at any volume, about 0 for other noise or
// silence.
double Likeness(const std::vector<int16_t>& output, size_t from, const std::vector<int16_t>& music, size_t at,
                size_t frames) {
  if (from + frames > output.size() || at + frames > music.size()) return 0.0;
  double both = 0.0, out = 0.0, in = 0.0;
  for (size_t i = 0; i < frames; ++i) {
    both += double(output[from + i]) * music[at + i];
    out += double(output[from + i]) * output[from + i];
    in += double(music[at + i]) * music[at + i];
  }
  return out > 0.0 && in > 0.0 ? both / std::sqrt(out * in) : 0.0;
}

// One stretch of sound heard (from a loud sample to the last one before ten
// milliseconds without any) and where in the music it lies.
struct Heard {
  size_t first, last;    // in the output
  size_t music;          // where its first sample lies in the music
  double leastLikeness;  // of each tenth of a second of it (all of it, when shorter)
};

// The place in the music that `frames` of the output from `from` on follow
// most closely, among [begin, end).
size_t Place(const std::vector<int16_t>& output, size_t from, size_t frames, const std::vector<int16_t>& music,
             size_t begin, size_t end, double* likeness) {
  size_t best = begin;
  *likeness = 0.0;
  for (size_t at = begin; at < end && at + frames <= music.size(); ++at) {
    const double l = Likeness(output, from, music, at, frames);
    if (l > *likeness) {
      *likeness = l;
      best = at;
    }
  }
  return best;
}

// Each stretch heard, placed in the music: near where the one before it left
// off, or, when it is not the music there, wherever in the music it is.
std::vector<Heard> Follow(const std::vector<int16_t>& output, const std::vector<int16_t>& music) {
  std::vector<Heard> heard;
  size_t next = FirstLoud(music);
  for (size_t i = FirstLoud(output); i < output.size(); i = FirstLoud(output, i)) {
    Heard h{i, i, 0, 0.0};
    while (++i < output.size() && i - h.last <= kTenMilliseconds)
      if (Loud(output[i])) h.last = i;
    const size_t length = h.last + 1 - h.first;
    const size_t probe = std::min(length, kTenth);
    double likeness = 0.0;
    h.music = Place(output, h.first, probe, music, next > kTenth ? next - kTenth : 0, next + kTenth, &likeness);
    if (likeness < 0.95) h.music = Place(output, h.first, probe, music, 0, music.size(), &likeness);
    h.leastLikeness = likeness;
    for (size_t f = 0; f + kTenth <= length; f += kTenth)
      h.leastLikeness = std::min(h.leastLikeness, Likeness(output, h.first + f, music, h.music + f, kTenth));
    if (length > kTenth)
      h.leastLikeness = std::min(h.leastLikeness,
                                 Likeness(output, h.last + 1 - kTenth, music, h.music + length - kTenth, kTenth));
    heard.push_back(h);
    next = FirstLoud(music, h.music + length);
  }
  return heard;
}

// What was heard, in seconds: each sound with where in the music it starts
// (and how far that is from where the sound before it stopped), each silence.
std::string Describe(const std::vector<Heard>& heard) {
  std::string text;
  for (size_t i = 0; i < heard.size(); ++i) {
    const Heard& h = heard[i];
    char part[160];
    if (i > 0) {
      const Heard& before = heard[i - 1];
      const double resumed = (double(h.music) - double(before.music + before.last + 1 - before.first)) / kRate;
      snprintf(part, sizeof(part), "silence %.3f s; sound %.3f s of the music from %.3f s (%+.3f s from where it "
               "stopped); ",
               double(h.first - before.last - 1) / kRate, double(h.last + 1 - h.first) / kRate,
               double(h.music) / kRate, resumed);
    } else {
      snprintf(part, sizeof(part), "sound %.3f s of the music from %.3f s; ", double(h.last + 1 - h.first) / kRate,
               double(h.music) / kRate);
    }
    text += part;
  }
  return text;
}

// Holds every thread that comes round to it (DirectShow's pump, the Ogg
// stream's and its ring's workers) from the first one's arrival until the
// seconds asked for are over.
class HeldWriters {
 public:
  HeldWriters() {
    Ask(0.0);
    dshow_testing::SetPumpPause(&Pause);
    sound_testing::SetRingWritersPause(&Pause);
  }
  ~HeldWriters() {
    dshow_testing::SetPumpPause(nullptr);
    sound_testing::SetRingWritersPause(nullptr);
  }
  HeldWriters(const HeldWriters&) = delete;
  HeldWriters& operator=(const HeldWriters&) = delete;

  // The next thread to come round, and every other one until the hold is
  // over, waits there.
  void Ask(double seconds) {
    std::lock_guard<std::mutex> lock(s_Lock);
    s_Seconds = seconds;
    s_Started = false;
  }
  bool Started() {
    std::lock_guard<std::mutex> lock(s_Lock);
    return s_Started;
  }

 private:
  static void Pause() {
    std::unique_lock<std::mutex> lock(s_Lock);
    if (s_Seconds > 0.0 && !s_Started) {
      s_Started = true;
      s_Until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s_Seconds));
    }
    if (!s_Started) return;
    const Clock::time_point until = s_Until;
    lock.unlock();
    std::this_thread::sleep_until(until);
  }

  static inline std::mutex s_Lock;
  static inline double s_Seconds = 0.0;
  static inline bool s_Started = false;
  static inline Clock::time_point s_Until;
};

enum class Path { kDirectShow, kOgg };

// Plays the music file through the path, holds its writers for the seconds
// once a second of the music has played, and lets the music play to its end.
void PlayHeld(Path path, const std::string& file, double seconds, HeldWriters& held) {
  // Far above what the music takes to play; far below the suite's limit.
  constexpr double kBound = 60.0;
  if (path == Path::kDirectShow) {
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    IMediaPosition* position = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    graph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position));
    // Released before the capture is read: the last object of the sound
    // device closes it, which finishes the file.
    struct Release {
      IUnknown* objects[4];
      ~Release() {
        for (IUnknown* object : objects)
          if (object) object->Release();
      }
    } release{{position, events, control, graph}};
    ASSERT_EQ(graph->RenderFile(std::wstring(file.begin(), file.end()).c_str(), nullptr), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_TRUE(win32_testing::WaitUntil(
        [&] {
          REFTIME at = 0.0;
          position->get_CurrentPosition(&at);
          return at >= 1.0;
        },
        kBound))
        << "the music did not play";
    held.Ask(seconds);
    EXPECT_TRUE(win32_testing::WaitUntil([&] { return held.Started(); }, kBound)) << "the graph's thread was not held";
    long code = 0;
    EXPECT_EQ(events->WaitForCompletion(long(kBound * 1000), &code), S_OK) << "the music did not end";
    return;
  }
  ASSERT_EQ(InitDirectSound(nullptr), S_OK);
  // After the stream: releasing the device finishes the file.
  struct Device {
    ~Device() { ReleaseDirectSound(); }
  } device;
  COggStream stream;
  ASSERT_TRUE(stream.Init());
  ASSERT_TRUE(stream.Open(0, file));
  ASSERT_TRUE(stream.Play(false));
  EXPECT_TRUE(win32_testing::WaitUntil(
      [&] {
        DWORD play = 0;
        stream.GetRing()->GetBuffer()->GetCurrentPosition(&play, nullptr);
        return play >= DWORD(kRate * kChannels * 2);
      },
      kBound, 1))
      << "the music did not play";
  held.Ask(seconds);
  EXPECT_TRUE(win32_testing::WaitUntil([&] { return held.Started(); }, kBound)) << "the stream's threads were not held";
  EXPECT_TRUE(win32_testing::WaitUntil([&] { return !stream.IsActive(); }, kBound)) << "the music did not end";
}

// Whichever way the music goes out, a writer held up costs silence, never a
// repeat: once the music it had written ahead has played, the output is
// silent until it comes back, and the music then goes on from where it
// stopped, however many passes of the ring went by meanwhile. Every part of
// the music is heard once, in order, to its end; a busy machine may add
// dropouts of the sound layer's own, which delay the music but cost none of
// it.
TEST(MusicRingWaveALTest, AWriterHeldUpIsSilenceThenTheMusicGoesOnWithNothingHeardTwice) {
  win32_testing::TempFolder folder("music-ring");
  const std::vector<int16_t> noise = Music(5.0);
  const std::string wave = folder / "noise.wav", ogg = folder / "noise.ogg";
  ASSERT_TRUE(sound_fixtures::WriteBytes(wave, sound_fixtures::WaveBytes(noise, kChannels, kRate)));
  ASSERT_TRUE(sound_fixtures::WriteBytes(ogg, sound_fixtures::OggBytes(noise, kChannels, kRate)));
  // The music as each path decodes it: the file's own samples, and Vorbis's.
  const std::vector<int16_t> waveMusic = Left(noise);
  std::vector<int16_t> oggMusic;
  {
    COggSoundRead reader;
    ASSERT_EQ(reader.Open(0, ogg.c_str()), S_OK);
    std::vector<int16_t> pcm(reader.GetSize() / 2);
    uint32_t got = 0;
    reader.Read(uint32_t(pcm.size() * 2), reinterpret_cast<uint8_t*>(pcm.data()), &got);
    pcm.resize(got / 2);
    oggMusic = Left(pcm);
  }
  // Each path held for several passes of its ring or less; the Ogg stream's
  // ring lasts three seconds, and only a hold longer than that outlasts all
  // it has written ahead.
  const struct {
    const char* name;
    Path path;
    double hold;
  } cases[] = {
      {"DirectShow held 0.7 s", Path::kDirectShow, 0.7}, {"DirectShow held 1.5 s", Path::kDirectShow, 1.5},
      {"DirectShow held 2.5 s", Path::kDirectShow, 2.5}, {"Ogg held 0.7 s", Path::kOgg, 0.7},
      {"Ogg held 1.5 s", Path::kOgg, 1.5},               {"Ogg held 2.5 s", Path::kOgg, 2.5},
      {"Ogg held 4 s, past its ring", Path::kOgg, 4.0},
  };
  HeldWriters held;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool graph = c.path == Path::kDirectShow;
    PlayHeld(c.path, graph ? wave : ogg, c.hold, held);
    held.Ask(0.0);
    const std::vector<int16_t>& music = graph ? waveMusic : oggMusic;
    const std::vector<Heard> heard = Follow(ReadWaveCapture().left, music);
    const std::string sounds = Describe(heard);
    printf("%s: %s\n", c.name, sounds.c_str());
    ASSERT_FALSE(heard.empty()) << "nothing was heard";
    EXPECT_NEAR(double(heard[0].music), double(FirstLoud(music)), kRate / 1000.0) << "not from the start: " << sounds;
    double longestSilence = 0.0;
    for (size_t i = 0; i < heard.size(); ++i) {
      const Heard& h = heard[i];
      SCOPED_TRACE(testing::Message() << "the sound heard from " << double(h.first) / kRate << " s");
      EXPECT_GT(h.leastLikeness, 0.95) << "not the music all through: " << sounds;
      if (i == 0) continue;
      const Heard& before = heard[i - 1];
      // A millisecond either side: a sample at an edge may be quieter than
      // the threshold.
      EXPECT_NEAR(double(h.music), double(FirstLoud(music, before.music + before.last + 1 - before.first)),
                  kRate / 1000.0)
          << "not from where the sound before it stopped: " << sounds;
      longestSilence = std::max(longestSilence, double(h.first - before.last - 1) / kRate);
    }
    const Heard& end = heard.back();
    EXPECT_NEAR(double(end.music + end.last - end.first), double(LastLoud(music)), kRate / 1000.0)
        << "the music's end was not heard: " << sounds;
    // What a path has written ahead of what is heard when its writer is
    // held plays on: the graph keeps half a second written, the Ogg stream up
    // to its ring's three seconds. The rest of the hold is silence, less half
    // a second that a busy machine may take off either end.
    const double lead = graph ? 0.5 : 3.0;
    EXPECT_GE(longestSilence, c.hold - lead - 0.5) << "no silence while the writer was held: " << sounds;
  }
}

}  // namespace
