// A material read from an "M" record with a diffuse, a bump and a light map
// draws a lit quad through the effect chosen for it, on the Direct3D 8 layer
// over GL, under the default capability profile (per-light bump mapping with
// shaders: an ambient base pass, then one added pass for the light) and
// under "dx7" (no shaders: the fixed-function diffuse and light-map
// technique). Each frame is compared with its reference image
// (tests/fixtures/material/material_quad_<profile>.bmp), drawn by a
// reference Direct3D 8 from tests/probes/material_quad.cpp with the same
// textures, states, shaders and constants. The quad is drawn once as the probe
// places it and once moved back by its vertices and forward by the world
// matrix: the same picture, but through matrices that are not symmetric, so
// that one handed to a shader untransposed shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "ReferencePicture.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/TextureCache.h"
#include "graphics/effects/Material.h"
#include "packagewriter/MaterialRecord.h"
#include "utils/FileStorage.h"
#include "utils/Log.h"

namespace {

constexpr uint32_t kBackground = 0x203040;

using namespace reference_picture;

// ---- The scene: the same numbers as the probe ----

// The diffuse map: a 4 x 4 checkerboard of 8-texel squares.
std::vector<uint32_t> DiffuseTexels() {
  std::vector<uint32_t> t(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) t[y * 32 + x] = ((x / 8 + y / 8) % 2) ? 0x20A0A0 : 0xE08020;
  return t;
}
// The bump map: normals (x, y, z) packed as x * 127.5 + 127.5; the left half
// leans towards +u, the right half faces straight out.
std::vector<uint32_t> BumpTexels() {
  std::vector<uint32_t> t(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) t[y * 32 + x] = x < 16 ? 0xCC80E5 : 0x8080FF;
  return t;
}
// The light map: bright in the middle 8 x 8 texels, dim around.
std::vector<uint32_t> LightTexels() {
  std::vector<uint32_t> t(16 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) t[y * 16 + x] = (x >= 4 && x < 12 && y >= 4 && y < 12) ? 0xC0C0C0 : 0x505050;
  return t;
}

struct Vertex {
  float x, y, z;
  float nx, ny, nz;
  float u0, v0, u1, v1;
};
struct TangentFrame {
  float tx, ty, tz, bx, by, bz;
};
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;

struct MaterialCase {
  const char* name;
  const char* profile;
  D3DXVECTOR3 world;  // the world matrix's translation, taken off the vertices
};

void PrintTo(const MaterialCase& c, std::ostream* out) { *out << c.name; }

class MaterialGLTest : public d3d8test::GLDeviceFixture, public ::testing::WithParamInterface<MaterialCase> {
 protected:
  void SetUp() override {
    GLDeviceFixture::SetUp();
    ASSERT_NE(device_, nullptr);
    if (std::string(GetParam().profile) != "default") {
      // The profile is taken when the Direct3D object is made.
      ASSERT_EQ(device_->Release(), 0u);
      device_ = nullptr;
      d3d_->Release();
      setenv("QUILLOMER_D3D_CAPS", GetParam().profile, 1);
      d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
      unsetenv("QUILLOMER_D3D_CAPS");
      ASSERT_NE(CreateDevice(), nullptr);
    }
    CRenderDevice* rd = CRenderDevice::Instance();
    rd->ResetCache(device_);
    for (DWORD i = 0; i < CRenderDevice::kLightCount; ++i) rd->LightEnable(i, FALSE);
    rd->SetProjectionNearBias(0.0f);
  }
  void TearDown() override {
    if (device_) {
      for (DWORD stage = 0; stage < 8; ++stage) device_->SetTexture(stage, nullptr);
      device_->SetStreamSource(0, nullptr, 0);
      device_->SetStreamSource(1, nullptr, 0);
    }
    if (m_pFrames) m_pFrames->Release();
    if (m_pVertices) m_pVertices->Release();
    m_Material.reset();
    m_Cache.reset();
    CRenderDevice::Instance()->ReleaseDevice();
    CRenderDevice::Instance()->ResetCache(nullptr);
    GLDeviceFixture::TearDown();
  }

