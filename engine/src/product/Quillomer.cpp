// The product's class: identity, settings defaults from the adapter, the
// benchmark options, the quality flags and the scene's loading order.
#include "product/Quillomer.h"

#include "benchrove/BenchroveController.h"
#include "d3dapp/Benchmark.h"
#include "graphics/effects/Material.h"
#include "product/Caustic.h"
#include "scene/GeomObject.h"
#include "scene/Object.h"
#include "scene/Scene.h"
#include "shell/ShellSettings.h"
#include "utils/Log.h"
#include "utils/Storage.h"

namespace product {

QualityFlags ChooseQualityFlags(int graphicsQuality, const BenchmarkQualityOptions* benchmark, int pixelShaderNumber) {
  QualityFlags flags{};
  flags.enableCaustic = graphicsQuality >= 2;
  flags.disableBump = graphicsQuality < 2;
  flags.disableEnvBump = false;
  flags.highQualityTextures = graphicsQuality >= 2;
  if (benchmark) {
    flags.highQualityTextures = benchmark->highQualityTextures;
    flags.enableCaustic = benchmark->enableCaustic;
    flags.disableBump = benchmark->disableBump;
    flags.disableEnvBump = benchmark->disableEnvBump;
  }
  if (pixelShaderNumber < 14) flags.disableEnvBump = true;
  if (pixelShaderNumber < 11) flags.disableBump = true;
  if (flags.disableBump) flags.disableEnvBump = true;
  return flags;
}

int PixelShaderNumber(DWORD version) {
  return int(D3DSHADER_VERSION_MAJOR(version)) * 10 + int(D3DSHADER_VERSION_MINOR(version));
}

}  // namespace product

namespace {
// Each loaded scene entry advances the loading screen.
class SceneLoadingProgress : public Scene::CLoadingProgressHandler {
 public:
  explicit SceneLoadingProgress(CScreensaverApp& app) : m_App(app) {}
  void OnProgress(uint32_t, uint32_t) override { m_App.RenderLoadingScreen(1); }

 private:
  CScreensaverApp& m_App;
};
}  // namespace

CQuillomer::CQuillomer() {
  m_strName = "Quillomer ZR";
  m_strTitle = m_strName + " 3D Screensaver";
}

CQuillomer::~CQuillomer() = default;

void CQuillomer::SetTimeSource(CTimeSource* source) {
  m_pTimeSource = source ? source : &m_SystemTime;
  m_Clock.SetTimeSource(m_pTimeSource);
}

Scene* CQuillomer::GetScene() const { return m_pMainScene ? &MainScene()->Get() : nullptr; }

GeomObject* CQuillomer::FindGeomObject(const std::string& name) const {
  Scene* scene = GetScene();
  return scene ? scene->FindGeomObject(name) : nullptr;
}

void CQuillomer::DeclareSettings() {
  CScreensaverApp::DeclareSettings();
  shell::HardwareFacts facts{};
  facts.vendorId = m_dwNumAdapters ? m_Adapters[0].d3dAdapterIdentifier.VendorId : 0;
  facts.pixelShaderNumber = product::PixelShaderNumber(m_d3dCaps.PixelShaderVersion);
  // The layer reports the video memory as a whole, not what is free of it.
  facts.freeVideoMemoryMB = GetVideoMemorySize() >> 20;
  shell::DeclareHardwareSettings(m_Settings, facts);
}

void CQuillomer::ApplyBenchmarkOptions() { CScreensaverApp::ApplyBenchmarkOptions(); }

void CQuillomer::AppendBenchroveOptions(CBenchroveController* controller) {
  controller->m_FrameLimit = 1000;
  brOptionRecord record;
  brInitOptionRecord(&record);
  record.type = BR_TYPE_BOOL;
  record.name = "EnableCaustic";
  record.value.boolean = 1;
  controller->AddOption(record);
  record.name = "DisableBump";
  record.value.boolean = 0;
  controller->AddOption(record);
  record.name = "DisableEnvBump";
  record.dependency.parent = "DisableBump";
  record.dependency.condition = 1;
  record.dependency.comparison.boolean = 0;
  record.dependency.comparisonType = BR_TYPE_BOOL;
  controller->AddOption(record);
}

