// The DirectSound ring and the Ogg stream on OpenAL Soft's null output.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SoundFixtures.h"
#include "dshow.h"
#include "dsound_testing.h"
#include "platform_files.h"
#include "platform_files_testing.h"
#include "sound/DirectSoundStream.h"
#include "sound/OggStream.h"
#include "sound/SoundObject.h"
#include "win32_testing/HeldReads.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"

using namespace sound_fixtures;
using win32_testing::TempFolder;
using Clock = std::chrono::steady_clock;

namespace {

class StreamALTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitDirectSound(nullptr), S_OK); }
  void TearDown() override { ReleaseDirectSound(); }
  TempFolder m_Folder{"stream"};
};

const WAVEFORMATEX kStereo{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};

// A wait on a ring gives up once its sound has stood still this long.
constexpr double kStill = 60.0;

// What the ring's play cursor has passed since it started, counted past its
// size.
uint64_t Played(DirectSoundStream& ring) {
  IDirectSoundRing* counts = nullptr;
  if (FAILED(ring.GetBuffer()->QueryInterface(IID_IDirectSoundRing, reinterpret_cast<void**>(&counts)))) return 0;
  ULONGLONG played = 0;
  counts->GetCursorCounts(&played, nullptr);
  counts->Release();
  return played;
}

TEST_F(StreamALTest, RingHoldsThreeSecondsAndWrapsItsWrites) {
  DirectSoundStream ring;
  ASSERT_TRUE(ring.CreateSoundBuffer(g_pDS, kStereo));
  EXPECT_EQ(ring.GetBufferSize(), 3u * 176400);
  EXPECT_EQ(ring.GetAvailableSize(), 3u * 176400) << "an empty ring";
  std::vector<uint8_t> data(3 * 176400 - 1000, 1);
  ASSERT_TRUE(ring.AddSoundData(data.data(), uint32_t(data.size())));
  EXPECT_EQ(ring.GetAvailableSize(), 1000u);
  LogWatch log;
  EXPECT_FALSE(ring.AddSoundData(data.data(), 40960));
  EXPECT_TRUE(log.Has("DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n"));
  EXPECT_EQ(ring.GetWriteOffset(), 3u * 176400 - 1000);
  // Exactly one ring's worth written: the write offset is back at the start,
  // and the ring is full until it plays, though the cursors meet.
  ASSERT_TRUE(ring.AddSoundData(data.data(), 1000));
  EXPECT_EQ(ring.GetWriteOffset(), 0u);
  EXPECT_EQ(ring.GetAvailableSize(), 0u);
  EXPECT_FALSE(ring.AddSoundData(data.data(), 4)) << "written over what was not heard";
  EXPECT_FALSE(ring.Stop()) << "not playing";
}

TEST_F(StreamALTest, AppendWrapsAroundTheEndOfTheRing) {
  DirectSoundStream ring;
  ASSERT_TRUE(ring.CreateSoundBuffer(g_pDS, kStereo));
  const uint32_t size = ring.GetBufferSize();
  std::vector<uint8_t> filler(size - 1000, 0);
  ring.AddSoundData(filler.data(), uint32_t(filler.size()));
  // Play and stop to move the play cursor on, so that the wrap has room.
  std::vector<uint8_t> data(40960);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  ASSERT_TRUE(ring.Play());
  // A quarter of a second's play; a ring that does not play fails here, not
  // at the suite's time limit.
  win32_testing::WaitUntilWhileMoving([&] { return ring.GetAvailableSize() >= 41000; }, [&] { return Played(ring); },
                                      kStill, 20);
  ASSERT_GE(ring.GetAvailableSize(), 41000u) << "the play cursor did not move on";
  ASSERT_TRUE(ring.AddSoundData(data.data(), 40960));
  EXPECT_EQ(ring.GetWriteOffset(), 39960u);
  void *p1 = nullptr, *p2 = nullptr;
  DWORD b1 = 0, b2 = 0;
  ASSERT_EQ(ring.GetBuffer()->Lock(size - 1000, 40960, &p1, &b1, &p2, &b2, 0), DS_OK);
  EXPECT_EQ(b1, 1000u);
  EXPECT_EQ(memcmp(p1, data.data(), 1000), 0);
  EXPECT_EQ(memcmp(p2, data.data() + 1000, 39960), 0);
  ring.GetBuffer()->Unlock(p1, b1, p2, b2);
}

