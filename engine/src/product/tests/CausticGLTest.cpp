// The caustic on the GL device (needs a display): the bright texture's grey
// levels, the clear grey of the caustic texture, the caustic drawn from a
// flat and from a moving water grid, and the render targets and water
// buffers across a device reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "DeviceFixture.h"
#include "GLTestSupport.h"
#include "d3d8_platform.h"
#include "d3dapp/D3DApp.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/RenderToTexture.h"
#include "graphics/effects/Material.h"
#include "product/Caustic.h"
#include "product/Water.h"
#include "utils/Log.h"
#include "utils/TuningControl.h"

namespace {

uint8_t Red(DWORD texel) { return uint8_t(texel >> 16); }

// A calm 21 x 21 grid of unit cells, unscaled, stepping 60 times a second,
// with its buffers made.
void MakeSmallGrid(CMultiCameraClockWater& water) {
  water.SetExtents(21, 0, 21, 0);
  water.SetCellSize(1.0f);
  water.SetZScale(1.0f);
  water.SetNormalScale(1.0f, 1.0f, 1.0f);
  water.SetUpdatesPerSecond(60.0f);
  water.ForceStep();
  water.Update();
}

// A ring of small waves round the middle of a grid made by MakeSmallGrid,
// stepped in.
void RaiseARingOfWaves(CMultiCameraClockWater& water) {
  std::vector<float>& heights = water.GetHeightField().B();
  for (int r = 0; r < 21; ++r)
    for (int c = 0; c < 21; ++c) {
      const float dx = float(c - 10), dy = float(r - 10);
      heights[size_t(r * 21 + c)] = 0.15f * std::sin(std::sqrt(dx * dx + dy * dy) * 1.3f);
    }
  water.GetStepTimer().SetTime(1.5f / 60.0f);  // one step due
  water.Update();
}

class CausticGLTest : public d3d8test::GLDeviceFixture {
 protected:
  void SetUp() override {
    GLDeviceFixture::SetUp();
    if (HasFatalFailure()) return;
    CRenderDevice::Instance()->ResetCache(device_);
    ASSERT_TRUE(m_Tuning.LoadControlResource());
  }
  void TearDown() override {
    CRenderDevice::Instance()->ReleaseDevice();
    CRenderDevice::Instance()->ResetCache(nullptr);
    RenderToTexture::ReleaseDepthBuffers();
    GLDeviceFixture::TearDown();
  }

  // The red channel of every texel of each level of a texture.
  std::vector<std::vector<uint8_t>> Levels(IDirect3DTexture8* texture) {
    std::vector<std::vector<uint8_t>> levels;
    for (DWORD i = 0; i < texture->GetLevelCount(); ++i) {
      D3DSURFACE_DESC desc{};
      texture->GetLevelDesc(i, &desc);
      D3DLOCKED_RECT locked{};
      levels.emplace_back();
      if (FAILED(texture->LockRect(i, &locked, nullptr, D3DLOCK_READONLY))) continue;
      for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x)
          levels.back().push_back(
              Red(reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch)[x]));
      texture->UnlockRect(i);
    }
    return levels;
  }

  // No projector: the texture sees the bottom plane z = 6 straight on (the
  // plane's depth is the projection's w), 12.5 of its units to the screen's
  // half width; the slopes of small waves scaled as for water at the origin,
  // and the mip bias at which calm water adds a little light. The grid sits
  // at the origin.
  void SeeTheBottomStraightOn(Caustic& caustic) {
    *m_Tuning.GetValuePtr("Caustic.ProjectionWidth") = 0.48f;
    *m_Tuning.GetValuePtr("Caustic.ProjectionHeight") = 0.48f;
    *m_Tuning.GetValuePtr("Caustic.BottomHeight") = 6.0f;
    *m_Tuning.GetValuePtr("Caustic.NormalScale") = 6.61f;
    *m_Tuning.GetValuePtr("Caustic.MipMapLodBias") = 2.1f;
    caustic.UpdateParameters(m_Tuning, "Caustic.");
    for (const char* key : {"Position.x", "Position.y", "Position.z"})
      *m_Tuning.GetValuePtr(std::string("Water.HighQuality.") + key) = 0.0f;
  }

  TuningControl::CControl m_Tuning;
};

