// Skinning throughput, in vertices per second (items_per_second): the SSE
// blend against the scalar one, over generated vertices with one to four
// bone influences, for 64-byte records (one texture set, 32-byte vertices)
// and 80-byte records (three sets, 48-byte vertices).
//   build/engine/src/scene/engine_scene_skinning_benchmark
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "scene/SkinningModifier.h"

namespace {

constexpr uint32_t kVertices = 20000;
constexpr uint32_t kBones = 16;

// The fixed seed gives both blends and both strides the same vertices and matrices, so their rates
// can be compared. It owns two raw buffers that the destructor frees, so it must not be copied.
struct Fixture {
  explicit Fixture(uint32_t sourceStride) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    source.Allocate(kVertices, sourceStride);
    for (uint32_t i = 0; i < kVertices; ++i) {
      SkinSourceVertex& v = source.At(i);
      for (int k = 0; k < 3; ++k) v.position[k] = unit(random) * 10, v.normal[k] = unit(random);
      v.position[3] = 1.0f;
      const uint32_t used = 1 + random() % 4;
      float sum = 0.0f;
      for (uint32_t k = 0; k < 4; ++k) {
        // The added 0.1 keeps the sum above zero for the division below. Raw weights 0.3 and 0.5
        // become 0.375 and 0.625; used slots come first.
        v.weights[k] = k < used ? unit(random) + 0.1f : 0.0f;
        sum += v.weights[k];
        v.paletteIndex[k] = k < used ? uint8_t(random() % kBones) : kNoBone;
      }
      for (float& w : v.weights) w /= sum;
      v.influenceCount = used;
    }
    // The whole palette is filled, though vertices name only the first kBones entries. Aligned SSE
    // access needs the 16-byte alignment, and aligned_alloc wants a size that is a multiple of it.
    palette = static_cast<D3DXMATRIX*>(std::aligned_alloc(16, sizeof(D3DXMATRIX) * kPaletteSize));
    for (uint32_t b = 0; b < kPaletteSize; ++b) {
      D3DXMATRIX rotation, translation;
      D3DXMatrixRotationYawPitchRoll(&rotation, unit(random), unit(random), unit(random));
      D3DXMatrixTranslation(&translation, unit(random), unit(random), unit(random));
      D3DXMatrixMultiply(&palette[b], &rotation, &translation);
    }
    destinationStride = sourceStride > 64 ? 48 : 32;
    destination = static_cast<uint8_t*>(std::aligned_alloc(16, size_t(kVertices) * destinationStride));
  }
  ~Fixture() {
    std::free(palette);
    std::free(destination);
  }
  SkinSourceArray source;
  D3DXMATRIX* palette;
  uint8_t* destination;
  uint32_t destinationStride;
};

template <void (*Skin)(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint32_t, const D3DXMATRIX*)>
void Blend(benchmark::State& state) {
  // The argument is the source stride; setup stays outside the timed loop.
  Fixture f(uint32_t(state.range(0)));
  for (auto _ : state) {
    Skin(f.source.GetData(), f.source.GetStride(), kVertices, f.destination, f.destinationStride, f.palette);
    // Together with the clobber this makes the output count as used, so the blend cannot be
    // optimized away.
    benchmark::DoNotOptimize(f.destination[0]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}

BENCHMARK_TEMPLATE(Blend, SkinVerticesSSE)->Arg(64)->Arg(80);
BENCHMARK_TEMPLATE(Blend, SkinVerticesScalar)->Arg(64)->Arg(80);

}  // namespace
