// The music player on OpenAL Soft's null output, with a clock the test
// moves: the playlist in order, the fades, and the commands that break in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MediaFixtures.h"
#include "SoundFixtures.h"
#include "dshow_testing.h"
#include "platform_files_testing.h"
#include "dsound_testing.h"
#include "platform_files.h"
#include "sound/DirectShowObject.h"
#include "sound/MusicPlayer.h"
#include "sound/OggStream.h"
#include "sound/PlayList.h"
#include "sound/SoundObject.h"
#include "win32_testing/HeldReads.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"

using namespace sound_fixtures;
using media_fixtures::HeldOpenReads;
using win32_testing::TempFolder;
using Clock = std::chrono::steady_clock;

namespace {

// Stands for a hang: what the player was asked to do, or a thread to reach,
// takes far less on any machine.
constexpr double kHang = 60.0;
// A wait on the playlist gives up once nothing has moved for this long: no
// track started, none left the list, no read was made.
constexpr double kStill = 60.0;

class MusicPlayerALTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitDirectSound(nullptr), S_OK); }
  void TearDown() override { ReleaseDirectSound(); }

  std::string Ogg(const char* name, double seconds) {
    const std::string path = m_Folder / name;
    WriteBytes(path, OggBytes(Tone(seconds, 440, 2, 44100), 2, 44100));
    return path;
  }
  // Kind by the entry's end, as the product picks it.
  static int Kind(const std::string& entry) {
    return entry.size() >= 3 && entry.compare(entry.size() - 3, 3, "ogg") == 0 ? CMusicPlayer::kOggTrack
                                                                              : CMusicPlayer::kDirectShowTrack;
  }

  // Plays the list from its first track with Update in a tight loop, until
  // tracks have started count times, or nothing has moved for kStill: the
  // tracks in the order they started (their places, files and start times),
  // and the most sound buffers and threads seen beyond those there were
  // before (the threads that read files apart: each ends by itself once its
  // file is let go, as soon as it is given a turn). With fades, the clock
  // moves past each fade at once: every track is started, faded in, faded
  // out and stopped over three Updates.
  struct Run {
    std::vector<int> order;
    std::vector<std::string> files;
    std::vector<double> starts;
    size_t buffers = 0, threads = 0;
  };
  Run PlayThrough(CMusicPlayer& player, size_t count, bool fade = false) {
    Run run;
    const size_t buffers = dsound_testing::SecondaryBufferCount();
    const size_t threads = ThreadCount();
    const auto start = Clock::now();
    player.Play(false, fade);
    WhileMoving(
        player,
        [&] {
          if (fade)
            m_Clock.SetTime(m_Clock.GetTime() + 10.0f);
          else
            m_Clock.Update();
          player.Update();
          const int playing = player.GetPlayingTrack();
          if (playing >= 0 && (run.order.empty() || playing != run.order.back())) {
            run.order.push_back(playing);
            run.files.push_back(player.GetTrack(size_t(playing))->m_File);
            run.starts.push_back(std::chrono::duration<double>(Clock::now() - start).count());
          }
          run.buffers = std::max(run.buffers, dsound_testing::SecondaryBufferCount() - buffers);
          run.threads = std::max(run.threads, ThreadCount() - threads);
          return run.order.size() >= count;
        },
        1);
    return run;
  }
  // Polls until the condition (which updates the player) holds, giving up
  // once no track has started or left the list for kStill (the tracks play a
  // second or two); whether it held. A track that plays on and on, or starts
  // again, does not count.
  template <typename Condition>
  static bool WhileMoving(CMusicPlayer& player, Condition condition, int pollMilliseconds = 10) {
    const auto moves = [&] { return std::make_pair(player.GetPlayingTrack(), player.GetTrackCount()); };
    return win32_testing::WaitUntilWhileMoving(condition, moves, kStill, pollMilliseconds);
  }
  // This process's threads: those that read files, or the others. (One
  // that ends while it is counted is not.)
  static size_t ThreadCount(bool fileReaders = false) {
    size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      if (!std::getline(comm, name)) continue;
      if ((name == "file reader") == fileReaders) ++n;
    }
    return n;
  }

  TempFolder m_Folder{"music"};
  CGlobalDebugTimer m_Clock;
};

TEST_F(MusicPlayerALTest, TheOutsideLibraryIsAbsentAndTracksGoToTheirKind) {
  LogWatch log;
  CMusicPlayer player(&m_Clock);
  EXPECT_FALSE(player.IsLibraryUsable());
  EXPECT_TRUE(log.Has("Loading bass library FAILED!\n"));
  const std::string wave = m_Folder / "a.wav";
  WriteBytes(wave, WaveBytes(Tone(0.3, 440, 2, 22050), 2, 22050));
  std::ofstream(m_Folder / "broken.mp3") << "not music at all";
  EXPECT_TRUE(player.AddTrack(wave, 0, 0, 0, 100));
  EXPECT_TRUE(player.AddTrack(Ogg("b.ogg", 0.3), 0, CMusicPlayer::kOggTrack, 0, 100));
  EXPECT_FALSE(player.AddTrack(m_Folder / "broken.mp3", 0, CMusicPlayer::kDirectShowTrack, 0, 100));
  EXPECT_FALSE(player.AddTrack(m_Folder / "missing.ogg", 0, CMusicPlayer::kOggTrack, 0, 100));
  ASSERT_EQ(player.GetTrackCount(), 2u);
  EXPECT_NE(player.GetTrack(0)->m_pSound, nullptr);
  EXPECT_NE(player.GetTrack(1)->m_pOggStream, nullptr);
  EXPECT_EQ(player.GetTrack(0)->GetCurrentVolume(), 0u) << "every track starts silent";
  player.Update();
  EXPECT_EQ(player.GetState(), 0u) << "Update before any Play does nothing";
}