TEST_F(CausticGLTest, TheBrightTextureHasOneGreyALevelBrighterLevelByLevel) {
  const struct {
    const char* name;
    float start, step;
    std::vector<int> expected;
  } cases[] = {
      {"built-in values", 0.0015f, 0.043f, {0, 11, 22, 33, 44, 55, 66, 77, 88}},
      {"no step", 0.25f, 0.0f, {63, 63, 63, 63, 63, 63, 63, 63, 63}},
  };
  Caustic caustic;
  ASSERT_EQ(caustic.Create(64, 64, 0.0015f, 0.043f), S_OK);
  ASSERT_TRUE(caustic.IsCreated());
  IDirect3DTexture8* bright = caustic.GetBrightTexture();
  ASSERT_NE(bright, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(caustic.SetBrightness(c.start, c.step), S_OK);
    // Filled again, not made again.
    EXPECT_EQ(caustic.GetBrightTexture(), bright);
    D3DSURFACE_DESC desc{};
    bright->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 256u);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    const auto levels = Levels(bright);
    ASSERT_EQ(levels.size(), 9u);
    for (size_t i = 0; i < levels.size(); ++i) {
      ASSERT_FALSE(levels[i].empty());
      EXPECT_EQ(*std::min_element(levels[i].begin(), levels[i].end()), c.expected[i]) << "level " << i;
      EXPECT_EQ(*std::max_element(levels[i].begin(), levels[i].end()), c.expected[i]) << "level " << i;
    }
  }
}

// The caustic reads the bright texture with point samples in a level and a
// blend between levels: as each level is one grey, that gives the greys a
// bilinear read gives, at any level of detail, for fewer texel reads.
TEST_F(CausticGLTest, PointAndBilinearReadsOfTheBrightLevelsGiveTheSameGreys) {
  Caustic caustic;
  ASSERT_EQ(caustic.Create(64, 64, 0.0015f, 0.043f), S_OK);
  RenderToTexture target;
  ASSERT_EQ(target.Create(device_, false, 64, 64), S_OK);
  CRenderDevice& rd = *CRenderDevice::Instance();
  auto draw = [&](DWORD filter, float span) {
    device_->BeginScene();
    EXPECT_EQ(target.Begin(), S_OK);
    rd.PushStates();
    const float bias = 2.1f;
    DWORD biasBits;
    std::memcpy(&biasBits, &bias, sizeof biasBits);
    rd.SetTextureStageState(0, D3DTSS_MIPMAPLODBIAS, biasBits);
    rd.SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
    rd.SetTextureStageState(0, D3DTSS_MINFILTER, filter);
    rd.SetTextureStageState(0, D3DTSS_MAGFILTER, filter);
    rd.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rd.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    rd.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rd.SetRenderState(D3DRS_ZENABLE, FALSE);
    rd.SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device_->SetTexture(0, caustic.GetBrightTexture());
    device_->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1);
    // Over the square the texture coordinates run 0..span across and a
    // fifth of that down: one level of detail, set by the span.
    const float quad[4][6] = {{0, 0, 0, 1, 0, 0}, {64, 0, 0, 1, span, 0}, {0, 64, 0, 1, 0, span * 0.2f},
                              {64, 64, 0, 1, span, span * 0.2f}};
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK);
    device_->SetTexture(0, nullptr);
    rd.PopStates();
    target.End();
    device_->EndScene();
    return d3dapp_test::ReadRenderTarget(device_, target.texture);
  };
  std::vector<int> greys;
  // From magnified to past the smallest level, most between two levels.
  for (float span : {0.02f, 0.3f, 1.0f, 4.5f, 40.0f}) {
    const std::vector<DWORD> point = draw(D3DTEXF_POINT, span), bilinear = draw(D3DTEXF_LINEAR, span);
    ASSERT_EQ(point.size(), 64u * 64u);
    int apart = 0;
    for (size_t i = 0; i < point.size(); ++i) apart += !d3d8test::ColorNear(point[i], bilinear[i], 0);
    EXPECT_EQ(apart, 0) << "texels apart at a span of " << span;
    greys.push_back(Red(point[32 * 64 + 32]));
  }
  std::sort(greys.begin(), greys.end());
  EXPECT_GE(std::unique(greys.begin(), greys.end()) - greys.begin(), 4) << "levels of detail reached";
}

