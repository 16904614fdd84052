// The shaders the Lua builders write, drawn through the built-in meta effects
// on the GL device and compared with a CPU evaluation of the same maths: the
// per-pixel lit bump map (BumpVS with BumpPS, through BasicDiffuseBumpOmni)
// and the environment-mapped bump map (EnvironmentBumpVS with
// EnvironmentBumpPS, texm3x3vspec on a cube map, through
// BasicDiffuseEnvironmentBump), and the water's reflection, whose opacity
// the Fresnel mode chooses (QuillomerWater). The CPU side runs each vertex
// shader's formulas on the quad's corners, interpolates them over the
// triangle that holds a probed pixel, samples the same texels and runs the
// pixel shader's formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "ExpandMeta.h"
#include "TextTestSupport.h"
#include "d3dapp/RenderDevice.h"
#include "graphics/effects/EffectManager.h"

using d3dapp_test::LogWatch;

namespace {

constexpr int kSize = 64;     // the back buffer
constexpr float kExtent = 12;  // world units from the middle to the screen's edge
constexpr float kHalf = 10;    // the quad's half size
constexpr int kCubeEdge = 256;

using Vec3 = std::array<float, 3>;
Vec3 operator+(Vec3 a, Vec3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 operator*(Vec3 a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float Dot(Vec3 a, Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 Normalise(Vec3 a) { return a * (1.0f / std::sqrt(Dot(a, a))); }
float Saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }

// A byte of a unit component as the normalisation cube map stores it.
uint8_t Byte(float c) {
  const float v = c * 0.5f + 0.5f;
  return v >= 1 ? 255 : v <= 0 ? 0 : uint8_t(v * 255 + 0.5f);
}
float Expand(uint8_t byte) { return byte / 255.0f * 2 - 1; }

// The direction of texel (x, y) of a cube face, in Direct3D's face order.
Vec3 FaceDirection(int face, int x, int y) {
  const float s = 2.0f * x / kCubeEdge - 1, t = 2.0f * y / kCubeEdge - 1;
  switch (face) {
    case 0: return {1, -t, -s};
    case 1: return {-1, -t, s};
    case 2: return {s, 1, t};
    case 3: return {s, -1, -t};
    case 4: return {s, -t, 1};
    default: return {-s, -t, -1};
  }
}

// The face and texel a direction looks up with point sampling.
void CubeTexel(Vec3 d, int* face, int* x, int* y) {
  const float ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
  float sc, tc, ma;
  if (ax >= ay && ax >= az) {
    *face = d[0] >= 0 ? 0 : 1;
    sc = d[0] >= 0 ? -d[2] : d[2];
    tc = -d[1];
    ma = ax;
  } else if (ay >= az) {
    *face = d[1] >= 0 ? 2 : 3;
    sc = d[0];
    tc = d[1] >= 0 ? d[2] : -d[2];
    ma = ay;
  } else {
    *face = d[2] >= 0 ? 4 : 5;
    sc = d[2] >= 0 ? d[0] : -d[0];
    tc = -d[1];
    ma = az;
  }
  *x = std::clamp(int(std::floor((sc / ma + 1) / 2 * kCubeEdge)), 0, kCubeEdge - 1);
  *y = std::clamp(int(std::floor((tc / ma + 1) / 2 * kCubeEdge)), 0, kCubeEdge - 1);
}

// What the quad's corners carry into the pixel shader.
struct Corner {
  Vec3 position;
  float u, v;
  std::vector<float> outputs;  // the vertex shader's results, as the test lays them out
};

// The outputs at a world point (x, y) of the quad drawn as the strip
// top-left, top-right, bottom-left, bottom-right.
std::vector<float> Interpolate(const Corner corners[4], float x, float y) {
  const int triangle[2][3] = {{0, 1, 2}, {1, 3, 2}};
  // The strip's diagonal runs from the top right to the bottom left: y = x.
  const int* t = y >= x ? triangle[0] : triangle[1];
  const Vec3 a = corners[t[0]].position, b = corners[t[1]].position, c = corners[t[2]].position;
  const float det = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
  const float wb = ((x - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (y - a[1])) / det;
  const float wc = ((b[0] - a[0]) * (y - a[1]) - (x - a[0]) * (b[1] - a[1])) / det;
  const float wa = 1 - wb - wc;
  std::vector<float> out(corners[0].outputs.size());
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = wa * corners[t[0]].outputs[i] + wb * corners[t[1]].outputs[i] + wc * corners[t[2]].outputs[i];
  return out;
}

// The world point at a pixel's centre.
void WorldAt(int px, int py, float* x, float* y) {
  *x = ((px + 0.5f) / kSize * 2 - 1) * kExtent;
  *y = (1 - (py + 0.5f) / kSize * 2) * kExtent;
}

// Row-vector matrices as the shaders take them: transposed, one row per
// constant register.
D3DMATRIX Transposed(const D3DMATRIX& m) {
  D3DMATRIX t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t.m[r][c] = m.m[c][r];
  return t;
}
D3DMATRIX Identity() {
  D3DMATRIX m = {};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
  return m;
}
// The quad's square of the world onto the screen, depth 0.5.
D3DMATRIX Projection() {
  D3DMATRIX m = {};
  m.m[0][0] = m.m[1][1] = 1 / kExtent;
  m.m[3][2] = 0.5f;
  m.m[3][3] = 1;
  return m;
}

struct StreamVertex {
  float x, y, z, nx, ny, nz, u, v;
};
struct TangentVertex {
  float tx, ty, tz, bx, by, bz;
};

class ShaderEffectsGLTest : public d3d8test::GLDeviceFixture {
 protected:
  void SetUp() override {
    GLDeviceFixture::SetUp();
    ASSERT_NE(device_, nullptr);
    CRenderDevice::Instance()->ResetCache(device_);
  }
  void TearDown() override {
    device_->SetStreamSource(0, nullptr, 0);
    device_->SetStreamSource(1, nullptr, 0);
    for (int s = 0; s < 8; ++s) device_->SetTexture(s, nullptr);
    device_->SetVertexShader(D3DFVF_XYZ);
    device_->SetPixelShader(0);
    for (IDirect3DResource8* resource : resources_) EXPECT_EQ(resource->Release(), 0u);
    CRenderDevice::Instance()->ResetCache(nullptr);
    GLDeviceFixture::TearDown();
  }

  // A meta effect of the built-in files, expanded and read with these meta
  // variables.
  Effect Expanded(const char* name, const std::vector<std::string>& maps, std::map<std::string, int32_t> values) {
    EffectManager manager(Storage::CMainStorage::Instance());
    const Effect* found = manager.FindEffect(name, maps);
    EXPECT_NE(found, nullptr);
    if (!found) return Effect();
    Effect effect = *found;
    LogWatch log;
    effects_test::ExpandMeta(effect, values);
    EXPECT_EQ(log.Text(), "");
    return effect;
  }

  IDirect3DTexture8* Texture(int width, int height, const std::vector<DWORD>& texels) {
    IDirect3DTexture8* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
    if (!texture) return nullptr;
    resources_.push_back(texture);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        reinterpret_cast<DWORD*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = texels[y * width + x];
    texture->UnlockRect(0);
    return texture;
  }

  // A cube map of kCubeEdge texels whose texel colour is the function's.
  template <class Colour>
  IDirect3DCubeTexture8* Cube(Colour colour) {
    IDirect3DCubeTexture8* cube = nullptr;
    EXPECT_EQ(device_->CreateCubeTexture(kCubeEdge, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
    if (!cube) return nullptr;
    resources_.push_back(cube);
    for (int face = 0; face < 6; ++face) {
      D3DLOCKED_RECT locked;
      EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &locked, nullptr, 0), D3D_OK);
      for (int y = 0; y < kCubeEdge; ++y)
        for (int x = 0; x < kCubeEdge; ++x)
          reinterpret_cast<DWORD*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = colour(face, x, y);
      cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    }
    return cube;
  }

  // The quad in the plane z = 0 facing +z, tangent +x, binormal +y, drawn
  // with the pass's vertex shader from two streams.
  void DrawQuad(const Corner corners[4], Vec3 tangent, Vec3 binormal) {
    IDirect3DVertexBuffer8 *positions = nullptr, *tangents = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(4 * sizeof(StreamVertex), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &positions),
              D3D_OK);
    resources_.push_back(positions);
    ASSERT_EQ(device_->CreateVertexBuffer(4 * sizeof(TangentVertex), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &tangents),
              D3D_OK);
    resources_.push_back(tangents);
    BYTE* data = nullptr;
    ASSERT_EQ(positions->Lock(0, 0, &data, 0), D3D_OK);
    for (int i = 0; i < 4; ++i) {
      const Corner& c = corners[i];
      reinterpret_cast<StreamVertex*>(data)[i] = {c.position[0], c.position[1], c.position[2], 0, 0, 1, c.u, c.v};
    }
    positions->Unlock();
    ASSERT_EQ(tangents->Lock(0, 0, &data, 0), D3D_OK);
    for (int i = 0; i < 4; ++i)
      reinterpret_cast<TangentVertex*>(data)[i] = {tangent[0], tangent[1], tangent[2],
                                                   binormal[0], binormal[1], binormal[2]};
    tangents->Unlock();
    device_->SetStreamSource(0, positions, sizeof(StreamVertex));
    device_->SetStreamSource(1, tangents, sizeof(TangentVertex));
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  }

  static void SetVector(EffectTechnique& technique, const char* name, float x, float y, float z, float w) {
    const float value[4] = {x, y, z, w};
    technique.SetVector(name, value);
  }
  static void SetMatrix(EffectTechnique& technique, const char* name, const D3DMATRIX& m) {
    technique.SetMatrix(name, &m.m[0][0]);
  }

  // Compares the probed pixels with the expected colours (0x00RRGGBB).
  void ExpectPixels(const std::vector<std::pair<int, int>>& probes, const std::vector<uint32_t>& expected,
                    int tolerance) {
    int worst = 0;
    for (size_t i = 0; i < probes.size(); ++i) {
      const DWORD actual = Pixel(probes[i].first, probes[i].second) & 0xFFFFFF;
      for (int shift : {0, 8, 16}) {
        const int d = std::abs(int(actual >> shift & 0xFF) - int(expected[i] >> shift & 0xFF));
        worst = std::max(worst, d);
      }
      EXPECT_TRUE(d3d8test::ColorNear(actual, expected[i], tolerance))
          << "pixel " << probes[i].first << ", " << probes[i].second;
    }
    std::printf("largest channel difference: %d\n", worst);
  }

  // Pixel centres spread over the quad, away from its diagonal (where the
  // two triangles meet) and from the middle column (where the diffuse map
  // changes colour).
  static std::vector<std::pair<int, int>> Probes() {
    std::vector<std::pair<int, int>> probes;
    for (int py : {10, 18, 26, 38, 46, 54})
      for (int px : {10, 18, 26, 38, 46, 54})
        if (std::abs(px + py - 63) > 4) probes.emplace_back(px, py);
    return probes;
  }

  std::vector<IDirect3DResource8*> resources_;
};

uint32_t Pack(float r, float g, float b) {
  auto byte = [](float v) { return uint32_t(std::lround(Saturate(v) * 255)); };
  return byte(r) << 16 | byte(g) << 8 | byte(b);
}

DWORD NormalizationTexel(int face, int x, int y) {
  const Vec3 d = Normalise(FaceDirection(face, x, y));
  return DWORD(Byte(d[0])) << 16 | DWORD(Byte(d[1])) << 8 | Byte(d[2]);
}

}  // namespace

// BumpVS (coordinate sets 0 and 0, no light map) with BumpPS (specular power
// 0: s to the 8th, no light map): a point light close over the quad, its
// range cutting off the far corners, a tilted normal map and a diffuse map of
// two halves.
TEST_F(ShaderEffectsGLTest, PerPixelLitBumpMapMatchesTheFormulas) {
  Effect effect = Expanded("BasicDiffuseBumpOmni", {"Diffuse", "Bump"},
                           {{"DiffuseTexCoordIndex", 0}, {"BumpTexCoordIndex", 0}, {"SpecularPow", 0}});
  uint32_t index = 0;
  while (index < effect.GetTechniqueCount() && effect.GetTechnique(index).GetName() != "OmniPass") ++index;
  ASSERT_LT(index, effect.GetTechniqueCount());
  EffectTechnique& technique = effect.GetTechnique(index);

  const Vec3 light = {4, -3, 12}, eye = {-3, 5, 25};
  const float attenuation[4] = {0.5f, 0.05f, 0, 18};  // constant, linear, quadratic; range
  const float ambient[3] = {0.1f, 0.05f, 0.1f}, diffuseLight[3] = {0.8f, 0.7f, 0.6f}, specular[3] = {0.6f, 0.6f, 0.5f};
  const DWORD left = 0x99C08040, right = 0x9940A0C0;  // the diffuse halves; alpha the gloss
  const Vec3 normal = Normalise({0.25f, -0.15f, 1});
  const DWORD normalTexel = 0xFF000000 | DWORD(Byte(normal[0])) << 16 | DWORD(Byte(normal[1])) << 8 | Byte(normal[2]);

  IDirect3DTexture8* diffuse = Texture(2, 1, {left, right});
  IDirect3DTexture8* bump = Texture(1, 1, {normalTexel});
  IDirect3DCubeTexture8* cube = Cube(NormalizationTexel);
  ASSERT_TRUE(diffuse && bump && cube);

  SetMatrix(technique, "WorldViewProjectionMatrix", Transposed(Projection()));
  SetMatrix(technique, "WorldMatrix", Identity());
  SetMatrix(technique, "InverseTransposeWorldMatrix", Identity());
  SetMatrix(technique, "DiffuseTransformMatrix", Identity());
  SetVector(technique, "LightPosition", light[0], light[1], light[2], 0);
  SetVector(technique, "EyePosition", eye[0], eye[1], eye[2], 0);
  technique.SetVector("LightRangeValues", attenuation);
  SetVector(technique, "LightMaterialAmbient", ambient[0], ambient[1], ambient[2], 0);
  SetVector(technique, "LightMaterialDiffuse", diffuseLight[0], diffuseLight[1], diffuseLight[2], 1);
  SetVector(technique, "LightMaterialSpecular", specular[0], specular[1], specular[2], 1);
  technique.SetTexture("Diffuse", diffuse);
  technique.SetTexture("Bump", bump);
  technique.SetTexture("NormalizationCubeMap", cube);
  for (const char* name : {"DiffuseAddressU", "DiffuseAddressV", "BumpAddressU", "BumpAddressV"})
    technique.SetDword(name, D3DTADDRESS_CLAMP);

  // Corners top-left, top-right, bottom-left, bottom-right; the vertex
  // shader's formulas with an identity world: outputs A, l' (biased), h.
  Corner corners[4] = {{{-kHalf, kHalf, 0}, 0, 0, {}},
                       {{kHalf, kHalf, 0}, 1, 0, {}},
                       {{-kHalf, -kHalf, 0}, 0, 1, {}},
                       {{kHalf, -kHalf, 0}, 1, 1, {}}};
  for (Corner& c : corners) {
    const Vec3 L = light - c.position;
    const float d2 = Dot(L, L), d = std::sqrt(d2);
    const Vec3 l = L * (1 / d);  // tangent space is world space here
    const Vec3 v = Normalise(eye - c.position);
    const Vec3 h = Normalise(l + v);
    const float range = d < attenuation[3] ? 1.0f : 0.0f;
    const float a = attenuation[0] + attenuation[1] * d + attenuation[2] * d2;
    c.outputs = {Saturate(range * 0.25f / a),
                 l[0] * 0.5f + 0.5f, l[1] * 0.5f + 0.5f, l[2] * 0.5f + 0.5f,
                 h[0], h[1], h[2]};
  }

  CRenderDevice* rd = CRenderDevice::Instance();
  rd->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  rd->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  rd->SetRenderState(D3DRS_LIGHTING, FALSE);
  for (int stage = 0; stage < 3; ++stage) {
    rd->SetTextureStageState(stage, D3DTSS_MINFILTER, D3DTEXF_POINT);
    rd->SetTextureStageState(stage, D3DTSS_MAGFILTER, D3DTEXF_POINT);
  }
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  technique.ApplyPass(0);
  DrawQuad(corners, {1, 0, 0}, {0, 1, 0});
  ASSERT_EQ(device_->EndScene(), D3D_OK);

  // The pixel shader's formulas at each probe (the pass adds onto black).
  const std::vector<std::pair<int, int>> probes = Probes();
  std::vector<uint32_t> expected;
  float brightest = 0, darkest = 1;
  for (const auto& probe : probes) {
    float x, y;
    WorldAt(probe.first, probe.second, &x, &y);
    const std::vector<float> o = Interpolate(corners, x, y);
    const float A = Saturate(o[0]);
    const Vec3 lp = {Saturate(o[1]) * 2 - 1, Saturate(o[2]) * 2 - 1, Saturate(o[3]) * 2 - 1};
    int face, tx, ty;
    CubeTexel({o[4], o[5], o[6]}, &face, &tx, &ty);
    const DWORD hc = NormalizationTexel(face, tx, ty);
    const Vec3 h = {Expand(uint8_t(hc >> 16)), Expand(uint8_t(hc >> 8)), Expand(uint8_t(hc))};
    const Vec3 n = {Expand(uint8_t(normalTexel >> 16)), Expand(uint8_t(normalTexel >> 8)),
                    Expand(uint8_t(normalTexel))};
    const float D = Saturate(Dot(lp, n));
    float s = Saturate(Dot(h, n));
    s = s * s * s * s;  // the fourth power
    s = s * s;          // step a of a specular power outside 4 to 8
    const float u = (x + kHalf) / (2 * kHalf);
    const DWORD texel = u < 0.5f ? left : right;
    float colour[3];
    for (int ch = 0; ch < 3; ++ch) {
      const float t = (texel >> (16 - 8 * ch) & 0xFF) / 255.0f;
      const float lightTerm = (ambient[ch] + D * diffuseLight[ch]) * A * 4;
      const float S = A * specular[ch] * 4;
      colour[ch] = lightTerm * t + S * s;
      brightest = std::max(brightest, colour[ch]);
      darkest = std::min(darkest, colour[ch]);
    }
    expected.push_back(Pack(colour[0], colour[1], colour[2]));
  }
  // The picture shows the maths: lit and dark parts, not one flat colour.
  EXPECT_GT(brightest - darkest, 0.2f);
  // Interpolators and texture reads as floats against the CPU's; a few
  // steps of 8 bits apart where the highlight is steep.
  ExpectPixels(probes, expected, 6);
}

// EnvironmentBumpVS (with the inverse world matrix, the normal scaled by the
// distance term) with EnvironmentBumpPS: texm3x3pad, texm3x3pad and
// texm3x3vspec reflect the interpolated eye vector about the normal map's
// normal (four quadrants of different normals) and look the cube map up;
// the cube map's texel colour is its own direction, so the picture shows the
// reflected vector.
TEST_F(ShaderEffectsGLTest, EnvironmentBumpMapMatchesTheFormulas) {
  Effect effect = Expanded("BasicDiffuseEnvironmentBump", {"Bump", "Environment", "Diffuse"}, {});
  ASSERT_GE(effect.GetTechniqueCount(), 1u);
  EffectTechnique& technique = effect.GetTechnique(0);
  ASSERT_EQ(technique.GetName(), "ComplexTechnique");

  const Vec3 eye = {-3, 5, 25};
  const Vec3 normals[4] = {Normalise({0.3f, 0.2f, 1}), Normalise({-0.4f, 0.1f, 1}), Normalise({0.1f, -0.5f, 1}),
                           Normalise({0, 0, 1})};
  std::vector<DWORD> normalTexels;
  for (const Vec3& n : normals)
    normalTexels.push_back(0xFF000000 | DWORD(Byte(n[0])) << 16 | DWORD(Byte(n[1])) << 8 | Byte(n[2]));
  IDirect3DTexture8* bump = Texture(2, 2, normalTexels);
  IDirect3DCubeTexture8* environment = Cube(NormalizationTexel);
  ASSERT_TRUE(bump && environment);

  SetMatrix(technique, "WorldViewProjectionMatrix", Transposed(Projection()));
  SetMatrix(technique, "WorldMatrix", Identity());
  SetMatrix(technique, "InverseTransposeWorldMatrix", Identity());
  SetVector(technique, "EyePosition", eye[0], eye[1], eye[2], 0);
  technique.SetTexture("Bump", bump);
  technique.SetTexture("Environment", environment);
  technique.SetDword("BumpAddressU", D3DTADDRESS_CLAMP);
  technique.SetDword("BumpAddressV", D3DTADDRESS_CLAMP);

  // The vertex shader's formulas: rows of the tangent frame (x, z, y) with
  // the normal scaled by k, the eye vector in their w.
  Corner corners[4] = {{{-kHalf, kHalf, 0}, 0, 0, {}},
                       {{kHalf, kHalf, 0}, 1, 0, {}},
                       {{-kHalf, -kHalf, 0}, 0, 1, {}},
                       {{kHalf, -kHalf, 0}, 1, 1, {}}};
  const Vec3 T = {1, 0, 0}, B = {0, 1, 0};
  for (Corner& c : corners) {
    const Vec3 toEye = eye - c.position;
    const float k = 0.001f * std::sqrt(Dot(toEye, toEye) + 4000);
    const Vec3 N = Vec3{0, 0, 1} * k;
    const Vec3 E = Normalise(toEye);
    c.outputs = {T[0], B[0], N[0], E[0], T[2], B[2], N[2], E[2], T[1], B[1], N[1], E[1]};
  }

  CRenderDevice* rd = CRenderDevice::Instance();
  rd->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  rd->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  rd->SetRenderState(D3DRS_LIGHTING, FALSE);
  for (int stage = 0; stage < 4; ++stage) {
    rd->SetTextureStageState(stage, D3DTSS_MINFILTER, D3DTEXF_POINT);
    rd->SetTextureStageState(stage, D3DTSS_MAGFILTER, D3DTEXF_POINT);
  }
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  technique.ApplyPass(0);
  DrawQuad(corners, T, B);
  ASSERT_EQ(device_->EndScene(), D3D_OK);

  // The normal map's quadrants meet in the middle row and column: probes
  // keep off them as off the diagonal.
  std::vector<std::pair<int, int>> probes;
  for (const auto& probe : Probes())
    if (std::abs(probe.second - 32) > 4) probes.push_back(probe);
  std::vector<uint32_t> expected;
  for (const auto& probe : probes) {
    float x, y;
    WorldAt(probe.first, probe.second, &x, &y);
    const std::vector<float> o = Interpolate(corners, x, y);
    const float u = (x + kHalf) / (2 * kHalf), v = (kHalf - y) / (2 * kHalf);
    const DWORD texel = normalTexels[(v < 0.5f ? 0 : 2) + (u < 0.5f ? 0 : 1)];
    const Vec3 n = {Expand(uint8_t(texel >> 16)), Expand(uint8_t(texel >> 8)), Expand(uint8_t(texel))};
    const Vec3 normal = {Dot({o[0], o[1], o[2]}, n), Dot({o[4], o[5], o[6]}, n), Dot({o[8], o[9], o[10]}, n)};
    const Vec3 toEye = {o[3], o[7], o[11]};
    const Vec3 r = normal * (2 * Dot(normal, toEye) / Dot(normal, normal)) - toEye;
    int face, tx, ty;
    CubeTexel(r, &face, &tx, &ty);
    expected.push_back(NormalizationTexel(face, tx, ty) & 0xFFFFFF);
  }
  // The cube's neighbouring texels differ by one or two steps.
  ExpectPixels(probes, expected, 4);
}

// The water's reflection pass: a white environment blended over black by the
// opacity f, which the Lua block computes from N.E by the meta variable
// Fresnel. Seen from far away, N.E is the same over the whole quad: 1 from
// straight above, cos 45 degrees from the side. The one-pass technique blends
// the environment over its refraction stage (black without a picture) by the
// same opacity.
TEST_F(ShaderEffectsGLTest, WaterReflectionOpacityFollowsTheFresnelMode) {
  struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
  };
  const Vertex quad[] = {{-kHalf, kHalf, 0, 0, 0, 1, 0, 0},
                         {kHalf, kHalf, 0, 0, 0, 1, 1, 0},
                         {-kHalf, -kHalf, 0, 0, 0, 1, 0, 1},
                         {kHalf, -kHalf, 0, 0, 0, 1, 1, 1}};
  IDirect3DCubeTexture8* white = Cube([](int, int, int) { return DWORD(0xFFFFFFFF); });
  ASSERT_NE(white, nullptr);
  IDirect3DTexture8* black = Texture(2, 2, std::vector<DWORD>(4, 0xFF000000u));
  ASSERT_NE(black, nullptr);
  auto opacity = [](int mode, float f) {
    switch (mode) {
      case 0: return std::min(std::max(1 - f, 0.1f), 0.9f);
      case 1: return 1 / std::pow(1 + f, 8.0f);
      case 2: return std::pow(1 - f, 5.0f) * 0.85741376962f + 0.14258623038f;
      case 3: return std::pow(1 - Saturate(f), 4.0f) * 0.95f + 0.05f;
      default: return f;  // nothing inserted
    }
  };
  const struct {
    const char* name;
    Vec3 eye;
  } views[] = {{"from above", {0, 0, 100000}}, {"from the side", {0, -100000, 100000}}};
  const struct {
    const char* technique;
    int32_t pass;
  } passes[] = {{"NoBump", 1}, {"OnePass", 0}};
  for (const auto& reflection : passes)
  for (int mode : {0, 1, 2, 3, 30}) {
    Effect effect = Expanded("QuillomerWater", {"Projection", "Specular", "Environment"}, {{"Fresnel", mode}});
    uint32_t index = 0;
    while (index < effect.GetTechniqueCount() && effect.GetTechnique(index).GetName() != reflection.technique) ++index;
    ASSERT_LT(index, effect.GetTechniqueCount()) << reflection.technique;
    EffectTechnique& technique = effect.GetTechnique(index);
    SetMatrix(technique, "WorldViewProjectionMatrix", Transposed(Projection()));
    SetMatrix(technique, "WorldMatrix", Identity());
    SetMatrix(technique, "InverseTransposeWorldMatrix", Identity());
    technique.SetTexture("Environment", white);
    technique.SetTexture("Projection", black);
    for (const auto& view : views) {
      SCOPED_TRACE(std::string(reflection.technique) + " " + view.name + ", Fresnel " + std::to_string(mode));
      SetVector(technique, "EyePosition", view.eye[0], view.eye[1], view.eye[2], 0);
      CRenderDevice* rd = CRenderDevice::Instance();
      rd->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
      rd->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      rd->SetRenderState(D3DRS_LIGHTING, FALSE);
      ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
      ASSERT_EQ(device_->BeginScene(), D3D_OK);
      technique.ApplyPass(reflection.pass);
      ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
      ASSERT_EQ(device_->EndScene(), D3D_OK);
      const float f = opacity(mode, Dot({0, 0, 1}, Normalise(view.eye)));
      const uint32_t grey = uint32_t(std::lround(Saturate(f) * 255)) * 0x010101u;
      ExpectPixels({{20, 20}, {44, 40}}, {grey, grey}, 2);
    }
  }
}

// The water's refraction pass: each vertex looks the under-water picture up
// at its own screen place, shifted by where its refracted view ray meets the
// ground instead of the straight one. Without displacement the picture shows
// unmoved; with it, by the formulas run per corner (normals tilted apart).
TEST_F(ShaderEffectsGLTest, WaterRefractionShiftsThePictureByTheRefractedRay) {
  struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
  };
  const Vec3 normals[4] = {Normalise({0.3f, 0.2f, 1}), Normalise({-0.2f, 0.3f, 1}), Normalise({0.25f, -0.3f, 1}),
                           Normalise({-0.3f, -0.1f, 1})};
  Corner corners[4] = {{{-kHalf, kHalf, 0}, 0, 0, {}},
                       {{kHalf, kHalf, 0}, 1, 0, {}},
                       {{-kHalf, -kHalf, 0}, 0, 1, {}},
                       {{kHalf, -kHalf, 0}, 1, 1, {}}};
  Vertex quad[4];
  for (int i = 0; i < 4; ++i) {
    const Corner& c = corners[i];
    quad[i] = {c.position[0], c.position[1], c.position[2], normals[i][0], normals[i][1], normals[i][2], c.u, c.v};
  }
  // A smooth picture: red across, green down.
  std::vector<DWORD> texels(kSize * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) texels[y * kSize + x] = 0xFF000080 | DWORD(x * 4) << 16 | DWORD(y * 4) << 8;
  IDirect3DTexture8* picture = Texture(kSize, kSize, texels);
  ASSERT_NE(picture, nullptr);

