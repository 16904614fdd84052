// The music's output ring heard through OpenAL Soft's wave writer while the
// thread that writes it is held up: the DirectShow graph's thread for the
// music files, the Ogg stream's worker and the ring's own for Ogg music.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GraphFixture.h"
#include "SoundFixtures.h"
#include "WaveCapture.h"
#include "dshow.h"
#include "dshow_testing.h"
#include "sound/DirectSoundStream.h"
#include "sound/OggStream.h"
#include "sound/SoundObject.h"
#include "sound/SoundTesting.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"

using namespace wave_capture;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChannels = 2;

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
    dshow_testing::SetWritePause(nullptr);
    sound_testing::SetRingWritersPause(nullptr);
    sound_testing::SetRingWritePause(nullptr);
  }

  // Holds the writers between their look at the ring's cursors and their
  // write, where a thread taken off the processor leaves it sure of a place
  // the sound layer takes meanwhile; else at the start of each pass.
  void AtTheWrite(bool there) {
    dshow_testing::SetPumpPause(there ? nullptr : &Pause);
    sound_testing::SetRingWritersPause(there ? nullptr : &Pause);
    dshow_testing::SetWritePause(there ? &Pause : nullptr);
    sound_testing::SetRingWritePause(there ? &Pause : nullptr);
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
// Every wait gives up only once the music has not played on for kStill.
void PlayHeld(Path path, const std::string& file, double seconds, HeldWriters& held) {
  if (path == Path::kDirectShow) {
    // Released before the capture is read.
    graph_fixture::Graph graph;
    ASSERT_EQ(graph.builder->RenderFile(std::wstring(file.begin(), file.end()).c_str(), nullptr), S_OK);
    ASSERT_EQ(graph.control->Run(), S_OK);
    EXPECT_TRUE(graph.WaitWhilePlaying([&] { return graph.Played() >= 1.0; }, kStill)) << "the music did not play";
    held.Ask(seconds);
    EXPECT_TRUE(graph.WaitWhilePlaying([&] { return held.Started(); }, kStill)) << "the graph's thread was not held";
    EXPECT_TRUE(graph.Completes(kStill)) << "the music did not end";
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
  EXPECT_TRUE(PlaysTo(stream.GetRing()->GetBuffer(), DWORD(kRate * kChannels * 2))) << "the music did not play";
  held.Ask(seconds);
  auto played = [&] { return PlayedBytes(stream.GetRing()->GetBuffer()); };
  EXPECT_TRUE(win32_testing::WaitUntilWhileMoving([&] { return held.Started(); }, played, kStill))
      << "the stream's threads were not held";
  EXPECT_TRUE(win32_testing::WaitUntilWhileMoving([&] { return !stream.IsActive(); }, played, kStill))
      << "the music did not end";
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
  const std::vector<int16_t> noise = Noise(5.0, kChannels);
  const std::string wave = folder / "noise.wav", ogg = folder / "noise.ogg";
  ASSERT_TRUE(sound_fixtures::WriteBytes(wave, sound_fixtures::WaveBytes(noise, kChannels, kRate)));
  ASSERT_TRUE(sound_fixtures::WriteBytes(ogg, sound_fixtures::OggBytes(noise, kChannels, kRate)));
  // The music as each path decodes it: the file's own samples, and Vorbis's.
  const std::vector<int16_t> waveMusic = Left(noise, kChannels);
  const std::vector<int16_t> oggMusic = Left(sound_fixtures::DecodedOgg(0, ogg), kChannels);
  ASSERT_FALSE(oggMusic.empty());
  // Each path held for several passes of its ring or less; the Ogg stream's
  // ring lasts three seconds, and only a hold longer than that outlasts all
  // it has written ahead.
  const struct {
    const char* name;
    Path path;
    double hold;
    bool atTheWrite = false;
  } cases[] = {
      {"DirectShow held 0.7 s", Path::kDirectShow, 0.7},
      {"DirectShow held 1.5 s", Path::kDirectShow, 1.5},
      {"DirectShow held 2.5 s", Path::kDirectShow, 2.5},
      {"DirectShow held 0.7 s between its look at the cursors and its write", Path::kDirectShow, 0.7, true},
      {"Ogg held 0.7 s", Path::kOgg, 0.7},
      {"Ogg held 1.5 s", Path::kOgg, 1.5},
      {"Ogg held 2.5 s", Path::kOgg, 2.5},
      {"Ogg held 4 s, past its ring", Path::kOgg, 4.0},
      {"Ogg held 4 s between its look at the cursors and its write", Path::kOgg, 4.0, true},
  };
  HeldWriters held;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool graph = c.path == Path::kDirectShow;
    held.AtTheWrite(c.atTheWrite);
    PlayHeld(c.path, graph ? wave : ogg, c.hold, held);
    held.Ask(0.0);
    const std::vector<int16_t>& music = graph ? waveMusic : oggMusic;
    const Listened listened = Follow(ReadWaveCapture().left, music);
    printf("%s: %s\n", c.name, listened.sounds.c_str());
    // From the start, each sound from where the one before it stopped, to
    // the end: no part skipped or heard twice.
    if (!ExpectTheMusicInOrder(listened, music, Following(), true)) continue;
    // What a path has written ahead of what is heard when its writer is
    // held plays on: the graph keeps half a second written, the Ogg stream up
    // to its ring's three seconds. The rest of the hold is silence, less half
    // a second that a busy machine may take off either end.
    const double lead = graph ? 0.5 : 3.0;
    EXPECT_GE(listened.LongestSilence(), c.hold - lead - 0.5)
        << "no silence while the writer was held: " << listened.sounds;
  }
}

}  // namespace
