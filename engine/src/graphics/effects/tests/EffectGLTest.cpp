// A textured, light-mapped quad drawn through the built-in BasicDiffuseLight
// effect on the Direct3D 8 layer over GL: probes where the light map is flat,
// and the whole frame against a reference image
// (tests/fixtures/diffuse_light_quad.bmp, drawn by a reference Direct3D 8
// from tests/probes/diffuse_light_quad.cpp with the same states).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "ExpandMeta.h"
#include "MemoryStorage.h"
#include "ReferencePicture.h"
#include "d3dapp/RenderDevice.h"
#include "d3dx8.h"
#include "graphics/effects/EffectManager.h"
#include "platform_log.h"

namespace {

constexpr D3DCOLOR kBackground = 0xFF203040;
constexpr D3DCOLOR kOrange = 0xFFE08020, kTeal = 0xFF20A0A0;
constexpr int kQuadLeft = 8, kQuadRight = 56;  // the same vertically
// The light map: a bright plateau around the middle, a dim one towards the
// corners, a smooth slope between (radii in texture coordinates).
constexpr uint8_t kBright = 0xE0, kDim = 0x40;
constexpr float kPlateau = 0.28f, kSlopeEnd = 0.42f;

struct Vertex {
  float x, y, z, rhw;
  DWORD color;
  float u0, v0, u1, v1;
};
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2;

using namespace reference_picture;

class EffectGLTest : public d3d8test::GLDeviceFixture {
 protected:
  void SetUp() override {
    GLDeviceFixture::SetUp();
    ASSERT_NE(device_, nullptr);
    CRenderDevice::Instance()->ResetCache(device_);
  }
  void TearDown() override {
    if (diffuse_) diffuse_->Release();
    if (light_) light_->Release();
    CRenderDevice::Instance()->ResetCache(nullptr);
    GLDeviceFixture::TearDown();
  }

