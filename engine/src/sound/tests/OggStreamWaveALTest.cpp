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
#include "sound/SoundTesting.h"
#include "win32_testing/HeldReads.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"

using namespace wave_capture;

namespace {

constexpr int kChannels = 2;
// The built-in music's resource (engine/src/sound/CMakeLists.txt).
constexpr WORD kBuiltInMusic = 200;

std::vector<int16_t> Music(double seconds) { return Noise(seconds, kChannels); }

// Calls `page(at, size, granule)` for each Ogg page in turn, until it says
// to stop. The granule is the frames decoded by the page's end; header
// pages and pages where no packet ends say -1.
template <typename Page>
void ForEachPage(const std::vector<uint8_t>& ogg, Page page) {
  size_t at = 0;
  while (at + 27 <= ogg.size() && memcmp(&ogg[at], "OggS", 4) == 0) {
    int64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = granule << 8 | ogg[at + 6 + size_t(i)];
    const size_t segments = ogg[at + 26];
    if (at + 27 + segments > ogg.size()) return;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += ogg[at + 27 + i];
    if (!page(at, 27 + segments + body, granule)) return;
    at += 27 + segments + body;
  }
}

// The first Ogg page whose granule position reaches the frame: where it
// lies, and the frames decoded by the end of the page before it (all the
// music its bytes hold); where none does 0.
struct Page {
  size_t at = 0;
  int64_t framesBefore = 0;
};
Page PageReaching(const std::vector<uint8_t>& ogg, int64_t frame) {
  Page found, last;
  ForEachPage(ogg, [&](size_t at, size_t, int64_t granule) {
    if (granule >= frame) {
      found = {at, last.framesBefore};
      return false;
    }
    if (granule >= 0) last.framesBefore = granule;
    return true;
  });
  return found;
}

// The frames the pages that end before the byte hold: all the music that
// can be decoded from the bytes before it.
int64_t FramesBefore(const std::vector<uint8_t>& ogg, int64_t byte) {
  int64_t frames = 0;
  ForEachPage(ogg, [&](size_t at, size_t size, int64_t granule) {
    if (int64_t(at + size) > byte) return false;
    if (granule >= 0) frames = granule;
    return true;
  });
  return frames;
}

// The left channel of the music as the reader decodes it, from a file or a
// resource.
std::vector<int16_t> DecodedLeft(WORD resource, const std::string& path) {
  return Left(sound_fixtures::DecodedOgg(resource, path), kChannels);
}

constexpr size_t kTenth = kRate / 10;

class OggStreamWaveALTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitDirectSound(nullptr), S_OK); }
  // Releasing the device finishes the capture; a case reads it after.
  void TearDown() override {
    if (g_pDS) ReleaseDirectSound();
  }

  // What was heard, followed through `music`, once the device is released
  // (which finishes the capture).
  static Listened Listen(const std::vector<int16_t>& music) {
    ReleaseDirectSound();
    return Follow(ReadWaveCapture().left, music);
  }

  win32_testing::TempFolder m_Folder{"ogg-wave"};
};

