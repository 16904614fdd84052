// The layer's overhead: draws per second for a frame of many small indexed
// meshes with state changes between them, the cost of a frame that only
// clears and presents a window of the engine's size, and the fixed-function
// key and program-cache work per draw. Needs a display: scripts/with-xvfb
// build/platform/d3d8/d3d8_benchmarks
//
// Frames are timed on the wall clock, and their CPU time is the whole
// process's: the GL driver renders on threads of its own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "Implementation/FixedFunction.h"
#include "d3d8.h"
#include "d3d8_platform.h"

namespace {

// Eight floats, 32 bytes with no padding, in the order that D3DFVF_XYZ | D3DFVF_NORMAL |
// D3DFVF_TEX1 lays them out. The buffer size and the stream stride both come from sizeof(Vertex),
// so a new or moved field needs the matching FVF change in Create and in the frame benchmark.
struct Vertex {
  float x, y, z, nx, ny, nz, u, v;
};

// Owns the window and every Direct3D object a benchmark draws with. All pointers start null, so
// the destructor can clean up after a Create that stopped halfway.
struct Scene {
  HWND window = nullptr;
  IDirect3D8* d3d = nullptr;
  IDirect3DDevice8* device = nullptr;
  IDirect3DVertexBuffer8* vertices = nullptr;
  IDirect3DIndexBuffer8* indices = nullptr;
  IDirect3DTexture8* textures[4] = {};

  bool Create(int width = 256, int height = 256) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "D3D8 Benchmark";
    // The result is ignored because Create runs again for each new Scene under the same class
    // name. What counts is whether the window gets made, tested below together with d3d.
    RegisterClassA(&wc);
    window = CreateWindowExA(0, "D3D8 Benchmark", "", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                             nullptr, nullptr);
    d3d = Direct3DCreate8(D3D_SDK_VERSION);
    if (!window || !d3d) return false;
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = UINT(width);
    pp.BackBufferHeight = UINT(height);
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device)))
      return false;
    // A small box: 24 vertices, 36 indices.
    device->CreateVertexBuffer(24 * sizeof(Vertex), D3DUSAGE_WRITEONLY, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1,
                               D3DPOOL_MANAGED, &vertices);
    Vertex* v = nullptr;
    vertices->Lock(0, 0, reinterpret_cast<BYTE**>(&v), 0);
    for (int i = 0; i < 24; ++i) {
      // Faces 0 and 1 lie at z = -1 and 1, faces 2 and 3 at x, faces 4 and 5 at y. For i = 13,
      // face is 3 and corner 1, so s = 1, t = -1, n = 1: position (1, 1, -1), normal (1, 0, 0).
      // Corners are not shared between faces, since each face needs its own normal.
      const int face = i / 4, corner = i % 4;
      const float s = (corner & 1) ? 1.0f : -1.0f, t = (corner & 2) ? 1.0f : -1.0f;
      const float n = (face % 2) ? 1.0f : -1.0f;
      v[i] = face < 2 ? Vertex{s, t, n, 0, 0, n, s, t} : face < 4 ? Vertex{n, s, t, n, 0, 0, s, t}
                                                                   : Vertex{s, n, t, 0, n, 0, s, t};
    }
    vertices->Unlock();
    device->CreateIndexBuffer(36 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices);
    WORD* index = nullptr;
    indices->Lock(0, 0, reinterpret_cast<BYTE**>(&index), 0);
    for (int f = 0; f < 6; ++f) {
      // Two triangles sharing the edge between corners 1 and 2. Face 2 starts at vertex 8 and gets
      // 8, 9, 10, 10, 9, 11.
      const WORD quad[6] = {0, 1, 2, 2, 1, 3};
      for (int k = 0; k < 6; ++k) index[f * 6 + k] = WORD(f * 4 + quad[k]);
    }
    indices->Unlock();
    for (int i = 0; i < 4; ++i) {
      device->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[i]);
      D3DLOCKED_RECT locked;
      textures[i]->LockRect(0, &locked, nullptr, 0);
      // Fills all four channels with one value per texture: 0x30, 0x70, 0xB0, 0xF0. The size goes
      // by Pitch, as a row may be longer than its 16 texels.
      memset(locked.pBits, 0x40 * i + 0x30, size_t(locked.Pitch) * 16);
      textures[i]->UnlockRect(0);
    }
    D3DLIGHT8 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    light.Direction = {0.3f, -0.6f, 0.7f};
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    D3DMATERIAL8 material = {};
    material.Diffuse = material.Ambient = {1, 1, 1, 1};
    device->SetMaterial(&material);
    // Perspective for row vectors: w becomes z, and depth is (1.01 z - 0.1) / z, which runs from 0
    // near z = 0.099 to 1 at z = 10. The boxes at z = 3 land at about 0.977.
    D3DMATRIX projection = {};
    projection._11 = projection._22 = 1.0f;
    projection._33 = 1.01f;
    projection._34 = 1.0f;
    projection._43 = -0.1f;
    device->SetTransform(D3DTS_PROJECTION, &projection);
    return true;
  }

  // Resources go before the device, the device before the Direct3D object, and the window last,
  // since the device presents to it.
  ~Scene() {
    for (auto* t : textures)
      if (t) t->Release();
    if (indices) indices->Release();
    if (vertices) vertices->Release();
    if (device) device->Release();
    if (d3d) d3d->Release();
    if (window) DestroyWindow(window);
  }
};

