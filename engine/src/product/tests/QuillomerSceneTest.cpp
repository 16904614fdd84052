// The product over the built-in clock scene on the Direct3D 8 layer's null
// backend (no display): the loading order with its loading-screen steps, the
// simple mode's material pass and hidden snail ground, the per-frame render
// states and fade-in, and the answers to changed tuning values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "d3dapp/DeviceObjects.h"
#include "d3dapp/RenderDevice.h"
#include "graphics/effects/Material.h"
#include "product/Quillomer.h"
#include "scene/GeomObject.h"
#include "scene/Scene.h"
#include "settings/RegistryTree.h"
#include "shell/ShellSettings.h"
#include "sound/MusicPlayer.h"
#include "sound/SoundObject.h"
#include "test_support/LogText.h"
#include "utils/Log.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"

namespace {
const bool kHeadless = [] {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("QUILLOMER_D3D_BACKEND", "null", 1);
  unsetenv("QUILLOMER_D3D_CAPS");
  return true;
}();

// The product with the loading screen counted instead of drawn, and the
// sounds' volume and the music's starts noted.
class CountingQuillomer : public CQuillomer {
 public:
  void RenderLoadingScreen(unsigned steps) override {
    m_nLoadingStep += steps;
    ++m_nProgressCalls;
  }
  void SetSoundsVolume(uint32_t percent, bool only3D) override {
    m_nSoundsPercent = percent;
    CQuillomer::SetSoundsVolume(percent, only3D);
  }
  void StartMusic(bool loop) override {
    ++m_nMusicStarts;
    CQuillomer::StartMusic(loop);
  }
  unsigned m_nProgressCalls = 0;
  uint32_t m_nSoundsPercent = 0;
  unsigned m_nMusicStarts = 0;
};

class QuillomerSceneTest : public d3d8test::DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    CRenderDevice::Instance()->ResetCache(device_);
    app = std::make_unique<CountingQuillomer>();
    app->m_pd3dDevice = device_;
    app->m_pRenderDevice = CRenderDevice::Instance();
  }
  void TearDown() override {
    // As the application's clean-up: the scene's objects go before the scene.
    app->DeleteSceneObjects();
    delete app->m_pMainScene;
    app->m_pMainScene = nullptr;
    // The default-pool objects (the refraction target's depth buffer among
    // them) go before the device, as in the application's clean-up.
    InvalidateAllDeviceObjects();
    app->m_pd3dDevice = nullptr;
    app.reset();
    CRenderDevice::Instance()->ReleaseDevice();
    CRenderDevice::Instance()->ResetCache(nullptr);
    DeviceFixture::TearDown();
  }
  void Load(int quality, DWORD pixelShader) {
    shell::SetIntSetting(app->m_Settings, "GraphicsQuality", quality);
    app->m_d3dCaps.PixelShaderVersion = pixelShader;
    app->LoadScene();
    ASSERT_NE(app->GetScene(), nullptr);
  }
  size_t MaterialsWithBump() const {
    size_t count = 0;
    Scene* scene = app->GetScene();
    for (uint32_t i = 0; i < scene->GetMaterialCount(); ++i)
      count += scene->GetMaterialByIndex(i)->effect.IsEnabled(MaterialEffect::kBump);
    return count;
  }
  std::unique_ptr<CountingQuillomer> app;
};

TEST_F(QuillomerSceneTest, SimpleModeLoadsWithoutBumpMapsAndHidesTheSnailsGround) {
  const size_t logStart = g_Log.GetText().size();
  Load(0, D3DPS_VERSION(2, 0));
  const std::string log = g_Log.GetText().substr(logStart);
  const size_t loading = log.find("Loading scene...\n"), cameras = log.find("Init cameras\n");
  ASSERT_NE(loading, std::string::npos) << log;
  ASSERT_NE(cameras, std::string::npos) << log;
  EXPECT_LT(loading, cameras);
  EXPECT_EQ(log.find("refused"), std::string::npos) << log;

  // Every package entry advanced the loading screen once, and the total was
  // announced before.
  EXPECT_EQ(app->m_nLoadingTotal, Scene::CountEntries("quillomer.SSS", 101));
  EXPECT_GT(app->m_nLoadingTotal, 50u);
  EXPECT_EQ(app->m_nLoadingStep, app->m_nLoadingTotal);
  EXPECT_EQ(app->m_nProgressCalls, app->m_nLoadingTotal);

  EXPECT_TRUE(app->m_bDisableBump);
  EXPECT_TRUE(app->m_bDisableEnvBump);
  EXPECT_FALSE(app->m_bEnableCaustic);
  EXPECT_EQ(app->m_bHighQualityTextures, 0);
  EXPECT_EQ(MaterialsWithBump(), 0u);

  GeomObject* ground = app->FindGeomObject("Snail_surface01");
  ASSERT_NE(ground, nullptr);
  EXPECT_FALSE(ground->IsVisible());
  for (Object* child : ground->m_Children) EXPECT_FALSE(child->IsVisible()) << child->GetName();
  // The snail and its shell hang under the ground and go with it.
  for (const char* part : {"Snail01", "Shell01"}) {
    ASSERT_NE(app->FindGeomObject(part), nullptr) << part;
    EXPECT_FALSE(app->FindGeomObject(part)->IsVisible()) << part;
  }
  // The rest of the scene stays visible.
  EXPECT_TRUE(app->FindGeomObject("W_face01")->IsVisible());
  EXPECT_TRUE(app->FindGeomObject("Arrow_hour01")->IsVisible());
  // Cameras, lights and plain objects never count as geometry objects.
  EXPECT_EQ(app->FindGeomObject("Camera1_10a"), nullptr);
  EXPECT_EQ(app->FindGeomObject("no such object"), nullptr);
}