// Six seconds of music whose reads stall 3.5 s into it (held here, as a
// network folder that stalls holds them, until the music the stream read
// ahead has played and a second more): the output is silence, not the
// ring's last part over and over, and once the read returns the music goes
// on from where it stalled: every part of the music is heard once, in
// order, and nothing else. The ring's own worker, which stops the ring once
// its cursor has passed all that was written, is held meanwhile until the
// ring has played on a third of a second past that, as a busy machine may
// keep it off the processor: what the ring then plays is silence too. A
// busy machine may add dropouts, which only delay the music.
TEST_F(OggStreamWaveALTest, AReadThatStallsWhilePlayingIsSilenceThenTheMusicGoesOn) {
  const std::string path = m_Folder / "noise.ogg";
  const std::vector<uint8_t> ogg = sound_fixtures::OggBytes(Music(6.0), kChannels, kRate);
  ASSERT_TRUE(sound_fixtures::WriteBytes(path, ogg));
  const std::vector<int16_t> music = DecodedLeft(0, path);
  ASSERT_NEAR(double(music.size()) / kRate, 6.0, 0.01);
  const Page stall = PageReaching(ogg, int64_t(3.5 * kRate));
  ASSERT_GT(stall.at, 0u);
  // The ring's writers are held from when a read is, until they are let go.
  static std::atomic<win32_testing::HeldReads*> s_Held{nullptr};
  static std::atomic<bool> s_LetGo{false};
  int64_t heldAt = 0;  // the byte the first held read starts at
  {
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(0, path));
    // What the ring has played since it started: it moves while the music
    // plays.
    auto played = [&] { return PlayedBytes(stream.GetRing()->GetBuffer()); };
    // Held from after the open, which reads the file's end too: the reads
    // that start in the page that reaches 3.5 s or the next two kilobytes (a
    // read of the reader's is two).
    win32_testing::HeldReads held(int64_t(stall.at), int64_t(stall.at + 4096));
    // The ring's worker comes round every 50 ms, and so is held long before
    // the ring has played the seconds written ahead of the held read. (The
    // stream's own worker is in that read.)
    s_Held = &held;
    s_LetGo = false;
    sound_testing::SetRingWritersPause([] {
      while (!s_LetGo && s_Held.load()->Held() > 0) usleep(1000);
    });
    struct LetGo {
      ~LetGo() {
        s_LetGo = true;
        sound_testing::SetRingWritersPause(nullptr);
      }
    } letGo;
    ASSERT_TRUE(stream.Play(false));
    ASSERT_TRUE(win32_testing::WaitUntilWhileMoving([&] { return held.Held() > 0; }, played, kStill))
        << "no read was held";
    heldAt = held.FirstHeldAt();
    // The ring plays on past all that was written, however slowly a busy
    // machine plays it. (One that ran dry and stopped before the read was
    // held waits for the stream's worker to start it again, in that read.)
    const uint64_t written = stream.GetRing()->GetBytesWritten();
    const uint64_t past = written + stream.GetRing()->GetFormat().nAvgBytesPerSec / 3;
    EXPECT_TRUE(win32_testing::WaitUntilWhileMoving(
        [&] { return played() >= past || stream.GetRing()->HasEnded(); }, played, kStill))
        << "the ring did not play on past what was written: " << played() << " of " << written << " bytes";
    s_LetGo = true;
    // Held while the ring's worker stops the ring, and a second after.
    EXPECT_TRUE(win32_testing::WaitUntilWhileMoving([&] { return stream.GetRing()->HasEnded(); }, played, kStill))
        << "the ring did not stop once it had played all that was written";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    held.Release();
    EXPECT_TRUE(win32_testing::WaitUntilWhileMoving([&] { return !stream.IsActive(); }, played, kStill))
        << "the music did not end";
  }
  const Listened listened = Listen(music);
  if (!ExpectTheMusicInOrder(listened, music, Following(), true)) return;
  // The music stops at the end of the last of the stream's steps (the
  // music it decodes and writes at a time) whose bytes lie before the
  // stalled read, or, where the reader gave up the read at its deadline on
  // a machine so busy that the music before it took that long to play, at
  // the end of all the music those bytes hold; what is heard next is the
  // music from there on. (How long the silence lasts in the recording is
  // the machine's: on a busy one the wave writer mixes what it owes in
  // bursts.)
  const int64_t step = COggStream::kStepBytes / (kChannels * 2);
  const double first = double(stall.framesBefore / step * step) - kRate / 1000.0;
  const double last = double(FramesBefore(ogg, heldAt)) + kRate / 1000.0;
  bool silenceThere = false;
  for (size_t i = 1; i < listened.heard.size(); ++i) {
    const double stopped = double(listened.heard[i - 1].MusicEnd());
    silenceThere |= stopped >= first && stopped <= last;
  }
  EXPECT_TRUE(silenceThere) << "no silence where the read stalled, " << first / kRate << " s to " << last / kRate
                            << " s: " << listened.sounds;
}