// A ring of three seconds with one written stops once its cursor has passed
// that second, before it comes round to the written part again, however late
// its worker looks (every 50 ms, later on a busy machine).
TEST_F(StreamALTest, RingStopsItselfOnceWhatWasWrittenHasPlayed) {
  DirectSoundStream ring;
  ASSERT_TRUE(ring.CreateSoundBuffer(g_pDS, kStereo));
  std::vector<uint8_t> second(176400, 0);
  ASSERT_TRUE(ring.AddSoundData(second.data(), uint32_t(second.size())));
  const auto start = Clock::now();
  ASSERT_TRUE(ring.Play());
  const uint64_t pass = ring.GetBufferSize();
  win32_testing::WaitUntilWhileMoving([&] { return !ring.IsPlaying() || Played(ring) >= pass; },
                                      [&] { return Played(ring); }, kStill, 5);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(took, 1.0);
  EXPECT_FALSE(ring.IsPlaying()) << "the ring played a pass and did not stop";
  EXPECT_GE(Played(ring), second.size());
  EXPECT_TRUE(ring.HasEnded());
  EXPECT_EQ(ring.GetBytesWritten(), 0u) << "Stop empties the ring";
}

TEST_F(StreamALTest, MuteTwiceRestoresTheVolume) {
  DirectSoundStream ring;
  ASSERT_TRUE(ring.CreateSoundBuffer(g_pDS, kStereo));
  ASSERT_TRUE(ring.SetVolume(50));
  EXPECT_EQ(ring.GetVolume(), 50u);
  ring.ToggleMute();
  EXPECT_EQ(ring.GetVolume(), 0u);
  EXPECT_TRUE(ring.SetVolume(75)) << "remembered while muted";
  EXPECT_EQ(ring.GetVolume(), 0u);
  ring.ToggleMute();
  EXPECT_EQ(ring.GetVolume(), 75u);
}

