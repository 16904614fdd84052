#include "d3dapp/TexMap.h"

#include <gtest/gtest.h>

#include <cmath>

#include "FakeDevice.h"

namespace {

using d3dapp_test::MemoryCubeTexture;

// Texture pointers the maps only hand on, never call.
IDirect3DBaseTexture8* Fake(uintptr_t n) { return reinterpret_cast<IDirect3DBaseTexture8*>(n * 16); }

// Each test sets the scene time it needs; the maps' clocks follow it.
class TexMapTest : public ::testing::Test {
 protected:
  void SetUp() override { At(0.0f); }
  void TearDown() override { SetCurrentCameraView(nullptr); }
  static void At(float seconds) { GetGlobalTimer()->SetTime(seconds); }
};

void ExpectMatrixNear(const D3DXMATRIX& actual, const D3DXMATRIX& expected) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual.m[r][c], expected.m[r][c], 1e-5f) << "element " << r << c;
}

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

TEST_F(TexMapTest, FrameAnimationPicksTheTextureOfTheClock) {
  const struct {
    const char* name;
    uint32_t rate;
    int textures;
    float frameTime;  // SetFrameTime before the clock runs; 0: none
    float elapsed;
    uint32_t expected;
  } cases[] = {
      {"no animation", 0, 4, 0.0f, 0.35f, 0},
      {"frame 3 at 0.35 s", 10, 4, 0.0f, 0.35f, 3},
      {"frame 4 wraps to 0", 10, 4, 0.0f, 0.4f, 0},
      {"clock set back 0.3 s wraps through the unsigned range", 10, 4, 0.3f, 0.0f, 1},
      {"empty list", 10, 0, 0.0f, 0.35f, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    At(0.0f);
    DiffuseMap map;
    for (int i = 0; i < c.textures; ++i) map.AddTexture(Fake(i + 1));
    map.SetFrameRate(c.rate);
    if (c.frameTime != 0.0f) map.SetFrameTime(c.frameTime);
    At(c.elapsed);
    EXPECT_EQ(map.CurrentFrameIndex(), c.expected);
    EXPECT_EQ(map.CurrentTexture(), c.textures ? Fake(c.expected + 1) : nullptr);
  }
}

TEST_F(TexMapTest, TextureAnimationRotatesScrollsAndScales) {
  DiffuseMap map;
  map.AddTexture(Fake(1));
  EXPECT_EQ(map.TextureTransformFlags(), DWORD(D3DTTFF_DISABLE));
  map.SetTextureAnimation(3.14159265f, 0, 0, 0, 0, 1, 1);
  EXPECT_EQ(map.TextureTransformFlags(), DWORD(D3DTTFF_COUNT2));
  At(0.5f);
  map.UpdateTextureMatrix();
  // A quarter turn: (u, v) becomes (-v, u).
  D3DXVECTOR4 uv(0.25f, 0.75f, 0.0f, 1.0f), turned;
  D3DXVec4Transform(&turned, &uv, &map.m_TextureMatrix);
  EXPECT_NEAR(turned.x, -0.75f, 1e-5f);
  EXPECT_NEAR(turned.y, 0.25f, 1e-5f);

  // Scroll and scale; the translation also stands in the third row for
  // two-component coordinates.
  map.SetTextureAnimation(0, 0, 0, 0.25f, -0.5f, 2, 3);
  At(2.5f);
  map.UpdateTextureMatrix();
  const D3DXMATRIX& m = map.m_TextureMatrix;
  EXPECT_NEAR(m._11, 2.0f, 1e-5f);
  EXPECT_NEAR(m._22, 3.0f, 1e-5f);
  EXPECT_NEAR(m._31, 0.5f, 1e-5f);
  EXPECT_NEAR(m._32, -1.0f, 1e-5f);
  EXPECT_EQ(m._31, m._41);
  EXPECT_EQ(m._32, m._42);
  float parameters[7];
  map.GetTextureAnimation(parameters);
  EXPECT_EQ(parameters[3], 0.25f);
  EXPECT_EQ(parameters[6], 3.0f);
}

TEST_F(TexMapTest, AnEmptyMapKeepsTheIdentityAndNoTransform) {
  LightMap map;
  map.SetTextureAnimation(1, 0.5f, 0.5f, 1, 1, 2, 2);
  At(1.0f);
  map.UpdateTextureMatrix();
  ExpectMatrixNear(map.m_TextureMatrix, Identity());
  EXPECT_EQ(map.TextureTransformFlags(), DWORD(D3DTTFF_DISABLE));
  EXPECT_EQ(map.CurrentTexture(), nullptr);
  EXPECT_EQ(map.GetName(), "");
}

TEST_F(TexMapTest, KindsAndCopies) {
  const struct {
    const char* name;
    const Map& map;
    uint32_t kind;
  } cases[] = {
      {"diffuse", DiffuseMap(), 0}, {"environment", EnvironmentMap(), 2}, {"alpha", AlphaMap(), 3},
      {"light", LightMap(), 4},     {"diffuse alpha", DiffuseAlphaMap(), 5}, {"projection", ProjectionMap(), 7},
  };
  for (const auto& c : cases) EXPECT_EQ(c.map.MapKind(), c.kind) << c.name;

  AlphaMap second;
  second.m_Kind = 6;
  second.m_Name = "mask.bmp";
  second.AddTexture(Fake(3));
  const AlphaMap copy = second;
  EXPECT_EQ(copy.MapKind(), 6u);
  EXPECT_EQ(copy.GetName(), "mask.bmp");
  EXPECT_EQ(copy.m_Textures, second.m_Textures);

  DiffuseMap diffuse;
  diffuse.SetAlphaFactor(128);
  DiffuseMap other;
  other = diffuse;
  EXPECT_EQ(other.GetAlphaFactor(), 128);
}

TEST_F(TexMapTest, EnvironmentMapIsASphereMapWithoutCube) {
  EnvironmentMap map;
  map.AddTexture(Fake(1));
  map.UpdateTextureMatrix();
  EXPECT_EQ(map.TexCoordIndex(), DWORD(D3DTSS_TCI_CAMERASPACENORMAL));
  EXPECT_EQ(map.TextureTransformFlags(), DWORD(D3DTTFF_COUNT2));
  EXPECT_EQ(map.CurrentTexture(), Fake(1));
  ExpectMatrixNear(map.m_TextureMatrix, D3DXMATRIX(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1));
}

TEST_F(TexMapTest, EnvironmentCubeFollowsTheCurrentCamera) {
  auto* cube = new MemoryCubeTexture(4, D3DFMT_X8R8G8B8);
  EnvironmentMap map;
  map.AddTexture(Fake(1));
  map.SetCubeTexture(cube);
  cube->Release();
  EXPECT_EQ(map.TexCoordIndex(), DWORD(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR));
  EXPECT_EQ(map.TextureTransformFlags(), DWORD(D3DTTFF_COUNT3));
  EXPECT_EQ(map.CurrentTexture(), cube);

  // No camera yet: the base matrix (not animated: identity).
  map.UpdateTextureMatrix();
  ExpectMatrixNear(map.m_TextureMatrix, Identity());

  // A camera turned about the up axis (z) and moved: the matrix undoes the turn, ignores
  // the position and brings z-up world space into the y-up cube.
  D3DXMATRIX turn, move, view;
  D3DXMatrixRotationZ(&turn, 0.7f);
  D3DXMatrixTranslation(&move, 5, 6, 7);
  view = turn * move;
  SetCurrentCameraView(&view);
  map.UpdateTextureMatrix();
  D3DXMATRIX back, rotation, flip;
  D3DXMatrixRotationZ(&back, -0.7f);
  D3DXMatrixRotationX(&rotation, -3.14159265f / 2);
  D3DXMatrixScaling(&flip, 1, 1, -1);
  ExpectMatrixNear(map.m_TextureMatrix, back * rotation * flip);
  D3DXVECTOR3 up(0, 0, 1), cubeUp;
  D3DXVec3TransformNormal(&cubeUp, &up, &map.m_TextureMatrix);
  EXPECT_NEAR(cubeUp.y, 1.0f, 1e-5f);
}

TEST_F(TexMapTest, ADegenerateCameraKeepsTheLastMatrix) {
  auto* cube = new MemoryCubeTexture(4, D3DFMT_X8R8G8B8);
  EnvironmentMap map;
  map.SetCubeTexture(cube);
  cube->Release();
  D3DXMATRIX view;
  D3DXMatrixRotationZ(&view, 0.3f);
  SetCurrentCameraView(&view);
  map.UpdateTextureMatrix();
  const D3DXMATRIX before = map.m_TextureMatrix;
  D3DXMATRIX flat;
  D3DXMatrixScaling(&flat, 1, 0, 1);  // no inverse
  SetCurrentCameraView(&flat);
  map.UpdateTextureMatrix();
  ExpectMatrixNear(map.m_TextureMatrix, before);
}

TEST_F(TexMapTest, CopiesShareTheCubeUntilTheLastLetsGo) {
  const int before = MemoryCubeTexture::alive;
  auto* cube = new MemoryCubeTexture(4, D3DFMT_X8R8G8B8);
  {
    EnvironmentMap first;
    first.SetCubeTexture(cube);
    cube->Release();
    {
      EnvironmentMap second = first;
      EnvironmentMap third;
      third = second;
      EXPECT_EQ(cube->references, 3u);
    }
    EXPECT_EQ(cube->references, 1u);
  }
  EXPECT_EQ(MemoryCubeTexture::alive, before);
}

}  // namespace