  Effect effect = Expanded("QuillomerWater", {"Projection", "Specular", "Environment"}, {{"Fresnel", 0}});
  // The refraction pass of the three-pass technique.
  uint32_t index = 0;
  while (index < effect.GetTechniqueCount() && effect.GetTechnique(index).GetName() != "NoBump") ++index;
  ASSERT_LT(index, effect.GetTechniqueCount());
  EffectTechnique& technique = effect.GetTechnique(index);
  SetMatrix(technique, "WorldViewProjectionMatrix", Transposed(Projection()));
  SetMatrix(technique, "WorldMatrix", Identity());
  SetMatrix(technique, "InverseTransposeWorldMatrix", Identity());
  technique.SetTexture("Projection", picture);

  const float depth = 30, expansion = 1.2f;
  for (float displacement : {0.0f, 0.05f}) {
    SCOPED_TRACE(displacement);
    // (1 / field-of-view factor, -depth, 1 - expansion, displacement)
    SetVector(technique, "RefractPerVertexParams", 1, -depth, 1 - expansion, displacement);
    for (int i = 0; i < 4; ++i) {
      Corner& c = corners[i];
      const float sx = c.position[0] / kExtent, sy = c.position[1] / kExtent;
      const Vec3 e = {0, 0, 1}, n = normals[i];
      const Vec3 r = n * ((1 - expansion) * Dot(e, n)) - e;
      const Vec3 p1 = c.position + e * ((-depth - c.position[2]) / e[2]);
      const Vec3 p2 = c.position + r * ((-depth - c.position[2]) / r[2]);
      const float dx = (p2[0] - p1[0]) * displacement, dy = (p2[1] - p1[1]) * displacement;
      c.outputs = {0.5f * sx + 0.5f + dx, -0.5f * sy + 0.5f - dy};
    }
    CRenderDevice* rd = CRenderDevice::Instance();
    rd->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    rd->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rd->SetRenderState(D3DRS_LIGHTING, FALSE);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    technique.ApplyPass(0);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);

    const std::vector<std::pair<int, int>> probes = Probes();
    std::vector<uint32_t> expected;
    float largestShift = 0;
    for (const auto& probe : probes) {
      float x, y;
      WorldAt(probe.first, probe.second, &x, &y);
      const std::vector<float> t = Interpolate(corners, x, y);
      largestShift = std::max(largestShift, std::fabs(t[0] - (probe.first + 0.5f) / kSize));
      const int tx = std::clamp(int(std::floor(t[0] * kSize)), 0, kSize - 1);
      const int ty = std::clamp(int(std::floor(t[1] * kSize)), 0, kSize - 1);
      expected.push_back(texels[ty * kSize + tx] & 0xFFFFFF);
    }
    if (displacement > 0) {
      EXPECT_GT(largestShift * kSize, 2.0f) << "the shift shows: more than two texels";
    }
    // Point sampling: one texel (4 steps) either way at a texel's edge.
    ExpectPixels(probes, expected, 5);
  }
}