TEST_F(QuillomerSceneTest, FullQualityKeepsBumpMapsAndTheSnailsGround) {
  Load(4, D3DPS_VERSION(1, 4));
  EXPECT_FALSE(app->m_bDisableBump);
  EXPECT_FALSE(app->m_bDisableEnvBump);
  EXPECT_TRUE(app->m_bEnableCaustic);
  EXPECT_EQ(app->m_bHighQualityTextures, 1);
  EXPECT_GT(MaterialsWithBump(), 5u);
  // The snail's walkable surface is never drawn: the snail's set-up hides it.
  EXPECT_FALSE(app->FindGeomObject("Snail_surface01")->IsVisible());
  ASSERT_NE(app->m_pSnail, nullptr);
  EXPECT_TRUE(app->m_pSnail->IsReady());
  // The snail and its shell are shown.
  for (const char* part : {"Snail01", "Shell01"}) EXPECT_TRUE(app->FindGeomObject(part)->IsVisible()) << part;
}

// The metals reflect through the bump-mapped metal effect where the quality
// and the adapter allow environment bump maps, else through the fixed-function
// one.
TEST_F(QuillomerSceneTest, TheMetalsEffectFollowsTheQualityAndThePixelShaders) {
  const struct {
    int quality;
    DWORD pixelShader;
    const char* effect;
  } cases[] = {{4, D3DPS_VERSION(1, 4), "GoldTechnique"},
               {2, D3DPS_VERSION(2, 0), "GoldTechnique"},
               {4, D3DPS_VERSION(1, 3), "DiffuseLightEnvironmentSpecular"},
               {1, D3DPS_VERSION(2, 0), "DiffuseLightEnvironmentSpecular"}};
  for (const auto& c : cases) {
    Load(c.quality, c.pixelShader);
    for (const char* name : {"Bronze case", "Silver dial"}) {
      const Material* metal = app->GetScene()->FindMaterial(name);
      ASSERT_NE(metal, nullptr) << name;
      EXPECT_EQ(metal->effect.GetName(), c.effect) << name << " at quality " << c.quality << ", ps " << std::hex
                                                    << c.pixelShader;
    }
    app->DeleteSceneObjects();
    delete app->m_pMainScene;
    app->m_pMainScene = nullptr;
  }
}