// One frame: 200 boxes, each with its own world matrix and one of four
// textures, every eighth with blending switched on.
void BM_FrameOfSmallMeshes(benchmark::State& state) {
  Scene scene;
  if (!scene.Create()) {
    state.SkipWithError("no device (is there a display?)");
    return;
  }
  IDirect3DDevice8* device = scene.device;
  const int kMeshes = 200;
  for (auto _ : state) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device->BeginScene();
    device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    device->SetStreamSource(0, scene.vertices, sizeof(Vertex));
    device->SetIndices(scene.indices, 0);
    for (int i = 0; i < kMeshes; ++i) {
      // A grid of 20 columns and 10 rows, x from -1 to 0.9 and y from -1 to 0.8. Box 45 is in
      // column 5, row 2, so it sits at (-0.5, -0.6).
      D3DMATRIX world = {};
      world._11 = world._22 = world._33 = 0.05f;
      world._41 = float(i % 20) * 0.1f - 1.0f;
      world._42 = float(i / 20) * 0.2f - 1.0f;
      world._43 = 3.0f;
      world._44 = 1.0f;
      device->SetTransform(D3DTS_WORLD, &world);
      device->SetTexture(0, scene.textures[i % 4]);
      // Blending changes on draws 0 and 1 of each group of eight; the other six set the value it
      // already has. The texture, by contrast, changes on every draw.
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, (i % 8) == 0);
      device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 24, 0, 12);
    }
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  // Unbinds what Scene is about to release, so the device holds no binding to it during the
  // teardown.
  device->SetTexture(0, nullptr);
  device->SetStreamSource(0, nullptr, 0);
  device->SetIndices(nullptr, 0);
  d3d8::DeviceStatistics stats;
  d3d8::GetDeviceStatistics(device, &stats);
  // Counts draws, not frames: 10 iterations report 2000 items.
  state.SetItemsProcessed(int64_t(state.iterations()) * kMeshes);
  // The max keeps the divisor from being zero when nothing was counted; the rate is then 0. With
  // 199 hits and 1 build it is 0.995.
  state.counters["program_cache_hit_rate"] =
      double(stats.programCacheHits) / double(std::max<uint64_t>(1, stats.programCacheHits + stats.programBuilds));
  state.counters["gl_state_calls_skipped_rate"] =
      double(stats.stateSkips) / double(std::max<uint64_t>(1, stats.stateSkips + stats.stateChanges));
  state.counters["programs_built"] = double(stats.programBuilds);
  state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameOfSmallMeshes)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// A frame that only clears and presents, in a window of 1024 x 768: what
// presenting itself costs.
void BM_ClearAndPresent(benchmark::State& state) {
  Scene scene;
  if (!scene.Create(1024, 768)) {
    state.SkipWithError("no device (is there a display?)");
    return;
  }
  IDirect3DDevice8* device = scene.device;
  DWORD color = 0;
  for (auto _ : state) {
    // The colour moves on every frame, 0x010203 then 0x020406, so no two successive clears are
    // alike. DWORD is unsigned, so a long run just wraps.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, color += 0x010203, 1.0f, 0);
    device->BeginScene();
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  state.counters["presents_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClearAndPresent)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The per-draw key work alone: both fixed-function keys for a textured,
// lit, fogged state.
void BM_FixedFunctionKeys(benchmark::State& state) {
  d3d8::DeviceState s;
  // Must come before the settings below, which change single values of the default state. No
  // device is created here: the work is on plain CPU structures.
  d3d8::ResetToDeviceDefaults(s, 256, 256);
  s.renderStates[D3DRS_FOGENABLE] = TRUE;
  s.renderStates[D3DRS_FOGVERTEXMODE] = D3DFOG_LINEAR;
  s.lights[0] = d3d8::LightSlot{d3d8::DefaultLight(), true};
  const d3d8::VertexInputLayout layout = d3d8::LayoutFromFvf(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  d3d8::StageTextures textures;
  textures.kinds[0] = d3d8::TextureKind::Tex2D;
  for (auto _ : state) {
    // The pixel key comes first because building the vertex key takes it as an input.
    const d3d8::PixelStageKey pixel = d3d8::BuildPixelStageKey(s, textures, false);
    const d3d8::VertexStageKey vertex = d3d8::BuildVertexStageKey(s, layout, pixel);
    // Using both hashes keeps the compiler from dropping the key building as unused work. One item
    // is therefore both keys built and hashed.
    benchmark::DoNotOptimize(d3d8::KeyHash(vertex) ^ d3d8::KeyHash(pixel));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FixedFunctionKeys);

}  // namespace