// A piece shorter than one step, looping: the ring receives it over and
// over, each copy right behind the last, with no silence between, from its
// start on. The ring's start is held back meanwhile, its play cursor still:
// the sound layer silences what it has taken of a ring, and a busy machine
// would let it take more of the copies before they are looked at. What it
// takes as the ring starts (a quarter of a second) is looked at no more.
TEST_F(StreamALTest, OggLoopsWithNoGapInTheWrittenSamples) {
  const std::vector<int16_t> piece = Tone(0.1, 441, 1, 22050, 0.6);  // 2205 frames
  const std::string path = m_Folder / "short.ogg";
  ASSERT_TRUE(WriteBytes(path, OggBytes(piece, 1, 22050)));
  COggSoundRead reader;
  ASSERT_EQ(reader.Open(0, path.c_str()), S_OK);
  std::vector<int16_t> decoded(reader.GetSize() / 2);
  uint32_t got = 0;
  reader.Read(reader.GetSize(), reinterpret_cast<uint8_t*>(decoded.data()), &got);
  ASSERT_EQ(decoded.size(), piece.size());

  COggStream stream;
  ASSERT_TRUE(stream.Init());
  ASSERT_TRUE(stream.Open(0, path));
  dsound_testing::HoldPlays(true);
  struct LetGo {
    ~LetGo() { dsound_testing::HoldPlays(false); }
  } letGo;
  ASSERT_TRUE(stream.Play(true));
  DirectSoundStream* ring = stream.GetRing();
  // Ten copies or more, however long the worker takes to write them; the
  // ring holds three seconds, so nothing has wrapped yet and it holds every
  // byte written since Play.
  const size_t tenCopies = 10 * decoded.size() * 2;
  win32_testing::WaitUntilWhileMoving([&] { return ring->GetBytesWritten() > tenCopies; },
                                      [&] { return ring->GetBytesWritten(); }, kStill, 5);
  EXPECT_EQ(stream.GetState(), COggStream::kLooping);
  EXPECT_TRUE(stream.IsActive());
  const uint32_t written = ring->GetBytesWritten();
  ASSERT_GT(written, tenCopies);
  ASSERT_LT(written, ring->GetBufferSize());
  DWORD played = 1, taken = 0;
  ASSERT_EQ(ring->GetBuffer()->GetCurrentPosition(&played, &taken), DS_OK);
  EXPECT_EQ(played, 0u) << "the ring played while its start was held back";
  ASSERT_LT(taken, written / 2);
  void *p1 = nullptr, *p2 = nullptr;
  DWORD b1 = 0, b2 = 0;
  ASSERT_EQ(ring->GetBuffer()->Lock(0, written, &p1, &b1, &p2, &b2, 0), DS_OK);
  const int16_t* samples = static_cast<const int16_t*>(p1);
  size_t mismatches = 0;
  for (size_t i = taken / 2; i < written / 2; ++i)
    if (samples[i] != decoded[i % decoded.size()]) ++mismatches;
  ring->GetBuffer()->Unlock(p1, b1, p2, b2);
  EXPECT_EQ(mismatches, 0u);
  stream.Stop();
  EXPECT_EQ(stream.GetState(), COggStream::kStopped);
  stream.Stop();
  EXPECT_EQ(stream.GetState(), COggStream::kStopped) << "Stop while stopped";
}

TEST_F(StreamALTest, OggPlayedOnceEndsAfterItsSilenceTail) {
  const std::string path = m_Folder / "once.ogg";
  ASSERT_TRUE(WriteBytes(path, OggBytes(Tone(0.5, 300, 2, 44100), 2, 44100)));
  COggStream stream;
  ASSERT_TRUE(stream.Init());
  ASSERT_TRUE(stream.Open(0, path));
  EXPECT_NEAR(stream.GetDuration(), 0.5f, 0.01f);
  ASSERT_TRUE(stream.Play(false));
  DirectSoundStream* ring = stream.GetRing();
  // The piece and its tail, as the ring holds them; a stream that started
  // it again would write as much once more.
  const uint64_t once = uint64_t(0.6 * 44100) * 4;
  // What the ring held once its tail was queued (looked at after the state,
  // which the stream sets once it has written the tail).
  uint64_t withTail = 0;
  // Until it ends, or plays on past the piece, or its sound stands still
  // (as long as it plays on, however slowly a busy machine plays it).
  const bool ended = win32_testing::WaitUntilWhileMoving(
      [&] {
        const bool tail = stream.GetState() == COggStream::kTailQueued;
        const uint64_t written = ring->GetBytesWritten();
        if (tail && written > withTail) withTail = written;
        return !stream.IsActive() || written > 2 * once;
      },
      [&] {
        DWORD played = 0;
        ring->GetBuffer()->GetCurrentPosition(&played, nullptr);
        return played;
      },
      10.0, 5);
  EXPECT_TRUE(ended) << "the sound stood still";
  EXPECT_EQ(stream.GetState(), COggStream::kStopped);
  EXPECT_LT(ring->GetBytesWritten(), 2 * once) << "the piece was played again";
  // It ended once the ring had played the piece and its tail, however long
  // that took: the sound layer may lose a slice it counts as played while a
  // busy machine keeps its feeder waiting. (A ring stops where it ended,
  // counted from its start, until it plays again.)
  EXPECT_GE(withTail, once) << "the piece and its 0.1 s tail were not written";
  ULONGLONG played = 0;
  IDirectSoundRing* counts = nullptr;
  ASSERT_EQ(ring->GetBuffer()->QueryInterface(IID_IDirectSoundRing, reinterpret_cast<void**>(&counts)), S_OK);
  counts->GetCursorCounts(&played, nullptr);
  counts->Release();
  EXPECT_TRUE(ring->HasEnded()) << "stopped before its cursor passed all it was written";
  EXPECT_GE(played, withTail) << "stopped before the end of its tail";
  // And it plays again from the beginning.
  ASSERT_TRUE(stream.Play(false));
  EXPECT_TRUE(stream.IsActive());
}

