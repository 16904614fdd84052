#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "TextTestSupport.h"
#include "d3dapp/GraphicsUtils.h"
#include "d3dapp/TextLayer.h"
#include "d3dx8.h"

using namespace d3dapp_test;

namespace {

struct QuadVertex {
  float x, y, z, rhw, u, v;
};

class GraphicsUtilsTest : public DeviceTest {};

}  // namespace

TEST(GammaTest, Curves) {
  const struct {
    GammaCurve curve;
    uint16_t entry;
    double g;
    uint16_t result;
  } cases[] = {
      {GammaPowerCurve, 0, 1.5, 0},
      {GammaPowerCurve, 65535, 1.5, 65535},
      {GammaPowerCurve, 16384, 2.0, uint16_t(65535.0 * std::sqrt(16384 / 65535.0))},
      {GammaLinearScale, 1000, 0.5, 500},
      {GammaLinearScale, 65280, 1.0, 65280},
      {GammaLinearScale, 3, 0.5, 1},  // truncated
  };
  for (const auto& c : cases) EXPECT_EQ(c.curve(c.entry, c.g), c.result) << c.entry << " " << c.g;
}

TEST_F(GraphicsUtilsTest, GammaRampIsSavedOnceAndCurvesStartFromIt) {
  for (int i = 0; i < 256; ++i) device.gamma.red[i] = device.gamma.green[i] = device.gamma.blue[i] = WORD(i * 257);
  ApplyGammaRamp(&device, GammaLinearScale, 0.5);
  EXPECT_EQ(device.gammaReads, 1);
  EXPECT_EQ(device.gamma.red[0], 0);
  EXPECT_EQ(device.gamma.red[1], 256) << "entries 0 and 1 keep the saved (shifted) values";
  EXPECT_EQ(device.gamma.green[2], 256);  // 512 x 0.5
  EXPECT_EQ(device.gamma.blue[255], 32640);
  ApplyGammaRamp(&device, GammaPowerCurve, 1.0);
  EXPECT_EQ(device.gammaReads, 1) << "read once per run";
  EXPECT_EQ(device.gamma.red[128], 128 * 256) << "not on top of the last call";
  EXPECT_EQ(device.gammaWrites, 2);
}

TEST_F(GraphicsUtilsTest, ProjectToViewportIgnoresTheViewportOrigin) {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  CRenderDevice::Instance()->SetTransform(D3DTS_VIEW, &identity);
  CRenderDevice::Instance()->SetTransform(D3DTS_PROJECTION, &identity);
  device.viewport = D3DVIEWPORT8{100, 50, 640, 480, 0.0f, 1.0f};
  const struct {
    D3DXVECTOR3 in, out;
  } cases[] = {
      {{0, 0, 0.5f}, {320, 240, 0.5f}},
      {{1, 1, 0}, {640, 0, 0}},
      {{-1, -1, 1}, {0, 480, 1}},
  };
  for (const auto& c : cases) {
    D3DXVECTOR3 out;
    EXPECT_EQ(ProjectToViewport(&out, &c.in), &out);
    EXPECT_FLOAT_EQ(out.x, c.out.x);
    EXPECT_FLOAT_EQ(out.y, c.out.y);
    EXPECT_FLOAT_EQ(out.z, c.out.z);
  }
}

TEST(ErrorTextTest, TextsOfTheUtilityLibrary) {
  char expected[200];
  D3DXGetErrorStringA(D3DERR_INVALIDCALL, expected, sizeof expected);
  EXPECT_EQ(DXErrorText(D3DERR_INVALIDCALL), expected);
  EXPECT_FALSE(DXErrorText(D3DERR_INVALIDCALL).empty());
  EXPECT_EQ(DXErrorTextLong(E_OUTOFMEMORY), DXErrorText(E_OUTOFMEMORY));
}

TEST_F(GraphicsUtilsTest, ScreenQuadCoversTheScreenAndKeepsItsStates) {
  DrawScreenQuad(nullptr, 640, 480, nullptr);
  EXPECT_TRUE(device.vertexBuffers.empty()) << "no device: nothing made";
  auto* texture = new MemoryTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
  DrawScreenQuad(&device, 640, 480, texture);
  ASSERT_EQ(device.drawCalls.size(), 1u);
  const RecordedDraw& draw = device.drawCalls[0];
  EXPECT_EQ(draw.fvf, DWORD(D3DFVF_XYZRHW | D3DFVF_TEX1));
  EXPECT_EQ(draw.textures[0], texture);
  std::vector<QuadVertex> v(4);
  std::memcpy(v.data(), draw.vertices.data(), sizeof(QuadVertex) * 4);
  EXPECT_FLOAT_EQ(v[0].x, -0.5f);
  EXPECT_FLOAT_EQ(v[3].x, 639.5f);
  EXPECT_FLOAT_EQ(v[3].y, 479.5f);
  EXPECT_FLOAT_EQ(v[3].u, 1.0f);
  EXPECT_FLOAT_EQ(v[2].v, 1.0f);
  EXPECT_EQ(device.RenderState(D3DRS_ALPHABLENDENABLE), 1u) << "no state frame: the states stay";
  EXPECT_EQ(device.RenderState(D3DRS_ZENABLE), 0u);
  DrawScreenQuad(&device, 320, 200, texture);
  std::memcpy(v.data(), device.drawCalls[1].vertices.data(), sizeof(QuadVertex) * 4);
  EXPECT_FLOAT_EQ(v[3].x, 319.5f) << "rewritten each call";
  texture->Release();
}

TEST_F(GraphicsUtilsTest, TexturesFromTheStorage) {
  EXPECT_EQ(LoadCubeTextureFromStorage("Missing.dds"), nullptr);
  EXPECT_EQ(device.cubesCreated, 0) << "a missing file never reaches the device";
  // The in-memory cube cannot be filled; the file still reaches the device.
  if (IDirect3DCubeTexture8* cube = LoadCubeTextureFromStorage("Cube.dds")) cube->Release();
  EXPECT_GE(device.cubesCreated, 1);
  D3DSURFACE_DESC desc;
  IDirect3DTexture8* grey = LoadGreyTexture();
  ASSERT_NE(grey, nullptr);
  grey->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 2u);
  grey->Release();
}