// Below quality 2 every texture map of the package is made at half the
// width and height it has at the highest quality: the package asks each
// map's own size and the application, registered as the texture-size hook
// the way its device set-up registers it, halves what is asked.
TEST_F(QuillomerSceneTest, BelowQualityTwoEveryTextureMapIsHalfItsFullSize) {
  Map::SetTextureSizeModifier(app.get());
  // Level-0 size of the first texture of each package map, by material,
  // kind and image name.
  using Sizes = std::map<std::string, std::pair<UINT, UINT>>;
  auto load = [&](int quality) {
    Sizes sizes;
    Load(quality, D3DPS_VERSION(2, 0));
    Scene* scene = app->GetScene();
    for (uint32_t i = 0; i < scene->GetMaterialCount(); ++i) {
      const Material* material = scene->GetMaterialByIndex(i);
      for (int32_t kind = 0; kind < MaterialEffect::kKindCount; ++kind) {
        const Map* map = material->effect.GetMap(kind);
        // Maps of the package are named after their image.
        if (!map || map->m_Textures.empty() || map->GetName().find('.') == std::string::npos ||
            map->m_Textures[0]->GetType() != D3DRTYPE_TEXTURE)
          continue;
        D3DSURFACE_DESC desc{};
        EXPECT_EQ(static_cast<IDirect3DTexture8*>(map->m_Textures[0])->GetLevelDesc(0, &desc), D3D_OK);
        sizes[material->GetName() + " " + MaterialEffect::KindName(kind) + " " + map->GetName()] = {desc.Width,
                                                                                                    desc.Height};
      }
    }
    app->DeleteSceneObjects();
    delete app->m_pMainScene;
    app->m_pMainScene = nullptr;
    return sizes;
  };
  const Sizes full = load(4), low = load(1), lowest = load(0);
  // The dial's and the logo's colour as the generator paints them.
  EXPECT_EQ(full.at("Silver dial Diffuse dial.jpg"), std::make_pair(1024u, 1024u));
  EXPECT_EQ(low.at("Silver dial Diffuse dial.jpg"), std::make_pair(512u, 512u));
  EXPECT_EQ(full.at("Logo Diffuse logo.jpg"), std::make_pair(512u, 128u));
  EXPECT_EQ(low.at("Logo Diffuse logo.jpg"), std::make_pair(256u, 64u));
  size_t compared = 0;
  for (const auto& map : low) {
    const auto it = full.find(map.first);
    if (it == full.end()) continue;
    ++compared;
    EXPECT_EQ(map.second, std::make_pair(it->second.first / 2, it->second.second / 2)) << map.first;
  }
  EXPECT_EQ(lowest, low);
  // Every material's colour map and the metals' light maps at the least.
  EXPECT_GE(compared, 20u);
}

TEST_F(QuillomerSceneTest, TheClockListsAndCamerasAreSetUpAndTheHandsShowTheSetTime) {
  SYSTEMTIME set{};
  ASSERT_TRUE(ParseLocalTime("2026-05-26 10:10:30", set));
  CFixedTimeSource fixed(set);
  app->SetTimeSource(&fixed);
  Load(4, D3DPS_VERSION(1, 4));
  EXPECT_TRUE(app->m_Clock.m_bClockReady);
  EXPECT_FALSE(app->m_CameraSelector.GetGroups().empty());

  auto under = [&](const char* name) {
    for (const UnderWaterObject& entry : app->m_UnderWaterObjects)
      if (entry.object->GetName() == name) return true;
    return false;
  };
  auto caustic = [&](const char* name) {
    for (const UnderWaterObject& entry : app->m_UnderWaterObjects)
      if (entry.object->GetName() == name) return entry.caustic;
    return false;
  };
  auto above = [&](const char* name) {
    for (GeomObject* object : app->m_AboveWaterObjects)
      if (object->GetName() == name) return true;
    return false;
  };
  // The caustic falls on what lies under the water, but not on the hands'
  // shadows nor on the glass, through which it reaches the dial.
  const struct {
    const char* name;
    bool under, above, caustic;
  } membership[] = {
      {"Coin01", true, false, true},       {"Leaf01", true, false, true},
      {"Snail01", false, true, false},     {"Grass01", false, true, false},
      {"Arrow_sec01", true, true, true},   {"W_face01", true, true, true},
      {"W_glass01", true, true, false},    {"Arrow_hour01shadow", true, true, false},
  };
  for (const auto& m : membership) {
    EXPECT_EQ(under(m.name), m.under) << m.name;
    EXPECT_EQ(above(m.name), m.above) << m.name;
    EXPECT_EQ(caustic(m.name), m.caustic) << m.name;
  }

  // The camera selector's values as the built-in control file has them.
  *app->m_Tuning.GetValuePtr("CameraSelector.Enable") = 1.0f;
  *app->m_Tuning.GetValuePtr("CameraSelector.BlackTime") = 3.0f;
  GeomObject* hour = app->FindGeomObject("Arrow_hour01");
  const D3DXMATRIX rest = hour->m_Local;
  app->m_SceneTimer.SetTime(5.0f);
  app->UpdateAndDrawScene();
  // 10:10 puts the hour hand at (10 + 10 / 60) twelfths of 6.28 plus its offset.
  const float angle = (10.0f + 10.0f / 60.0f) * (6.28f / 12.0f) + 0.04f;
  D3DXMATRIX turn, expected;
  D3DXMatrixRotationZ(&turn, -angle);
  D3DXMatrixMultiply(&expected, &turn, &rest);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(hour->m_Local.m[i / 4][i % 4], expected.m[i / 4][i % 4], 1e-3f) << i;
  // A camera shot was cut and fades in from black.
  EXPECT_NE(app->GetScene()->GetActiveCamera(), nullptr);
  EXPECT_LT(app->m_fFadeLevel, 0.5f);
}

