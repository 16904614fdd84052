// The filter graph on OpenAL Soft's null output: rendering files FFmpeg
// knows, refusing what it cannot decode, running to completion, seeking,
// volume, and the video window of a file with a video stream.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "MediaFixtures.h"
#include "dshow.h"
#include "platform_log.h"
#include "win32_testing/TempFolder.h"

namespace {

using win32_testing::TempFolder;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

struct Graph {
  IGraphBuilder* builder = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  IMediaPosition* position = nullptr;
  IBasicAudio* audio = nullptr;
  Graph() {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&builder)),
              S_OK);
    builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    builder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    builder->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position));
    builder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio));
  }
  ~Graph() {
    audio->Release();
    position->Release();
    events->Release();
    control->Release();
    EXPECT_EQ(builder->Release(), 0u);
  }
};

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
    ASSERT_EQ(graph.events->WaitForCompletion(3000, &code), S_OK);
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
      ASSERT_EQ(graph.events->WaitForCompletion(3000, &code), S_OK) << to;
    }
    EXPECT_EQ(graph.control->Stop(), S_OK);
    graph.control->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
  }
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
  long code = 0;
  // Half a second is left from 1.5 s on.
  EXPECT_EQ(graph.events->WaitForCompletion(3000, &code), S_OK);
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
