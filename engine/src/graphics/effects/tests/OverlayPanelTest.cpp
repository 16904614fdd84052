// The screen panel on the frame's recording device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "TextTestSupport.h"
#include "d3dapp/TextLayer.h"
#include "graphics/effects/ControlEffect.h"
#include "graphics/effects/OverlayPanel.h"

using namespace d3dapp_test;

namespace {
// Draws a screen panel twice on one recording device, first textured and then with a null texture,
// and checks the vertices, bindings and states that were recorded. Both draws land in the same
// list, so the second is read at index 1.
class OverlayPanelTest : public DeviceTest {};
}  // namespace

TEST_F(OverlayPanelTest, DrawsThroughTheDiffuseEffect) {
  auto* texture = new MemoryTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
  const RECT rect = {10, 20, 110, 70};
  DrawOverlayPanel(rect, &device, texture, D3DBLEND_INVSRCALPHA, 0xFF336699);
  ASSERT_TRUE(CDiffuseEffect::IsReady());
  // A fatal check, because the next line indexes the list.
  ASSERT_EQ(device.drawCalls.size(), 1u);
  const RecordedDraw& draw = device.drawCalls[0];
  EXPECT_FALSE(draw.indexed);
  EXPECT_EQ(draw.primitiveCount, 2u);
  EXPECT_EQ(draw.fvf, kTextVertexFVF);
  EXPECT_EQ(draw.pixelShader, 0u);
  EXPECT_EQ(draw.textures[0], texture);
  std::vector<TextVertex> v(6);
  std::memcpy(v.data(), draw.vertices.data(), sizeof(TextVertex) * 6);
  // Each corner lies half a pixel up and left of the rectangle, which lines texels up with pixels
  // in Direct3D 8: left 10 becomes 9.5, bottom 70 becomes 69.5. The two triangles share the
  // diagonal from top left to bottom right, so those two corners appear twice.
  const float expected[6][4] = {{9.5f, 19.5f, 0, 0},   {109.5f, 19.5f, 1, 0}, {109.5f, 69.5f, 1, 1},
                                {9.5f, 19.5f, 0, 0},   {109.5f, 69.5f, 1, 1}, {9.5f, 69.5f, 0, 1}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(v[i].x, expected[i][0]) << i;
    EXPECT_FLOAT_EQ(v[i].y, expected[i][1]) << i;
    EXPECT_FLOAT_EQ(v[i].u, expected[i][2]) << i;
    EXPECT_FLOAT_EQ(v[i].v, expected[i][3]) << i;
    EXPECT_EQ(v[i].colour, 0xFF336699u);
  }
  // Blending stays off for the draw; everything is put back afterwards.
  const auto blend = std::find(device.stateCalls.begin(), device.stateCalls.end(),
                               StateCall{kRenderState, D3DRS_ALPHABLENDENABLE, 1});
  // The search goes through the recorded calls, not the final state, so blending switched on and
  // off again would be found too.
  EXPECT_EQ(blend, device.stateCalls.end());
  EXPECT_EQ(device.RenderState(D3DRS_ZENABLE), 1u);
  EXPECT_EQ(device.StageState(0, D3DTSS_ADDRESSU), DWORD(D3DTADDRESS_WRAP));

  // A null texture is bound too: the panel is drawn in its colour.
  DrawOverlayPanel(rect, &device, nullptr, D3DBLEND_INVSRCALPHA, 0);
  ASSERT_EQ(device.drawCalls.size(), 2u);
  EXPECT_EQ(device.drawCalls[1].textures[0], nullptr);
  texture->Release();
}