TEST_F(CausticGLTest, SurfaceColoursArePackedByTheSurfacesFormat) {
  const struct {
    D3DFORMAT format;
    DWORD expected;  // the first texel, as many bytes as the format has
  } cases[] = {
      // r 1.0, g 0.5, b 0.25: bytes 255, 127, 63, alpha trunc(0.5833 x 255) = 148.
      {D3DFMT_A8R8G8B8, 0x94FF7F3Fu},
      {D3DFMT_X8R8G8B8, 0x94FF7F3Fu},
      {D3DFMT_R5G6B5, (31u << 11) | (31u << 5) | 7u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    IDirect3DTexture8* texture = nullptr;
    ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, c.format, D3DPOOL_MANAGED, &texture), D3D_OK);
    IDirect3DSurface8* surface = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &surface), D3D_OK);
    const std::vector<float> image = {1.0f, 0.5f, 0.25f, 0, 0, 0, 0, 0, 0, 1, 1, 1};
    EXPECT_EQ(WriteSurfaceColors(surface, image, 2, 2), D3D_OK);
    // A picture of another size is refused.
    EXPECT_EQ(WriteSurfaceColors(surface, image, 1, 4), D3DERR_INVALIDCALL);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    DWORD first = 0;
    std::memcpy(&first, locked.pBits, c.format == D3DFMT_R5G6B5 ? 2 : 4);
    surface->UnlockRect();
    EXPECT_EQ(first, c.expected);
    surface->Release();
    texture->Release();
  }
}

TEST_F(CausticGLTest, TheCausticTextureIsClearedToTheBrightBaseGrey) {
  const struct {
    float base;
    int grey;
  } greys[] = {{0.49f, 125}, {0.5f, 128}, {1.2f, 255}, {-1.0f, 0}};
  for (const auto& g : greys) EXPECT_EQ(CausticClearGrey(g.base), g.grey) << g.base;

  Caustic caustic;
  ASSERT_EQ(caustic.Create(32, 32, 0.0015f, 0.043f), S_OK);
  CMultiCameraClockWater water;  // no grid yet: nothing is drawn over the clear grey
  for (const auto& g : greys) {
    *m_Tuning.GetValuePtr("Caustic.BrightBase") = g.base;
    device_->BeginScene();
    ASSERT_EQ(RenderCausticTexture(caustic, water, m_Tuning, "Water.HighQuality.", {}), S_OK);
    device_->EndScene();
    const std::vector<DWORD> texels = d3dapp_test::ReadRenderTarget(device_, caustic.GetTarget().texture);
    ASSERT_EQ(texels.size(), 32u * 32u);
    for (DWORD texel : {texels.front(), texels[16 * 32 + 16], texels.back()})
      EXPECT_TRUE(d3d8test::ColorNear(texel, D3DCOLOR_XRGB(g.grey, g.grey, g.grey), 0)) << g.base;
  }
  // The pass leaves the device as it found it.
  EXPECT_EQ(CRenderDevice::Instance()->GetOpenFrameCount(), 0u);
  EXPECT_TRUE(d3dapp_test::DrawsIntoTheBackBuffer(device_));
}

