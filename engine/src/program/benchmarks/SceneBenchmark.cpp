// Frames per second of the whole clock scene as the program draws it in its
// benchmark mode: 1280 x 1024 full screen, a fixed step of scene time per
// frame, no sound; with its water (first argument 1) and without it (0), at
// "GraphicsQuality" 4 and 1 (second argument), each with the caustic, bump
// maps and texture size that quality chooses; and with the water from one
// camera held still (BM_SceneFromCamera). Needs a display:
//   scripts/with-xvfb build/engine/src/program/engine_scene_benchmark
// The settings go to a registry folder of its own (a temporary folder); the
// program's tuning values and scene are the built-in ones.
//
// Frames are timed on the wall clock: the GL driver renders on threads of
// its own, so the process's CPU time says little.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "d3d8_platform.h"

#include "benchrove/BenchroveController.h"
#include "d3dapp/Benchmark.h"
#include "product/Quillomer.h"
#include "settings/Product.h"
#include "settings/RegistryTree.h"

namespace {

class BenchmarkedQuillomer : public CQuillomer {
 public:
  using CD3DApplication::StepFrame;
};

// The calling thread's CPU time: the program's own thread, which also does
// the driver's vertex work and hands the rasterising threads their share.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

uint64_t PrimitivesDrawn(IDirect3DDevice8* device) {
  d3d8::DeviceStatistics statistics;
  return d3d8::GetDeviceStatistics(device, &statistics) ? statistics.primitives : 0;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// The frames of the scene with or without its water at a quality; camera
// -1 lets the camera selector run its shots, another number holds that
// camera still.
void SceneFrames(benchmark::State& state, bool water, int quality, int camera) {
  char folder[] = "/tmp/quillomer-scene-benchmark-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  setenv("QUILLOMER_REGISTRY_DIR", folder, 1);
  setenv("QUILLOMER_SYSTEM_DIR", folder, 1);
  setenv("XDG_RUNTIME_DIR", folder, 1);
  CRegistryTree settings;
  settings.GetValue("GraphicsQuality") = CRegistryValue(quality);
  settings.GetValue("DisableSound") = CRegistryValue(1);
  settings.GetValue("DisableMusic") = CRegistryValue(1);
  settings.Write(HKEY_LOCAL_MACHINE, frontend::kSettingsKey);

  // The benchmark mode: chosen before the application exists, so that its
  // timer steps a fixed time per frame. The options as a plug-in finds them
  // at first (1280 x 1024), without sound; the benchmark's options take the
  // place of the quality's own choice of caustic, bump maps and textures, so
  // they are set as the quality would choose them.
  CBenchroveController* controller = CBenchroveController::Instance();
  controller->m_OptionsPath = std::string(folder) + "/options.txt";
  CQuillomer::AppendBenchroveOptions(controller);
  controller->DeclareOptions();
  brValue on{};
  on.boolean = 1;
  controller->SetOptionValue("User/DisableSound", BR_TYPE_BOOL, &on);
  controller->SetOptionValue("User/DisableMusic", BR_TYPE_BOOL, &on);
  const product::QualityFlags flags = product::ChooseQualityFlags(quality, nullptr, 14);
  const struct {
    const char* name;
    bool value;
  } options[] = {{"EnableCaustic", flags.enableCaustic},
                 {"DisableBump", flags.disableBump},
                 {"DisableEnvBump", flags.disableEnvBump},
                 {"User/HighQualityTextures", flags.highQualityTextures}};
  for (const auto& option : options) {
    brValue value{};
    value.boolean = option.value ? 1 : 0;
    controller->SetOptionValue(option.name, BR_TYPE_BOOL, &value);
  }
  controller->m_bRunActive = true;
  BenchmarkedQuillomer app;
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) {
    state.SkipWithError("the program did not start (no display?)");
    return;
  }
  // Without its water ("Water.Enable" 0): no refraction pass, no surface;
  // the caustic texture is still made.
  if (!water) *app.m_Tuning.GetValuePtr("Water.Enable") = 0.0f;
  if (camera >= 0) {
    *app.m_Tuning.GetValuePtr("CameraSelector.Enable") = 0.0f;
    *app.m_Tuning.GetValuePtr("CameraNo") = float(camera);
  }
  // Past the first frames (the first is rendered but not shown).
  for (int i = 0; i < 10; ++i) {
    PumpMessages();
    app.StepFrame();
  }
  const double cpuBefore = ProcessCpuSeconds();
  const double mainBefore = ThreadCpuSeconds();
  const uint64_t primitivesBefore = PrimitivesDrawn(app.m_pd3dDevice);
  double maskedTexels = 0;
  for (auto _ : state) {
    PumpMessages();
    app.StepFrame();
    maskedTexels += app.m_RefractionMask.GetMaskedTexels();
  }
  const double cpuSeconds = ProcessCpuSeconds() - cpuBefore;
  const double mainSeconds = ThreadCpuSeconds() - mainBefore;
  const uint64_t primitives = PrimitivesDrawn(app.m_pd3dDevice) - primitivesBefore;
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // The CPU time of every thread of the process (the driver's rasterising
  // threads too) a frame: the work a frame costs, which machine load
  // changes far less than the frame rate.
  state.counters["cpu_ms"] = state.iterations() ? 1000.0 * cpuSeconds / double(state.iterations()) : 0.0;
  // The program's own thread a frame, and the triangles (with the overlay's
  // few lines) its draws hand on.
  state.counters["main_ms"] = state.iterations() ? 1000.0 * mainSeconds / double(state.iterations()) : 0.0;
  state.counters["triangles"] = state.iterations() ? double(primitives) / double(state.iterations()) : 0.0;
  // The refraction target's texels no look-up of the water reads, left
  // unshaded, a frame.
  state.counters["masked_px"] = state.iterations() ? maskedTexels / double(state.iterations()) : 0.0;
  state.counters["width"] = double(app.m_d3dpp.BackBufferWidth);
  state.counters["height"] = double(app.m_d3dpp.BackBufferHeight);
  state.counters["quality"] = double(app.GetIntSetting("GraphicsQuality"));
  state.counters["caustic"] = app.m_bEnableCaustic ? 1 : 0;
  state.counters["bump"] = app.m_bDisableBump ? 0 : 1;
  state.counters["water"] = water ? 1 : 0;
  if (camera >= 0) state.counters["camera"] = camera;
  app.m_bActive = FALSE;
  app.CleanupDevice();
  app.ReleaseDirect3D();
}
// Argument 0: the scene without its water (0) or with it (1).
void BM_WholeSceneFrame(benchmark::State& state) {
  SceneFrames(state, state.range(0) != 0, int(state.range(1)), -1);
}
BENCHMARK(BM_WholeSceneFrame)
    ->ArgNames({"water", "quality"})
    ->Args({1, 4})
    ->Args({0, 4})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(10.0);

// The scene with its water seen from one camera held still, at a quality:
// the dial (camera 0), the pond (5) and the snail (6), as the full-scene
// shots take them. The frames above, a hundredth of a second of scene time
// each, all fall in the first seconds: the fade-in over the first shot.
void BM_SceneFromCamera(benchmark::State& state) { SceneFrames(state, true, int(state.range(1)), int(state.range(0))); }
BENCHMARK(BM_SceneFromCamera)
    ->ArgNames({"camera", "q"})
    ->Args({0, 4})
    ->Args({5, 4})
    ->Args({6, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(10.0);

}  // namespace
