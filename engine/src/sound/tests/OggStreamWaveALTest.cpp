// The Ogg stream heard through OpenAL Soft's wave writer: what reaches the
// output while a read of its file stalls in the middle of the music, and
// the built-in music played from memory, each against the music decoded
// straight from its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "SoundFixtures.h"
#include "WaveCapture.h"
#include "dsound_testing.h"
#include "sound/DirectSoundStream.h"
#include "sound/OggStream.h"
#include "sound/SoundObject.h"
#include "sound/SoundRead.h"
#include "win32_testing/HeldReads.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"

using namespace wave_capture;

namespace {

constexpr int kChannels = 2;
// The built-in music's resource (engine/src/sound/CMakeLists.txt).
constexpr WORD kBuiltInMusic = 200;

// Noise, so that a stretch of the output matches the music at one place
// only (a tone matches it every period).
std::vector<int16_t> Music(double seconds) { return sound_fixtures::Noise(seconds, kChannels, kRate, 0.3); }

// The byte where the first Ogg page lies whose granule position (the
// frames decoded by its end) reaches the frame; 0 when none does.
size_t PageReaching(const std::vector<uint8_t>& ogg, int64_t frame) {
  size_t at = 0;
  while (at + 27 <= ogg.size() && memcmp(&ogg[at], "OggS", 4) == 0) {
    int64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = granule << 8 | ogg[at + 6 + size_t(i)];
    const size_t segments = ogg[at + 26];
    if (at + 27 + segments > ogg.size()) break;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += ogg[at + 27 + i];
    if (granule >= frame) return at;
    at += 27 + segments + body;
  }
  return 0;
}

// The left channel of the music as the reader decodes it, from a file or a
// resource.
std::vector<int16_t> DecodedLeft(WORD resource, const std::string& path) {
  COggSoundRead reader;
  std::vector<int16_t> left;
  if (reader.Open(resource, path.c_str()) != S_OK) return left;
  std::vector<int16_t> pcm(reader.GetSize() / 2);
  uint32_t got = 0;
  reader.Read(uint32_t(pcm.size() * 2), reinterpret_cast<uint8_t*>(pcm.data()), &got);
  for (size_t i = 0; i + 1 < got / 2; i += kChannels) left.push_back(pcm[i]);
  return left;
}

// How closely the output from `from` on follows the music from `at` on, over
// `frames`: the correlation of the two (1 for the same waveform at any
// volume, about 0 for other music or silence).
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

// Where in the music `frames` of the output from `from` on lie, looked for
// `span` frames either side of `near`: the place that follows them most
// closely, and how closely.
struct Place {
  size_t at = 0;
  double likeness = 0.0;
};
Place Find(const std::vector<int16_t>& output, size_t from, size_t frames, const std::vector<int16_t>& music,
           size_t near, size_t span) {
  Place best;
  for (size_t at = near > span ? near - span : 0; at <= near + span && at + frames <= music.size(); ++at) {
    const double likeness = Likeness(output, from, music, at, frames);
    if (likeness > best.likeness) best = {at, likeness};
  }
  return best;
}

// A sample louder than the mixer's dither. (The noise has a few in a hundred
// quieter ones, never ten milliseconds of them.)
bool Loud(int16_t sample) { return std::abs(int(sample)) > 200; }
constexpr size_t kTenMilliseconds = kRate / 100;
constexpr size_t kTenth = kRate / 10;

// The stretches of sound: from a loud sample to the last one before ten
// milliseconds without any, first and last included.
struct Stretch {
  size_t first, last;
};
std::vector<Stretch> Sounds(const std::vector<int16_t>& samples) {
  std::vector<Stretch> sounds;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (!Loud(samples[i])) continue;
    if (!sounds.empty() && i - sounds.back().last < kTenMilliseconds)
      sounds.back().last = i;
    else
      sounds.push_back({i, i});
  }
  return sounds;
}
std::string Describe(const std::vector<Stretch>& sounds) {
  std::string text;
  size_t end = 0;
  for (const Stretch& s : sounds) {
    char part[96];
    snprintf(part, sizeof(part), "silence %.3f s, sound %.3f s; ", double(s.first - end) / kRate,
             double(s.last + 1 - s.first) / kRate);
    text += part;
    end = s.last + 1;
  }
  return text;
}
size_t FirstLoud(const std::vector<int16_t>& samples) {
  for (size_t i = 0; i < samples.size(); ++i)
    if (Loud(samples[i])) return i;
  return samples.size();
}
size_t LastLoud(const std::vector<int16_t>& samples) {
  for (size_t i = samples.size(); i > 0; --i)
    if (Loud(samples[i - 1])) return i - 1;
  return 0;
}