TEST_F(MusicPlayerALTest, APlaylistOfOggFlacAndMp3PlaysInOrderAndStartsOver) {
  const std::string ogg = Ogg("first.ogg", 0.4);
  const std::string flac = m_Folder / "second.flac";
  ASSERT_TRUE(media_fixtures::WriteFlac(flac, media_fixtures::Tone(0.4, 660, 2, 44100), 2, 44100));
  const std::string mp3 = m_Folder / "third.mp3";
  ASSERT_TRUE(media_fixtures::WriteMp3(mp3, media_fixtures::Tone(0.4, 550, 2, 44100), 2, 44100));
  CPlayList list;
  ASSERT_TRUE(ReadPlayList(list, ogg + "\n" + m_Folder / "unreadable.ogg" + "\n" + flac + "\n" + mp3 + "\n", ""));
  CMusicPlayer player(&m_Clock);
  for (size_t i = 0; i < list.GetCount(); ++i) player.AddTrack(list.GetEntry(i), 0, Kind(list.GetEntry(i)), 0, 100);
  ASSERT_EQ(player.GetTrackCount(), 3u);
  ASSERT_NE(player.GetTrack(1)->m_pDirectShow, nullptr);
  ASSERT_NE(player.GetTrack(2)->m_pDirectShow, nullptr);

  player.Play(false, false);
  EXPECT_EQ(player.GetPlayingTrack(), 0);
  EXPECT_EQ(player.GetTrack(0)->GetCurrentVolume(), 100u) << "the player volume in the same frame";
  EXPECT_EQ(player.GetState(), CMusicPlayer::kWaitWhilePlaying);
  std::vector<int> order{0};
  WhileMoving(player, [&] {
    m_Clock.Update();
    player.Update();
    const int playing = player.GetPlayingTrack();
    if (playing >= 0 && playing != order.back()) order.push_back(playing);
    return order.size() >= 4;
  });
  // Each track played to its end; the FLAC and the MP3 were put back to their
  // start when they stopped.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0}));
  // Stop while waiting on a track stops it within the call.
  ASSERT_EQ(player.GetState(), CMusicPlayer::kWaitWhilePlaying);
  player.Stop();
  EXPECT_EQ(player.GetPlayingTrack(), -1);
  EXPECT_FALSE(player.GetTrack(0)->IsPlaying());
}

// Playlist files are opened beside the player: a file of gigabytes that is
// not music, or a text file, is left out with its name in the log, holds up
// neither the caller nor the tracks after it, and Play waits for the first
// track that opens. The names are handed over while the opens' reads are
// held, so that a hand-over that waited for an open would wait for ever.
TEST_F(MusicPlayerALTest, PlaylistFilesOpenBesideThePlayerAndWhatIsNotMusicIsLeftOut) {
  const std::string huge = m_Folder / "huge.mp3";
  std::ofstream(huge).close();
  ASSERT_EQ(truncate(huge.c_str(), int64_t(2) << 30), 0) << "a sparse file of 2 GB of zeros";
  const std::string text = m_Folder / "notes.mp3";
  std::ofstream(text) << "not music at all";
  const std::string ogg = Ogg("a.ogg", 0.3);
  const std::string flac = m_Folder / "b.flac";
  ASSERT_TRUE(media_fixtures::WriteFlac(flac, media_fixtures::Tone(0.3, 660, 2, 44100), 2, 44100));
  // The huge file is left out for the work its open takes (FFmpeg's look
  // through its zeros); the clock's limit stands only for a stall here, which
  // a busy machine would otherwise reach first.
  const win32_testing::TestOpenLimits limits(std::chrono::nanoseconds(0), std::chrono::hours(1));

  LogWatch log;
  HeldOpenReads reads;
  CMusicPlayer player(&m_Clock);
  auto handOver = std::async(std::launch::async, [&] {
    for (const std::string& entry : {huge, text, ogg, flac}) player.AddTrackLater(entry, Kind(entry), 0, 100);
    player.Play(false, false);
  });
  const bool handedOver = handOver.wait_for(std::chrono::duration<double>(kHang)) == std::future_status::ready;
  EXPECT_TRUE(handedOver) << "handing the names over waited for an open";
  EXPECT_TRUE(win32_testing::WaitUntil([&] { return reads.Reads() > 0; }, kHang)) << "no open began";
  if (handedOver) {
    EXPECT_TRUE(player.IsOpening()) << "the names were handed over and an open is held";
  }
  reads.LetGo();
  handOver.get();

  // Until the opens are over and a track plays, or the huge file is tried
  // again (a player that did not leave it out would try it for ever).
  const std::string tried = "RenderFile FAILED for " + huge + ":";
  bool played = false;
  const bool over = win32_testing::WaitUntilWhileMoving(
      [&] {
        m_Clock.Update();
        player.Update();
        if (player.GetPlayingTrack() == 0) played = true;
        return (!player.IsOpening() && played) || log.Count(tried) > 1;
      },
      [&] { return std::make_pair(reads.Reads(), player.GetTrackCount()); }, kStill);
  EXPECT_TRUE(over) << "the opens stood still";
  EXPECT_EQ(log.Count(tried), 1u) << log.Text();
  EXPECT_FALSE(player.IsOpening());
  EXPECT_TRUE(played) << "the first track that opened started";
  ASSERT_EQ(player.GetTrackCount(), 2u);
  EXPECT_NE(player.GetTrack(0)->m_pOggStream, nullptr);
  EXPECT_NE(player.GetTrack(1)->m_pDirectShow, nullptr);
  EXPECT_TRUE(log.Has("Music: " + huge + " is left out of the playlist")) << log.Text();
  EXPECT_TRUE(log.Has("Music: " + text + " is left out of the playlist")) << log.Text();
}