  void MakeMaterial() {
    FileStorage::CPackageWriter writer;
    writer.AddEntry("checker.bmp", "BMP", imagewriter::EncodeBmp24(32, 32, DiffuseTexels()));
    writer.AddEntry("bumps.bmp", "BMP", imagewriter::EncodeBmp24(32, 32, BumpTexels()));
    writer.AddEntry("spot.bmp", "BMP", imagewriter::EncodeBmp24(16, 16, LightTexels()));
    FileStorage::MaterialRecord record;
    record.specular[0] = record.specular[1] = record.specular[2] = 0.5f;
    record.specular[3] = 1.0f;
    const uint16_t clamp = (2 << 2) | (2 << 4);  // address modes minus 1
    record.maps.push_back({FileStorage::kMaterialMapDiffuse, {0, 0, {{"checker.bmp", 0, 0}}}});
    record.maps.push_back({FileStorage::kMaterialMapBump, {0, 0, {{"bumps.bmp", 0, 0}}}});
    record.maps.push_back({FileStorage::kMaterialMapLight, {clamp, 1, {{"spot.bmp", 0, 0}}}});
    writer.AddEntry("Checker", "M", FileStorage::WriteMaterialRecord(record));
    m_Bytes = writer.Build();
    ASSERT_TRUE(m_Package.OpenMemory(m_Bytes.data(), m_Bytes.size(), "material scene"));
    m_Cache.reset(new CTextureCache(device_));
    FileStorage::CMemoryReader* reader = m_Package.GetFile("Checker", "M");
    ASSERT_NE(reader, nullptr);
    m_Material.reset(Material::CreateFromStream(*reader, "Checker", m_Package, *m_Cache));
  }

  // The quad spans x and y from -0.75 to 0.75 at z = 1, facing the camera
  // at the origin; an orthographic projection puts it at pixels 8 to 56.
  void MakeQuad() {
    // The checkerboard's coordinates are shifted by a third of a texel, so
    // that no pixel samples exactly on a square's edge.
    const float a = 0.01f, b = 1.01f;
    Vertex quad[] = {{-0.75f, 0.75f, 1, 0, 0, -1, a, a, 0, 0},
                     {0.75f, 0.75f, 1, 0, 0, -1, b, a, 1, 0},
                     {-0.75f, -0.75f, 1, 0, 0, -1, a, b, 0, 1},
                     {0.75f, -0.75f, 1, 0, 0, -1, b, b, 1, 1}};
    const D3DXVECTOR3& world = GetParam().world;
    for (Vertex& v : quad) {
      v.x -= world.x;
      v.y -= world.y;
      v.z -= world.z;
    }
    const TangentFrame frame = {1, 0, 0, 0, -1, 0};
    const TangentFrame frames[] = {frame, frame, frame, frame};
    ASSERT_EQ(device_->CreateVertexBuffer(sizeof quad, 0, 0, D3DPOOL_MANAGED, &m_pVertices), D3D_OK);
    ASSERT_EQ(device_->CreateVertexBuffer(sizeof frames, 0, 0, D3DPOOL_MANAGED, &m_pFrames), D3D_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(m_pVertices->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, quad, sizeof quad);
    m_pVertices->Unlock();
    ASSERT_EQ(m_pFrames->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, frames, sizeof frames);
    m_pFrames->Unlock();
  }

  void SetUpScene() {
    CRenderDevice* rd = CRenderDevice::Instance();
    D3DXMATRIX identity, world, projection;
    D3DXMatrixIdentity(&identity);
    D3DXMatrixTranslation(&world, GetParam().world.x, GetParam().world.y, GetParam().world.z);
    D3DXMatrixOrthoLH(&projection, 2.0f, 2.0f, 0.0f, 10.0f);
    rd->SetTransform(D3DTS_WORLD, &world);
    rd->SetTransform(D3DTS_VIEW, &identity);
    rd->SetTransform(D3DTS_PROJECTION, &projection);
    // No scene camera: the eye is at the origin.
    D3DLIGHT8 light = {};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = {1.0f, 0.9f, 0.8f, 1.0f};
    light.Position = {-0.25f, 0.25f, 0.5f};
    light.Range = 100.0f;
    light.Attenuation0 = 1.0f;
    light.Attenuation1 = 0.01f;  // the shader's range, 0.04 / 0.01, reaches the whole quad
    ASSERT_EQ(rd->SetLight(0, &light), D3D_OK);
    ASSERT_EQ(rd->LightEnable(0, TRUE), D3D_OK);
    rd->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
    rd->SetRenderState(D3DRS_LIGHTING, FALSE);
    rd->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  }

  Picture Draw() {
    CRenderDevice* rd = CRenderDevice::Instance();
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000 | kBackground, 1.0f, 0),
              D3D_OK);
    EXPECT_EQ(device_->BeginScene(), D3D_OK);
    device_->SetStreamSource(0, m_pVertices, sizeof(Vertex));
    device_->SetStreamSource(1, m_pFrames, sizeof(TangentFrame));
    for (int32_t pass = 0; pass < m_Material->GetPassCount(); ++pass) {
      // As the mesh draws: each pass in a state frame of its own, from the
      // mesh's vertex format unless the pass sets a vertex shader.
      rd->PushStates();
      device_->SetVertexShader(kFvf);
      m_Material->Apply(device_, pass);
      EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK) << "pass " << pass;
      rd->PopStates();
    }
    EXPECT_EQ(device_->EndScene(), D3D_OK);
    return ReadBack();
  }

  Picture ReadBack() { return ReadBackBuffer(device_); }

  std::vector<uint8_t> m_Bytes;
  FileStorage::CPackage m_Package;
  std::unique_ptr<CTextureCache> m_Cache;
  std::unique_ptr<Material> m_Material;
  IDirect3DVertexBuffer8* m_pVertices = nullptr;
  IDirect3DVertexBuffer8* m_pFrames = nullptr;
};

}  // namespace

