#include "d3dapp/BlurRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "FakeDevice.h"
#include "d3dapp/RenderDevice.h"
#include "utils/Log.h"
#include "utils/Random.h"

namespace {

using d3dapp_test::FakeDevice;
using d3dapp_test::MemoryTexture;

class BlurRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SRand(1);
    CRenderDevice::Instance()->ResetCache(&device);
    source = new MemoryTexture(64, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
  }
  void TearDown() override { source->Release(); }

  std::unique_ptr<CRandomBlur> MakeBlur(int units, int level, int size = 0) {
    device.caps.MaxSimultaneousTextures = DWORD(units);
    auto blur = std::make_unique<CRandomBlur>(&device, source, size);
    blur->SetLevel(level);
    return blur;
  }
  IDirect3DSurface8* TargetSurface(const CRandomBlur& blur, int i) {
    return static_cast<MemoryTexture*>(blur.GetTarget(i))->levels[0].get();
  }
  // Texture coordinate pairs of a draw's first vertex.
  static int SamplesOf(const d3dapp_test::Draw& draw) { return int((draw.fvf & D3DFVF_TEXCOUNT_MASK) >> 8); }

  FakeDevice device;
  MemoryTexture* source = nullptr;
};

TEST_F(BlurRenderTest, LevelsGivePassesSamplesAndRadius) {
  const struct {
    int level, passes, samples;
    float radius;
  } cases[] = {
      {-3, 0, 0, 0.0f},      {0, 0, 0, 0.0f},       {1, 1, 0, 0.000001f}, {2, 2, 1, 0.000001f},
      {3, 3, 2, 0.000001f},  {4, 4, 3, 0.000001f},  {5, 5, 4, 0.000001f}, {6, 5, 4, 0.000101f},
      {15, 5, 4, 0.001001f},
  };
  CRandomBlur blur(&device, source, 0);
  for (const auto& c : cases) {
    blur.SetLevel(c.level);
    EXPECT_EQ(blur.GetPassCount(), c.passes) << "level " << c.level;
    EXPECT_EQ(blur.GetSamplesPerPass(), c.samples) << "level " << c.level;
    EXPECT_FLOAT_EQ(blur.GetRadius(), c.radius) << "level " << c.level;
  }
}

TEST_F(BlurRenderTest, NoBlurReturnsTheSourceWithoutDrawing) {
  for (int level : {0, 1}) {
    auto blur = MakeBlur(4, level);
    EXPECT_EQ(blur->Update(), source) << "level " << level;
  }
  // Before any SetLevel the radius is 0.
  CRandomBlur fresh(&device, source, 0);
  EXPECT_EQ(fresh.Update(), source);
  EXPECT_TRUE(device.draws.empty());
}

TEST_F(BlurRenderTest, LevelTwoCopiesAtTexelCentresThroughBothTargets) {
  auto blur = MakeBlur(4, 2);
  IDirect3DTexture8* result = blur->Update();
  ASSERT_EQ(device.draws.size(), 2u);
  EXPECT_EQ(result, blur->GetTarget(1));
  EXPECT_EQ(device.draws[0].target, TargetSurface(*blur, 0));
  EXPECT_EQ(device.draws[0].textures[0], source);
  EXPECT_EQ(device.draws[1].target, TargetSurface(*blur, 1));
  EXPECT_EQ(device.draws[1].textures[0], blur->GetTarget(0));
  for (const auto& draw : device.draws) {
    EXPECT_EQ(draw.fvf, DWORD(D3DFVF_XYZRHW | D3DFVF_TEX1));
    EXPECT_EQ(draw.colorOp[0], DWORD(D3DTOP_SELECTARG1));
    EXPECT_EQ(draw.textureFactor, 0xFFFFFFFFu);
    EXPECT_EQ(draw.depth, nullptr);
    EXPECT_EQ(draw.alphaBlend, DWORD(TRUE));
    EXPECT_EQ(draw.sourceBlend, DWORD(D3DBLEND_ONE));
    EXPECT_EQ(draw.destinationBlend, DWORD(D3DBLEND_ONE));
    // One sample is its own mean: exactly half a texel, on whole-pixel corners.
    EXPECT_FLOAT_EQ(draw.vertices[4], 0.5f / 64);
    EXPECT_FLOAT_EQ(draw.vertices[5], 0.5f / 32);
    EXPECT_EQ(draw.vertices[6], 64.0f);  // second vertex: right, top
    EXPECT_FLOAT_EQ(draw.vertices[10], 1.0f + 0.5f / 64);
  }
}

