// What shaders cost: draws whose programs come from the cache (with constant
// uploads between them), the first build of a program for a new shader (what
// ValidateDevice does at load time), and assembling, reading and translating
// shader text on the CPU. Needs a display:
// scripts/with-xvfb build/platform/d3d8/d3d8_shader_benchmarks
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Implementation/ShaderGlsl.h"
#include "d3d8.h"
#include "d3d8_platform.h"
#include "d3d8_shader_code.h"
#include "d3dx8.h"

namespace {

// A bump-mapped surface as the effect files write one: transform, tangent space, half vector.
const char kVertexText[] =
    "vs.1.1\n"
    "m4x4 oPos, v0, c0\n"
    "m4x4 r0, v0, c4\n"
    "add r1, c8, -r0\n"
    "dp3 r2.w, r1, r1\n"
    "rsq r2.w, r2.w\n"
    "mul r1, r1, r2.w\n"
    "dp3 r3.x, r1, v3\n"
    "dp3 r3.y, r1, v4\n"
    "dp3 r3.z, r1, v1\n"
    "mad oD1, r3, c15.x, c15.x\n"
    "mov oT0, v2\n"
    "mov oT1, v2\n";

const char kPixelText[] =
    "ps.1.1\n"
    "def c3, 0.5, 0.5, 0.5, %g\n"
    "tex t0\n"
    "tex t1\n"
    "dp3_sat r1, t1_bx2, v1_bx2\n"
    "mad r0.rgb, r1, c1, c0\n"
    "+mov r0.a, t0.a\n"
    "mul r0.rgb, r0, t0\n"
    "add r0.rgb, r0, c3\n";

std::vector<DWORD> Assemble(const char* text) {
  ID3DXBuffer* code = nullptr;
  if (FAILED(D3DXAssembleShader(text, UINT(strlen(text)), 0, nullptr, &code, nullptr))) return {};
  const DWORD* t = static_cast<const DWORD*>(code->GetBufferPointer());
  std::vector<DWORD> tokens(t, t + code->GetBufferSize() / 4);
  code->Release();
  return tokens;
}

std::string PixelText(double variant) {
  char text[512];
  snprintf(text, sizeof(text), kPixelText, variant);
  return text;
}

struct Vertex {
  float x, y, z, nx, ny, nz, u, v, tx, ty, tz, bx, by, bz;
};

struct Scene {
  HWND window = nullptr;
  IDirect3D8* d3d = nullptr;
  IDirect3DDevice8* device = nullptr;
  IDirect3DTexture8* texture = nullptr;
  DWORD vertexShader = 0, pixelShader = 0;
  Vertex quad[4];

  bool Create(UINT size = 256) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "D3D8 Shader Benchmark";
    RegisterClassA(&wc);
    window = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, int(size), int(size), nullptr, nullptr, nullptr,
                             nullptr);
    d3d = Direct3DCreate8(D3D_SDK_VERSION);
    if (!window || !d3d) return false;
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = pp.BackBufferHeight = size;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device)))
      return false;
    const DWORD declaration[] = {D3DVSD_STREAM(0),
                                 D3DVSD_REG(0, D3DVSDT_FLOAT3),
                                 D3DVSD_REG(1, D3DVSDT_FLOAT3),
                                 D3DVSD_REG(2, D3DVSDT_FLOAT2),
                                 D3DVSD_REG(3, D3DVSDT_FLOAT3),
                                 D3DVSD_REG(4, D3DVSDT_FLOAT3),
                                 D3DVSD_END()};
    const std::vector<DWORD> vs = Assemble(kVertexText), ps = Assemble(PixelText(0.125).c_str());
    if (FAILED(device->CreateVertexShader(declaration, vs.data(), &vertexShader, 0))) return false;
    if (FAILED(device->CreatePixelShader(ps.data(), &pixelShader))) return false;
    device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture);
    D3DLOCKED_RECT locked;
    texture->LockRect(0, &locked, nullptr, 0);
    memset(locked.pBits, 0x80, size_t(locked.Pitch) * 16);
    texture->UnlockRect(0);
    device->SetTexture(0, texture);
    device->SetTexture(1, texture);
    for (int i = 0; i < 4; ++i) {
      const float x = (i & 1) ? 0.1f : -0.1f, y = (i & 2) ? -0.1f : 0.1f;
      quad[i] = Vertex{x, y, 0.5f, 0, 0, -1, float(i & 1), float(i >> 1), 1, 0, 0, 0, 1, 0};
    }
    device->SetVertexShader(vertexShader);
    device->SetPixelShader(pixelShader);
    return true;
  }

  void Destroy() {
    if (device) {
      device->SetTexture(0, nullptr);
      device->SetTexture(1, nullptr);
      device->SetVertexShader(D3DFVF_XYZ);
      device->SetPixelShader(0);
      if (vertexShader) device->DeleteVertexShader(vertexShader);
      if (pixelShader) device->DeletePixelShader(pixelShader);
    }
    if (texture) texture->Release();
    if (device) device->Release();
    if (d3d) d3d->Release();
    if (window) DestroyWindow(window);
  }
};