// Each stretch of sound heard, and where in the music its first loud
// sample lies: the first stretch looked for near the music's first loud
// sample, each later one near where the one before left off.
struct Heard {
  Stretch output;
  size_t music;          // where its first sample lies in the music
  double likeness;       // how closely it follows the music from there
  double leastLikeness;  // the least of each tenth of a second of it
};
std::vector<Heard> Follow(const std::vector<int16_t>& output, const std::vector<int16_t>& music) {
  std::vector<Heard> heard;
  size_t next = FirstLoud(music);
  for (const Stretch& s : Sounds(output)) {
    // The place of its first tenth of a second (all of it, when shorter),
    // within a tenth of a second of where the music would go on.
    const size_t frames = std::min(s.last + 1 - s.first, kTenth);
    const Place place = Find(output, s.first, frames, music, next, kTenth);
    Heard h{s, place.at, place.likeness, place.likeness};
    // Each tenth of a second, and the last one, which takes in its end.
    const size_t length = s.last + 1 - s.first;
    for (size_t f = 0; f + kTenth <= length; f += kTenth)
      h.leastLikeness = std::min(h.leastLikeness, Likeness(output, s.first + f, music, place.at + f, kTenth));
    if (length >= kTenth)
      h.leastLikeness =
          std::min(h.leastLikeness, Likeness(output, s.first + length - kTenth, music, place.at + length - kTenth, kTenth));
    heard.push_back(h);
    // Past its last sample, the music's next loud one.
    next = place.at + (s.last - s.first) + 1;
    while (next < music.size() && !Loud(music[next])) ++next;
  }
  return heard;
}

// Every stretch of sound heard is the music, the first from its first sound
// on, each later one from where the one before stopped (a millisecond either
// side: a sample at an edge may be quieter than the threshold), and the last
// to the music's end: each part of it heard once, in order, and nothing else.
void ExpectTheMusicInOrder(const std::vector<Heard>& heard, const std::vector<int16_t>& music,
                           const std::string& sounds) {
  for (size_t i = 0; i < heard.size(); ++i) {
    const Heard& h = heard[i];
    SCOPED_TRACE(testing::Message() << "the sound heard from " << double(h.output.first) / kRate << " s: " << sounds);
    const double expected = i == 0 ? double(FirstLoud(music))
                                   : double(heard[i - 1].music + heard[i - 1].output.last - heard[i - 1].output.first + 1);
    EXPECT_GT(h.likeness, 0.95) << "not the music where it went on";
    EXPECT_GT(h.leastLikeness, 0.95) << "not the music all through";
    EXPECT_NEAR(double(h.music), expected, kRate / 1000.0)
        << "this sound is the music from " << (double(h.music) - expected) * 1000.0 / kRate
        << " ms off where the sound before it ended";
    // The stretches after a wrong one say nothing more.
    if (testing::Test::HasFailure()) return;
  }
  const Heard& end = heard.back();
  EXPECT_NEAR(double(end.music + end.output.last - end.output.first), double(LastLoud(music)), kRate / 1000.0)
      << "the music's end was not heard: " << sounds;
}

class OggStreamWaveALTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitDirectSound(nullptr), S_OK); }
  // Releasing the device finishes the capture; a case reads it after.
  void TearDown() override {
    if (g_pDS) ReleaseDirectSound();
  }

  // What was heard, followed through `music`, once the device is released
  // (which finishes the capture); `sounds` describes it for messages.
  struct Listened {
    std::vector<Heard> heard;
    std::string sounds;
  };
  static Listened Listen(const std::vector<int16_t>& music) {
    ReleaseDirectSound();
    const Capture capture = ReadWaveCapture();
    return {Follow(capture.left, music), Describe(Sounds(capture.left))};
  }

  win32_testing::TempFolder m_Folder{"ogg-wave"};
};