TEST_F(BlurRenderTest, SamplesAreSummedInAsFewDrawsAsTheUnitsAllow) {
  const struct {
    int units;
    std::vector<int> samplesPerDraw;  // of one pass
  } cases[] = {{1, {1, 1, 1, 1}}, {2, {2, 2}}, {3, {3, 1}}, {4, {4}}, {8, {4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.units << " texture units");
    device.draws.clear();
    auto blur = MakeBlur(c.units, 5);
    EXPECT_EQ(blur->Update(), blur->GetTarget(0)) << "passes write targets 0, 1, 0, 1, 0";
    ASSERT_EQ(device.draws.size(), 5 * c.samplesPerDraw.size());
    for (size_t i = 0; i < c.samplesPerDraw.size(); ++i) {
      const auto& draw = device.draws[i];
      const int expected = c.samplesPerDraw[i];
      EXPECT_EQ(SamplesOf(draw), expected);
      if (expected > 1) {
        EXPECT_EQ(draw.textureFactor, 0x40404040u) << "weight 1/4 is 64, also in alpha";
        EXPECT_EQ(draw.colorOp[1], DWORD(D3DTOP_MODULATEALPHA_ADDCOLOR));
        EXPECT_EQ(draw.colorOp[expected], DWORD(D3DTOP_DISABLE));
        EXPECT_EQ(draw.stride, (2u * c.units + 4) * 4);
      } else {
        EXPECT_EQ(draw.textureFactor, 0xFF404040u);
        EXPECT_EQ(draw.colorOp[0], DWORD(D3DTOP_MODULATE));
      }
    }
  }
}

TEST_F(BlurRenderTest, OffsetsOfAPassCentreOnHalfATexel) {
  auto blur = MakeBlur(1, 15);
  blur->Update();
  ASSERT_EQ(device.draws.size(), 20u);
  for (int pass = 0; pass < 5; ++pass) {
    float du = 0, dv = 0, spread = 0;
    for (int k = 0; k < 4; ++k) {
      const auto& draw = device.draws[size_t(pass * 4 + k)];
      du += draw.vertices[4] - 0.5f / 64;
      dv += draw.vertices[5] - 0.5f / 32;
      spread += std::fabs(draw.vertices[4] - 0.5f / 64);
    }
    EXPECT_NEAR(du, 0.0f, 1e-6f) << "pass " << pass;
    EXPECT_NEAR(dv, 0.0f, 1e-6f) << "pass " << pass;
    EXPECT_GT(spread, 0.0f) << "pass " << pass;
  }
}

TEST_F(BlurRenderTest, UpdatesLeaveTheCallersTargetAndStates) {
  const DWORD blend = device.renderStates[D3DRS_ALPHABLENDENABLE];
  const ULONG backBufferReferences = device.backBuffer.References();
  D3DVIEWPORT8 callers{10, 20, 300, 200, 0.0f, 1.0f};
  device.SetViewport(&callers);
  auto blur = MakeBlur(3, 7);
  blur->Update();
  EXPECT_EQ(device.renderTarget, &device.backBuffer);
  EXPECT_EQ(device.depthSurface, &device.depthBuffer);
  EXPECT_EQ(device.viewport.X, 10u);
  EXPECT_EQ(device.viewport.Width, 300u);
  EXPECT_EQ(device.renderStates[D3DRS_ALPHABLENDENABLE], blend);
  EXPECT_EQ(device.renderStates[D3DRS_ZENABLE], DWORD(D3DZB_TRUE));
  EXPECT_EQ(device.stageStates[1][D3DTSS_COLOROP], DWORD(D3DTOP_DISABLE));
  for (IDirect3DBaseTexture8* texture : device.textures) EXPECT_EQ(texture, nullptr);
  EXPECT_EQ(device.backBuffer.References(), backBufferReferences);
  blur->Release();
  EXPECT_EQ(device.backBuffer.References(), backBufferReferences);
  EXPECT_EQ(device.references, 1u);
  EXPECT_EQ(source->references, 1u);
}

TEST_F(BlurRenderTest, AFailedPassInvalidatesTheBlurForGood) {
  auto blur = MakeBlur(4, 6);
  device.renderTargetFailures = 1;
  EXPECT_EQ(blur->Update(), nullptr);
  EXPECT_FALSE(blur->IsValid());
  EXPECT_EQ(device.renderTarget, &device.backBuffer);
  EXPECT_EQ(blur->Update(), nullptr);
}

TEST_F(BlurRenderTest, SizesAndConstructionFailures) {
  auto sized = MakeBlur(4, 0, -16);
  D3DSURFACE_DESC desc;
  sized->GetTarget(1)->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 16u);
  EXPECT_EQ(desc.Height, 16u);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  auto same = MakeBlur(4, 0, 0);
  same->GetTarget(0)->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 64u);
  EXPECT_EQ(desc.Height, 32u);
  EXPECT_EQ(g_BlurSamples.size(), 10000u);

  CRandomBlur withoutSource(&device, nullptr, 0);
  EXPECT_FALSE(withoutSource.IsValid());
  EXPECT_EQ(withoutSource.Update(), nullptr);

  const size_t mark = g_Log.GetText().size();
  auto* odd = new MemoryTexture(8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED);  // no render-target texture of it
  CRandomBlur failed(&device, odd, 0);
  EXPECT_FALSE(failed.IsValid());
  EXPECT_NE(g_Log.GetText().find("Error in engine/src/d3dapp/BlurRender.cpp, line ", mark), std::string::npos);
  failed.Release();
  odd->Release();
}

TEST_F(BlurRenderTest, TextureFormatBitsAndTheSampleTable) {
  EXPECT_EQ(CRandomBlur::GetTextureFVF(0), 0u);
  EXPECT_EQ(CRandomBlur::GetTextureFVF(3), DWORD(D3DFVF_TEX3));
  EXPECT_EQ(CRandomBlur::GetTextureFVF(8), DWORD(D3DFVF_TEX8));
  const size_t mark = g_Log.GetText().size();
  EXPECT_EQ(CRandomBlur::GetTextureFVF(9), 0u);
  EXPECT_NE(g_Log.GetText().find("CRandomBlur::GetTextureFVF bad texture count 9.\n", mark), std::string::npos);

  // The table's numbers are normally distributed: mean 0, deviation 1.
  SRand(7);
  CRandomBlur blur(&device, source, 0);
  double sum = 0, squares = 0;
  for (const auto& s : g_BlurSamples) {
    sum += s.first + s.second;
    squares += double(s.first) * s.first + double(s.second) * s.second;
  }
  const double n = 2.0 * g_BlurSamples.size(), mean = sum / n;
  EXPECT_NEAR(mean, 0.0, 0.03);
  EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 1.0, 0.03);
}

}  // namespace