// A machine too busy to run the sound layer's feeder on time: the feeder is
// held once, a second into the music, until the output has mixed longer than
// the quarter second the layer queues ahead, before one of its passes, just
// before it queues a slice to a source it found playing, or just after (the
// source then plays that slice whole and runs dry before the feeder looks at
// it again). OpenAL runs out of queued sound and the output drops out until
// the feeder comes back, but the ring plays on from where it was, so that
// every part of the music is heard once, in order, and nothing else; but for
// the slice held before the queue call, which the layer cannot tell whether
// the source reached, and counts in doubt: it is lost at that dropout, and
// the music goes on from the next. Held after the call, the slice was queued
// while the source played, and is not counted in doubt. Each hold is made a
// second time with the feeder 300 ms late to every pass, longer than all it
// queues, as on a machine so busy that the source has run dry before each
// top-up: the hold still comes.
TEST_F(OggStreamWaveALTest, AFeederThatComesLateCostsADropoutNotTheMusic) {
  const std::string path = m_Folder / "noise.ogg";
  ASSERT_TRUE(sound_fixtures::WriteBytes(path, sound_fixtures::OggBytes(Music(4.0), kChannels, kRate)));
  const std::vector<int16_t> music = DecodedLeft(0, path);
  enum Hold { kNone, kBeforeAPass, kBeforeTheQueueCall, kAfterASlice };
  // The ring; the next hold, once, from when the ring has played a second of
  // the music; whether it was, and the mixer mixed on while it lasted;
  // whether the feeder is late to every pass. The slices counted in doubt
  // when it was held, and whether the feeder has since come to its next pass
  // or slice, having judged the held slice (and no other) by then, and
  // whether it counted it in doubt.
  static std::atomic<IDirectSoundBuffer*> s_Ring{nullptr};
  static std::atomic<int> s_Hold{kNone};
  static std::atomic<bool> s_SecondIn{false}, s_Held{false}, s_Mixed{false}, s_Late{false};
  static std::atomic<size_t> s_DoubtsWhenHeld{0};
  static std::atomic<bool> s_Judged{false}, s_HeldInDoubt{false};
  static const auto holdIf = [](Hold where) {
    int wanted = where;
    if (!s_SecondIn || !s_Hold.compare_exchange_strong(wanted, kNone)) return;
    s_DoubtsWhenHeld = dsound_testing::SlicesPlayedInDoubt().size();
    s_Held = true;
    s_Mixed = WaitForTheMixer(0.4);
  };
  static const auto judged = [] {
    if (!s_Held || s_Judged) return;
    s_HeldInDoubt = dsound_testing::SlicesPlayedInDoubt().size() > s_DoubtsWhenHeld;
    s_Judged = true;
  };
  dsound_testing::SetFeederPause([] {
    judged();
    if (s_Late) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holdIf(kBeforeAPass);
  });
  // Called as the feeder tops the ring up, holding its lock (which lets the
  // feeder in again): the ring is there to be asked what it has played.
  dsound_testing::SetQueuePause([](dsound_testing::Queueing at) {
    if (at == dsound_testing::Queueing::kBefore) judged();
    if (IDirectSoundBuffer* ring = s_Ring) s_SecondIn = s_SecondIn || PlayedBytes(ring) >= uint64_t(kRate) * 4;
    if (at == dsound_testing::Queueing::kLookedAgain) holdIf(kBeforeTheQueueCall);
    if (at == dsound_testing::Queueing::kAfter) holdIf(kAfterASlice);
  });
  struct LetGo {
    ~LetGo() {
      s_Hold = kNone;
      dsound_testing::SetFeederPause(nullptr);
      dsound_testing::SetQueuePause(nullptr);
    }
  } letGo;
  const struct {
    const char* name;
    Hold hold;
    bool late;
  } cases[] = {
      {"held before a pass", kBeforeAPass, false},
      {"held just before it queues a slice", kBeforeTheQueueCall, false},
      {"held just after it queues a slice", kAfterASlice, false},
      {"late to every pass, held before one", kBeforeAPass, true},
      {"late to every pass, held just before it queues a slice", kBeforeTheQueueCall, true},
      {"late to every pass, held just after it queues a slice", kAfterASlice, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case's device is the fixture's; each later one's, its own.
    if (!g_pDS) {
      ASSERT_EQ(InitDirectSound(nullptr), S_OK);
    }
    s_SecondIn = s_Held = s_Mixed = s_Judged = s_HeldInDoubt = false;
    s_Late = c.late;
    {
      COggStream stream;
      ASSERT_TRUE(stream.Init());
      ASSERT_TRUE(stream.Open(0, path));
      s_Ring = stream.GetRing()->GetBuffer();
      s_Hold = c.hold;
      ASSERT_TRUE(stream.Play(false));
      auto played = [&] { return PlayedBytes(stream.GetRing()->GetBuffer()); };
      EXPECT_TRUE(win32_testing::WaitUntilWhileMoving([&] { return !stream.IsActive(); }, played, kStill))
          << "the music did not end";
      s_Hold = kNone;
      s_Ring = nullptr;
    }
    EXPECT_TRUE(s_Held) << "the feeder was not held";
    EXPECT_TRUE(s_Mixed) << "the output was not mixed on while the feeder was held";
    EXPECT_TRUE(s_Judged) << "the feeder did not come round after it was held";
    EXPECT_EQ(s_HeldInDoubt, c.hold == kBeforeTheQueueCall)
        << "the held slice " << (s_HeldInDoubt ? "was" : "was not") << " counted in doubt";
    const Listened listened = Listen(music);
    printf("%s: %s\n", c.name, listened.sounds.c_str());
    if (!ExpectTheMusicInOrder(listened, music, Following(), true)) continue;
    // The held feeder's dropout (a busy machine may make more), and held
    // before the queue call, the slice lost there.
    EXPECT_GE(listened.heard.size(), 2u) << "the feeder's hold made no dropout: " << listened.sounds;
    bool lost = false;
    for (size_t i = 1; i < listened.heard.size(); ++i)
      lost |= listened.DoubtBefore(i) && std::abs(double(listened.heard[i].music) -
                                                  double(listened.heard[i - 1].MusicEnd() + kRate / 40)) <=
                                             kRate / 1000.0;
    EXPECT_EQ(lost, c.hold == kBeforeTheQueueCall) << "a slice counted in doubt " << (lost ? "was" : "was not")
                                                    << " lost: " << listened.sounds;
  }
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
  const std::vector<int16_t> left = Left(noise, kChannels);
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
    EXPECT_TRUE(win32_testing::WaitUntilWhileMoving([&] { return ring.HasEnded(); },
                                                    [&] { return PlayedBytes(ring.GetBuffer()); }, kStill))
        << "the ring did not end";
  }
  // All of it once, in order, the third tenth whole (a busy machine may add
  // dropouts, which only delay it), and a silence before the third tenth.
  const Listened listened = Listen(left);
  ExpectTheMusicInOrder(listened, left, Following(), true);
  bool afterASilence = false;
  for (size_t i = 1; i < listened.heard.size(); ++i)
    afterASilence |= std::abs(double(listened.heard[i].music) - double(2 * kTenth)) <= kRate / 1000.0;
  EXPECT_TRUE(afterASilence) << "no silence before the third tenth: " << listened.sounds;
}

