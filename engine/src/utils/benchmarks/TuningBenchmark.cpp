// Lookups by dotted name happen dozens of times a frame; loading happens once.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "utils/TuningControl.h"

namespace {
std::string BuiltInText() {
  std::ifstream in(QUILLOMER_CONTROL_FILE, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void BM_TuningLookupByName(benchmark::State& state) {
  TuningControl::CControl control;
  const std::string text = BuiltInText();
  control.LoadText(text.data(), text.size(), "benchmark");
  for (auto _ : state) {
    benchmark::DoNotOptimize(control.GetValuePtr("Water.HighQuality.Waves.Wave09.MinTime"));
    benchmark::DoNotOptimize(control.GetValuePtr("Ambient.r"));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_TuningLookupByName);

void BM_TuningLoadBuiltIn(benchmark::State& state) {
  const std::string text = BuiltInText();
  for (auto _ : state) {
    TuningControl::CControl control;
    benchmark::DoNotOptimize(control.LoadText(text.data(), text.size(), "benchmark"));
  }
}
BENCHMARK(BM_TuningLoadBuiltIn);
}  // namespace