// A playlist of thousands plays in order, each file opened when its turn
// comes and let go after: never more than two tracks' sound buffers and
// threads (and the opener's thread) at a time, and the threads that read the
// files all end with the player. Each track is faded out on a
// clock the test moves, so that every start is seen: one played to its end
// in the sound's own time could end within the Update that started it.
TEST_F(MusicPlayerALTest, AListOfThousandsPlaysInOrderWithOneOrTwoTracksOpen) {
  constexpr size_t kEntries = 2000;
  const std::string wave = m_Folder / "short.wav";
  ASSERT_TRUE(WriteBytes(wave, WaveBytes(Tone(0.5, 440, 2, 44100), 2, 44100)));
  LogWatch log;
  const size_t fileReaders = ThreadCount(true);
  auto player = std::make_unique<CMusicPlayer>(&m_Clock);
  for (size_t i = 0; i < kEntries; ++i) player->AddTrackLater(wave, CMusicPlayer::kDirectShowTrack, 0, 100);
  EXPECT_EQ(player->GetTrackCount(), kEntries) << "every entry is listed at once";
  const Run run = PlayThrough(*player, kEntries + 1, true);
  std::vector<int> inOrder(kEntries + 1);
  for (size_t i = 0; i < kEntries; ++i) inOrder[i] = int(i);
  const auto apart = std::mismatch(run.order.begin(), run.order.end(), inOrder.begin(), inOrder.end());
  EXPECT_TRUE(apart.first == run.order.end() && apart.second == inOrder.end())
      << "the list plays in order and starts over; started " << run.order.size() << " tracks, the "
      << (apart.first - run.order.begin()) << "th was "
      << (apart.first == run.order.end() ? std::string("none") : std::to_string(*apart.first));
  EXPECT_LE(run.buffers, 2u);
  EXPECT_LE(run.threads, 5u);
  EXPECT_EQ(player->GetTrackCount(), kEntries);
  EXPECT_FALSE(log.Has("left out")) << log.Text();
  player.reset();
  EXPECT_TRUE(win32_testing::WaitUntil([&] { return ThreadCount(true) <= fileReaders; }, kHang))
      << ThreadCount(true) - fileReaders << " threads that read files are left";
}