// The built-in music plays from memory: what is heard is the music from its
// start, on through the ring's first pass and beyond. The music's own quiet
// moments and a busy machine's dropouts may split what is heard; each part
// follows the one before.
TEST_F(OggStreamWaveALTest, TheBuiltInMusicIsHeardAsItIsDecoded) {
  const std::vector<int16_t> music = DecodedLeft(kBuiltInMusic, "");
  ASSERT_GT(music.size(), size_t(10 * kRate));
  // The ring holds three seconds: music heard past them was written on its
  // second pass.
  constexpr double kRingSeconds = 3.0;
  // At most the ring is written ahead of what was played: with seven
  // seconds of the music written, at least four were played.
  constexpr double kWritten = 7.0;
  {
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(kBuiltInMusic, "QLMR-2009-05-26.ogg"));
    ASSERT_TRUE(stream.Play(true));
    auto played = [&] { return PlayedBytes(stream.GetRing()->GetBuffer()); };
    EXPECT_TRUE(win32_testing::WaitUntilWhileMoving([&] { return stream.GetPosition() >= kWritten; }, played, kStill))
        << "the music was not written on: " << stream.GetPosition() << " s";
    stream.Stop();
  }
  const Listened listened = Listen(music);
  if (!ExpectTheMusicInOrder(listened, music, Following(), false)) return;
  EXPECT_GT(double(listened.heard.back().MusicEnd()) / kRate, kRingSeconds + 0.5)
      << "not heard past the ring's first pass: " << listened.sounds;
}

}  // namespace

int main(int argc, char** argv) {
  StartWaveCapture();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
