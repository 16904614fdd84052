// The filter graph heard through OpenAL Soft's wave writer: what reaches the
// output while a read of the file stalls in the middle of the music.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "GraphFixture.h"
#include "WaveCapture.h"
#include "dshow.h"
#include "win32_testing/HeldReads.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"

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

// Four seconds of music whose reads stall after 1.4 s (held here, as a
// network folder that stalls holds them, until what was read before has
// played and a second more): the output is silence, not the last half
// second over and over, and once the read returns the music goes on from
// where it stalled, so that every part of the file is heard once, in order.
TEST(FilterGraphWaveALTest, AReadThatStallsWhilePlayingIsSilenceThenTheMusicGoesOn) {
  win32_testing::TempFolder folder("dshow-wave");
  const std::string path = folder / "noise.wav";
  const std::vector<int16_t> samples = Noise(4.0, kChannels);
  ASSERT_TRUE(WriteWave(path, samples));
  const std::vector<int16_t> music = Left(samples, kChannels);
  // Reads that start 1.4 s to 1.8 s into the music: wider than one read of
  // the decoder's (64 KB, 0.37 s), so that one of them is held.
  win32_testing::HeldReads held(int64_t(kHeaderBytes + 14 * kBytesPerSecond / 10),
                                int64_t(kHeaderBytes + 18 * kBytesPerSecond / 10));
  // The music made of the bytes before a held read stops short of it by
  // less than a chunk of the graph's and a packet of the demuxer's, which
  // are made whole or not at all.
  constexpr double kShort = 0.1;
  // Far above what the graph takes to play, on a machine so busy that the
  // feeders get the processor a few times a second; below a case's limit.
  constexpr double kBound = 120.0;
  double heldAt = 0.0;  // where the held read starts in the music, in seconds
  {
    Graph graph;
    ASSERT_EQ(graph.builder->RenderFile(std::wstring(path.begin(), path.end()).c_str(), nullptr), S_OK);
    ASSERT_EQ(graph.control->Run(), S_OK);
    ASSERT_TRUE(held.WaitUntilHeld(kBound)) << "no read was held";
    heldAt = double(held.FirstHeldAt() - int64_t(kHeaderBytes)) / kBytesPerSecond;
    // Held while what was read before plays out, however slowly a busy
    // machine plays it, and a second after.
    EXPECT_TRUE(win32_testing::WaitUntil([&] { return graph.Played() >= heldAt - kShort; }, kBound))
        << "the music read before the held read did not play out: " << graph.Played() << " s of " << heldAt;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    held.Release();
    long code = 0;
    EXPECT_EQ(graph.events->WaitForCompletion(long(kBound * 1000), &code), S_OK) << "the music did not end";
  }
  // A busy machine may add dropouts, where the sound layer's feeder came
  // late. The graph writes on where the layer takes the ring next, so that a
  // dropout may cost the music it had written ahead: at most the ring's
  // second.
  Following following;
  following.skip = kRate;
  const Listened listened = Follow(ReadWaveCapture().left, music, following);
  ExpectTheMusicInOrder(listened, music, following, true);
  // Nothing heard runs on through where the read stalled: the music stops
  // there, and what is heard next is the music from there on. (How long the
  // silence lasts in the recording is the machine's: on a busy one the
  // wave writer mixes what it owes in bursts.)
  const size_t before = size_t((heldAt - kShort) * kRate), after = size_t(heldAt * kRate) + kRate / 1000;
  for (const Heard& h : listened.heard)
    EXPECT_FALSE(h.music < before && h.MusicEnd() > after)
        << "no silence where the read was held, " << heldAt << " s: " << listened.sounds;
}

}  // namespace

int main(int argc, char** argv) {
  StartWaveCapture();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