void CQuillomer::ReadQualitySettings() {
  m_nPixelShaderNumber = product::PixelShaderNumber(m_d3dCaps.PixelShaderVersion);
  product::BenchmarkQualityOptions benchmark{};
  if (m_pBenchmark) {
    benchmark.highQualityTextures = m_pBenchmark->GetOptionBool("User/HighQualityTextures");
    benchmark.enableCaustic = m_pBenchmark->GetOptionBool("EnableCaustic");
    benchmark.disableBump = m_pBenchmark->GetOptionBool("DisableBump");
    benchmark.disableEnvBump = m_pBenchmark->GetOptionBool("DisableEnvBump");
  }
  const product::QualityFlags flags = product::ChooseQualityFlags(
      GetIntSetting("GraphicsQuality"), m_pBenchmark ? &benchmark : nullptr, m_nPixelShaderNumber);
  m_bEnableCaustic = flags.enableCaustic;
  m_bDisableBump = flags.disableBump;
  m_bDisableEnvBump = flags.disableEnvBump;
  m_bHighQualityTextures = flags.highQualityTextures ? 1 : 0;
}

HRESULT CQuillomer::LoadScene() {
  ReadQualitySettings();
  m_pMainScene = new CMainScene(m_pd3dDevice);
  Scene& scene = MainScene()->Get();
  g_Log.Printf("Loading scene...\n");
  if (m_pTimeSource != &m_SystemTime) {
    SYSTEMTIME now;
    m_pTimeSource->GetLocalTime(now);
    g_Log.Printf("The clock shows a set local time: %04u-%02u-%02u %02u:%02u:%02u\n", unsigned(now.wYear),
                 unsigned(now.wMonth), unsigned(now.wDay), unsigned(now.wHour), unsigned(now.wMinute),
                 unsigned(now.wSecond));
  }
  m_nLoadingTotal = Scene::CountEntries("quillomer.SSS", 101);
  SceneLoadingProgress progress(*this);
  scene.Load("quillomer.SSS", 101, &progress);
  if (m_bDisableBump) DisableBumpMaps();
  m_Modifiers.CreateGrass(scene, m_Tuning, m_SceneTimer.GetTime());
  g_Log.Printf("Init cameras\n");
  SetupCameras(scene, m_fAspectRatio, m_CameraSelector);
  m_Materials.SetupMaterials(scene, m_Tuning, m_bDisableEnvBump);
  ReadObjectLists(scene, *Storage::CMainStorage::Instance(), m_UnderWaterObjects, m_AboveWaterObjects);
  if (FAILED(InitWater())) g_Log.Printf("Failed to init water\n");
  else m_bWaterReady = true;
  if (FAILED(InitCaustic())) g_Log.Printf("Failed to init caustic\n");
  if (FAILED(m_Clock.FindClockObjects(scene))) g_Log.Printf("Failed to init clock\n");
  if (!m_bDisableBump) {
    InitSnail();
  } else {
    // Simple mode has no snail: its ground goes with it.
    if (GeomObject* ground = FindGeomObject("Snail_surface01")) {
      ground->SetVisible(false);
      for (Object* child : ground->m_Children)
        if (child->GetType() == Object::kGeomObject) {
          static_cast<GeomObject*>(child)->SetVisible(false);
          child->SetVisibleRecursive(false);
        }
    }
  }
  if (!m_bDisableBump) m_Materials.SetupClockMaterials(scene, m_Tuning);
  m_Materials.SetupGlass(scene, m_Tuning);
  // The caustic light passes through the glass onto the dial: a caustic
  // pass over the glass, which blends over the dial, would multiply the
  // dial by the caustic a second time, as it lies at the glass's height.
  if (GeomObject* glass = FindGeomObject("W_glass01"))
    for (UnderWaterObject& entry : m_UnderWaterObjects)
      if (entry.object == glass) entry.caustic = false;
  // The caustic's copies of the materials, as they now are.
  if (m_Caustic.IsCreated()) PrepareCausticMaterials(m_UnderWaterObjects);
  m_Modifiers.CreateRotations(scene, m_Tuning, m_pSnail.get());
  InitShadows();
  return S_OK;
}

void CQuillomer::DisableBumpMaps() {
  Scene* scene = GetScene();
  for (uint32_t i = 0; i < scene->GetMaterialCount(); ++i)
    scene->GetMaterialByIndex(i)->SetMapEnabled(MaterialEffect::kBump, false);
}

void CQuillomer::DeleteSceneObjects() {
  // The snail's skin and the shadow's stone copy hang on the scene's
  // objects: they go first.
  m_pSnail.reset();
  m_Shadows.Release();
  // The materials' tuning callbacks outlive the scene: they must find
  // nothing of it.
  m_Materials.Release();
  // Nothing else of the product may point into the scene once it is gone:
  // the device's release still goes through the water and the caustic, and
  // a next load fills the lists and the camera groups anew.
  m_Water.ReleaseScene();
  m_bWaterReady = false;
  m_Caustic.SetProjectorCamera(nullptr);
  m_UnderWaterObjects.clear();
  m_AboveWaterObjects.clear();
  m_Clock.Release();
  m_CameraSelector.Clear();
}