// What a user may put in a playlist: two files joined end to end with other
// channels, Ogg pieces chained into one file whose second piece has more
// channels than can be mixed to stereo, a program named as an MP3, pipes, a
// playlist that names itself, a name that is not UTF-8. What is music plays
// through to its end (the chained file to the end of its first piece, with a
// log line), the rest is left out with its name in the log, and the list
// plays on.
TEST_F(MusicPlayerALTest, BadFilesInAPlaylistAreLeftOutOrPlayedThrough) {
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string joined = m_Folder / "joined.mp3";
  const std::string part = m_Folder / "part.mp3";
  ASSERT_TRUE(media_fixtures::WriteMp3(part, media_fixtures::Tone(0.3, 440, 2, 44100), 2, 44100));
  std::string both = bytes(part);
  ASSERT_TRUE(media_fixtures::WriteMp3(part, media_fixtures::Tone(0.6, 440, 1, 44100), 1, 44100));
  both += bytes(part);
  std::ofstream(joined, std::ios::binary) << both;
  // Not "ogg" at its end: FFmpeg plays it.
  const std::string chained = m_Folder / "chained.oga";
  std::vector<uint8_t> pieces = OggBytes(Tone(0.5, 440, 2, 44100), 2, 44100);
  const std::vector<uint8_t> wide = OggBytes(Tone(0.5, 440, 80, 44100), 80, 44100);
  pieces.insert(pieces.end(), wide.begin(), wide.end());
  ASSERT_TRUE(WriteBytes(chained, pieces));
  const std::string program = m_Folder / "x.mp3";
  std::ofstream(program, std::ios::binary) << bytes("/proc/self/exe");
  const std::string pipeMp3 = m_Folder / "f.mp3", pipeOgg = m_Folder / "f.ogg";
  ASSERT_EQ(mkfifo(pipeMp3.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(pipeOgg.c_str(), 0600), 0);
  const std::string manifest = m_Folder / "list.m3u8";
  {
    std::ofstream out(manifest);
    out << "#EXTM3U\n";
    for (int i = 0; i < 4; ++i) out << "#EXT-X-STREAM-INF:BANDWIDTH=" << 1000 * (i + 1) << "\n" << manifest << "\n";
  }
  const std::string latin1 = m_Folder / "a\xff.mp3";
  ASSERT_TRUE(media_fixtures::WriteMp3(latin1, media_fixtures::Tone(0.5, 550, 2, 44100), 2, 44100));
  const std::string ogg = Ogg("last.ogg", 0.5);

  LogWatch log;
  CMusicPlayer player(&m_Clock);
  for (const std::string& entry : {joined, chained, program, pipeMp3, pipeOgg, manifest, latin1, ogg})
    player.AddTrackLater(entry, Kind(entry), 0, 100);
  const Run run = PlayThrough(player, 6);
  // The program may be left out or play a little noise.
  std::vector<std::string> played = run.files;
  played.erase(std::remove(played.begin(), played.end(), program), played.end());
  played.resize(std::min<size_t>(played.size(), 5));
  EXPECT_EQ(played, (std::vector<std::string>{joined, chained, latin1, ogg, joined}));
  ASSERT_GE(run.starts.size(), 2u);
  EXPECT_GT(run.starts[1] - run.starts[0], 0.8) << "both parts of the joined file were heard";
  EXPECT_TRUE(log.Has("DirectShow: the audio of " + chained + " turns into 80 channels")) << log.Text();
  for (const std::string& left : {pipeMp3, pipeOgg, manifest}) {
    EXPECT_TRUE(log.Has(left + " is not a regular file") || log.Has(left + " is read as")) << left << log.Text();
    EXPECT_TRUE(log.Has("Music: " + left + " is left out of the playlist")) << left << log.Text();
  }
}

// The next count DirectShow opens run out of time at their first read, as
// opens whose reads a stalled network folder keeps waiting (the test ends
// their time there); or, with work, they work past a lowered processor limit,
// which no other try of the file would pass either. Every other open keeps
// the layer's limits.
class SlowOpens {
 public:
  enum How { kWaiting, kWorking };
  explicit SlowOpens(int count, How how = kWaiting)
      : m_Limits(how == kWaiting ? std::chrono::nanoseconds(0) : std::chrono::milliseconds(300),
                 how == kWaiting ? platform::kOpenWallLimit : std::chrono::nanoseconds(0)) {
    s_Left = count;
    if (how == kWaiting) {
      dshow_testing::SetOpenReadPause([] {
        if (s_Left.fetch_sub(1) > 0) win32_testing::TestOpenLimits::EndTime();
      });
    } else {
      dshow_testing::SetOpenReadPause([] {
        if (s_Left.fetch_sub(1) > 0) media_fixtures::Work(0.5);
      });
    }
  }
  ~SlowOpens() { dshow_testing::SetOpenReadPause(nullptr); }

 private:
  win32_testing::TestOpenLimits m_Limits;
  static inline std::atomic<int> s_Left{0};
};

// A file whose open ran out of time (its reads held up by a stalled network
// folder) keeps its place: the next track plays in its stead and it is
// opened again when its turn comes round.
TEST_F(MusicPlayerALTest, ATrackThatRanOutOfTimeIsTriedAgainAtItsNextTurn) {
  const std::string mp3 = m_Folder / "slow.mp3";
  ASSERT_TRUE(media_fixtures::WriteMp3(mp3, media_fixtures::Tone(0.4, 550, 2, 44100), 2, 44100));
  const std::string ogg = Ogg("b.ogg", 0.4);
  SlowOpens slow(1);
  LogWatch log;
  CMusicPlayer player(&m_Clock);
  for (const std::string& entry : {mp3, ogg}) player.AddTrackLater(entry, Kind(entry), 0, 100);
  const Run run = PlayThrough(player, 3);
  EXPECT_EQ(run.files, (std::vector<std::string>{ogg, mp3, ogg}));
  EXPECT_EQ(player.GetTrackCount(), 2u);
  EXPECT_TRUE(log.Has("DirectShow: FFmpeg cannot open " + mp3 + " in the time allowed")) << log.Text();
  EXPECT_TRUE(log.Has("Music: " + mp3 + " could not be opened in the time allowed; it is tried again at its next turn"))
      << log.Text();
  EXPECT_FALSE(log.Has("left out")) << log.Text();
}

// A file whose open takes more work than any music file needs would take it
// at every try: it is left out, not tried again.
TEST_F(MusicPlayerALTest, ATrackThatTookTooMuchWorkToOpenIsLeftOut) {
  const std::string mp3 = m_Folder / "costly.mp3";
  ASSERT_TRUE(media_fixtures::WriteMp3(mp3, media_fixtures::Tone(0.4, 550, 2, 44100), 2, 44100));
  const std::string ogg = Ogg("b.ogg", 0.4);
  SlowOpens slow(1, SlowOpens::kWorking);
  LogWatch log;
  CMusicPlayer player(&m_Clock);
  for (const std::string& entry : {mp3, ogg}) player.AddTrackLater(entry, Kind(entry), 0, 100);
  const Run run = PlayThrough(player, 1);
  EXPECT_EQ(run.files, (std::vector<std::string>{ogg}));
  EXPECT_EQ(player.GetTrackCount(), 1u);
  EXPECT_TRUE(log.Has("DirectShow: FFmpeg cannot open " + mp3 + " within the work allowed")) << log.Text();
  EXPECT_TRUE(log.Has("Music: " + mp3 + " is left out of the playlist")) << log.Text();
  EXPECT_FALSE(log.Has("tried again")) << log.Text();
}

// A clock that stands where it is set, at a double's precision, as the
// engine's clock stands within a frame.
class StandingClock : public CTimer {
 public:
  void SetTime(float time) override { m_Now = time; }
  void Set(double now) { m_Now = now; }
  float GetTime() override { return float(m_Now); }
  double GetPreciseTime() override { return m_Now; }

 private:
  double m_Now = 0.0;
};

// A list none of whose files opens in time is tried again after a pause on
// the player's clock, not over and over: each try costs up to an open's
// limits. The rest counts from whatever time the clock shows, one where
// adding the pause and taking it off again rounds up included.
TEST_F(MusicPlayerALTest, AListThatRunsOutOfTimeIsTriedAgainAfterAPause) {
  const std::string mp3 = m_Folder / "slow.mp3";
  ASSERT_TRUE(media_fixtures::WriteMp3(mp3, media_fixtures::Tone(0.4, 550, 2, 44100), 2, 44100));
  for (const double start : {100.0, 98.3}) {
    SCOPED_TRACE(start);
    SlowOpens slow(1000);
    LogWatch log;
    StandingClock clock;
    CMusicPlayer player(&clock);
    player.AddTrackLater(mp3, CMusicPlayer::kDirectShowTrack, 0, 100);
    auto tries = [&] { return log.Count("Music: " + mp3 + " could not be opened in the time allowed"); };
    // Each try runs out of time at its first read and is taken in by an
    // Update.
    auto waitForTries = [&](size_t times) {
      return win32_testing::WaitUntil(
          [&] {
            player.Update();
            return tries() >= times;
          },
          kHang);
    };
    clock.Set(start);
    player.Play(false, false);
    EXPECT_TRUE(waitForTries(1)) << log.Text();
    EXPECT_TRUE(log.Has("Music: no track of the playlist opened in the time allowed; the list is tried again in 30 s"))
        << log.Text();
    // An Update that asked for the file again would leave it being opened.
    for (const double at : {start, start + 29.0}) {
      clock.Set(at);
      player.Update();
      EXPECT_FALSE(player.IsOpening()) << "still resting at " << at - start << " s";
    }
    EXPECT_EQ(tries(), 1u) << log.Text();
    clock.Set(start + 31.0);
    player.Update();
    EXPECT_TRUE(player.IsOpening()) << "tried again after the rest";
    EXPECT_TRUE(waitForTries(2)) << log.Text();
    EXPECT_EQ(tries(), 2u) << log.Text();
    EXPECT_EQ(player.GetTrackCount(), 1u) << "the file keeps its place";
  }
}

// The descriptors of this process open on any of the files.
size_t OpenCount(const std::vector<std::string>& paths) {
  std::vector<std::pair<dev_t, ino_t>> files;
  for (const std::string& path : paths) {
    struct stat file {};
    if (stat(path.c_str(), &file) == 0) files.emplace_back(file.st_dev, file.st_ino);
  }
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat opened {};
    if (stat(entry.path().c_str(), &opened) != 0) continue;
    if (std::find(files.begin(), files.end(), std::make_pair(opened.st_dev, opened.st_ino)) != files.end()) ++count;
  }
  return count;
}