TEST_P(MaterialGLTest, ABumpAndLightMappedMaterialDrawsThroughItsEffect) {
  const std::string profile = GetParam().profile;
  SetUpScene();
  MakeMaterial();
  ASSERT_TRUE(m_Material);
  MakeQuad();
  ASSERT_EQ(m_Material->effect.GetName(), "BasicDiffuseBumpLightmapOmni");
  const EffectTechnique* technique = m_Material->effect.CurrentTechnique();
  ASSERT_NE(technique, nullptr);
  if (profile == "default") {
    // Per light: the ambient base pass, then the bump-mapped light pass.
    EXPECT_EQ(technique->GetName(), "OmniPass");
    EXPECT_TRUE(m_Material->effect.perLight);
    EXPECT_EQ(m_Material->GetPassCount(), 2);
    EXPECT_TRUE(m_Material->PassUsesTangent(1));
  } else {
    // No shaders: the light map over the diffuse map, without bumps.
    EXPECT_EQ(technique->GetName(), "DiffuseLightmap");
    EXPECT_EQ(m_Material->GetPassCount(), 1);
  }
  EXPECT_TRUE(m_Material->effect.validated);
  const Picture frame = Draw();
  EXPECT_LE(Difference(frame[2 * kSize + 2], kBackground), 1) << "outside the quad";

  // The whole frame against the reference. Edge pixels of the quad, the
  // squares and the light map's bright square may round differently between
  // rasterisers; the mean must stay at rounding level.
  const std::string name = std::string("material_quad_") + GetParam().name;
  Picture reference;
  const std::string referencePath =
      std::string(QUILLOMER_MATERIAL_TEST_DATA) + "/material_quad_" + profile + ".bmp";
  if (!ReadBmp(referencePath, &reference)) {
    WriteBmp(name + "_actual.bmp", frame);
    FAIL() << "no reference " << referencePath << "; this frame is " << name << "_actual.bmp in the build folder";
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
  const int kMaxFarPixels = 48;           // edge pixels of the quad, the squares and the bright square
  const double kMaxMeanDifference = 1.5;  // rounding, and the shader's arithmetic at 8 bits, everywhere else
  if (far > kMaxFarPixels || mean > kMaxMeanDifference) {
    WriteBmp(name + "_actual.bmp", frame);
    WriteBmp(name + "_difference.bmp", difference);
  }
  EXPECT_LE(far, kMaxFarPixels) << "see " << name << "_actual.bmp and _difference.bmp in the build folder";
  EXPECT_LE(mean, kMaxMeanDifference);
}

namespace {
const MaterialCase kDefaultProfileCases[] = {{"default", "default", {0, 0, 0}},
                                             {"default_moved", "default", {0.3f, -0.2f, 0.5f}}};
const MaterialCase kAllProfileCases[] = {kDefaultProfileCases[0], kDefaultProfileCases[1],
                                         {"dx7", "dx7", {0, 0, 0}},
                                         {"dx7_moved", "dx7", {0.3f, -0.2f, 0.5f}}};
std::string CaseName(const ::testing::TestParamInfo<MaterialCase>& info) { return info.param.name; }

// The cases that need pixel shaders 1.4, which only the default profile has.
class MaterialPixelShader14GLTest : public MaterialGLTest {};
}  // namespace

INSTANTIATE_TEST_SUITE_P(Profiles, MaterialGLTest, ::testing::ValuesIn(kAllProfileCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Profiles, MaterialPixelShader14GLTest, ::testing::ValuesIn(kDefaultProfileCases), CaseName);

// Without its light map the material takes the per-pixel lit bump effect,
// whose first technique lights the ambient base and two lights in one pass
// where the card runs pixel shaders 1.4: the same picture within one step of
// a channel as the base pass and the two added light passes it stands for.
// A third light hands the draw to the per-light passes, and its going back
// to the one pass.
TEST_P(MaterialPixelShader14GLTest, TwoLightsAreLitInOnePassAndMoreLightsPerPass) {
  SetUpScene();
  MakeMaterial();
  ASSERT_TRUE(m_Material);
  MakeQuad();
  CRenderDevice* rd = CRenderDevice::Instance();
  D3DLIGHT8 second = {};
  second.Type = D3DLIGHT_POINT;
  second.Diffuse = {0.3f, 0.4f, 0.6f, 1.0f};
  second.Position = {0.5f, -0.4f, 0.3f};
  second.Range = 100.0f;
  second.Attenuation0 = 1.0f;
  second.Attenuation1 = 0.02f;
  ASSERT_EQ(rd->SetLight(1, &second), D3D_OK);
  ASSERT_EQ(rd->LightEnable(1, TRUE), D3D_OK);
  m_Material->SetMapEnabled(MaterialEffect::kLight, false);
  MaterialEffect& effect = m_Material->effect;
  ASSERT_EQ(effect.GetName(), "BasicDiffuseBumpOmni");
  ASSERT_NE(effect.CurrentTechnique(), nullptr);
  EXPECT_EQ(effect.CurrentTechnique()->GetName(), "LightsOnePass");
  EXPECT_EQ(m_Material->GetPassCount(), 1);
  const Picture onePass = Draw();

  uint32_t omni = 0;
  while (omni < effect.GetTechniqueCount() && effect.GetTechnique(omni).GetName() != "OmniPass") ++omni;
  ASSERT_LT(omni, effect.GetTechniqueCount());
  effect.SelectTechnique(omni);
  EXPECT_EQ(m_Material->GetPassCount(), 3) << "the base and a pass per light";
  const Picture perLight = Draw();
  int apart = 0, worst = 0;
  for (size_t i = 0; i < onePass.size(); ++i) {
    const int d = Difference(onePass[i], perLight[i]);
    worst = std::max(worst, d);
    apart += d > 1;
  }
  EXPECT_EQ(apart, 0) << "pixels apart by more than 1 (the worst by " << worst << ")";
  EXPECT_GT(Difference(onePass[32 * kSize + 20], kBackground), 16) << "the quad is drawn";

  effect.SelectTechnique();
  ASSERT_EQ(effect.CurrentTechnique()->GetName(), "LightsOnePass");
  D3DLIGHT8 third = second;
  third.Position = {-0.5f, -0.5f, 0.4f};
  ASSERT_EQ(rd->SetLight(2, &third), D3D_OK);
  ASSERT_EQ(rd->LightEnable(2, TRUE), D3D_OK);
  effect.FitTechniqueToLights();
  EXPECT_EQ(effect.CurrentTechnique()->GetName(), "OmniPass");
  EXPECT_EQ(m_Material->GetPassCount(), 4);
  ASSERT_EQ(rd->LightEnable(2, FALSE), D3D_OK);
  effect.FitTechniqueToLights();
  EXPECT_EQ(effect.CurrentTechnique()->GetName(), "LightsOnePass");
  EXPECT_EQ(m_Material->GetPassCount(), 1);
}
