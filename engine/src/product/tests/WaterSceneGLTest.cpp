// The clock scene under its water on the GL device (needs a display): the
// built-in package with its materials, the clock at a set local time, the
// caustic texture rendered from the warmed-up water, the under-water objects
// drawn into the refraction target (twice where the caustic falls), the
// above-water objects, then the water surface over them. The picture is
// compared with a reference image per capability profile: the default
// profile refracts through the shader technique "NoBump", "dx7" falls back to
// the fixed-function "Wrecking", which draws the water material's own
// picture.
//
// QUILLOMER_WRITE_REFERENCE=1 writes the pictures as new references (after
// looking at them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "d3d8_platform.h"
#include "d3dapp/D3DApp.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/RenderToTexture.h"
#include "graphics/effects/Material.h"
#include "imagewriter/Bmp.h"
#include "product/Caustic.h"
#include "product/ClockHands.h"
#include "product/ObjectLists.h"
#include "product/RefractionMask.h"
#include "product/SceneMaterials.h"
#include "product/TimeSource.h"
#include "product/Water.h"
#include "scene/Camera.h"
#include "scene/GeomObject.h"
#include "scene/Scene.h"
#include "utils/Log.h"
#include "utils/Random.h"
#include "utils/Storage.h"
#include "utils/TuningControl.h"

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 192;

using Picture = std::vector<uint32_t>;  // rows of 0x00RRGGBB, top down

int Channel(uint32_t c, int shift) { return int(c >> shift & 0xFF); }
int Difference(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(Channel(a, shift) - Channel(b, shift)));
  return worst;
}

// How far two pictures lie apart: the pixels apart at all, those apart by
// more than 1 (the frame buffer's rounding between passes), and the worst.
struct Apart {
  int touched = 0, changed = 0, worst = 0;
};
Apart Compare(const Picture& a, const Picture& b) {
  Apart apart;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int d = Difference(a[i], b[i]);
    apart.worst = std::max(apart.worst, d);
    if (d > 0) ++apart.touched;
    if (d > 1) ++apart.changed;
  }
  return apart;
}

void WriteBmp(const std::string& path, const Picture& picture) {
  const std::vector<uint8_t> file = imagewriter::EncodeBmp24(kWidth, kHeight, picture);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

bool ReadBmp(const std::string& path, Picture* picture) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const uint32_t row = kWidth * 3;
  if (file.size() != 54 + size_t(row) * kHeight || file[0] != 'B' || file[28] != 24) return false;
  picture->assign(size_t(kWidth) * kHeight, 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = &file[54 + row * size_t(kHeight - 1 - y) + 3 * size_t(x)];
      (*picture)[size_t(y) * kWidth + x] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
  return true;
}

// The frame's back buffer is not lockable: it is copied into an image
// surface first.
Picture ReadBackBuffer(IDirect3DDevice8* device) {
  Picture picture(size_t(kWidth) * kHeight, 0);
  IDirect3DSurface8* target = nullptr;
  EXPECT_EQ(device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &target), D3D_OK);
  if (!target) return picture;
  D3DSURFACE_DESC desc{};
  target->GetDesc(&desc);
  IDirect3DSurface8* back = nullptr;
  const bool copied = SUCCEEDED(device->CreateImageSurface(desc.Width, desc.Height, desc.Format, &back)) &&
                      SUCCEEDED(device->CopyRects(target, nullptr, 0, back, nullptr));
  target->Release();
  EXPECT_TRUE(copied);
  EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
  D3DLOCKED_RECT locked;
  if (copied && SUCCEEDED(back->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        picture[size_t(y) * kWidth + x] =
            reinterpret_cast<const DWORD*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch)[x] & 0xFFFFFF;
    back->UnlockRect();
  }
  if (back) back->Release();
  return picture;
}

// The frame, windowed in a window the test makes.
class SceneApplication : public CD3DApplication {
 public:
  using CD3DApplication::EnumerateAdapters;
  using CD3DApplication::InitializeDevice;
};

LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

class WaterSceneGLTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    unsetenv("QUILLOMER_D3D_BACKEND");
    setenv("QUILLOMER_D3D_CAPS", GetParam(), 1);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = Proc;
    windowClass.lpszClassName = "Water Scene Test";
    RegisterClassA(&windowClass);
    m_Window = CreateWindowExA(0, "Water Scene Test", "", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr,
                               nullptr);
    ASSERT_NE(m_Window, nullptr);
    m_App.m_hWnd = m_App.m_hWndFocus = m_Window;
    m_App.m_pD3D = Direct3DCreate8(120);
    unsetenv("QUILLOMER_D3D_CAPS");
    ASSERT_NE(m_App.m_pD3D, nullptr);
    ASSERT_EQ(m_App.EnumerateAdapters(), S_OK);
    m_App.m_bWindowed = TRUE;
    GetClientRect(m_Window, &m_App.m_rcWindowClient);
    ASSERT_EQ(m_App.InitializeDevice(), S_OK);
  }
  void TearDown() override {
    m_App.ReleaseDirect3D();
    if (m_Window) DestroyWindow(m_Window);
  }

  SceneApplication m_App;
  HWND m_Window = nullptr;
};

TEST_P(WaterSceneGLTest, TheDialLiesRefractedUnderMovingWaterWithCausticLight) {
  const bool dx7 = std::string(GetParam()) == "dx7";
  IDirect3DDevice8* device = m_App.m_pd3dDevice;
  CRenderDevice& rd = *CRenderDevice::Instance();
  SRand(1);
  TuningControl::CControl tuning;
  ASSERT_TRUE(tuning.LoadControlResource());
  SYSTEMTIME local{};
  ASSERT_TRUE(ParseLocalTime("2026-12-14 10:10:30", local));
  CFixedTimeSource time(local);
  {
    // As the product scene holds them.
    Caustic caustic;
    CMultiCameraClockWater water;
    RenderToTexture refraction;
    CClockHands clock;
    CSceneMaterials materials;
    std::vector<UnderWaterObject> underWater;
    std::vector<GeomObject*> aboveWater;
    auto scene = std::make_unique<Scene>(device);
    ASSERT_TRUE(scene->Load("no-such-file.SSS", 101, nullptr));
    Camera* camera = scene->GetActiveCamera();
    ASSERT_NE(camera, nullptr);
    camera->SetAspect(float(kWidth) / float(kHeight));
    // A card without pixel shaders runs the product in its simple mode:
    // no bump maps.
    if (dx7)
      for (uint32_t i = 0; i < scene->GetMaterialCount(); ++i)
        scene->GetMaterialByIndex(i)->SetMapEnabled(MaterialEffect::kBump, false);
    materials.SetupMaterials(*scene, tuning, dx7);
    ReadObjectLists(*scene, *Storage::CMainStorage::Instance(), underWater, aboveWater);
    std::string prefix;
    ASSERT_EQ(InitWaterForScene(water, refraction, tuning, *scene, materials.GetEnvironmentTexture(),
                                materials.GetSpecularTexture(), prefix),
              S_OK);
    EXPECT_EQ(prefix, "Water.HighQuality.");
    // The caustic runs on the cards that take its vertex shader.
    const HRESULT causticResult = InitCausticFromScene(caustic, tuning, *scene, true);
    EXPECT_EQ(SUCCEEDED(causticResult) && caustic.IsCreated(), !dx7);
    clock.SetTimeSource(&time);
    ASSERT_EQ(clock.FindClockObjects(*scene), S_OK);
    materials.SetupGlass(*scene, tuning);
    if (caustic.IsCreated()) PrepareCausticMaterials(underWater);
    // Hidden, as the product hides it: the snail's walkable surface has no
    // material and lies on the stone's own faces, drawn with whatever the
    // draw before it left bound.
    GeomObject* walkable = scene->FindGeomObject("Snail_surface01");
    ASSERT_NE(walkable, nullptr);
    walkable->SetVisible(false);

    ASSERT_NE(water.GetEffect().GetMaterial(), nullptr);
    const EffectTechnique* technique = water.GetEffect().GetMaterial()->effect.CurrentTechnique();
    ASSERT_NE(technique, nullptr);
    EXPECT_EQ(technique->GetName(), dx7 ? "Wrecking" : "OnePass");

    // Two frames: the caustic follows the water's buffers of the frame
    // before. The step timer is set so that the water steps each frame.
    for (int frame = 0; frame < 2; ++frame) {
      device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
      device->BeginScene();
      rd.SetRenderState(D3DRS_AMBIENT, D3DCOLOR_ARGB(255, 84, 130, 112));
      clock.UpdateClock(10.0f);
      if (caustic.IsCreated()) RenderCausticTexture(caustic, water, tuning, prefix, underWater);
      scene->Update();
      DrawAboveWater(device, aboveWater);
      if (SUCCEEDED(refraction.Begin())) {
        DrawUnderWaterObjects(underWater, caustic, scene->GetActiveCamera(), water.GetEffect().GetMaterial());
        refraction.End();
      }
      water.GetStepTimer().SetTime(1.5f / 60.0f);  // one step due
      DrawWaterSurface(water, tuning, prefix);
      device->EndScene();
      // Shown, as the program shows each frame before it draws the next.
      if (frame == 0) device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(rd.GetOpenFrameCount(), 0u);
    const Picture actual = ReadBackBuffer(device);

    // The same frame (the water does not step) without the caustic: where
    // the caustic's bright lines fall the picture was brighter. With the
    // built-in values they are soft patches of light over the dial and the
    // pebbles (about 100 pixels of this frame brighter by more than 8
    // measured, where the caustic is multiplied into the surfaces' own pass;
    // about twice as many where its own pass, pulled nearer, also brightens
    // edge pixels), the calm parts of the caustic texture keep the frame
    // about as it is.
    if (caustic.IsCreated()) {
      Caustic none;
      device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
      device->BeginScene();
      rd.SetRenderState(D3DRS_AMBIENT, D3DCOLOR_ARGB(255, 84, 130, 112));
      scene->Update();
      DrawAboveWater(device, aboveWater);
      if (SUCCEEDED(refraction.Begin())) {
        DrawUnderWaterObjects(underWater, none, scene->GetActiveCamera(), water.GetEffect().GetMaterial());
        refraction.End();
      }
      water.GetStepTimer().SetTime(0.0f);
      DrawWaterSurface(water, tuning, prefix);
      device->EndScene();
      const Picture unlit = ReadBackBuffer(device);
      int brighter = 0;
      for (size_t i = 0; i < actual.size(); ++i)
        if (Channel(actual[i], 16) > Channel(unlit[i], 16) + 8) ++brighter;
      printf("pixels lit by the caustic: %d of %zu\n", brighter, actual.size());
      EXPECT_GE(brighter, 50) << "pixels lit by the caustic";
    }

    // The same frame with the surface's depth laid first, as the product's
    // frame draws it: the pre-pass leaves the colours alone, what the
    // surface covers fails the depth test, and the surface's own passes
    // meet the depth they laid, so the picture stays as it was.
    {
      device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
      device->BeginScene();
      rd.SetRenderState(D3DRS_AMBIENT, D3DCOLOR_ARGB(255, 84, 130, 112));
      scene->Update();
      water.DrawDepth();
      const Picture depthOnly = ReadBackBuffer(device);
      EXPECT_EQ(std::count(depthOnly.begin(), depthOnly.end(), 0u), std::ptrdiff_t(depthOnly.size()))
          << "the depth pre-pass wrote colours";
      DrawAboveWater(device, aboveWater);
      if (SUCCEEDED(refraction.Begin())) {
        DrawUnderWaterObjects(underWater, caustic, scene->GetActiveCamera(), water.GetEffect().GetMaterial());
        refraction.End();
      }
      water.Draw();
      device->EndScene();
      EXPECT_EQ(rd.GetOpenFrameCount(), 0u);
      const Picture laid = ReadBackBuffer(device);
      EXPECT_EQ(Compare(laid, actual).changed, 0) << "pixels changed by the depth pre-pass";
    }

    // A frame of the whole scene, its under-water objects drawn with the
    // caustic given.
    auto drawFrame = [&](const std::vector<UnderWaterObject>& objects, Caustic& light) {
      device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
      device->BeginScene();
      rd.SetRenderState(D3DRS_AMBIENT, D3DCOLOR_ARGB(255, 84, 130, 112));
      scene->Update();
      DrawAboveWater(device, aboveWater);
      if (SUCCEEDED(refraction.Begin())) {
        DrawUnderWaterObjects(objects, light, scene->GetActiveCamera());
        refraction.End();
      }
      water.Draw();
      device->EndScene();
      return ReadBackBuffer(device);
    };

    // The surface's one pass against the three passes it stands for (the
    // technique "NoBump" after it): the same picture within one step of a
    // channel, the frame buffer's rounding between the passes.
    if (!dx7) {
      MaterialEffect& effect = water.GetEffect().GetMaterial()->effect;
      uint32_t noBump = 0;
      while (noBump < effect.GetTechniqueCount() && effect.GetTechnique(noBump).GetName() != "NoBump") ++noBump;
      ASSERT_LT(noBump, effect.GetTechniqueCount());
      effect.SelectTechnique(noBump);
      ASSERT_NE(effect.CurrentTechnique(), nullptr);
      EXPECT_EQ(effect.CurrentTechnique()->GetName(), "NoBump");
      const Picture passes = drawFrame(underWater, caustic);
      const Apart apart = Compare(passes, actual);
      EXPECT_EQ(apart.changed, 0) << "pixels apart by more than 1 (the worst by " << apart.worst << ")";
      effect.SelectTechnique();
    }

    // The bump materials' one pass ("LightsOnePass") against the per-light
    // passes it stands for ("OmniPass" after it: the ambient base, then one
    // added pass per light): the same picture within one step of a channel,
    // the frame buffer's rounding between the passes. Without the caustic:
    // its multiply by twice the caustic texture doubles such a step.
    if (!dx7) {
      Caustic none;
      auto draw = [&] { return drawFrame(underWater, none); };
      const Picture onePassPicture = draw();
      std::vector<MaterialEffect*> onePass;
      for (uint32_t i = 0; i < scene->GetMaterialCount(); ++i) {
        MaterialEffect& effect = scene->GetMaterialByIndex(i)->effect;
        const EffectTechnique* current = effect.CurrentTechnique();
        if (!current || current->GetName() != "LightsOnePass") continue;
        uint32_t omni = 0;
        while (omni < effect.GetTechniqueCount() && effect.GetTechnique(omni).GetName() != "OmniPass") ++omni;
        ASSERT_LT(omni, effect.GetTechniqueCount());
        effect.SelectTechnique(omni);
        ASSERT_NE(effect.CurrentTechnique(), nullptr);
        EXPECT_EQ(effect.CurrentTechnique()->GetName(), "OmniPass");
        onePass.push_back(&effect);
      }
      // The pebbles, the stone, the snail's skin and its shell.
      EXPECT_EQ(onePass.size(), 4u);
      const Picture perLight = draw();
      const Apart apart = Compare(perLight, onePassPicture);
      EXPECT_EQ(apart.changed, 0) << "pixels apart by more than 1 (the worst by " << apart.worst << ")";
      if (apart.changed) {
        WriteBmp("bump_one_pass.bmp", onePassPicture);
        WriteBmp("bump_per_light.bmp", perLight);
      }
      for (MaterialEffect* effect : onePass) {
        effect->SelectTechnique();
        EXPECT_EQ(effect->CurrentTechnique()->GetName(), "LightsOnePass");
      }
    }

    // The caustic multiplied into the bump materials' one pass (their
    // copies' technique "LightsOnePassCaustic") against the caustic's own
    // pass over the surface drawn per light, as the materials draw it
    // without the copies: within one step of a channel, and two where the
    // caustic's multiply by twice its texture doubles the frame buffer's
    // rounding between the light passes.
    if (!dx7) {
      auto draw = [&](const std::vector<UnderWaterObject>& objects) { return drawFrame(objects, caustic); };
      size_t bumpCopies = 0, metalCopies = 0;
      for (const UnderWaterObject& entry : underWater)
        for (const auto& copy : entry.causticMaterials)
          if (copy) {
            const std::string technique = copy->effect.CurrentTechnique()->GetName();
            bumpCopies += technique == "LightsOnePassCaustic";
            metalCopies += technique == "OnePassCaustic";
          }
      // The pebbles and the stone; the metals of the clock: its case, bezel,
      // crown, bow, dial and hands.
      EXPECT_EQ(bumpCopies, 2u);
      EXPECT_EQ(metalCopies, 12u);
      const Picture folded = draw(underWater);
      std::vector<UnderWaterObject> withoutCopies = underWater;
      std::vector<MaterialEffect*> onePass;
      for (UnderWaterObject& entry : withoutCopies) {
        entry.causticMaterials.clear();
        for (uint32_t i = 0; i < entry.object->GetMeshCount(); ++i) {
          Material* material = entry.object->GetMesh(i)->material;
          if (!material || !material->effect.CurrentTechnique()) continue;
          // Each one-pass technique's passes it stands for.
          const std::string current = material->effect.CurrentTechnique()->GetName();
          const bool metal = material->effect.GetName() == "GoldTechnique";
          const char* passes = current == "LightsOnePass"        ? "OmniPass"
                               : metal && current == "OnePass" ? "Pixel shader 1.4"
                                                               : nullptr;
          if (!passes) continue;
          MaterialEffect& effect = material->effect;
          uint32_t index = 0;
          while (index < effect.GetTechniqueCount() && effect.GetTechnique(index).GetName() != passes) ++index;
          effect.SelectTechnique(index);
          EXPECT_EQ(effect.CurrentTechnique()->GetName(), passes);
          onePass.push_back(&material->effect);
        }
      }
      const Picture separate = draw(withoutCopies);
      int apart[4] = {0, 0, 0, 0}, worst = 0;
      for (size_t i = 0; i < separate.size(); ++i) {
        const int d = Difference(separate[i], folded[i]);
        worst = std::max(worst, d);
        ++apart[std::min(d, 3)];
      }
      printf("caustic folded in: %d pixels apart by 1, %d by 2, %d by more (the worst by %d)\n", apart[1], apart[2],
             apart[3], worst);
      // The caustic's own pass and the added light passes, drawn with the
      // projection pulled in, also reach edge pixels of what lies in front
      // of their surface: the thin second hand, the rims of the case and the
      // stone (145 measured).
      EXPECT_LE(apart[3], 300) << "pixels apart by more than 2";
      if (HasFailure()) {
        WriteBmp("caustic_folded.bmp", folded);
        WriteBmp("caustic_separate.bmp", separate);
      }
      for (MaterialEffect* effect : onePass) effect->SelectTechnique();
    }

    // The glass's one pass against the two it stands for ("First" after it:
    // the reflection blended by the Fresnel opacity, then the highlights
    // added): within one step of a channel, the frame buffer's rounding
    // between the passes. Without the caustic, whose multiply by twice its
    // texture doubles such a step.
    {
      GeomObject* glass = scene->FindGeomObject("W_glass01");
      ASSERT_NE(glass, nullptr);
      MaterialEffect& effect = glass->GetMesh(0)->material->effect;
      ASSERT_NE(effect.CurrentTechnique(), nullptr);
      if (!dx7) {
        EXPECT_EQ(effect.CurrentTechnique()->GetName(), "OnePass");
        Caustic none;
        const Picture onePassPicture = drawFrame(underWater, none);
        uint32_t first = 0;
        while (first < effect.GetTechniqueCount() && effect.GetTechnique(first).GetName() != "First") ++first;
        ASSERT_LT(first, effect.GetTechniqueCount());
        effect.SelectTechnique(first);
        ASSERT_NE(effect.CurrentTechnique(), nullptr);
        EXPECT_EQ(effect.CurrentTechnique()->GetName(), "First");
        const Picture twoPasses = drawFrame(underWater, none);
        const Apart apart = Compare(twoPasses, onePassPicture);
        printf("glass in one pass: %d pixels apart by 1, %d by more (the worst by %d)\n", apart.touched - apart.changed,
               apart.changed, apart.worst);
        EXPECT_EQ(apart.changed, 0) << "pixels apart by more than 1 (the worst by " << apart.worst << ")";
        if (apart.changed) {
          WriteBmp("glass_one_pass.bmp", onePassPicture);
          WriteBmp("glass_two_passes.bmp", twoPasses);
        }
        effect.SelectTechnique();
        EXPECT_EQ(effect.CurrentTechnique()->GetName(), "OnePass");
      }
    }

    // The refraction target masked to what the surface's look-ups reach,
    // with the grid moved aside so that part of the view holds no water and
    // the look-ups near the grid's edge read the target beyond it: the same
    // picture as without the mask, each case with the look-ups shifted or
    // scaled otherwise.
    {
      const std::string keys[4] = {prefix + "Position.x", prefix + "Effect.RefractPerVertexDisplFactor",
                                   prefix + "Effect.RefractFOV", prefix + "NormalScale"};
      float saved[4];
      for (int k = 0; k < 4; ++k) saved[k] = *tuning.GetValuePtr(keys[k]);
      const float aside = 0.65f * float(water.GetColumns()) * water.GetCellSize();
      // Factors of the shift, the FOV and the normals' slope.
      const struct {
        const char* name;
        float shift, fov, slope;
      } cases[] = {{"the built-in look-ups", 1.0f, 1.0f, 1.0f},
                   {"steep waves shifting the look-ups far", 25.0f, 1.0f, 8.0f},
                   {"the look-ups spread from the centre", 1.0f, 0.7f, 1.0f},
                   {"the look-ups drawn in to the centre", 1.0f, 1.5f, 1.0f}};
      water.GetStepTimer().SetTime(0.0f);
      for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *tuning.GetValuePtr(keys[0]) = saved[0] - aside;
        *tuning.GetValuePtr(keys[1]) = saved[1] * c.shift;
        *tuning.GetValuePtr(keys[2]) = saved[2] * c.fov;
        *tuning.GetValuePtr(keys[3]) = saved[3] * c.slope;
        water.UpdateParameters(tuning, prefix);
        // Tiles of two texels: the mask's edge follows the look-ups' reach
        // closely.
        RefractionMask mask;
        mask.tile = 2;
        auto draw = [&](bool masked) {
          device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
          device->BeginScene();
          rd.SetRenderState(D3DRS_AMBIENT, D3DCOLOR_ARGB(255, 84, 130, 112));
          scene->Update();
          UpdateWaterSurface(water, tuning, prefix);
          water.DrawDepth();
          DrawAboveWater(device, aboveWater);
          if (SUCCEEDED(refraction.Begin())) {
            mask.enabled = masked;
            mask.Lay(water, device, refraction.width, refraction.height);
            DrawUnderWaterObjects(underWater, caustic, scene->GetActiveCamera(), water.GetEffect().GetMaterial());
            refraction.End();
          }
          water.Draw();
          device->EndScene();
          return ReadBackBuffer(device);
        };
        const Picture whole = draw(false);
        const Picture masked = draw(true);
        const uint32_t texels = refraction.width * refraction.height;
        printf("%s: %u of %u texels masked\n", c.name, mask.GetMaskedTexels(), texels);
        EXPECT_GT(mask.GetMaskedTexels(), texels / 8) << "texels masked";
        const Apart apart = Compare(masked, whole);
        EXPECT_EQ(apart.changed, 0) << "pixels changed by the mask (the worst by " << apart.worst << ")";
        if (apart.changed) {
          WriteBmp("refraction_whole.bmp", whole);
          WriteBmp("refraction_masked.bmp", masked);
        }
      }
      for (int k = 0; k < 4; ++k) *tuning.GetValuePtr(keys[k]) = saved[k];
      water.UpdateParameters(tuning, prefix);
      UpdateWaterSurface(water, tuning, prefix);
    }

    const std::string name = std::string("water_scene_") + GetParam();
    const std::string reference = std::string(QUILLOMER_WATER_TEST_DATA) + "/" + name + ".bmp";
    if (const char* write = getenv("QUILLOMER_WRITE_REFERENCE"); write && std::string(write) == "1")
      WriteBmp(reference, actual);
    Picture expected;
    ASSERT_TRUE(ReadBmp(reference, &expected)) << reference;
    int far = 0;
    double sum = 0;
    Picture difference(actual.size());
    for (size_t i = 0; i < actual.size(); ++i) {
      const int d = Difference(actual[i], expected[i]);
      sum += d;
      if (d > 48) ++far;
      const uint32_t g = uint32_t(std::min(255, d * 4));
      difference[i] = g << 16 | g << 8 | g;
    }
    const double mean = sum / double(actual.size());
    // Edges of the hands, numerals and triangle seams may fall on the other
    // side of a pixel with another Mesa; the caustic's bright lines move with
    // any change of the water's rounding.
    EXPECT_LE(far, int(actual.size() / 50)) << "far pixels";
    EXPECT_LE(mean, 3.0) << "mean difference";
    if (HasFailure()) {
      WriteBmp(name + "_actual.bmp", actual);
      WriteBmp(name + "_difference.bmp", difference);
    }

    // The caustic texture drawn only where the refraction pass reads it,
    // over a texture cleared to black: the frame is the one the whole
    // texture gives, for the dial's close view and for a wide one.
    if (caustic.IsCreated()) {
      // A mesh without a material draws with whatever the draws before it
      // left set, the caustic's look-ups among them: with one in view the
      // whole texture is drawn. The product hides the snail's walkable
      // surface, the scene's one such mesh.
      walkable->SetVisible(true);
      scene->Update();
      RECT all{};
      ASSERT_TRUE(CausticTexelsRead(underWater, caustic, water.GetEffect().GetMaterial(), all));
      EXPECT_EQ(all.right - all.left, LONG(caustic.GetTarget().width));
      EXPECT_EQ(all.bottom - all.top, LONG(caustic.GetTarget().height));
      walkable->SetVisible(false);
      Camera* own = scene->GetActiveCamera();
      const struct {
        const char* camera;
        double mostOfTheTexture;  // the share of the texture drawn at most
      } views[] = {{"", 0.5}, {"Camera2_10c", 1.0}};
      for (const auto& v : views) {
        SCOPED_TRACE(v.camera);
        Camera* camera = *v.camera ? scene->FindCamera(v.camera) : own;
        ASSERT_NE(camera, nullptr);
        camera->SetAspect(float(kWidth) / float(kHeight));
        scene->SetActiveCamera(camera);
        auto withCaustic = [&](const RECT* texels) {
          device->BeginScene();
          EXPECT_EQ(RenderCausticTexture(caustic, water, tuning, prefix, underWater, texels), S_OK);
          device->EndScene();
          return drawFrame(underWater, caustic);
        };
        const Picture whole = withCaustic(nullptr);
        RECT texels{};
        ASSERT_TRUE(CausticTexelsRead(underWater, caustic, water.GetEffect().GetMaterial(), texels));
        const double share = double((texels.right - texels.left) * (texels.bottom - texels.top)) /
                             double(caustic.GetTarget().width * caustic.GetTarget().height);
        printf("%s: %.0f %% of the caustic texture read\n", *v.camera ? v.camera : "the dial", share * 100.0);
        EXPECT_LE(share, v.mostOfTheTexture);
        device->BeginScene();
        ASSERT_EQ(caustic.GetTarget().Begin(), S_OK);
        caustic.GetTarget().End();
        device->EndScene();
        const Picture part = withCaustic(&texels);
        int changed = 0, worst = 0;
        for (size_t i = 0; i < whole.size(); ++i) {
          const int d = Difference(part[i], whole[i]);
          worst = std::max(worst, d);
          if (d > 0) ++changed;
        }
        // The viewport's placement rounds a vertex here and there in the
        // last bit: a few pixels a step or two apart (7 of 49152 seen).
        EXPECT_LE(worst, 2);
        EXPECT_LE(changed, int(whole.size() / 1000)) << "pixels changed (the worst by " << worst << ")";
      }
      scene->SetActiveCamera(own);
    }

    scene.reset();
    materials.Release();
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, WaterSceneGLTest, ::testing::Values("default", "dx7"));

}  // namespace