TEST_F(QuillomerSceneTest, AtFullQualityTheSnailCrawlsEachFrameAndSimpleModeHasNone) {
  Load(4, D3DPS_VERSION(1, 4));
  ASSERT_NE(app->m_pSnail, nullptr);
  ASSERT_TRUE(app->m_pSnail->IsReady());
  EXPECT_EQ(app->m_Shadows.GetShadowCasters().size(), app->m_Shadows.IsCreated() ? 2u : 0u);
  const Object* dummy = app->GetScene()->FindObject("Snail_Dummy01");
  app->m_pSnail->SetDistance(100.0f);
  app->UpdateAndDrawScene();
  const D3DXVECTOR3 first(dummy->m_Local._41, dummy->m_Local._42, dummy->m_Local._43);
  app->m_pSnail->SetDistance(160.0f);
  app->UpdateAndDrawScene();
  const D3DXVECTOR3 moved = D3DXVECTOR3(dummy->m_Local._41, dummy->m_Local._42, dummy->m_Local._43) - first;
  EXPECT_GT(D3DXVec3Length(&moved), 30.0f) << "the frame poses the snail along its track";
  // The tuning's speed reaches the snail every frame.
  *app->m_Tuning.GetValuePtr("Snail.Speed") = 2.5f;
  app->UpdateAndDrawScene();
  EXPECT_FLOAT_EQ(app->m_pSnail->GetSpeed(), 2.5f);
  EXPECT_LE(app->m_pSnail->GetCurrentSpeed(), 2.5f);

  app->DeleteSceneObjects();
  EXPECT_EQ(app->m_pSnail, nullptr);
  delete app->m_pMainScene;
  app->m_pMainScene = nullptr;
  Load(0, D3DPS_VERSION(2, 0));
  EXPECT_EQ(app->m_pSnail, nullptr) << "simple mode has no snail";
}

// The application lets the product's scene objects go, then the scene, then
// the device objects (through the water, among others); a second load after
// that finds nothing of the first scene in the product and draws only the
// second scene's objects.
TEST_F(QuillomerSceneTest, NothingOfTheProductOutlivesTheSceneAndASecondLoadStartsAfresh) {
  ASSERT_TRUE(app->m_Tuning.LoadControlResource());
  Load(4, D3DPS_VERSION(1, 4));
  app->UpdateAndDrawScene();
  const size_t under = app->m_UnderWaterObjects.size(), above = app->m_AboveWaterObjects.size();
  const size_t groups = app->m_CameraSelector.GetGroups().size();
  ASSERT_GT(under, 0u);
  ASSERT_GT(above, 0u);
  ASSERT_NE(app->m_Water.GetEffect().GetMaterial(), nullptr);

  app->DeleteSceneObjects();
  const struct {
    const char* what;
    bool released;
  } released[] = {
      {"under-water list", app->m_UnderWaterObjects.empty()},
      {"above-water list", app->m_AboveWaterObjects.empty()},
      {"camera groups", app->m_CameraSelector.GetGroups().empty()},
      {"water material", app->m_Water.GetEffect().GetMaterial() == nullptr},
      {"caustic projector", app->m_Caustic.GetProjectorCamera() == nullptr},
      {"clock hands", app->m_Clock.m_pHourHand == nullptr && !app->m_Clock.m_bClockReady},
  };
  for (const auto& r : released) EXPECT_TRUE(r.released) << r.what;
  delete app->m_pMainScene;
  app->m_pMainScene = nullptr;
  // As the device's release does it: the water's refraction texture goes.
  InvalidateAllDeviceObjects();
  ASSERT_EQ(RestoreAllDeviceObjects(device_), S_OK);

  Load(4, D3DPS_VERSION(1, 4));
  EXPECT_EQ(app->m_UnderWaterObjects.size(), under);
  EXPECT_EQ(app->m_AboveWaterObjects.size(), above);
  EXPECT_EQ(app->m_CameraSelector.GetGroups().size(), groups);
  for (const UnderWaterObject& entry : app->m_UnderWaterObjects)
    EXPECT_EQ(app->FindGeomObject(entry.object->GetName()), entry.object);
  EXPECT_TRUE(app->m_Clock.m_bClockReady);
  app->UpdateAndDrawScene();
}