// A folder that stalls for good (every read of its files' first bytes held
// far longer than the case) under a list tried again and again, round after
// round: the threads that read files and the files open stay within the
// bound of held reads however often the list is tried, a file whose read
// from an earlier try is still held is skipped with its name in the log, and
// once the folder answers again the list plays. Each try's open runs out of
// time as soon as its read is held (the case ends its time), and the player's
// clock is moved past each rest between the rounds as soon as the player
// rests. The same for either player of files.
TEST_F(MusicPlayerALTest, AFolderThatStallsCostsABoundedNumberOfReadersHoweverOftenItIsTried) {
  const struct {
    const char* name;
    size_t files;
    const char* ending;  // picks the player
  } cases[] = {{"one file", 1, ".mp3"}, {"six files", 6, ".mp3"}, {"one Ogg file", 1, ".ogg"},
               {"six Ogg files", 6, ".ogg"}};
  constexpr size_t kRounds = 8;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> files;
    for (size_t i = 0; i < c.files; ++i) {
      const std::string name = "stalled" + std::to_string(i) + c.ending;
      if (Kind(name) == CMusicPlayer::kOggTrack) {
        files.push_back(Ogg(name.c_str(), 0.3));
      } else {
        files.push_back(m_Folder / name);
        ASSERT_TRUE(media_fixtures::WriteMp3(files.back(), media_fixtures::Tone(0.3, 550, 2, 44100), 2, 44100));
      }
    }
    const size_t readers = ThreadCount(true);
    const size_t bound = std::min(c.files, platform::kMaxHeldReadsPerFileSystem);
    LogWatch log;
    auto held = std::make_unique<win32_testing::HeldReads>(0, 1);
    auto limits = std::make_unique<win32_testing::TestOpenLimits>(std::chrono::nanoseconds(0));
    auto player = std::make_unique<CMusicPlayer>(&m_Clock);
    for (const std::string& file : files) player->AddTrackLater(file, Kind(file), 0, 100);
    player->Play(false, false);
    size_t rounds = 0, mostReaders = 0, mostOpen = 0;
    win32_testing::WaitUntilWhileMoving(
        [&] {
          limits->EndTimeOnceHeld(*held);
          player->Update();
          mostReaders = std::max(mostReaders, ThreadCount(true) - std::min(readers, ThreadCount(true)));
          mostOpen = std::max(mostOpen, OpenCount(files));
          // Nothing asked for: every track of the list failed in turn and
          // the list rests. The rest ends at once.
          if (!player->IsOpening()) {
            ++rounds;
            m_Clock.SetTime(m_Clock.GetTime() + 31.0f);
          }
          return rounds >= kRounds;
        },
        [&] { return rounds; }, kStill, 1);
    EXPECT_EQ(rounds, kRounds) << "the list was not tried again and again";
    EXPECT_EQ(held->Held(), int(bound)) << "reads held over " << rounds << " rounds";
    EXPECT_LE(mostReaders, bound) << "threads that read files, over " << rounds << " rounds";
    EXPECT_LE(mostOpen, bound) << "files open, over " << rounds << " rounds";
    EXPECT_EQ(player->GetPlayingTrack(), -1);
    // Once, however many rounds skipped it.
    const std::string skipped = "Music: " + files[0] + " is skipped: a read of it from an earlier try is still held";
    EXPECT_EQ(log.Count(skipped), 1u) << log.Text();
    if (c.files > bound) {
      EXPECT_TRUE(log.Has("Music: " + files[bound] + " is skipped: " + std::to_string(bound) +
                          " reads on its file system are still held"))
          << log.Text();
    }
    // The folder answers again: the held reads return, their threads end,
    // and the list plays at its next round.
    held->Release();
    EXPECT_TRUE(win32_testing::WaitUntil([&] { return ThreadCount(true) <= readers; }, kHang))
        << "the held reads' threads did not end";
    const bool played = win32_testing::WaitUntil(
        [&] {
          player->Update();
          if (!player->IsOpening()) m_Clock.SetTime(m_Clock.GetTime() + 31.0f);
          return player->GetPlayingTrack() >= 0;
        },
        kHang, 1);
    EXPECT_TRUE(played) << "the list did not play once the folder answered\n" << log.Text();
    player.reset();
    held.reset();
    limits.reset();
  }
}

