// The filter graph heard through OpenAL Soft's wave writer: what reaches the
// output while a read of the file stalls in the middle of the music.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "GraphFixture.h"
#include "WaveCapture.h"
#include "dshow.h"
#include "dsound_testing.h"
#include "win32_testing/HeldReads.h"
#include "win32_testing/TempFolder.h"

using graph_fixture::Graph;
using namespace wave_capture;

namespace {

constexpr int kChannels = 2;
constexpr size_t kHeaderBytes = 44;
constexpr size_t kBytesPerSecond = size_t(kRate) * kChannels * 2;

// Music in a WAVE file, at full rate and in stereo: the bytes of each moment
// lie at a known offset.
bool WriteWave(const std::string& path, const std::vector<int16_t>& samples) {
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

// Four seconds of noise in a WAVE file, and its left channel as the
// capture holds it.
class FilterGraphWaveALTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::vector<int16_t> samples = Noise(4.0, kChannels);
    ASSERT_TRUE(WriteWave(m_Path, samples));
    m_Music = Left(samples, kChannels);
  }
  win32_testing::TempFolder m_Folder{"dshow-wave"};
  const std::string m_Path = m_Folder / "noise.wav";
  std::vector<int16_t> m_Music;
};

// Four seconds of music whose reads stall after 1.4 s (held here, as a
// network folder that stalls holds them, until what was read before has
// played and a second more): the output is silence, not the last half
// second over and over, and once the read returns the music goes on from
// where it stalled, so that every part of the file is heard once, in order.
TEST_F(FilterGraphWaveALTest, AReadThatStallsWhilePlayingIsSilenceThenTheMusicGoesOn) {
  // Reads that start 1.4 s to 1.8 s into the music: wider than one read of
  // the decoder's (64 KB, 0.37 s), so that one of them is held.
  win32_testing::HeldReads held(int64_t(kHeaderBytes + 14 * kBytesPerSecond / 10),
                                int64_t(kHeaderBytes + 18 * kBytesPerSecond / 10));
  // The music made of the bytes before a held read stops short of it by
  // less than a chunk of the graph's and a packet of the demuxer's, which
  // are made whole or not at all.
  constexpr double kShort = 0.1;
  double heldAt = 0.0;  // where the held read starts in the music, in seconds
  {
    Graph graph;
    ASSERT_EQ(graph.builder->RenderFile(std::wstring(m_Path.begin(), m_Path.end()).c_str(), nullptr), S_OK);
    ASSERT_EQ(graph.control->Run(), S_OK);
    ASSERT_TRUE(graph.WaitWhilePlaying([&] { return held.Held() > 0; }, kStill)) << "no read was held";
    heldAt = double(held.FirstHeldAt() - int64_t(kHeaderBytes)) / kBytesPerSecond;
    // Held while what was read before plays out, however slowly a busy
    // machine plays it, and a second after.
    EXPECT_TRUE(graph.WaitWhilePlaying([&] { return graph.Played() >= heldAt - kShort; }, kStill))
        << "the music read before the held read did not play out: " << graph.Played() << " s of " << heldAt;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    held.Release();
    EXPECT_TRUE(graph.Completes(kStill)) << "the music did not end: " << graph.Played() << " s played";
  }
  // A busy machine may add dropouts, where the sound layer's feeder came
  // late: they cost none of the music, as the held read costs none. The
  // layer's cursors stop where the sound did, and the graph, back late,
  // writes on past where the layer takes the ring next.
  const Listened listened = Follow(ReadWaveCapture().left, m_Music);
  ExpectTheMusicInOrder(listened, m_Music, Following(), true);
  // Nothing heard runs on through where the read stalled: the music stops
  // there, and what is heard next is the music from there on. (How long the
  // silence lasts in the recording is the machine's: on a busy one the
  // wave writer mixes what it owes in bursts.)
  const size_t before = size_t((heldAt - kShort) * kRate), after = size_t(heldAt * kRate) + kRate / 1000;
  for (const Heard& h : listened.heard)
    EXPECT_FALSE(h.music < before && h.MusicEnd() > after)
        << "no silence where the read was held, " << heldAt << " s: " << listened.sounds;
}

// The sound layer's feeder late for the graph's ring, as on a machine too
// busy to run it on time: OpenAL runs out of what the layer queued (a
// quarter of a second) and the output drops out until the feeder comes
// back, but the layer's cursor stays where the sound stopped, and the graph
// writes on from there, so every part of the music is heard once, in order.
TEST_F(FilterGraphWaveALTest, AFeederThatComesLateCostsADropoutNotTheMusic) {
  // Milliseconds the feeder sleeps before a pass, and whether only once.
  static std::atomic<int> lateBy{0};
  static std::atomic<bool> once{false};
  // Both longer than what the layer queues ahead: each late pass is a
  // dropout; late at every pass, the layer tops up the quarter second
  // again only after each one.
  const struct {
    const char* name;
    int milliseconds;
    bool once;
  } cases[] = {
      {"late once by 0.4 s", 400, true},
      {"late by 0.3 s at every pass", 300, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lateBy = 0;
    dsound_testing::SetFeederPause([] {
      const int milliseconds = once ? lateBy.exchange(0) : lateBy.load();
      if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    });
    {
      Graph graph;
      // The waits give up only once the music has not played on for kStill,
      // however long a busy machine, or the late feeder, stretches it.
      ASSERT_EQ(graph.builder->RenderFile(std::wstring(m_Path.begin(), m_Path.end()).c_str(), nullptr), S_OK);
      ASSERT_EQ(graph.control->Run(), S_OK);
      // A second into the music, so that the dropout falls inside it.
      EXPECT_TRUE(graph.WaitWhilePlaying([&] { return graph.Played() >= 1.0; }, kStill)) << "the music did not play";
      once = c.once;
      lateBy = c.milliseconds;
      EXPECT_TRUE(graph.Completes(kStill)) << "the music did not end";
    }
    dsound_testing::SetFeederPause(nullptr);
    const Listened listened = Follow(ReadWaveCapture().left, m_Music);
    printf("%s: %s\n", c.name, listened.sounds.c_str());
    if (!ExpectTheMusicInOrder(listened, m_Music, Following(), true)) continue;
    // The late feeder's dropout (a busy machine may make more).
    EXPECT_GE(listened.heard.size(), 2u) << "the feeder's lateness made no dropout: " << listened.sounds;
  }
}

}  // namespace

int main(int argc, char** argv) {
  StartWaveCapture();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
