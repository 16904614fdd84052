// The CPU cost of streaming music: decoding the built-in track into a
// DirectSound ring, step by step as the Ogg stream's worker does. Each
// iteration is one 40960-byte step (0.23 s of 44100 Hz stereo); the counter
// "realtime" says how many seconds of music one second of CPU streams.
#include <benchmark/benchmark.h>

#include "sound/DirectSoundStream.h"
#include "sound/SoundObject.h"
#include "sound/SoundRead.h"

namespace {

void BM_DecodeStep(benchmark::State& state) {
  COggSoundRead reader;
  if (FAILED(reader.Open(200, ""))) {
    state.SkipWithError("no built-in music");
    return;
  }
  std::vector<uint8_t> step(40960);
  uint64_t bytes = 0;
  for (auto _ : state) {
    uint32_t got = 0;
    if (reader.GetRemaining() == 0) reader.Reset();
    reader.Read(uint32_t(step.size()), step.data(), &got);
    bytes += got;
    benchmark::DoNotOptimize(step.data());
  }
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["realtime"] = benchmark::Counter(double(bytes) / 176400.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeStep);

// Decoding plus the append into a ring on the device (OpenAL's null output
// when ALSOFT_DRIVERS=null), with the ring drained by hand.
void BM_StreamStep(benchmark::State& state) {
  if (FAILED(InitDirectSound(nullptr))) {
    state.SkipWithError("no sound device");
    return;
  }
  {
    COggSoundRead reader;
    reader.Open(200, "");
    WAVEFORMATEX format{};
    reader.GetFormat(&format);
    DirectSoundStream ring;
    ring.CreateSoundBuffer(g_pDS, format);
    std::vector<uint8_t> step(40960);
    uint64_t bytes = 0;
    for (auto _ : state) {
      uint32_t got = 0;
      if (reader.GetRemaining() == 0) reader.Reset();
      reader.Read(uint32_t(step.size()), step.data(), &got);
      if (ring.GetAvailableSize() < got) {
        state.PauseTiming();
        ring.Play();
        ring.Stop();  // rewinds and empties the ring
        state.ResumeTiming();
      }
      ring.AddSoundData(step.data(), got);
      bytes += got;
    }
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["realtime"] = benchmark::Counter(double(bytes) / 176400.0, benchmark::Counter::kIsRate);
  }
  ReleaseDirectSound();
}
BENCHMARK(BM_StreamStep);

}  // namespace