// An Ogg file whose reads stall for good, between two that play: its open
// runs out of time (the case ends its time once its read is held) and it is
// skipped while its read is held, with one line each, and the others play
// on, again and again, the stalled file costing one held read and one open
// file however often its turn comes. Once its reads answer, it plays at its
// turn. Its open reads its last 64 KB, where its reads are held: the others
// are smaller than where the hold starts.
TEST_F(MusicPlayerALTest, AnOggFileThatStallsIsTriedAgainWhileTheRestOfTheListPlays) {
  const std::string first = Ogg("first.ogg", 0.3), last = Ogg("last.ogg", 0.3);
  const std::string stalled = m_Folder / "stalled.ogg";
  const std::vector<uint8_t> noise = OggBytes(Noise(8.0, 2, 44100), 2, 44100);
  ASSERT_TRUE(WriteBytes(stalled, noise));
  constexpr int64_t kHeldFrom = 32 * 1024;
  ASSERT_GT(noise.size(), size_t(kHeldFrom) + 64 * 1024) << "its open reads no held byte";
  for (const std::string& small : {first, last}) ASSERT_LT(std::filesystem::file_size(small), uint64_t(kHeldFrom));
  // The reads held far longer than the case.
  auto held = std::make_unique<win32_testing::HeldReads>(kHeldFrom, INT64_MAX);
  auto limits = std::make_unique<win32_testing::TestOpenLimits>(std::chrono::nanoseconds(0));
  LogWatch log;
  auto player = std::make_unique<CMusicPlayer>(&m_Clock);
  for (const std::string& file : {first, stalled, last}) player->AddTrackLater(file, CMusicPlayer::kOggTrack, 0, 100);
  // Three rounds of the list, the held reads and the stalled file's open
  // descriptors counted all along.
  constexpr size_t kRounds = 3;
  std::vector<std::string> order;
  size_t mostHeld = 0, mostOpen = 0;
  // Once its read is held, the stalled file's open runs out of time.
  auto update = [&] {
    limits->EndTimeOnceHeld(*held);
    m_Clock.Update();
    player->Update();
  };
  player->Play(false, false);
  WhileMoving(*player, [&] {
    update();
    const int playing = player->GetPlayingTrack();
    if (playing >= 0 && (order.empty() || order.back() != player->GetTrack(size_t(playing))->m_File))
      order.push_back(player->GetTrack(size_t(playing))->m_File);
    mostHeld = std::max(mostHeld, platform::HeldReadsFor(stalled.c_str()).held);
    mostOpen = std::max(mostOpen, OpenCount({stalled}));
    return order.size() >= 2 * kRounds;
  });
  EXPECT_EQ(order, (std::vector<std::string>{first, last, first, last, first, last}))
      << "the list did not play on past the stalled file\n"
      << log.Text();
  EXPECT_EQ(held->Held(), 1) << "reads of the stalled file held";
  EXPECT_LE(mostHeld, 1u) << "held reads of the stalled file over " << kRounds << " rounds";
  EXPECT_LE(mostOpen, 1u) << "descriptors open on the stalled file over " << kRounds << " rounds";
  // Out of time once; skipped at every later turn, logged once.
  EXPECT_EQ(log.Count("  CCOggSoundRead::Open error: cannot open " + stalled +
                      win32_testing::TestOpenLimits::OutOfTime() + "\n"),
            1u)
      << log.Text();
  EXPECT_EQ(log.Count("m_pOggStream->Open FAILED for " + stalled + ": 8004022e\n"), 1u) << log.Text();
  EXPECT_EQ(log.Count("Music: " + stalled + " could not be opened in the time allowed; it is tried again at its "
                      "next turn\n"),
            1u)
      << log.Text();
  EXPECT_EQ(log.Count("Music: " + stalled + " is skipped: a read of it from an earlier try is still held"), 1u)
      << log.Text();
  EXPECT_FALSE(log.Has("left out")) << log.Text();
  EXPECT_EQ(player->GetTrackCount(), 3u) << "the stalled file keeps its place";
  // Its folder answers: the held read returns, and the file plays at its
  // next turn.
  held->Release();
  const bool played = WhileMoving(*player, [&] {
    update();
    const int playing = player->GetPlayingTrack();
    return playing >= 0 && player->GetTrack(size_t(playing))->m_File == stalled;
  });
  EXPECT_TRUE(played) << "the stalled file did not play once its reads answered\n" << log.Text();
  player.reset();
  held.reset();
  limits.reset();
}