  // A texture filled texel by texel with A8R8G8B8 colours.
  template <class Colour>
  IDirect3DTexture8* MakeTexture(int size, Colour colour) {
    IDirect3DTexture8* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture(size, size, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
    if (!texture) return nullptr;
    D3DLOCKED_RECT locked;
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        reinterpret_cast<DWORD*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = colour(x, y);
    texture->UnlockRect(0);
    return texture;
  }

  Picture ReadBack() { return ReadBackBuffer(device_); }

  IDirect3DTexture8* diffuse_ = nullptr;
  IDirect3DTexture8* light_ = nullptr;
};

// The colour the modulate-twice stage gives: texture x light x 2, clamped.
uint32_t Lit(D3DCOLOR texture, uint8_t light) {
  uint32_t out = 0;
  for (int shift : {0, 8, 16})
    out |= uint32_t(std::min(255, int(std::lround(Channel(texture, shift) * light * 2 / 255.0)))) << shift;
  return out;
}

}  // namespace

TEST_F(EffectGLTest, TexturedLightMappedQuadThroughBasicDiffuseLight) {
  // A 4 x 4 checkerboard of 8-texel squares, and a 16 x 16 light spot.
  diffuse_ = MakeTexture(32, [](int x, int y) { return ((x / 8 + y / 8) % 2) ? kTeal : kOrange; });
  light_ = MakeTexture(16, [](int x, int y) {
    const float r = std::hypot((x + 0.5f) / 16 - 0.5f, (y + 0.5f) / 16 - 0.5f);
    const float t = std::clamp((r - kPlateau) / (kSlopeEnd - kPlateau), 0.0f, 1.0f);
    const int grey = int(std::lround(kBright + (kDim - kBright) * t));
    return D3DCOLOR(0xFF000000u | grey * 0x010101u);
  });
  ASSERT_TRUE(diffuse_ && light_);

  // The effect as a material would hold it: its own copy of the manager's.
  EffectManager manager(Storage::CMainStorage::Instance());
  const Effect* found = manager.FindEffect("BasicDiffuseLight", {"Diffuse", "Light"});
  ASSERT_NE(found, nullptr);
  Effect effect = *found;
  EffectTechnique& technique = effect.GetTechnique(0);
  technique.SetTexture("Diffuse", diffuse_);
  technique.SetTexture("Light", light_);
  technique.SetDword("DiffuseTexCoordIndex", 0);
  technique.SetDword("LightTexCoordIndex", 1);
  technique.SetDword("DiffuseTransformFlags", D3DTTFF_DISABLE);
  technique.SetDword("LightTransformFlags", D3DTTFF_DISABLE);
  technique.SetDword("DiffuseAddressU", D3DTADDRESS_WRAP);
  technique.SetDword("DiffuseAddressV", D3DTADDRESS_WRAP);
  technique.SetDword("LightAddressU", D3DTADDRESS_CLAMP);
  technique.SetDword("LightAddressV", D3DTADDRESS_CLAMP);
  technique.SetDword("TextureFactor", 0xFF000000);  // the material's alpha, opaque

  CRenderDevice* rd = CRenderDevice::Instance();
  rd->SetRenderState(D3DRS_LIGHTING, FALSE);
  rd->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  rd->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // The light map is smooth; the checkerboard keeps its sharp squares.
  rd->SetTextureStageState(1, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
  rd->SetTextureStageState(1, D3DTSS_MINFILTER, D3DTEXF_LINEAR);

  // The checkerboard's coordinates are shifted by a third of a texel, so
  // that no pixel samples exactly on a square's edge, where rasterisers may
  // round either way.
  const float l = kQuadLeft, r = kQuadRight, a = 0.01f, b = 1.01f;
  const Vertex quad[] = {{l, l, 0.5f, 1, 0xFFFFFFFF, a, a, 0, 0},
                         {r, l, 0.5f, 1, 0xFFFFFFFF, b, a, 1, 0},
                         {l, r, 0.5f, 1, 0xFFFFFFFF, a, b, 0, 1},
                         {r, r, 0.5f, 1, 0xFFFFFFFF, b, b, 1, 1}};
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  ASSERT_EQ(technique.GetPassCount(), 1u);
  technique.ApplyPass(0);
  device_->SetVertexShader(kFvf);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
  ASSERT_EQ(device_->EndScene(), D3D_OK);
  const Picture frame = ReadBack();

  // Probes at the centres of checker squares (12 pixels each) where the
  // light map is flat: the four around the middle under the bright plateau,
  // the four corners under the dim one. A reference Direct3D 8 gives these
  // colours exactly; the tolerance allows for 8-bit rounding.
  const struct {
    int square_x, square_y;
    uint8_t light;
  } probes[] = {{1, 1, kBright}, {2, 1, kBright}, {1, 2, kBright}, {2, 2, kBright},
                {0, 0, kDim},    {3, 0, kDim},    {0, 3, kDim},    {3, 3, kDim}};
  for (const auto& p : probes) {
    const int x = kQuadLeft + 12 * p.square_x + 6, y = kQuadLeft + 12 * p.square_y + 6;
    const D3DCOLOR texel = ((p.square_x + p.square_y) % 2) ? kTeal : kOrange;
    const uint32_t expected = Lit(texel, p.light), actual = frame[y * kSize + x];
    EXPECT_LE(Difference(actual, expected), 3)
        << "square " << p.square_x << "," << p.square_y << ": " << std::hex << actual << ", expected " << expected;
  }
  EXPECT_LE(Difference(frame[2 * kSize + 2], kBackground), 1) << "outside the quad";

  // The whole frame against the reference. Edge pixels of the quad and of
  // the squares may round differently between rasterisers; the mean must
  // stay at rounding level.
  Picture reference;
  const std::string referencePath = std::string(QUILLOMER_EFFECT_TEST_DATA) + "/diffuse_light_quad.bmp";
  if (!ReadBmp(referencePath, &reference)) {
    WriteBmp("diffuse_light_quad_actual.bmp", frame);
    FAIL() << "no reference " << referencePath << "; this frame is diffuse_light_quad_actual.bmp in the build folder";
  }
  double sum = 0;
  int far = 0;
  Picture difference(frame.size());
  for (size_t i = 0; i < frame.size(); ++i) {
    const int d = Difference(frame[i], reference[i]);
    sum += d;
    far += d > 24;
    difference[i] = uint32_t(std::min(255, d * 4)) * 0x010101u;
  }
  const double mean = sum / double(frame.size());
  const int kMaxFarPixels = 24;            // edge pixels of the quad and of the squares
  const double kMaxMeanDifference = 1.0;  // rounding only, everywhere else
  if (far > kMaxFarPixels || mean > kMaxMeanDifference) {
    WriteBmp("diffuse_light_quad_actual.bmp", frame);
    WriteBmp("diffuse_light_quad_difference.bmp", difference);
  }
  EXPECT_LE(far, kMaxFarPixels) << "see diffuse_light_quad_actual.bmp and _difference.bmp in the build folder";
  EXPECT_LE(mean, kMaxMeanDifference);
}

// Every pass of every built-in technique is one the device draws: applied
// with a texture for each map and the maps' usual values, it validates.
TEST_F(EffectGLTest, EveryBuiltInTechniqueValidates) {
  diffuse_ = MakeTexture(4, [](int, int) { return kOrange; });
  ASSERT_NE(diffuse_, nullptr);
  EffectManager manager(Storage::CMainStorage::Instance());
  ASSERT_NE(manager.FindEffect("BasicDiffuse", {"Diffuse"}), nullptr);
  ASSERT_EQ(manager.GetEffects().size(), 34u);
  // Cube maps where the effects sample them.
  IDirect3DCubeTexture8* cube = nullptr;
  ASSERT_EQ(device_->CreateCubeTexture(4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
  const std::set<std::string> cubes = {"Environment", "Specular", "NormalizationCubeMap", "SpecularCubeTex"};
  CRenderDevice* rd = CRenderDevice::Instance();
  for (const auto& source : manager.GetEffects()) {
    Effect effect = *source;
    if (effect.IsMeta()) effects_test::ExpandMeta(effect);
    for (uint32_t t = 0; t < effect.GetTechniqueCount(); ++t) {
      EffectTechnique& technique = effect.GetTechnique(t);
      for (uint32_t p = 0; p < technique.GetPassCount(); ++p) {
        const EffectPass& pass = technique.GetPass(p);
        for (const auto& texture : pass.textures)
          texture.variable->WriteTexture(cubes.count(texture.variable->name)
                                             ? static_cast<IDirect3DBaseTexture8*>(cube)
                                             : static_cast<IDirect3DBaseTexture8*>(diffuse_));
        for (const auto& state : pass.textureStageStates)
          if (state.type == D3DTSS_ADDRESSU || state.type == D3DTSS_ADDRESSV) state.variable->WriteDword(D3DTADDRESS_WRAP);
        for (const auto& state : pass.renderStates)
          if (!state.variable->effectName.empty()) state.variable->WriteDword(0xFF808080);  // texture factors
        rd->PushStates();
        technique.ApplyPass(int32_t(p));
        DWORD passes = 0;
        EXPECT_EQ(device_->ValidateDevice(&passes), D3D_OK)
            << source->GetSourceName() << ", " << technique.GetName() << ", pass " << p;
        rd->PopStates();
      }
    }
  }
  for (DWORD stage = 0; stage < 8; ++stage) device_->SetTexture(stage, nullptr);
  device_->SetVertexShader(D3DFVF_XYZ);
  device_->SetPixelShader(0);
  EXPECT_EQ(cube->Release(), 0u);
}

namespace {
std::string g_LayerLog;

// Made on the device from assembly text; 0 when it does not assemble.
DWORD MakeShader(IDirect3DDevice8* device, const char* text, const DWORD* declaration) {
  ID3DXBuffer* code = nullptr;
  if (FAILED(D3DXAssembleShader(text, UINT(strlen(text)), 0, nullptr, &code, nullptr)) || !code) return 0;
  DWORD handle = 0;
  const DWORD* function = static_cast<const DWORD*>(code->GetBufferPointer());
  const HRESULT hr = declaration ? device->CreateVertexShader(declaration, function, &handle, 0)
                                 : device->CreatePixelShader(function, &handle);
  code->Release();
  return SUCCEEDED(hr) ? handle : 0;
}
}  // namespace

// Shader handles are the device's own. An effect with shaders is read and
// drawn on one device; that device goes as the frame lets it go; the next one
// makes shaders of its own first, as a material's meta effect does, and then
// the effect, searched again, draws the same picture there, with no handle
// the device does not know.
TEST_F(EffectGLTest, TheNextDeviceDrawsWithShadersMadeForIt) {
  effects_test::MemoryStorage storage;
  storage.files.emplace_back(
      "GREEN.XML",
      "<Effect><Name>Green</Name><Condition/><Technique><Name>T</Name><Pass>"
      "<VertexShader><Declaration><Stream><Register Number='0' Type='Float4'/></Stream></Declaration>"
      "<Code><![CDATA[vs.1.1\nmov oPos, v0\n]]></Code></VertexShader>"
      "<PixelShader><Code><![CDATA[ps.1.1\ndef c0, 0.0, 1.0, 0.0, 1.0\nmov r0, c0\n]]></Code></PixelShader>"
      "</Pass></Technique></Effect>");
  EffectManager manager(&storage);
  g_LayerLog.clear();
  platform::SetLogSink([](const char* text) { g_LayerLog += text; });
  const auto draw = [&] {
    const Effect* found = manager.FindEffect("Green", {});
    EXPECT_NE(found, nullptr);
    if (!found) return DWORD(0);
    const Effect effect = *found;  // as a material holds it
    CRenderDevice* rd = CRenderDevice::Instance();
    rd->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    rd->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0), D3D_OK);
    device_->BeginScene();
    effect.GetTechnique(0).ApplyPass(0);
    const float quad[] = {-0.5f, 0.5f, 0.5f, 1, 0.5f, 0.5f, 0.5f, 1, -0.5f, -0.5f, 0.5f, 1, 0.5f, -0.5f, 0.5f, 1};
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, 4 * sizeof(float)), D3D_OK);
    device_->EndScene();
    device_->SetVertexShader(D3DFVF_XYZ);
    device_->SetPixelShader(0);
    return Pixel(32, 32);
  };
  EXPECT_TRUE(d3d8test::ColorNear(draw(), 0xFF00FF00, 1)) << "the first device";

  CRenderDevice::Instance()->ReleaseDevice();
  ASSERT_NE(CreateDevice(), nullptr);
  CRenderDevice::Instance()->ResetCache(device_);
  const DWORD declaration[] = {0x20000000u, 0x40000000u | 3u << 16, 0xFFFFFFFFu};  // stream 0, v0 float4
  const DWORD ownVertex = MakeShader(device_, "vs.1.1\nmov oPos, v0\n", declaration);
  const DWORD ownPixel = MakeShader(device_, "ps.1.1\ndef c0, 1.0, 0.0, 0.0, 1.0\nmov r0, c0\n", nullptr);
  ASSERT_NE(ownVertex, 0u);
  ASSERT_NE(ownPixel, 0u);
  EXPECT_TRUE(d3d8test::ColorNear(draw(), 0xFF00FF00, 1)) << "the next device";
  platform::SetLogSink(nullptr);
  EXPECT_EQ(g_LayerLog.find("unknown handle"), std::string::npos) << g_LayerLog;
  EXPECT_EQ(device_->DeleteVertexShader(ownVertex), D3D_OK);
  EXPECT_EQ(device_->DeletePixelShader(ownPixel), D3D_OK);
}