// The application's end in its order: the scene's objects, the scene, the
// device objects, then the render device with what it made. Nothing of the
// product holds the device after that, so that the device ends at its
// release, while its window is still there, rather than when the product
// itself goes.
TEST_F(QuillomerSceneTest, OnceTheSceneAndTheRenderDeviceAreGoneNothingHoldsTheDevice) {
  const struct {
    int quality;
    DWORD pixelShader;
  } cases[] = {{4, D3DPS_VERSION(1, 4)}, {0, D3DPS_VERSION(2, 0)}, {4, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "quality " << c.quality << ", pixel shader " << std::hex << c.pixelShader);
    ASSERT_TRUE(app->m_Tuning.LoadControlResource());
    device_->AddRef();
    const ULONG before = device_->Release();
    Load(c.quality, c.pixelShader);
    app->UpdateAndDrawScene();
    app->DeleteSceneObjects();
    delete app->m_pMainScene;
    app->m_pMainScene = nullptr;
    InvalidateAllDeviceObjects();
    CRenderDevice::Instance()->ReleaseDevice();
    device_->AddRef();
    EXPECT_EQ(device_->Release(), before) << "objects made on the device outlive its release";
    // The next case starts on the same device, as after a reset.
    app = std::make_unique<CountingQuillomer>();
    app->m_pd3dDevice = device_;
    app->m_pRenderDevice = CRenderDevice::Instance();
    CRenderDevice::Instance()->ResetCache(device_);
  }
}

TEST_F(QuillomerSceneTest, EachFrameSetsTheMipBiasAndTheAmbientColour) {
  Load(4, D3DPS_VERSION(1, 4));
  *app->m_Tuning.GetValuePtr("Ambient.r") = 1.2f;
  *app->m_Tuning.GetValuePtr("Ambient.g") = 0.5f;
  *app->m_Tuning.GetValuePtr("Ambient.b") = -0.1f;
  *app->m_Tuning.GetValuePtr("MipMapLODBias") = -0.5f;
  app->UpdateAndDrawScene();
  DWORD ambient = 0, bias = 0;
  device_->GetRenderState(D3DRS_AMBIENT, &ambient);
  EXPECT_EQ(ambient, 0xFFFF8000u);
  const float expected = -0.5f;
  for (DWORD stage = 0; stage < 4; ++stage) {
    device_->GetTextureStageState(stage, D3DTSS_MIPMAPLODBIAS, &bias);
    float value;
    memcpy(&value, &bias, sizeof(value));
    EXPECT_EQ(value, expected) << "stage " << stage;
  }
}