TEST_F(StreamALTest, OggStreamThatCouldNotOpenPlaysNothing) {
  COggStream stream;
  ASSERT_TRUE(stream.Init());
  LogWatch log;
  EXPECT_FALSE(stream.Open(0, m_Folder / "missing.ogg"));
  EXPECT_TRUE(log.Has("m_pOggStream->Open FAILED for " + m_Folder / "missing.ogg" + ": 80004005\n"));
  EXPECT_TRUE(log.Has("fopen call failed for " + m_Folder / "missing.ogg" + ": No such file"));
  EXPECT_FALSE(stream.Play(true));
  EXPECT_FALSE(stream.Play(false)) << "the lock was left free";
  EXPECT_FALSE(stream.IsActive());
}

// A file that does not open says whether another try may open it: one
// whose open or reads stall past the open's time, or that is not opened
// while reads from earlier opens are held (platform_files.h), may open at
// another try, as the DirectShow player's files; one that is missing, not
// Ogg Vorbis or too much work to open will not.
TEST_F(StreamALTest, AnOggFileThatDoesNotOpenSaysWhetherAnotherTryMayOpenIt) {
  const std::string ogg = m_Folder / "tone.ogg", other = m_Folder / "other.ogg", third = m_Folder / "third.ogg";
  for (const std::string& path : {ogg, other, third})
    ASSERT_TRUE(WriteBytes(path, OggBytes(Tone(0.3, 440, 2, 44100), 2, 44100)));
  const std::string text = m_Folder / "text.ogg";
  ASSERT_TRUE(WriteBytes(text, std::vector<uint8_t>(5000, 'x')));
  // Opens of other files before the case's that ran out of time while their
  // first reads were held, as a folder that stalls holds them, until the case
  // ends. Each open's time is ended once its read is held: a short limit
  // could run out on a busy machine before the read is made, with nothing
  // held.
  struct EarlierStalls {
    win32_testing::HeldReads reads{0, 1};
    std::vector<std::unique_ptr<COggStream>> streams;
    std::vector<std::future<bool>> opens;
    // An open still under way (a case that failed) ends before its stream.
    ~EarlierStalls() {
      for (auto& stream : streams) stream->Abort();
    }
  };
  // What stalls, held until the case has its answer: the open's time is
  // ended once it is held.
  enum Stall { kNothing, kItsOpen, kItsReads };
  const std::string outOfTime = win32_testing::TestOpenLimits::OutOfTime();
  const struct {
    const char* name;
    std::string file;
    std::vector<std::string> heldBefore;  // files whose opens stalled before
    Stall stall;
    std::chrono::nanoseconds processor;
    bool timedOut;
    std::string line;
  } cases[] = {
      {"missing", m_Folder / "missing.ogg", {}, kNothing, {}, false, "fopen call failed for " + m_Folder / "missing.ogg"},
      {"not Ogg Vorbis", text, {}, kNothing, {}, false, "ov_open returned -132 for " + text + " (not Ogg Vorbis)"},
      {"too much work", ogg, {}, kNothing, std::chrono::nanoseconds(1), false,
       ogg + " is not recognised as Ogg Vorbis within the work allowed (1e-09 s of processor time)"},
      {"its open stalls", ogg, {}, kItsOpen, {}, true, "cannot open " + ogg + outOfTime},
      {"its reads stall", ogg, {}, kItsReads, {}, true, "cannot open " + ogg + outOfTime},
      {"a read of it is held", ogg, {ogg}, kNothing, {}, true,
       ogg + " is not opened while a read of it from earlier opens is still held"},
      {"two reads on its file system are held", ogg, {other, third}, kNothing, {}, true,
       ogg + " is not opened while too many reads from earlier opens are still held"},
  };
  // Stands for a hang: far above what an open takes on a busy machine.
  constexpr double kBound = 60.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<EarlierStalls> before;
    if (!c.heldBefore.empty()) {
      before.reset(new EarlierStalls);
      win32_testing::TestOpenLimits limits(std::chrono::nanoseconds(0));
      for (const std::string& file : c.heldBefore) {
        before->streams.emplace_back(new COggStream());
        COggStream* earlier = before->streams.back().get();
        ASSERT_TRUE(earlier->Init());
        before->opens.push_back(std::async(std::launch::async, [earlier, file] { return earlier->Open(0, file); }));
        const int held = int(before->opens.size());
        ASSERT_TRUE(win32_testing::WaitUntil([&] { return before->reads.Held() == held; }, kBound))
            << "the earlier open of " << file << " made no read that was held";
        limits.EndTime();
        EXPECT_FALSE(before->opens.back().get()) << "the earlier open of " << file << " did not run out of time";
      }
      ASSERT_NE(platform::HeldReadsFor(c.file.c_str()).refusal, platform::HeldReads::kNone)
          << "the earlier opens' reads are not held";
    }
    std::unique_ptr<win32_testing::HeldOpens> heldOpen;
    if (c.stall == kItsOpen) heldOpen.reset(new win32_testing::HeldOpens(c.file));
    std::unique_ptr<win32_testing::HeldReads> heldReads;
    if (c.stall == kItsReads) heldReads.reset(new win32_testing::HeldReads(0, 1));
    win32_testing::TestOpenLimits limits(c.processor, c.stall == kNothing ? std::chrono::nanoseconds(0)
                                                                          : platform::kOpenWallLimit);
    LogWatch log;
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    bool timedOut = !c.timedOut;
    // A stall the open does not give up would hold it until the stall is
    // let go: the answer is awaited on another thread, for the bound.
    auto opening = std::async(std::launch::async, [&] { return stream.Open(0, c.file, &timedOut); });
    if (c.stall != kNothing) {
      EXPECT_TRUE(heldOpen ? heldOpen->WaitUntilHeld(kBound) : heldReads->WaitUntilHeld(kBound)) << "nothing stalled";
      limits.EndTime();
    }
    const bool answered = opening.wait_for(std::chrono::duration<double>(kBound)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the open was not given up";
    if (heldOpen) heldOpen->Release();
    if (heldReads) heldReads->Release();
    EXPECT_FALSE(opening.get());
    EXPECT_EQ(timedOut, c.timedOut);
    EXPECT_TRUE(log.Has("  CCOggSoundRead::Open error: " + c.line)) << log.Text();
    char code[16];
    snprintf(code, sizeof(code), "%x", unsigned(c.timedOut ? VFW_E_TIMEOUT : E_FAIL));
    EXPECT_TRUE(log.Has("m_pOggStream->Open FAILED for " + c.file + ": " + code + "\n")) << log.Text();
    EXPECT_FALSE(stream.Play(false));
    // The held calls return before the next case.
    before.reset();
    heldOpen.reset();
    heldReads.reset();
    EXPECT_TRUE(win32_testing::WaitUntil([&] { return platform::HeldReadsFor(ogg.c_str()).held == 0; }, kBound));
  }
  // With nothing held and no limit cut short, it opens.
  COggStream stream;
  ASSERT_TRUE(stream.Init());
  bool timedOut = true;
  EXPECT_TRUE(stream.Open(0, ogg, &timedOut));
  EXPECT_FALSE(timedOut);
}

}  // namespace