// The player's end does not wait for a file being opened: FFmpeg's look
// through gigabytes of zeros is given up. Each read of the open waits until
// the end begins, so that the open is under way, with its look ahead of it,
// however fast the machine; what tells is how the open ends: given up, not
// at one of its own limits, which an end that waited would have let it
// reach (a second or two of work).
TEST_F(MusicPlayerALTest, ThePlayersEndDoesNotWaitForAnOpen) {
  const std::string huge = m_Folder / "huge.mp3";
  std::ofstream(huge).close();
  ASSERT_EQ(truncate(huge.c_str(), int64_t(2) << 30), 0) << "a sparse file of 2 GB of zeros";
  const std::string pipe = m_Folder / "pipe.ogg";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  HeldOpenReads reads;
  LogWatch log;
  auto player = std::make_unique<CMusicPlayer>(&m_Clock);
  player->AddTrackLater(huge, CMusicPlayer::kDirectShowTrack, 0, 100);
  player->AddTrackLater(pipe, CMusicPlayer::kOggTrack, 0, 100);
  player->Update();
  ASSERT_TRUE(win32_testing::WaitUntil([&] { return reads.Reads() > 0; }, kHang)) << "the open read nothing";
  EXPECT_TRUE(player->IsOpening());
  reads.LetGo();
  auto ended = std::async(std::launch::async, [&] { player.reset(); });
  // An end that waits on the pipe's open waits for ever.
  const bool over = ended.wait_for(std::chrono::duration<double>(kHang)) == std::future_status::ready;
  EXPECT_TRUE(over) << "the end waits";
  if (!over) {
    // Lets an open stuck on the pipe go, so that the case ends.
    const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
  }
  ended.get();
  EXPECT_TRUE(log.Has("DirectShow: FFmpeg cannot open " + huge + ": the opening was given up\n")) << log.Text();
}