// Six seconds of music whose reads stall 3.5 s into it (held here for five
// seconds, as a network folder that stalls holds them, longer than the
// music the stream has read ahead): what was read before plays out, then the
// output is silence, not the ring's last part over and over, and once the
// read returns the music goes on from where it stalled: every part of the
// music is heard once, in order, and nothing else.
TEST_F(OggStreamWaveALTest, AReadThatStallsWhilePlayingIsSilenceThenTheMusicGoesOn) {
  const std::string path = m_Folder / "noise.ogg";
  const std::vector<uint8_t> ogg = sound_fixtures::OggBytes(Music(6.0), kChannels, kRate);
  ASSERT_TRUE(sound_fixtures::WriteBytes(path, ogg));
  const std::vector<int16_t> music = DecodedLeft(0, path);
  ASSERT_NEAR(double(music.size()) / kRate, 6.0, 0.01);
  const size_t stall = PageReaching(ogg, int64_t(3.5 * kRate));
  ASSERT_GT(stall, 0u);
  // Longer than the music read ahead of a stalled read can last (the ring's
  // three seconds).
  constexpr double kHold = 5.0;
  // Far above what the music takes to play; far below the suite's limit.
  constexpr double kBound = 60.0;
  {
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(0, path));
    // Held from after the open, which reads the file's end too: the reads
    // that start in the page that reaches 3.5 s or the next two kilobytes (a
    // read of the reader's is two).
    win32_testing::HeldReads held(int64_t(stall), int64_t(stall + 4096));
    ASSERT_TRUE(stream.Play(false));
    ASSERT_TRUE(held.WaitUntilHeld(kBound)) << "no read was held";
    std::this_thread::sleep_for(std::chrono::duration<double>(kHold));
    held.Release();
    EXPECT_TRUE(win32_testing::WaitUntil([&] { return !stream.IsActive(); }, kBound)) << "the music did not end";
  }
  const auto [heard, sounds] = Listen(music);
  ASSERT_FALSE(heard.empty()) << "nothing was heard";
  ExpectTheMusicInOrder(heard, music, sounds);
  ASSERT_EQ(heard.size(), 2u) << "the music before the stall and after it, and nothing else: " << sounds;
  // The silence: once what the stream read ahead of the stalled read (up to
  // the ring's three seconds) has played, until the read returns.
  const double silent = double(heard[1].output.first - heard[0].output.last - 1) / kRate;
  EXPECT_GE(silent, kHold - 3.0) << "no silence while the read was held: " << sounds;
  EXPECT_LE(silent, kHold + 0.5) << "the music did not go on once the read returned: " << sounds;
}

// A machine too busy to run the sound layer's feeder on time (it sleeps
// 400 ms once here, longer than the quarter second the layer queues ahead):
// OpenAL runs out of queued sound and the output drops out until the feeder
// comes back, but the ring plays on from where it was, so that every part
// of the music is heard once, in order, and nothing else.
TEST_F(OggStreamWaveALTest, AFeederThatComesLateCostsADropoutNotTheMusic) {
  const std::string path = m_Folder / "noise.ogg";
  ASSERT_TRUE(sound_fixtures::WriteBytes(path, sound_fixtures::OggBytes(Music(4.0), kChannels, kRate)));
  const std::vector<int16_t> music = DecodedLeft(0, path);
  static std::atomic<bool> late{false};
  dsound_testing::SetFeederPause([] {
    if (late.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(400));
  });
  // Far above what the music takes to play.
  constexpr double kBound = 60.0;
  {
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(0, path));
    ASSERT_TRUE(stream.Play(false));
    // A second into the music.
    ASSERT_TRUE(win32_testing::WaitUntil(
        [&] {
          DWORD play = 0;
          stream.GetRing()->GetBuffer()->GetCurrentPosition(&play, nullptr);
          return play >= DWORD(kRate * 4);
        },
        kBound, 1));
    late = true;
    EXPECT_TRUE(win32_testing::WaitUntil([&] { return !stream.IsActive(); }, kBound)) << "the music did not end";
  }
  dsound_testing::SetFeederPause(nullptr);
  const auto [heard, sounds] = Listen(music);
  ASSERT_FALSE(heard.empty()) << "nothing was heard";
  ExpectTheMusicInOrder(heard, music, sounds);
  // The late feeder's dropout (a busy machine may make more).
  EXPECT_GE(heard.size(), 2u) << "the feeder's pause made no dropout: " << sounds;
}