// A frame of 100 small shaded quads, each with its own transform constants:
// every draw finds its program in the cache and uploads the changed registers.
void BM_ShaderDrawsFromTheCache(benchmark::State& state) {
  Scene scene;
  if (!scene.Create()) {
    state.SkipWithError("no device");
    scene.Destroy();
    return;
  }
  IDirect3DDevice8* device = scene.device;
  float constants[16][4] = {};
  for (int i = 0; i < 4; ++i) constants[i][i] = constants[4 + i][i] = 1;
  for (auto _ : state) {
    device->BeginScene();
    for (int i = 0; i < 100; ++i) {
      constants[0][3] = float(i % 10) * 0.18f - 0.9f;  // move each quad
      constants[1][3] = float(i / 10) * 0.18f - 0.9f;
      device->SetVertexShaderConstant(0, constants, 16);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, scene.quad, sizeof(Vertex));
    }
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * 100);
  d3d8::DeviceStatistics statistics;
  d3d8::GetDeviceStatistics(device, &statistics);
  state.counters["cache hits"] = double(statistics.programCacheHits);
  state.counters["builds"] = double(statistics.programBuilds);
  scene.Destroy();
}
BENCHMARK(BM_ShaderDrawsFromTheCache)->Unit(benchmark::kMicrosecond);

// Pixels of a translated shader: eight quads over a 1024 x 1024 frame with
// the bump shader, so that the time goes to the generated pixel code
// (interpolation, constants, clamps, samples) rather than to the draws.
void BM_ShaderFillsTheFrame(benchmark::State& state) {
  Scene scene;
  if (!scene.Create(1024)) {
    state.SkipWithError("no device");
    scene.Destroy();
    return;
  }
  IDirect3DDevice8* device = scene.device;
  for (Vertex& v : scene.quad) v.x *= 10.0f, v.y *= 10.0f;  // from -1 to 1
  float constants[16][4] = {};
  for (int i = 0; i < 4; ++i) constants[i][i] = constants[4 + i][i] = 1;
  constants[15][0] = 0.5f;
  device->SetVertexShaderConstant(0, constants, 16);
  const float colours[2][4] = {{0.2f, 0.2f, 0.25f, 1.0f}, {0.7f, 0.7f, 0.6f, 1.0f}};
  device->SetPixelShaderConstant(0, colours, 2);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  for (auto _ : state) {
    device->BeginScene();
    for (int i = 0; i < 8; ++i) device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, scene.quad, sizeof(Vertex));
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  state.counters["pixels"] = benchmark::Counter(double(state.iterations()) * 8 * 1024 * 1024,
                                                benchmark::Counter::kIsRate);
  scene.Destroy();
}
BENCHMARK(BM_ShaderFillsTheFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The first program of a new pixel shader, built by ValidateDevice as
// technique selection does at load time. Each shader differs in a constant so
// no compiler cache on the way has seen it.
void BM_ShaderFirstProgramBuild(benchmark::State& state) {
  Scene scene;
  if (!scene.Create()) {
    state.SkipWithError("no device");
    scene.Destroy();
    return;
  }
  static double variant = 0.25;  // differs across runs of the benchmark too
  for (auto _ : state) {
    state.PauseTiming();
    variant += 1.0 / 4096;
    const std::vector<DWORD> tokens = Assemble(PixelText(variant).c_str());
    state.ResumeTiming();
    DWORD handle = 0;
    scene.device->CreatePixelShader(tokens.data(), &handle);
    scene.device->SetPixelShader(handle);
    DWORD passes = 0;
    if (FAILED(scene.device->ValidateDevice(&passes))) state.SkipWithError("ValidateDevice failed");
    scene.device->SetPixelShader(scene.pixelShader);
    scene.device->DeletePixelShader(handle);
  }
  scene.Destroy();
}
BENCHMARK(BM_ShaderFirstProgramBuild)->Unit(benchmark::kMillisecond)->Iterations(20);

// Assembling, reading and translating both shaders: the CPU part of creation.
void BM_ShaderAssembleReadTranslate(benchmark::State& state) {
  const std::string pixel = PixelText(0.125);
  for (auto _ : state) {
    const std::vector<DWORD> vs = Assemble(kVertexText), ps = Assemble(pixel.c_str());
    d3d8::shader::ShaderCode vertexCode, pixelCode;
    d3d8::shader::ShaderFault fault;
    d3d8::shader::ReadShader(vs.data(), vs.size(), d3d8::shader::Check::Full, &vertexCode, &fault);
    d3d8::shader::ReadShader(ps.data(), ps.size(), d3d8::shader::Check::Full, &pixelCode, &fault);
    benchmark::DoNotOptimize(d3d8::shader::TranslateVertexShader(vertexCode));
    benchmark::DoNotOptimize(d3d8::shader::TranslatePixelShader(pixelCode, d3d8::shader::PixelShaderKey{}));
  }
}
BENCHMARK(BM_ShaderAssembleReadTranslate)->Unit(benchmark::kMicrosecond);

}  // namespace