TEST_F(CausticGLTest, MovingWaterGathersTheLightIntoBrighterLines) {
  Caustic caustic;
  ASSERT_EQ(caustic.Create(64, 64, 0.0015f, 0.043f), S_OK);
  // The clear grey 125.
  *m_Tuning.GetValuePtr("Caustic.BrightBase") = 0.49f;
  SeeTheBottomStraightOn(caustic);

  CMultiCameraClockWater water;
  MakeSmallGrid(water);
  ASSERT_TRUE(water.AreBuffersValid());

  auto render = [&]() {
    device_->BeginScene();
    EXPECT_EQ(RenderCausticTexture(caustic, water, m_Tuning, "Water.HighQuality.", {}), S_OK);
    device_->EndScene();
    return d3dapp_test::ReadRenderTarget(device_, caustic.GetTarget().texture);
  };
  // Inside the grid's square, away from its edges.
  auto inside = [](const std::vector<DWORD>& texels) {
    std::vector<int> values;
    for (int y = 16; y < 48; ++y)
      for (int x = 16; x < 48; ++x) values.push_back(Red(texels[size_t(y * 64 + x)]));
    return values;
  };

  // Flat water: one even level of light over the clear grey, none outside.
  const std::vector<DWORD> flat = render();
  ASSERT_EQ(flat.size(), 64u * 64u);
  const std::vector<int> calm = inside(flat);
  const auto calmRange = std::minmax_element(calm.begin(), calm.end());
  EXPECT_GT(*calmRange.first, 125 + 5);
  EXPECT_LE(*calmRange.second - *calmRange.first, 3);
  EXPECT_TRUE(d3d8test::ColorNear(flat[0], D3DCOLOR_XRGB(125, 125, 125), 0));

  // A ring of waves: where the rays converge the light gathers into bright
  // rings (up to full white here), where they spread it is darker than on
  // calm water (measured 168..255 against 173).
  RaiseARingOfWaves(water);
  const std::vector<DWORD> movingTexels = render();
  const std::vector<int> moving = inside(movingTexels);
  const auto movingRange = std::minmax_element(moving.begin(), moving.end());
  EXPECT_GT(*movingRange.second, *calmRange.second + 8);
  EXPECT_GT(*movingRange.second - *movingRange.first, 20);
}

// Drawn over a rectangle of texels only, the caustic texture gets there
// what the whole texture's render gives (the grey of the clear and the
// light of the waves, within the rounding of the viewport's placement) and
// keeps every other texel as it was. The grid's cells that land beyond the
// rectangle are not handed to the driver at all.
TEST_F(CausticGLTest, APartDrawnIsAsTheWholeThereAndTheRestIsKept) {
  Caustic caustic;
  ASSERT_EQ(caustic.Create(64, 64, 0.0015f, 0.043f), S_OK);
  SeeTheBottomStraightOn(caustic);
  CMultiCameraClockWater water;
  MakeSmallGrid(water);
  RaiseARingOfWaves(water);
  uint64_t triangles = 0;
  auto render = [&](float base, const RECT* texels) {
    *m_Tuning.GetValuePtr("Caustic.BrightBase") = base;
    d3d8::DeviceStatistics before{}, after{};
    EXPECT_TRUE(d3d8::GetDeviceStatistics(device_, &before));
    device_->BeginScene();
    EXPECT_EQ(RenderCausticTexture(caustic, water, m_Tuning, "Water.HighQuality.", {}, texels), S_OK);
    device_->EndScene();
    EXPECT_TRUE(d3d8::GetDeviceStatistics(device_, &after));
    triangles = after.primitives - before.primitives;
    return d3dapp_test::ReadRenderTarget(device_, caustic.GetTarget().texture);
  };
  const RECT parts[] = {{10, 20, 40, 50}, {0, 0, 64, 16}, {33, 7, 64, 64}};
  for (const RECT& part : parts) {
    SCOPED_TRACE(testing::Message() << part.left << "," << part.top << " to " << part.right << "," << part.bottom);
    const std::vector<DWORD> before = render(0.49f, nullptr);
    const std::vector<DWORD> whole = render(0.2f, nullptr);
    const uint64_t wholeTriangles = triangles;
    render(0.49f, nullptr);
    const std::vector<DWORD> drawn = render(0.2f, &part);
    // The part covers at most half the texture; the grid fills about half
    // of it, and a ring of its cells around the part is still drawn.
    EXPECT_LT(triangles, wholeTriangles * 3 / 4) << "of " << wholeTriangles;
    EXPECT_GT(triangles, 0u);
    ASSERT_EQ(drawn.size(), 64u * 64u);
    int inside = 0, apart = 0, kept = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const size_t i = size_t(y * 64 + x);
        if (x >= part.left && x < part.right && y >= part.top && y < part.bottom) {
          ++inside;
          apart += !d3d8test::ColorNear(drawn[i], whole[i], 2);
        } else {
          kept += drawn[i] == before[i];
          EXPECT_EQ(drawn[i], before[i]) << x << "," << y;
          if (drawn[i] != before[i]) return;
        }
      }
    EXPECT_EQ(apart, 0) << "of " << inside << " texels drawn";
    EXPECT_EQ(kept, 64 * 64 - inside);
  }
  EXPECT_EQ(CRenderDevice::Instance()->GetOpenFrameCount(), 0u);
  EXPECT_TRUE(d3dapp_test::DrawsIntoTheBackBuffer(device_));
}