// The ring on its own: bytes that come once the sound layer has taken it
// past where they would go (a producer whose read returned just as the ring
// ran dry) are heard whole after a short silence, not partly or a pass later.
// Two tenths of a second are written before it plays, less than the layer
// takes ahead of the cursor as the ring starts, so that the third tenth comes
// late at once. The ring's start is held back until it is written: on a busy
// machine its cursor would otherwise pass the first two tenths before the
// third came.
TEST_F(OggStreamWaveALTest, BytesThatComeLateToTheRingAreHeardWholeAfterASilence) {
  const std::vector<int16_t> noise = Music(0.3);
  std::vector<int16_t> left;
  for (size_t i = 0; i < noise.size(); i += kChannels) left.push_back(noise[i]);
  const uint32_t tenth = uint32_t(noise.size() * 2 / 3);
  const WAVEFORMATEX stereo{WAVE_FORMAT_PCM, kChannels, kRate, kRate * 4, 4, 16, 0};
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(noise.data());
  {
    DirectSoundStream ring;
    ASSERT_TRUE(ring.CreateSoundBuffer(g_pDS, stereo));
    ASSERT_TRUE(ring.AddSoundData(bytes, tenth));
    ASSERT_TRUE(ring.AddSoundData(bytes + tenth, tenth));
    EXPECT_EQ(ring.GetWriteOffset(), 2 * tenth) << "the second tenth was not written behind the first";
    dsound_testing::HoldPlays(true);
    struct LetGo {
      ~LetGo() { dsound_testing::HoldPlays(false); }
    } letGo;
    ASSERT_TRUE(ring.Play());
    ASSERT_TRUE(ring.AddSoundData(bytes + 2 * tenth, tenth));
    EXPECT_GT(ring.GetWriteOffset(), 3 * tenth) << "the last tenth was written where it came";
    dsound_testing::HoldPlays(false);
    EXPECT_TRUE(win32_testing::WaitUntil([&] { return ring.HasEnded(); }, 10.0)) << "the ring did not end";
  }
  const auto [heard, sounds] = Listen(left);
  ASSERT_EQ(heard.size(), 2u) << sounds;
  EXPECT_NEAR(double(heard[0].music), double(FirstLoud(left)), kRate / 1000.0) << sounds;
  EXPECT_NEAR(double(heard[1].music), double(2 * kTenth), kRate / 1000.0) << "the third tenth's start: " << sounds;
  EXPECT_NEAR(double(heard[1].output.last + 1 - heard[1].output.first), double(kTenth), kRate / 1000.0)
      << "the third tenth, whole: " << sounds;
  for (const Heard& h : heard) EXPECT_GT(h.leastLikeness, 0.95) << sounds;
}

// The built-in music plays from memory: what is heard is the music from its
// start, on through the ring's first pass and beyond.
TEST_F(OggStreamWaveALTest, TheBuiltInMusicIsHeardAsItIsDecoded) {
  const std::vector<int16_t> music = DecodedLeft(kBuiltInMusic, "");
  ASSERT_GT(music.size(), size_t(10 * kRate));
  // Past the end of the ring's first pass (three seconds).
  constexpr double kPlayed = 5.0;
  {
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(kBuiltInMusic, "QLMR-2009-05-26.ogg"));
    ASSERT_TRUE(stream.Play(true));
    std::this_thread::sleep_for(std::chrono::duration<double>(kPlayed));
    stream.Stop();
  }
  const auto [heard, sounds] = Listen(music);
  ASSERT_FALSE(heard.empty()) << "nothing was heard";
  EXPECT_NEAR(double(heard[0].music), double(FirstLoud(music)), kRate / 1000.0) << "not from the music's start";
  EXPECT_GT(heard[0].likeness, 0.95) << "not the music";
  // The music's own quiet moments may split what is heard, but each part
  // follows the one before.
  double played = 0.0;
  for (size_t i = 0; i < heard.size(); ++i) {
    const Heard& h = heard[i];
    SCOPED_TRACE(testing::Message() << "the sound heard from " << double(h.output.first) / kRate << " s: " << sounds);
    EXPECT_GT(h.leastLikeness, 0.95) << "not the music all through";
    if (i > 0) {
      EXPECT_NEAR(double(h.output.first - heard[i - 1].output.first), double(h.music - heard[i - 1].music),
                  kRate / 1000.0)
          << "a gap or a skip";
    }
    if (HasFailure()) break;
    played = double(h.output.last - heard[0].output.first) / kRate;
  }
  EXPECT_GT(played, kPlayed - 0.5) << sounds;
}

}  // namespace

int main(int argc, char** argv) {
  StartWaveCapture();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