// The water, its refraction target and the caustic are made while the scene
// loads; "Water.Enable" 0 skips the refraction pass and the surface (any
// other value, negative too, draws them); a device reset takes the targets
// and the water's buffers and gives them back.
TEST_F(QuillomerSceneTest, TheWaterIsMadeWhileLoadingDrawnWhenEnabledAndFollowsADeviceReset) {
  // The built-in tuning values, as the program loads them.
  ASSERT_TRUE(app->m_Tuning.LoadControlResource());
  const size_t logStart = g_Log.GetText().size();
  Load(4, D3DPS_VERSION(1, 4));
  const std::string log = g_Log.GetText().substr(logStart);
  EXPECT_EQ(log.find("Failed to init water"), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to init caustic"), std::string::npos) << log;
  EXPECT_TRUE(app->m_bWaterReady);
  EXPECT_EQ(app->m_strWaterPrefix, "Water.HighQuality.");
  EXPECT_TRUE(app->m_RefractionTarget.valid);
  EXPECT_TRUE(app->m_Caustic.IsCreated());
  EXPECT_EQ(app->m_Water.GetColumns(), 221u);

  *app->m_Tuning.GetValuePtr("Water.Enable") = 0.0f;
  app->UpdateAndDrawScene();
  EXPECT_FALSE(app->m_Water.AreBuffersValid()) << "the surface was drawn with the water off";
  *app->m_Tuning.GetValuePtr("Water.Enable") = -1.0f;
  app->UpdateAndDrawScene();
  EXPECT_TRUE(app->m_Water.AreBuffersValid());

  InvalidateAllDeviceObjects();
  EXPECT_EQ(app->m_RefractionTarget.texture, nullptr);
  EXPECT_EQ(app->m_Caustic.GetTarget().texture, nullptr);
  EXPECT_EQ(app->m_Water.GetVertexBuffer(), nullptr);
  EXPECT_EQ(RestoreAllDeviceObjects(device_), S_OK);
  EXPECT_NE(app->m_RefractionTarget.texture, nullptr);
  EXPECT_NE(app->m_Caustic.GetTarget().texture, nullptr);
  EXPECT_NE(app->m_Caustic.GetBrightTexture(), nullptr);
  app->UpdateAndDrawScene();
  EXPECT_NE(app->m_Water.GetVertexBuffer(), nullptr);
  EXPECT_TRUE(app->m_Water.AreBuffersValid());
}

TEST_F(QuillomerSceneTest, ThePictureFadesInAlongASineOverThreeSeconds) {
  const struct {
    float seconds;
    float fade;
  } cases[] = {{0.0f, 0.0f}, {1.5f, 0.70710677f}, {2.9999f, 1.0f}, {3.0f, 1.0f}};
  for (const auto& c : cases) {
    app->m_SceneTimer.SetTime(c.seconds);
    app->m_SceneTimer.Pause();
    ASSERT_EQ(app->AdvanceScene(), S_OK);
    EXPECT_NEAR(app->m_fFadeLevel, c.fade, 1e-4f) << c.seconds;
  }
  // After the frame that ends the fade-in this step leaves the fade level to
  // the cameras.
  app->m_fFadeLevel = 0.25f;
  app->m_SceneTimer.SetTime(3.5f);
  app->AdvanceScene();
  EXPECT_EQ(app->m_fFadeLevel, 0.25f);
  EXPECT_TRUE(app->ShouldRenderFrame());
}

// However the frames fall on the three seconds of the fade-in (a slow start
// sees only one of them, or none), the picture, the sounds and the music
// reach their full levels once it is over, and the music starts once.
TEST_F(QuillomerSceneTest, TheFadeInEndsAtFullLevelsWithTheMusicStartedOnceWhateverTheFrameTimes) {
  const struct {
    const char* name;
    std::vector<float> frames;
  } cases[] = {
      {"frames all through the fade-in", {0.0f, 0.5f, 1.0f, 2.0f, 2.9f, 3.1f, 4.0f}},
      {"a slow start: the second frame long after", {0.0f, 5.0f}},
      {"the first frame already past it", {4.0f}},
      {"two frames across its end", {2.95f, 3.2f, 3.3f}},
      {"frames of two seconds", {0.0f, 2.0f, 4.0f, 6.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingQuillomer fresh;
    CMusicPlayer player;
    fresh.m_pMusicPlayer = &player;
    fresh.m_bDirectSoundReady = true;
    fresh.m_bMusicEnabled = true;
    shell::SetIntSetting(fresh.m_Settings, "MusicVolumePercentage", 80);
    // The sounds keep their level past the fade-in (the camera cuts do not
    // dip them).
    *fresh.m_Tuning.GetValuePtr("ControlledCamera.Enable") = 1.0f;
    for (float t : c.frames) {
      fresh.m_SceneTimer.SetTime(t);
      fresh.AdvanceScene();
    }
    EXPECT_FLOAT_EQ(fresh.m_fFadeLevel, 1.0f);
    EXPECT_EQ(fresh.m_nSoundsPercent, 100u);
    EXPECT_EQ(player.m_nPlayerVolume, 80u);
    EXPECT_EQ(fresh.m_nMusicStarts, 1u);
    fresh.m_pMusicPlayer = nullptr;
  }
}

// A changed rotation value sets up the feelers' and the shell's noise
// rotations again (the shell's wobble scaled by the snail's speed).
TEST_F(QuillomerSceneTest, ARotationValueChangeSetsUpTheFeelersAndTheShellAgain) {
  Load(4, D3DPS_VERSION(1, 4));
  ASSERT_NE(app->m_pSnail, nullptr);
  ASSERT_NE(app->m_Modifiers.m_pShellRotation, nullptr);
  app->m_pSnail->SetSpeed(4.0f);
  app->m_pSnail->SetCurrentSpeed(2.0f);
  const struct {
    const char* bone;
    const CNoiseRotation* rotation;
    float strength;
  } cases[] = {
      {"Snail_bone_us_lt01", app->m_Modifiers.m_RotationModifiers.at("Snail_bone_us_lt01").get(), 0.4f},
      {"Snail_bone_shell01", app->m_Modifiers.m_pShellRotation.get(), 0.4f * 2.0f / 4.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bone);
    const std::string prefix = std::string("RotationModifier.") + c.bone;
    *app->m_Tuning.GetValuePtr(prefix + ".Frequency") = 1.7f;
    *app->m_Tuning.GetValuePtr(prefix + ".Strength") = 0.4f;
    app->OnTuningChanged(prefix + ".Frequency", 1.7f);
    EXPECT_FLOAT_EQ(c.rotation->m_Frequency.y, 1.7f);
    EXPECT_FLOAT_EQ(c.rotation->m_Amplitude.y, c.strength);
  }
}

TEST_F(QuillomerSceneTest, DrawLabelsSwitchesTheLabelsOfEveryGeometryObject) {
  Load(0, D3DPS_VERSION(2, 0));
  const uint32_t mask = GeomObject::kDebugAxes | GeomObject::kDebugLabel;
  auto countLabelled = [&] {
    size_t labelled = 0, objects = 0;
    for (const auto& entry : app->GetScene()->GetObjects()) {
      if (entry.second->GetType() != Object::kGeomObject) continue;
      ++objects;
      labelled += (*static_cast<GeomObject*>(entry.second)->GetDebugFlags() & mask) == mask;
    }
    return std::make_pair(labelled, objects);
  };
  const struct {
    float value;
    bool on;
  } steps[] = {{1.0f, true}, {-1.0f, false}, {0.5f, true}, {0.0f, false}};
  for (const auto& step : steps) {
    *app->m_Tuning.GetValuePtr("Debug.DrawLabels") = step.value;
    app->OnTuningChanged("Debug.DrawLabels", step.value);
    const auto counts = countLabelled();
    EXPECT_GT(counts.second, 20u);
    EXPECT_EQ(counts.first, step.on ? counts.second : 0u) << step.value;
  }
  // Another group's name leaves the labels alone.
  *app->m_Tuning.GetValuePtr("Debug.DrawLabels") = 1.0f;
  app->OnTuningChanged("Sounds.Ambient", 1.0f);
  EXPECT_EQ(countLabelled().first, 0u);
}

}  // namespace

namespace {
// The scene's sounds on OpenAL Soft's null output.
class QuillomerSoundALTest : public QuillomerSceneTest {};

TEST_F(QuillomerSoundALTest, TheTicksComeFromTheDialAndBothSoundsStartOnce) {
  shell::SetIntSetting(app->m_Settings, "DisableSound", 0);
  shell::SetIntSetting(app->m_Settings, "DisableMusic", 1);
  shell::SetIntSetting(app->m_Settings, "UsePlaylist", 0);
  shell::SetIntSetting(app->m_Settings, "SoundsVolumePercentage", 100);
  *app->m_Tuning.GetValuePtr("Sounds.ClockSoundMinDist") = 500.0f;
  *app->m_Tuning.GetValuePtr("Sounds.ClockSoundMaxDist") = 100000.0f;
  Load(0, D3DPS_VERSION(2, 0));
  app->InitSound();
  if (!app->m_bDirectSoundReady) {
    app->DeleteSounds();
    const char* drivers = getenv("ALSOFT_DRIVERS");
    FAIL() << "the sound layer opened no device; the tests play on OpenAL Soft's null output, ALSOFT_DRIVERS="
           << (drivers ? drivers : "(unset)");
  }
  ASSERT_NE(app->m_pAmbientSound, nullptr);
  ASSERT_NE(app->m_pClockSound, nullptr);
  EXPECT_FALSE(app->m_pAmbientSound->Is3D());
  ASSERT_TRUE(app->m_pClockSound->Is3D());
  // Music is off, but its track list is filled: the built-in track.
  ASSERT_NE(app->m_pMusicPlayer, nullptr);
  EXPECT_EQ(app->m_pMusicPlayer->GetTrackCount(), 1u);

  // At the dial, y and z exchanged for the sound device.
  const Object* face = app->GetScene()->FindObject("W_face01");
  ASSERT_NE(face, nullptr);
  DS3DBUFFER params{};
  params.dwSize = sizeof(params);
  ASSERT_EQ(app->m_pClockSound->Get3DBuffer()->GetAllParameters(&params), DS_OK);
  EXPECT_FLOAT_EQ(params.vPosition.x, face->m_World._41);
  EXPECT_FLOAT_EQ(params.vPosition.y, face->m_World._43);
  EXPECT_FLOAT_EQ(params.vPosition.z, face->m_World._42);
  EXPECT_FLOAT_EQ(params.flMinDistance, 500.0f);
  EXPECT_FLOAT_EQ(params.flMaxDistance, 100000.0f);

  // A changed distance places the ticking again; another name does not.
  *app->m_Tuning.GetValuePtr("Sounds.ClockSoundMinDist") = 700.0f;
  app->OnTuningChanged("Sounds.Volume", 700.0f);
  app->m_pClockSound->Get3DBuffer()->GetAllParameters(&params);
  EXPECT_FLOAT_EQ(params.flMinDistance, 500.0f);
  app->OnTuningChanged("Sounds.ClockSoundMinDist", 700.0f);
  app->m_pClockSound->Get3DBuffer()->GetAllParameters(&params);
  EXPECT_FLOAT_EQ(params.flMinDistance, 700.0f);

  // The first frame starts both, looping; halfway through the fade-in the
  // sounds are at half volume.
  app->m_SceneTimer.SetTime(1.5f);
  app->m_SceneTimer.Pause();
  app->AdvanceScene();
  EXPECT_TRUE(app->m_pAmbientSound->IsPlaying());
  EXPECT_TRUE(app->m_pClockSound->IsPlaying());
  EXPECT_EQ(app->m_pAmbientSound->GetVolume(), 50u);
  // Stopped by hand, they are not started again by later frames.
  app->m_pAmbientSound->Stop();
  app->AdvanceScene();
  EXPECT_FALSE(app->m_pAmbientSound->IsPlaying());

  app->DeleteSounds();
  ReleaseDirectSound();
}

// The names of the stored playlist reach the log escaped, whichever line
// names them (the list's, the music player's, the Ogg reader's, the
// DirectShow layer's): a name holding a terminal's control sequence (ESC, or
// the C1 CSI) cleared and recoloured the terminal the log was read in, a bidi
// override turned the line around, and a CP1252 name left the log no UTF-8.
TEST_F(QuillomerSoundALTest, TheStoredPlaylistsNamesAreLoggedEscaped) {
  win32_testing::TempRegistry registry;
  win32_testing::TempFolder music("escaped-names");
  const struct {
    const char* name;
    std::string file;
    std::string shown;
    const char* kind;  // "missing", "text" (a file that is no music) or "folder"
  } cases[] = {
      {"terminal sequences", "\x1B[2J\x1B[31mgone.wav", "\\x1B[2J\\x1B[31mgone.wav", "missing"},
      {"CP1252", "Caf\xE9.wav", "Caf\\xE9.wav", "text"},
      {"CP1252 in Ogg", "Caf\xE9.ogg", "Caf\\xE9.ogg", "text"},
      {"right-to-left override", "song\xE2\x80\xAEvaw.ogg", "song\\u202Evaw.ogg", "text"},
      {"right-to-left override, gone", "gone\xE2\x80\xAE.mp3", "gone\\u202E.mp3", "missing"},
      {"C1 CSI", "x\xC2\x9B" "31m.ogg", "x\\u009B31m.ogg", "folder"},
      {"C1 CSI through DirectShow", "\xC2\x9B" "2J.mp3", "\\u009B2J.mp3", "folder"},
      {"C1 next line", "a\xC2\x85" "b.mp3", "a\\u0085b.mp3", "text"},
  };
  std::string stored;
  for (const auto& c : cases) {
    const std::string path = music / c.file;
    if (std::string(c.kind) == "text") {
      std::ofstream(path) << "no music at all";
    }
    if (std::string(c.kind) == "folder") {
      ASSERT_TRUE(std::filesystem::create_directory(path)) << c.name;
    }
    stored += path + "\n";
  }
  shell::SetIntSetting(app->m_Settings, "DisableSound", 0);
  shell::SetIntSetting(app->m_Settings, "DisableMusic", 0);
  shell::SetIntSetting(app->m_Settings, "UsePlaylist", 1);
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, app->SettingsKey(), "PlayList", stored, true), S_OK);

  const size_t logStart = g_Log.GetText().size();
  const auto logged = [&] { return g_Log.GetText().substr(logStart); };
  app->InitSound();
  ASSERT_TRUE(app->m_bMusicEnabled) << "the sound layer opened no device";
  CMusicPlayer* player = app->m_pMusicPlayer;
  ASSERT_NE(player, nullptr);
  player->Play(false, false);
  // Each file is tried beside the player and left out; the log grows with
  // every one of them.
  const bool allLeftOut = win32_testing::WaitUntilWhileMoving(
      [&] {
        player->Update();
        return player->GetTrackCount() == 0 && !player->IsOpening();
      },
      [&] { return g_Log.GetText().size(); }, 60.0);
  const std::string log = logged();
  EXPECT_TRUE(allLeftOut) << player->GetTrackCount() << " tracks are left\n" << log;
  for (const auto& c : cases) {
    const std::string shown = music / c.shown;
    const std::string line = std::string(c.kind) == "missing"
                                 ? "Playlist entry \"" + shown + "\" names no file; skipped\n"
                                 : "Music: " + shown + " is left out of the playlist: it cannot be played\n";
    EXPECT_NE(log.find(line), std::string::npos) << c.name;
  }
  EXPECT_EQ(test_support::UnsafeLogText(log), "") << log;
  app->DeleteSounds();
  ReleaseDirectSound();
}
}  // namespace
