// The filter graph on OpenAL Soft's null output: rendering files FFmpeg
// knows, refusing what it cannot decode or what is not a music file, running
// to completion, seeking, volume, and the video window of a file with a
// video stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "GraphFixture.h"
#include "MediaFixtures.h"
#include "dshow.h"
#include "dshow_testing.h"
#include "platform_files_testing.h"
#include "platform_log.h"
#include "test_support/LogText.h"
#include "win32_testing/HeldReads.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"

namespace {

using graph_fixture::Graph;
using win32_testing::TempFolder;

// A wait on a graph gives up once its music has stood still this long.
constexpr double kStill = 60.0;
// Stands for a hang: what a call does takes far less on any machine.
constexpr double kHang = 60.0;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The processor time this thread has used so far, in seconds: the work of a
// call made on it, however long a busy machine leaves it waiting.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Peak resident memory of this process so far, in megabytes.
long PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

TEST(FilterGraphALTest, OnlyTheFilterGraphIsMade) {
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(IID_IMediaControl, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
}

std::string g_Logged;

// What cannot be decoded is refused, with the file named in the log, and a
// file of gigabytes that is not music is given up on in bounded time rather
// than read through.
TEST(FilterGraphALTest, FilesFFmpegCannotDecodeAreRefused) {
  TempFolder folder("dshow");
  std::ofstream(folder / "noise.mp3") << "this is not music";
  std::ofstream(folder / "zeros.mp3").close();
  ASSERT_EQ(truncate((folder / "zeros.mp3").c_str(), int64_t(2) << 30), 0) << "sparse, 2 GB of zeros";
  const struct {
    const char* name;
    std::string path;
  } cases[] = {{"missing", folder / "missing.flac"},
               {"not music", folder / "noise.mp3"},
               {"2 GB of zeros", folder / "zeros.mp3"}};
  platform::SetLogSink([](const char* text) { g_Logged += text; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_Logged.clear();
    Graph graph;
    EXPECT_TRUE(FAILED(graph.builder->RenderFile(Wide(c.path).c_str(), nullptr)));
    EXPECT_EQ(graph.control->Run(), VFW_E_WRONG_STATE);
    EXPECT_NE(g_Logged.find(c.path), std::string::npos) << g_Logged;
  }
  platform::SetLogSink(nullptr);
}

// Each compressed kind runs to its end, is put back to its start and to its
// middle while running, and plays on from there.
TEST(FilterGraphALTest, CompressedMusicRunsToCompletionAndSeeks) {
  const struct {
    const char* name;
    bool (*write)(const std::string&, const std::vector<int16_t>&, int, int);
    double slack;  // the MP3 encoder pads the start and end with silence
  } cases[] = {{"tone.flac", media_fixtures::WriteFlac, 0.02}, {"tone.mp3", media_fixtures::WriteMp3, 0.08}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder("dshow");
    const std::string path = folder / c.name;
    ASSERT_TRUE(c.write(path, media_fixtures::Tone(0.4, 440, 2, 48000), 2, 48000));
    Graph graph;
    ASSERT_EQ(graph.builder->RenderFile(Wide(path).c_str(), nullptr), S_OK);
    REFTIME duration = 0;
    ASSERT_EQ(graph.position->get_Duration(&duration), S_OK);
    EXPECT_NEAR(duration, 0.4, c.slack);
    long code = 0;
    EXPECT_EQ(graph.events->WaitForCompletion(50, &code), E_ABORT) << "not running yet";
    ASSERT_EQ(graph.control->Run(), S_OK);
    OAFilterState state = 0;
    graph.control->GetState(0, &state);
    EXPECT_EQ(state, State_Running);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(graph.Completes(kStill, &code));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_GT(took, 0.3) << "completion comes when the sound has been played";
    REFTIME at = 0;
    graph.position->get_CurrentPosition(&at);
    EXPECT_NEAR(at, duration, 0.05);
    // Put back to the start while running, it plays again; put to the
    // middle, what is left of it.
    for (const REFTIME to : {0.0, 0.2}) {
      ASSERT_EQ(graph.position->put_CurrentPosition(to), S_OK);
      graph.position->get_CurrentPosition(&at);
      EXPECT_NEAR(at, to, 0.05);
      ASSERT_TRUE(graph.Completes(kStill)) << to;
    }
    EXPECT_EQ(graph.control->Stop(), S_OK);
    graph.control->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
  }
}

// Two files joined end to end, the second with other channels or another
// rate, play through to the end of the second; so does whatever FFmpeg makes
// of a program named as an MP3, or it is refused with its name in the log.
TEST(FilterGraphALTest, MusicThatChangesItsFormOnTheWayPlaysToItsEnd) {
  TempFolder folder("dshow");
  struct Part {
    int channels, rate;
    double seconds;
  };
  const struct {
    const char* name;
    Part first, second;
  } joined[] = {{"stereo then mono", {2, 44100, 0.3}, {1, 44100, 0.6}},
                {"mono then stereo at another rate", {1, 44100, 0.3}, {2, 32000, 0.6}}};
  for (const auto& c : joined) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / "joined.mp3";
    std::string bytes;
    for (const Part& part : {c.first, c.second}) {
      const std::string piece = folder / "piece.mp3";
      ASSERT_TRUE(media_fixtures::WriteMp3(piece, media_fixtures::Tone(part.seconds, 440, part.channels, part.rate),
                                           part.channels, part.rate));
      bytes += Bytes(piece);
    }
    std::ofstream(path, std::ios::binary) << bytes;
    Graph graph;
    ASSERT_EQ(graph.builder->RenderFile(Wide(path).c_str(), nullptr), S_OK);
    ASSERT_EQ(graph.control->Run(), S_OK);
    ASSERT_TRUE(graph.Completes(kStill));
    REFTIME at = 0;
    graph.position->get_CurrentPosition(&at);
    // Both parts were heard, less the encoder's padding.
    EXPECT_GT(at, c.first.seconds + c.second.seconds - 0.15);
  }

  const std::string program = folder / "x.mp3";
  std::ofstream(program, std::ios::binary) << Bytes("/proc/self/exe");
  g_Logged.clear();
  platform::SetLogSink([](const char* text) { g_Logged += text; });
  {
    Graph graph;
    if (SUCCEEDED(graph.builder->RenderFile(Wide(program).c_str(), nullptr))) {
      ASSERT_EQ(graph.control->Run(), S_OK);
      EXPECT_TRUE(graph.Completes(kStill));
    } else {
      EXPECT_NE(g_Logged.find(program), std::string::npos) << g_Logged;
    }
  }
  platform::SetLogSink(nullptr);
}

// A pipe, a folder or a device is not opened as music: a pipe would hold the
// open until something writes to it.
TEST(FilterGraphALTest, OnlyRegularFilesAreOpened) {
  TempFolder folder("dshow");
  ASSERT_EQ(mkfifo((folder / "pipe.mp3").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((folder / "folder.mp3").c_str(), 0700), 0);
  const struct {
    const char* name;
    std::string path;
  } cases[] = {{"pipe", folder / "pipe.mp3"}, {"folder", folder / "folder.mp3"}, {"device", "/dev/zero"}};
  platform::SetLogSink([](const char* text) { g_Logged += text; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_Logged.clear();
    Graph graph;
    auto rendered =
        std::async(std::launch::async, [&] { return graph.builder->RenderFile(Wide(c.path).c_str(), nullptr); });
    // An open of the pipe waits for ever.
    const bool prompt = rendered.wait_for(std::chrono::duration<double>(kHang)) == std::future_status::ready;
    EXPECT_TRUE(prompt);
    if (!prompt) {
      // Lets a reader stuck in opening the pipe go, so that the case ends.
      const int writer = open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
    }
    EXPECT_TRUE(FAILED(rendered.get()));
    EXPECT_NE(g_Logged.find(c.path + " is not a regular file"), std::string::npos) << g_Logged;
  }
  platform::SetLogSink(nullptr);
}

// A master playlist whose variants are itself makes FFmpeg's playlist reader
// open it again and again; such a file, whatever its name, is refused at
// once (with a moment's work) without taking memory.
TEST(FilterGraphALTest, APlaylistThatNamesItselfIsRefusedAtOnce) {
  TempFolder folder("dshow");
  for (const char* name : {"list.m3u8", "list.mp3"}) {
    SCOPED_TRACE(name);
    const std::string path = folder / name;
    std::ofstream out(path);
    out << "#EXTM3U\n";
    for (int i = 0; i < 4; ++i) out << "#EXT-X-STREAM-INF:BANDWIDTH=" << 1000 * (i + 1) << "\n" << path << "\n";
    out.close();
    g_Logged.clear();
    platform::SetLogSink([](const char* text) { g_Logged += text; });
    const long before = PeakMegabytes();
    const double start = ThreadSeconds();
    {
      Graph graph;
      EXPECT_TRUE(FAILED(graph.builder->RenderFile(Wide(path).c_str(), nullptr)));
    }
    EXPECT_LT(ThreadSeconds() - start, 1.0) << "seconds of work";
    EXPECT_LT(PeakMegabytes() - before, 100);
    platform::SetLogSink(nullptr);
    EXPECT_NE(g_Logged.find(path + " is read as \"hls\""), std::string::npos) << g_Logged;
  }
}

// The open's limits count its work, not how long a busy machine leaves the
// opening thread waiting: a small MP3 whose opener is kept waiting for
// seconds (here once, before its first read) still opens and plays with the
// layer's own limits; work past the processor limit fails the open as not
// music (it would at every try), waiting past the wall limit ends it with
// VFW_E_TIMEOUT (another try may pass), each with a log line that says
// which. (Tests set lower limits than the layer's own to reach them soon.)
TEST(FilterGraphALTest, AnOpenIsLimitedByItsWorkNotByHowLongItIsKeptWaiting) {
  TempFolder folder("dshow");
  const std::string path = folder / "tune.mp3";
  ASSERT_TRUE(media_fixtures::WriteMp3(path, media_fixtures::Tone(0.4, 440, 2, 44100), 2, 44100));
  using std::chrono::milliseconds;
  const struct {
    const char* name;
    milliseconds processorLimit, wallLimit;  // zero: the layer's own
    double work, wait;                       // before the first read
    HRESULT expected;
    const char* logged;
  } cases[] = {
      {"kept waiting 4 s", milliseconds(0), milliseconds(0), 0.0, 4.0, S_OK, ""},
      {"working within the limit", milliseconds(300), milliseconds(0), 0.1, 0.0, S_OK, ""},
      {"working past the limit", milliseconds(300), milliseconds(0), 0.5, 0.0, VFW_E_NOT_FOUND,
       " within the work allowed (0.3 s of processor time)"},
      {"waiting past the wall limit", milliseconds(0), milliseconds(1000), 0.0, 1.5, VFW_E_TIMEOUT,
       " in the time allowed (1 s in all)"},
  };
  static std::atomic<int> reads{0};
  static std::atomic<double> work{0.0}, wait{0.0};
  dshow_testing::SetOpenReadPause([] {
    if (reads++ != 0) return;
    media_fixtures::Work(work);
    std::this_thread::sleep_for(std::chrono::duration<double>(wait.load()));
  });
  platform::SetLogSink([](const char* text) { g_Logged += text; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_testing::SetOpenLimits(c.processorLimit, c.wallLimit);
    reads = 0;
    work = c.work;
    wait = c.wait;
    g_Logged.clear();
    Graph graph;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(graph.builder->RenderFile(Wide(path).c_str(), nullptr), c.expected) << g_Logged;
    EXPECT_GE(Since(start), c.wait) << "the wait fell within the open";
    if (c.expected == S_OK && graph.control->Run() == S_OK) {
      EXPECT_TRUE(graph.Completes(kStill)) << "it plays";
    }
    if (*c.logged) {
      EXPECT_NE(g_Logged.find(path + c.logged), std::string::npos) << g_Logged;
    }
  }
  dshow_testing::SetOpenReadPause(nullptr);
  platform_testing::SetOpenLimits(milliseconds(0), milliseconds(0));
  platform::SetLogSink(nullptr);
}

// Abort, from another thread, ends an open that would take its full time
// (FFmpeg looking through gigabytes of zeros) at once: the open's reads wait
// until Abort has come, so that the open is under way with its look ahead of
// it, and it reads on no further once they go on.
TEST(FilterGraphALTest, AbortEndsAnOpenUnderWay) {
  TempFolder folder("dshow");
  const std::string path = folder / "zeros.mp3";
  std::ofstream(path).close();
  ASSERT_EQ(truncate(path.c_str(), int64_t(2) << 30), 0) << "sparse, 2 GB of zeros";
  Graph graph;
  media_fixtures::HeldOpenReads reads;
  auto rendered =
      std::async(std::launch::async, [&] { return graph.builder->RenderFile(Wide(path).c_str(), nullptr); });
  EXPECT_TRUE(win32_testing::WaitUntil([&] { return reads.Reads() > 0; }, kHang)) << "the open read nothing";
  EXPECT_EQ(graph.builder->Abort(), S_OK);
  const int before = reads.Reads();
  reads.LetGo();
  EXPECT_EQ(rendered.get(), E_ABORT);
  // The read held when Abort came, and none after it.
  EXPECT_EQ(reads.Reads(), before) << "reads after Abort";
  EXPECT_EQ(graph.builder->RenderFile(Wide(path).c_str(), nullptr), E_ABORT) << "the graph stays given up";
}

// A read that blocks (a network folder that stalls) holds up no call of
// another thread and not the graph's end: an open gives up at its wall limit
// (its time ended by the case once the read is held) or at Abort, and a graph
// whose read blocks while it plays is stopped, asked, moved and released at
// once. The read left behind closes the file once it returns. (The reads are
// held until the case has its answer.)
TEST(FilterGraphALTest, AReadThatBlocksHoldsUpNeitherOtherCallsNorTheEnd) {
  TempFolder folder("dshow");
  const std::string path = folder / "tone.flac";
  ASSERT_TRUE(media_fixtures::WriteFlac(path, media_fixtures::Tone(8.0, 440, 2, 44100), 2, 44100));
  struct stat file {};
  ASSERT_EQ(stat(path.c_str(), &file), 0);
  using std::chrono::milliseconds;
  enum What { kWallLimit, kAbort, kPlaying };
  const struct {
    const char* name;
    What what;
    // The reads held, as parts of the file: the open's first, or one that
    // only playing reaches.
    double from, to;
  } cases[] = {{"an open past its wall limit", kWallLimit, 0.0, 0.0},
               {"an open given up", kAbort, 0.0, 0.0},
               {"a graph that plays", kPlaying, 0.35, 0.6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t size = int64_t(file.st_size);
    win32_testing::HeldReads held(int64_t(c.from * double(size)), c.from == 0.0 ? 1 : int64_t(c.to * double(size)));
    win32_testing::TestOpenLimits limits(milliseconds(0),
                                         c.what == kWallLimit ? platform::kOpenWallLimit : milliseconds(0));
    auto graph = std::make_unique<Graph>();
    std::future<HRESULT> answer;
    if (c.what == kPlaying) {
      ASSERT_EQ(graph->builder->RenderFile(Wide(path).c_str(), nullptr), S_OK);
      ASSERT_EQ(graph->control->Run(), S_OK);
      ASSERT_TRUE(
          win32_testing::WaitUntilWhileMoving([&] { return held.Held() > 0; }, [&] { return held.Reads(); }, kStill))
          << "no read was held while it played";
      // What the player asks of a track, then its end.
      answer = std::async(std::launch::async, [&] {
        OAFilterState state = 0;
        REFTIME at = 0;
        graph->position->get_CurrentPosition(&at);
        graph->audio->put_Volume(-600);
        graph->position->put_CurrentPosition(0.0);
        const HRESULT stopped = graph->control->Stop();
        graph->control->GetState(0, &state);
        graph.reset();
        return state == State_Stopped ? stopped : E_FAIL;
      });
    } else {
      answer = std::async(std::launch::async,
                          [&] { return graph->builder->RenderFile(Wide(path).c_str(), nullptr); });
      ASSERT_TRUE(held.WaitUntilHeld(kHang)) << "the open's first read was not held";
      if (c.what == kWallLimit) limits.EndTime();
      if (c.what == kAbort) {
        EXPECT_EQ(graph->builder->Abort(), S_OK);
      }
    }
    // The read is held until after: a call that waited for it would wait
    // for ever.
    const bool prompt = answer.wait_for(std::chrono::duration<double>(kHang)) == std::future_status::ready;
    EXPECT_TRUE(prompt) << "no answer within " << kHang << " s while the read was held";
    held.Release();
    const HRESULT hr = answer.get();
    EXPECT_EQ(hr, c.what == kWallLimit ? VFW_E_TIMEOUT : c.what == kAbort ? E_ABORT : S_OK);
    graph.reset();
    EXPECT_TRUE(win32_testing::WaitUntil([&] { return !win32_testing::OpenHere(path); }, kHang))
        << "the file was left open";
  }
}

// A name is handed through byte for byte: U+DC80 to U+DCFF stand for bytes
// that are not UTF-8.
TEST(FilterGraphALTest, NamesThatAreNotUtf8ReachTheFile) {
  TempFolder folder("dshow");
  const struct {
    const char* name;
    std::wstring wide;
    std::string bytes;
  } cases[] = {{"a byte that is not UTF-8", std::wstring(L"a") + wchar_t(0xDCFF) + L".flac", "a\xff.flac"},
               {"UTF-8", L"\u00e9t\u00e9.flac", "\xc3\xa9t\xc3\xa9.flac"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / c.bytes;
    ASSERT_TRUE(media_fixtures::WriteFlac(path, media_fixtures::Tone(0.2, 440, 2, 44100), 2, 44100));
    Graph graph;
    EXPECT_EQ(graph.builder->RenderFile((Wide(folder.Path() + "/") + c.wide).c_str(), nullptr), S_OK);
  }
}

// The layer names a file it cannot open escaped: a name holding a terminal's
// control sequence (ESC, or the C1 CSI), a bidi override or bytes of another
// encoding went into the log as it was, and left it no UTF-8.
TEST(FilterGraphALTest, OpenErrorsNameTheFileEscaped) {
  TempFolder folder("dshow");
  const struct {
    const char* name;
    std::wstring wide;  // as the engine hands the name over
    std::string bytes;  // as the file system has it
    std::string shown;
    const char* kind;  // "missing", "text" (a file that is no music) or "folder"
  } cases[] = {
      {"terminal sequences", L"\x1B[2J\x1B[31mgone.flac", "\x1B[2J\x1B[31mgone.flac", "\\x1B[2J\\x1B[31mgone.flac",
       "missing"},
      {"CP1252", std::wstring(L"Caf") + wchar_t(0xDCE9) + L".mp3", "Caf\xE9.mp3", "Caf\\xE9.mp3", "text"},
      {"C1 CSI", std::wstring(L"x") + wchar_t(0x9B) + L"31m.mp3", "x\xC2\x9B" "31m.mp3", "x\\u009B31m.mp3", "folder"},
      {"C1 next line", std::wstring(L"a") + wchar_t(0x85) + L"b.flac", "a\xC2\x85" "b.flac", "a\\u0085b.flac",
       "missing"},
      {"right-to-left override", std::wstring(L"song") + wchar_t(0x202E) + L"vaw.mp3", "song\xE2\x80\xAEvaw.mp3",
       "song\\u202Evaw.mp3", "text"},
  };
  platform::SetLogSink([](const char* text) { g_Logged += text; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / c.bytes;
    if (std::string(c.kind) == "text") {
      std::ofstream(path) << "this is not music";
    }
    if (std::string(c.kind) == "folder") {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }
    g_Logged.clear();
    {
      Graph graph;
      EXPECT_TRUE(FAILED(graph.builder->RenderFile((Wide(folder.Path() + "/") + c.wide).c_str(), nullptr)));
    }
    EXPECT_NE(g_Logged.find("DirectShow: "), std::string::npos) << g_Logged;
    EXPECT_NE(g_Logged.find(folder / c.shown), std::string::npos) << g_Logged;
    EXPECT_EQ(test_support::UnsafeLogText(g_Logged), "");
  }
  platform::SetLogSink(nullptr);
}

TEST(FilterGraphALTest, VolumeAndPositionWhileStopped) {
  TempFolder folder("dshow");
  const std::string path = folder / "tone.flac";
  ASSERT_TRUE(media_fixtures::WriteFlac(path, media_fixtures::Tone(2.0, 440, 1, 22050), 1, 22050));
  Graph graph;
  ASSERT_EQ(graph.builder->RenderFile(Wide(path).c_str(), nullptr), S_OK);
  EXPECT_EQ(graph.audio->put_Volume(-1505), S_OK);
  long volume = 0;
  graph.audio->get_Volume(&volume);
  EXPECT_EQ(volume, -1505);
  EXPECT_EQ(graph.audio->put_Volume(-10001), E_INVALIDARG);
  EXPECT_EQ(graph.position->put_CurrentPosition(1.5), S_OK);
  ASSERT_EQ(graph.control->Run(), S_OK);
  // Half a second is left from 1.5 s on.
  EXPECT_TRUE(graph.Completes(kStill));
  EXPECT_EQ(graph.control->Pause(), E_NOTIMPL);
}

TEST(FilterGraphALTest, AVideoFileOffersItsWindowAndPlaysItsSound) {
  TempFolder folder("dshow");
  const std::string path = folder / "clip.avi";
  ASSERT_TRUE(media_fixtures::WriteVideoWithSound(path, media_fixtures::Tone(0.5, 330, 2, 44100), 2, 44100));
  Graph graph;
  ASSERT_EQ(graph.builder->RenderFile(Wide(path).c_str(), nullptr), S_OK);
  IVideoWindow* window = nullptr;
  ASSERT_EQ(graph.builder->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window)), S_OK);
  EXPECT_EQ(window->put_AutoShow(OAFALSE), S_OK);
  window->Release();
  REFTIME duration = 0;
  graph.position->get_Duration(&duration);
  EXPECT_NEAR(duration, 0.5, 0.1);
}

}  // namespace