// Nor does it wait for a read of a music file that blocks (a network folder
// that stalls), of either kind, while the file opens or while it plays; the
// read left behind closes the file once it returns. (The reads are held
// until the end is over.)
TEST_F(MusicPlayerALTest, ThePlayersEndDoesNotWaitForAReadThatBlocks) {
  const std::string flac = m_Folder / "tone.flac";
  ASSERT_TRUE(media_fixtures::WriteFlac(flac, media_fixtures::Tone(8.0, 440, 2, 44100), 2, 44100));
  // Noise, for bytes enough that an Ogg file's open, which reads its last
  // 64 KB too, leaves a stretch that only its playing reads reach.
  const std::string ogg = m_Folder / "noise.ogg";
  ASSERT_TRUE(WriteBytes(ogg, OggBytes(Noise(20.0, 2, 44100), 2, 44100)));
  const struct {
    const char* name;
    std::string file;
    double from, to;  // the reads held, as parts of the file
  } cases[] = {{"DirectShow, opening", flac, 0.0, 0.0},
               {"DirectShow, playing", flac, 0.35, 0.6},
               {"Ogg, opening", ogg, 0.0, 0.0},
               {"Ogg, playing", ogg, 0.25, 0.4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat file {};
    ASSERT_EQ(stat(c.file.c_str(), &file), 0);
    const double size = double(file.st_size);
    win32_testing::HeldReads held(int64_t(c.from * size), c.from == 0.0 ? 1 : int64_t(c.to * size));
    auto player = std::make_unique<CMusicPlayer>(&m_Clock);
    player->AddTrackLater(c.file, Kind(c.file), 0, 100);
    player->Play(false, false);
    // As long as the file is read on towards the held part.
    ASSERT_TRUE(win32_testing::WaitUntilWhileMoving(
        [&] {
          m_Clock.Update();
          player->Update();
          return held.Held() > 0;
        },
        [&] { return held.Reads(); }, kStill, 5))
        << "no read was held";
    const auto start = Clock::now();
    auto ended = std::async(std::launch::async, [&] { player.reset(); });
    // The read is held until after: an end that waited for it would wait
    // for ever.
    const bool prompt = ended.wait_for(std::chrono::duration<double>(kHang)) == std::future_status::ready;
    EXPECT_TRUE(prompt) << "the end took more than " << kHang << " s while the read was held";
    held.Release();
    ended.get();
    if (prompt)
      printf("%s: the end took %.3f s\n", c.name, std::chrono::duration<double>(Clock::now() - start).count());
    EXPECT_TRUE(win32_testing::WaitUntil([&] { return !win32_testing::OpenHere(c.file); }, kHang))
        << "the file was left open";
  }
}

// Any name reaches the file system byte for byte, UTF-8 or not.
TEST_F(MusicPlayerALTest, DirectShowTracksOpenWhateverBytesTheirNamesHold) {
  const struct {
    const char* name;
    const char* bytes;
  } cases[] = {{"Latin-1", "a\xff.mp3"},
               {"UTF-8", "\xc3\xa9t\xc3\xa9.mp3"},
               {"an overlong slash", "\xc0\xaf.mp3"},
               {"a surrogate in UTF-8's form", "\xed\xb2\x80.mp3"},
               {"past U+10FFFF", "\xf4\x90\x80\x80.mp3"},
               {"cut short", "b\xe2\x82.mp3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_Folder / c.bytes;
    ASSERT_TRUE(media_fixtures::WriteMp3(path, media_fixtures::Tone(0.2, 440, 2, 44100), 2, 44100));
    DirectShowObject music;
    ASSERT_TRUE(music.Create());
    EXPECT_TRUE(music.RenderFile(path));
  }
}

TEST_F(MusicPlayerALTest, FadeInFollowsTheClockAndEndsAtThePlayerVolume) {
  CMusicPlayer player(&m_Clock);
  ASSERT_TRUE(player.AddTrack(Ogg("loop.ogg", 1.0), 0, CMusicPlayer::kOggTrack, 0, 100));
  MusicTrack* track = player.GetTrack(0);
  m_Clock.SetTime(10.0f);
  player.Play(true, true);
  EXPECT_EQ(player.GetState(), CMusicPlayer::kFadeIn);
  EXPECT_EQ(track->GetCurrentVolume(), 0u);
  const struct {
    float time;
    uint32_t volume;
    uint32_t state;
  } steps[] = {
      {10.25f, 25, CMusicPlayer::kFadeIn},
      {10.5f, 50, CMusicPlayer::kFadeIn},
      {11.0f, 50, CMusicPlayer::kIdle},  // the fade ends without a last step
      // Command 5 sets the exact volume; a one-second loop is already past
      // its fade-out point, so the wait ends at once.
      {11.0f, 100, CMusicPlayer::kIdle},
  };
  for (const auto& s : steps) {
    m_Clock.SetTime(s.time);
    player.Update();
    EXPECT_EQ(track->GetCurrentVolume(), s.volume) << s.time;
    EXPECT_EQ(player.GetState(), s.state) << s.time;
  }
  EXPECT_TRUE(track->IsPlaying());
}

TEST_F(MusicPlayerALTest, FadeOutNearTheEndThenTheNextTrack) {
  CMusicPlayer player(&m_Clock);
  ASSERT_TRUE(player.AddTrack(Ogg("a.ogg", 2.5), 0, CMusicPlayer::kOggTrack, 0, 100));
  ASSERT_TRUE(player.AddTrack(Ogg("b.ogg", 2.5), 0, CMusicPlayer::kOggTrack, 0, 100));
  player.m_fFadeInTime = 0.5f;
  player.m_fFadeOutTime = 2.0f;
  player.Play(false, true);
  MusicTrack* first = player.GetTrack(0);
  m_Clock.SetTime(m_Clock.GetTime() + 0.5f);
  player.Update();  // fade in over
  player.Update();  // player volume, then wait for the fade-out point
  EXPECT_EQ(first->GetCurrentVolume(), 100u);
  // The decoder runs ahead of what is heard, so the point comes soon.
  WhileMoving(player, [&] {
    player.Update();
    return player.GetState() == CMusicPlayer::kFadeOut;
  });
  ASSERT_EQ(player.GetState(), CMusicPlayer::kFadeOut);
  const float start = m_Clock.GetTime();
  m_Clock.SetTime(start + 0.5f);
  player.Update();
  EXPECT_EQ(first->GetCurrentVolume(), 75u);
  m_Clock.SetTime(start + 1.5f);
  player.Update();
  EXPECT_EQ(first->GetCurrentVolume(), 25u);
  m_Clock.SetTime(start + 2.0f);
  player.Update();
  player.Update();  // low volume, stop, next track: its own sequence starts
  EXPECT_FALSE(first->IsPlaying());
  EXPECT_EQ(player.GetPlayingTrack(), 1);
  EXPECT_EQ(player.GetState(), CMusicPlayer::kFadeIn);
}

TEST_F(MusicPlayerALTest, PlayDuringAFadeBreaksInAndStopWhileIdleDoesNothing) {
  CMusicPlayer player(&m_Clock);
  ASSERT_TRUE(player.AddTrack(Ogg("loop.ogg", 1.0), 0, CMusicPlayer::kOggTrack, 0, 100));
  player.Play(true, true);
  ASSERT_EQ(player.GetState(), CMusicPlayer::kFadeIn);
  player.Play(true, false);
  EXPECT_EQ(player.GetState(), CMusicPlayer::kIdle) << "the looping sequence ends idle at once";
  EXPECT_EQ(player.GetTrack(0)->GetCurrentVolume(), 100u);
  player.Stop();
  EXPECT_TRUE(player.GetTrack(0)->IsPlaying()) << "a looping track keeps playing";
  player.m_nPlayerVolume = 40;
  player.ApplyVolume();
  EXPECT_EQ(player.GetTrack(0)->GetCurrentVolume(), 40u);
}

TEST_F(MusicPlayerALTest, VolumeRangeOfATrack) {
  CMusicPlayer player(&m_Clock);
  ASSERT_TRUE(player.AddTrack(Ogg("a.ogg", 0.5), 0, CMusicPlayer::kOggTrack, 20, 60));
  player.Play(true, false);
  EXPECT_EQ(player.GetTrack(0)->GetCurrentVolume(), 60u);
  player.m_nPlayerVolume = 50;
  player.ApplyVolume();
  EXPECT_EQ(player.GetTrack(0)->GetCurrentVolume(), 40u);
  player.ToggleMute();
  EXPECT_EQ(player.GetTrack(0)->m_pOggStream->GetRing()->GetVolume(), 0u);
  player.ToggleMute();
  EXPECT_EQ(player.GetTrack(0)->m_pOggStream->GetRing()->GetVolume(), 40u);
}

TEST_F(MusicPlayerALTest, TheBuiltInTrackLoops) {
  CMusicPlayer player(&m_Clock);
  ASSERT_TRUE(player.AddTrack("QLMR-2009-05-26.ogg", 200, CMusicPlayer::kOggTrack, 0, 100));
  EXPECT_GT(player.GetTrack(0)->GetDuration(), 20.0f);
  player.Play(true, false);
  EXPECT_EQ(player.GetState(), CMusicPlayer::kIdle);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(player.GetTrack(0)->IsPlaying());
}

}  // namespace
