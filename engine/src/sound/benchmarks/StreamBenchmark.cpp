// The CPU cost of streaming music: decoding the built-in track into a
// DirectSound ring, step by step as the Ogg stream's worker does. Each
// iteration is one 40960-byte step (0.23 s of 44100 Hz stereo); the counter
// "realtime" says how many seconds of music one second of CPU streams.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <thread>

#include "sound/DirectSoundStream.h"
#include "sound/OggStream.h"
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

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The whole road while the built-in music plays in real time: the stream's
// worker, the ring's worker, the DirectSound layer's feeder and OpenAL's
// mixer. "cpu_share" is the process's CPU time over the time played (0.01
// is one per cent of one core).
void BM_PlayMusicInRealTime(benchmark::State& state) {
  if (FAILED(InitDirectSound(nullptr))) {
    state.SkipWithError("no sound device");
    return;
  }
  double cpu = 0.0, played = 0.0;
  {
    COggStream stream;
    stream.Init();
    stream.Open(200, "");
    for (auto _ : state) {
      const double cpuStart = ProcessCpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      stream.Play(true);
      std::this_thread::sleep_for(std::chrono::seconds(3));
      stream.Stop();
      cpu += ProcessCpuSeconds() - cpuStart;
      played += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  ReleaseDirectSound();
  state.counters["cpu_share"] = cpu / played;
}
BENCHMARK(BM_PlayMusicInRealTime)->Iterations(2)->Unit(benchmark::kMillisecond);

// The same with the device open and nothing playing: what the device and
// its feeder cost on their own, for comparison.
void BM_IdleDevice(benchmark::State& state) {
  if (FAILED(InitDirectSound(nullptr))) {
    state.SkipWithError("no sound device");
    return;
  }
  double cpu = 0.0, passed = 0.0;
  for (auto _ : state) {
    const double cpuStart = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    cpu += ProcessCpuSeconds() - cpuStart;
    passed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ReleaseDirectSound();
  state.counters["cpu_share"] = cpu / passed;
}
BENCHMARK(BM_IdleDevice)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