// The shader turns the water's normal with the grid's whole placement, its
// translation included: the translation is added to the scaled normal, so
// the further the grid lies from the origin the flatter its slopes look to
// the light (the built-in normal scale is tuned against the built-in
// placement). The same ring of waves seen from the same distance, once at
// the origin and once lifted 20 units (bottom plane and projection moved
// along), throws bright rings at the origin and only faint ones lifted.
TEST_F(CausticGLTest, TheGridsPlaceIsAddedToItsNormals) {
  struct Placement {
    float z, bottom, projection;
  };
  // The bottom 6 units under the water; the projection's w is the bottom's
  // height, so its scale grows with it to frame the same square.
  const Placement placements[] = {{0.0f, 6.0f, 0.48f}, {20.0f, 26.0f, 0.48f * 26.0f / 6.0f}};
  std::vector<std::vector<DWORD>> pictures;
  for (const Placement& placement : placements) {
    Caustic caustic;
    ASSERT_EQ(caustic.Create(64, 64, 0.0015f, 0.043f), S_OK);
    *m_Tuning.GetValuePtr("Caustic.ProjectionWidth") = placement.projection;
    *m_Tuning.GetValuePtr("Caustic.ProjectionHeight") = placement.projection;
    *m_Tuning.GetValuePtr("Caustic.BottomHeight") = placement.bottom;
    *m_Tuning.GetValuePtr("Caustic.NormalScale") = 6.61f;
    caustic.UpdateParameters(m_Tuning, "Caustic.");
    *m_Tuning.GetValuePtr("Water.HighQuality.Position.x") = 0.0f;
    *m_Tuning.GetValuePtr("Water.HighQuality.Position.y") = 0.0f;
    *m_Tuning.GetValuePtr("Water.HighQuality.Position.z") = placement.z;

    CMultiCameraClockWater water;
    MakeSmallGrid(water);
    RaiseARingOfWaves(water);
    device_->BeginScene();
    EXPECT_EQ(RenderCausticTexture(caustic, water, m_Tuning, "Water.HighQuality.", {}), S_OK);
    device_->EndScene();
    pictures.push_back(d3dapp_test::ReadRenderTarget(device_, caustic.GetTarget().texture));
    ASSERT_EQ(pictures.back().size(), 64u * 64u);
  }
  // The light's range inside the grid's square, away from its edges.
  int range[2];
  for (int i = 0; i < 2; ++i) {
    int brightest = 0, darkest = 255;
    for (int y = 16; y < 48; ++y)
      for (int x = 16; x < 48; ++x) {
        brightest = std::max(brightest, int(Red(pictures[size_t(i)][size_t(y * 64 + x)])));
        darkest = std::min(darkest, int(Red(pictures[size_t(i)][size_t(y * 64 + x)])));
      }
    range[i] = brightest - darkest;
  }
  printf("light range at the origin %d, lifted %d\n", range[0], range[1]);
  EXPECT_GT(range[0], 20) << "the water at the origin throws no rings";
  EXPECT_LT(range[1], range[0] / 2) << "the lifted water's normals took no translation";
}

TEST_F(CausticGLTest, ABrokenShaderFileInTheWorkingFolderGivesWayToTheBuiltInOne) {
  char folder[] = "/tmp/caustic-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(folder), 0);
  if (FILE* f = fopen("Caustic.vsh", "w")) {
    fputs("vs.1.0\nthis is not an instruction\n", f);
    fclose(f);
  }
  const size_t mark = g_Log.GetText().size();
  Caustic caustic;
  EXPECT_EQ(caustic.Create(32, 32, 0.0015f, 0.043f), S_OK);
  EXPECT_TRUE(caustic.IsCreated());
  EXPECT_NE(caustic.GetVertexShader(), 0u);
  EXPECT_EQ(g_Log.GetText().find("FAILED to load caustic vertex shader", mark), std::string::npos);
  remove("Caustic.vsh");
  ASSERT_EQ(chdir(previous), 0);
  rmdir(folder);
}

// The frame, windowed in a window the test makes.
class ResizingApplication : public CD3DApplication {
 public:
  using CD3DApplication::EnumerateAdapters;
  using CD3DApplication::FollowWindowSize;
  using CD3DApplication::InitializeDevice;
};

LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

TEST(WaterResetGLTest, TargetsAndWaterBuffersAreReleasedAndMadeAgainAcrossADeviceReset) {
  unsetenv("QUILLOMER_D3D_BACKEND");
  unsetenv("QUILLOMER_D3D_CAPS");
  const d3d8::LayerObjectCounts before = d3d8::GetLayerObjectCounts();
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = Proc;
  windowClass.lpszClassName = "Water Reset Test";
  RegisterClassA(&windowClass);
  HWND window =
      CreateWindowExA(0, "Water Reset Test", "", WS_POPUP, 0, 0, 160, 120, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ResizingApplication app;
  app.m_hWnd = app.m_hWndFocus = window;
  app.m_pD3D = Direct3DCreate8(120);
  ASSERT_NE(app.m_pD3D, nullptr);
  ASSERT_EQ(app.EnumerateAdapters(), S_OK);
  app.m_bWindowed = TRUE;
  GetClientRect(window, &app.m_rcWindowClient);
  ASSERT_EQ(app.InitializeDevice(), S_OK);
  IDirect3DDevice8* device = app.m_pd3dDevice;
  {
    // As the scene owns them: the caustic, the water, the refraction target.
    Caustic caustic;
    CMultiCameraClockWater water;
    RenderToTexture refraction;
    Material material;
    TuningControl::CControl tuning;
    ASSERT_TRUE(tuning.LoadControlResource());
    water.GetEffect().Init(&material);
    ASSERT_EQ(caustic.Create(128, 128, 0.0015f, 0.043f), S_OK);
    ASSERT_EQ(refraction.Create(device, true, 0, 0), S_OK);
    water.GetEffect().SetRefractionTexture(refraction.texture);
    water.GetEffect().SetRefractionSource(&refraction);
    water.SetExtents(12, 0, 10, 0);
    water.SetCellSize(1.0f);
    water.ForceStep();
    water.Update();
    water.GetEffect().Bind();
    ASSERT_TRUE(water.AreBuffersValid());
    Map* projection = material.effect.GetMap(MaterialEffect::kProjection);
    ASSERT_EQ(projection->m_Textures.size(), 1u);
    EXPECT_EQ(projection->m_Textures[0], refraction.texture);

    const size_t mark = g_Log.GetText().size();
    app.FollowWindowSize(200, 150);
    const std::string log = g_Log.GetText().substr(mark);
    EXPECT_EQ(log.find("Could not reset"), std::string::npos) << log;
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);

    // The refraction target follows the new back buffer with its own depth
    // buffer; the caustic target keeps its size.
    ASSERT_TRUE(refraction.valid);
    EXPECT_EQ(refraction.width, 200u);
    EXPECT_NE(refraction.ownDepthSurface, nullptr);
    ASSERT_TRUE(caustic.GetTarget().valid);
    EXPECT_EQ(caustic.GetTarget().width, 128u);
    EXPECT_EQ(caustic.GetTarget().ownDepthSurface, nullptr);
    // The water makes its buffers again and takes the new picture.
    EXPECT_EQ(water.GetVertexBuffer(), nullptr);
    water.Update();
    EXPECT_TRUE(water.AreBuffersValid());
    EXPECT_NE(water.GetVertexBuffer(), nullptr);
    water.GetEffect().Bind();
    ASSERT_EQ(projection->m_Textures.size(), 1u);
    EXPECT_EQ(projection->m_Textures[0], refraction.texture);
    device->BeginScene();
    EXPECT_EQ(RenderCausticTexture(caustic, water, tuning, "Water.HighQuality.", {}), S_OK);
    device->EndScene();

    app.ReleaseDirect3D();
    EXPECT_FALSE(refraction.valid);
    EXPECT_FALSE(caustic.GetTarget().valid);
    EXPECT_EQ(water.GetVertexBuffer(), nullptr);
  }
  const d3d8::LayerObjectCounts after = d3d8::GetLayerObjectCounts();
  EXPECT_EQ(after.resources, before.resources);
  EXPECT_EQ(after.gpuTextures, before.gpuTextures);
  EXPECT_EQ(after.gpuBuffers, before.gpuBuffers);
  EXPECT_EQ(after.devices, before.devices);
  DestroyWindow(window);
}

}  // namespace
