#include <gtest/gtest.h>

#include <cstring>

#include "TextTestSupport.h"
#include "d3dapp/GraphicsUtils.h"
#include "d3dapp/TextLayer.h"
#include "utils/TuningControl.h"

using namespace d3dapp_test;

namespace {

std::vector<TextVertex> DrawnText(const RecordedDraw& draw) {
  std::vector<TextVertex> v(draw.vertexCount);
  std::memcpy(v.data(), draw.vertices.data(), v.size() * sizeof(TextVertex));
  return v;
}

class TextLayerTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    const std::vector<uint8_t> block = fontwriter::WriteFnt00(SmallFont());
    ASSERT_TRUE(font.LoadFromMemory(block.data(), uint32_t(block.size())));
    layer.SetFont(&font);
  }
  CBitmapFont font;
  CTextLayer layer;
  const float white[4] = {1, 1, 1, 1};
};

}  // namespace

TEST(TextColourTest, PackColor) {
  const struct {
    float rgba[4];
    D3DCOLOR packed;
  } cases[] = {
      {{1.5f, 0.5f, -1.0f, 1.0f}, 0xFFFF8000u},
      {{0, 0, 0, 0}, 0x00000000u},
      {{1, 1, 1, 1}, 0xFFFFFFFFu},
      {{0.2f, 0.4f, 0.6f, 0.8f}, 0xCC336699u},
      {{0.001f, 0.999f, 0.5f, 0.0f}, 0x0000FF80u},
  };
  for (const auto& c : cases) EXPECT_EQ(PackColor(c.rgba), c.packed) << c.rgba[0] << " " << c.rgba[1];
  const float p[3] = {1, 2, 3};
  const ColoredVertex v(p, cases[0].rgba);
  EXPECT_EQ(v.colour, 0xFFFF8000u);
  EXPECT_EQ(v.z, 3.0f);
}

TEST_F(TextLayerTest, AddTextMeasuresAndAlignMovesTheItem) {
  const float at[2] = {100, 50};
  EXPECT_EQ(layer.AddText("AV", at, white, 1.0f), 22);
  const float centre[2] = {0.5f, 0.5f};
  EXPECT_EQ(layer.AddTextAligned("AV", at, centre, white, 1.0f), 22);
  const float corner[2] = {1.0f, 1.0f};
  EXPECT_EQ(layer.AddTextAligned("To", at, corner, white, 2.0f), 34);
  ASSERT_EQ(layer.GetItems().size(), 3u);
  EXPECT_FLOAT_EQ(layer.GetItems()[1].x, 89.0f);
  EXPECT_FLOAT_EQ(layer.GetItems()[1].y, 40.0f);  // half of line height 20
  EXPECT_FLOAT_EQ(layer.GetItems()[2].x, 66.0f);
  EXPECT_FLOAT_EQ(layer.GetItems()[2].y, 10.0f);
}

TEST_F(TextLayerTest, EmptyLayerDrawsNothing) {
  layer.Render();
  EXPECT_TRUE(device.drawCalls.empty());
  EXPECT_TRUE(device.stateCalls.empty());
  EXPECT_TRUE(device.vertexBuffers.empty());
}

TEST_F(TextLayerTest, QuadsFollowPenOffsetsAndKerning) {
  const float at[2] = {10, 20};
  const float colour[4] = {1.5f, 0.5f, -1, 1};
  layer.AddText("AxV", at, colour, 1.0f);  // 'x' has no glyph: A and V kern as neighbours
  layer.Render();
  ASSERT_EQ(device.drawCalls.size(), 1u);
  const RecordedDraw& draw = device.drawCalls[0];
  EXPECT_EQ(draw.primitive, D3DPT_TRIANGLELIST);
  EXPECT_EQ(draw.vertexCount, 8u);
  EXPECT_EQ(draw.primitiveCount, 4u);
  EXPECT_EQ(draw.fvf, kTextVertexFVF);
  EXPECT_EQ(draw.stride, 28u);
  EXPECT_EQ(draw.textures[0], font.GetTexture());
  const std::vector<TextVertex> v = DrawnText(draw);
  // A: left 10, 11 wide; V: x offset 1, pen 11, kerning -1 -> left 21.
  const float expected[8][2] = {{10, 20}, {21, 20}, {21, 40}, {10, 40}, {21, 20}, {33, 20}, {33, 40}, {21, 40}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(v[i].x, expected[i][0]) << i;
    EXPECT_FLOAT_EQ(v[i].y, expected[i][1]) << i;
    EXPECT_EQ(v[i].colour, 0xFFFF8000u);
    EXPECT_FLOAT_EQ(v[i].rhw, 1.0f);
  }
  const CBitmapFont::Glyph* a = font.GetGlyph('A');
  EXPECT_FLOAT_EQ(v[2].u, a->corners[2].first);
  EXPECT_FLOAT_EQ(v[2].v, a->corners[2].second);

  // Buffers: room for the queue and 1000 glyphs more; two triangles a quad.
  ASSERT_EQ(device.vertexBuffers.size(), 1u);
  EXPECT_EQ(device.vertexBuffers[0]->bytes.size(), 1003u * 4 * 28);
  EXPECT_EQ(device.vertexBuffers[0]->usage, DWORD(D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC));
  EXPECT_EQ(device.vertexBuffers[0]->lastLockFlags, DWORD(D3DLOCK_DISCARD));
  const std::vector<uint16_t> indices = device.indexBuffers[0]->As<uint16_t>();
  ASSERT_EQ(indices.size(), 1003u * 6);
  EXPECT_EQ(std::vector<uint16_t>(indices.begin() + 6, indices.begin() + 12),
            (std::vector<uint16_t>{4, 5, 6, 6, 7, 4}));
}

TEST_F(TextLayerTest, TextAddedAfterDrawingWaitsForTheNextClear) {
  const float at[2] = {0, 0};
  layer.AddText("A", at, white, 1.0f);
  layer.Render();
  layer.AddText("V", at, white, 1.0f);
  layer.Render();
  ASSERT_EQ(device.drawCalls.size(), 2u);
  EXPECT_EQ(device.drawCalls[1].primitiveCount, 2u) << "still the first queue";
  layer.Clear();
  layer.AddText("AVA", at, white, 1.0f);
  layer.Render();
  EXPECT_EQ(device.drawCalls[2].primitiveCount, 6u);
  EXPECT_EQ(device.vertexBuffers.size(), 1u) << "the buffers had room";
}

TEST_F(TextLayerTest, DrawingLeavesTheStatesAsItFoundThem) {
  const float at[2] = {0, 0};
  layer.AddText("To", at, white, 1.0f);
  layer.Render();
  for (auto state : {D3DRS_LIGHTING, D3DRS_ALPHABLENDENABLE, D3DRS_ALPHATESTENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND})
    EXPECT_EQ(device.RenderState(state), CRenderDevice::Instance()->GetRenderState(state)) << state;
  EXPECT_EQ(device.RenderState(D3DRS_ALPHABLENDENABLE), 0u);
  EXPECT_EQ(device.StageState(0, D3DTSS_COLORARG1), DWORD(D3DTA_TEXTURE));
  EXPECT_EQ(device.StageState(1, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE));
}

TEST_F(TextLayerTest, TooMuchTextIsCutAtTheIndexLimit) {
  const std::string text(CTextLayer::kMaxGlyphs + 50, 'A');
  const float at[2] = {0, 0};
  layer.AddText(text.c_str(), at, white, 0.01f);
  layer.Render();
  ASSERT_EQ(device.drawCalls.size(), 1u);
  EXPECT_EQ(device.drawCalls[0].primitiveCount, 2 * CTextLayer::kMaxGlyphs);
  EXPECT_EQ(device.vertexBuffers[0]->bytes.size(), size_t(CTextLayer::kMaxGlyphs) * 4 * 28);
}

// ---------------------------------------------------------------------------
// the overlay renderer

TEST_F(TextLayerTest, RendererLineBuffersGrowWithSlack) {
  CTextRenderer renderer;
  const float a[3] = {0, 0, 0}, b[3] = {1, 1, 1};
  const struct {
    int lines;
    size_t vertexBuffers;
    UINT capacity;
  } steps[] = {{24, 1, 57}, {28, 1, 57}, {29, 2, 69}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.lines);
    renderer.Clear();
    for (int i = 0; i < step.lines; ++i) renderer.AddLine(a, b, white);
    renderer.Render();
    ASSERT_EQ(device.vertexBuffers.size(), step.vertexBuffers);
    EXPECT_EQ(device.vertexBuffers.back()->bytes.size(), step.capacity * sizeof(ColoredVertex));
    EXPECT_EQ(device.indexBuffers.back()->bytes.size(), step.capacity * sizeof(uint32_t));
    const RecordedDraw& lines = device.drawCalls.back();
    EXPECT_EQ(lines.primitive, D3DPT_LINELIST);
    EXPECT_EQ(lines.vertexCount, UINT(2 * step.lines));
    EXPECT_EQ(lines.primitiveCount, UINT(step.lines));
    EXPECT_EQ(lines.fvf, kColoredVertexFVF);
  }
  EXPECT_EQ(device.indexBuffers.back()->As<uint32_t>()[57], 57u);
}

TEST_F(TextLayerTest, RendererDrawsLinesThenTextAndRestoresStates) {
  CTextRenderer renderer;
  EXPECT_EQ(renderer.GetFont().GetLineHeight(), 43) << "the built-in font";
  renderer.Clear();
  const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0};
  renderer.AddLine(a, b, white);
  renderer.AddScreenLine(5, 5, 50, 5, white);
  EXPECT_GT(renderer.AddText(10, 20, "Loading...", white, 1.0f), 0);
  EXPECT_FLOAT_EQ(renderer.GetLayer().GetItems()[0].x, 10.0f);
  EXPECT_FLOAT_EQ(renderer.GetLayer().GetItems()[0].y, 20.0f);
  const DWORD zfunc = device.RenderState(D3DRS_LIGHTING);
  renderer.Render();
  ASSERT_EQ(device.drawCalls.size(), 3u);
  EXPECT_EQ(device.drawCalls[0].fvf, kColoredVertexFVF);
  EXPECT_EQ(device.drawCalls[1].fvf, kScreenLineVertexFVF);
  EXPECT_EQ(device.drawCalls[2].fvf, kTextVertexFVF);
  EXPECT_EQ(device.drawCalls[2].primitiveCount, 2u * 10);
  ASSERT_FALSE(device.transformTypes.empty());
  EXPECT_EQ(device.transformTypes[0], D3DTS_WORLD);
  EXPECT_EQ(device.RenderState(D3DRS_LIGHTING), zfunc);

  // An empty renderer still opens and closes its frame but draws nothing.
  renderer.Clear();
  device.ClearRecords();
  renderer.Render();
  EXPECT_TRUE(device.drawCalls.empty());
}

TEST_F(TextLayerTest, RendererPanelIsAnOpaqueBackdropUnderItsText) {
  CTextRenderer renderer;
  renderer.Clear();
  renderer.SetPanel(10, 20, 100, 12, 50);
  EXPECT_GT(renderer.AddText(10, 20, "To", white, 1.0f), 0);
  renderer.Render();
  ASSERT_EQ(device.drawCalls.size(), 2u);
  const RecordedDraw& backdrop = device.drawCalls[0];
  EXPECT_EQ(backdrop.fvf, kScreenLineVertexFVF);
  std::vector<ScreenLineVertex> v(4);
  std::memcpy(v.data(), backdrop.vertices.data(), 4 * sizeof(ScreenLineVertex));
  // 5 pixels beyond the column on the left, right and top, 3 below.
  const float corners[4][2] = {{5, 15}, {115, 15}, {5, 53}, {115, 53}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].x, corners[i][0]) << i;
    EXPECT_EQ(v[i].y, corners[i][1]) << i;
    EXPECT_EQ(v[i].colour, 0xFF000000u) << i;
  }
  EXPECT_EQ(device.drawCalls[1].fvf, kTextVertexFVF) << "the text over it";

  // Clear puts the bottom back to the top: no backdrop.
  renderer.Clear();
  device.ClearRecords();
  renderer.Render();
  EXPECT_TRUE(device.drawCalls.empty());
}

TEST_F(TextLayerTest, FilledRectangle) {
  DrawRect(10, 10, 20, 30, 1.0f, 0.0f, 0.0f, 0.5f);
  ASSERT_EQ(device.drawCalls.size(), 1u);
  const RecordedDraw& draw = device.drawCalls[0];
  EXPECT_EQ(draw.fvf, kScreenLineVertexFVF);
  EXPECT_EQ(draw.primitiveCount, 2u);
  std::vector<ScreenLineVertex> v(4);
  std::memcpy(v.data(), draw.vertices.data(), 4 * sizeof(ScreenLineVertex));
  const float corners[4][2] = {{10, 10}, {20, 10}, {10, 30}, {20, 30}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].x, corners[i][0]);
    EXPECT_EQ(v[i].y, corners[i][1]);
    EXPECT_EQ(v[i].colour, 0x80FF0000u);
  }
  std::vector<uint16_t> order(6);
  std::memcpy(order.data(), draw.indices.data(), 12);
  EXPECT_EQ(order, (std::vector<uint16_t>{0, 1, 2, 1, 3, 2}));
  // Blending was on for the draw and is off again afterwards.
  EXPECT_NE(std::find(device.stateCalls.begin(), device.stateCalls.end(),
                      StateCall{kRenderState, D3DRS_ALPHABLENDENABLE, 1}),
            device.stateCalls.end());
  EXPECT_EQ(device.RenderState(D3DRS_ALPHABLENDENABLE), 0u);
  EXPECT_EQ(device.RenderState(D3DRS_ZENABLE), 1u);
  const size_t buffers = device.vertexBuffers.size() + device.indexBuffers.size();
  DrawRect(0, 0, 1, 1, 0, 0, 0, 1);
  EXPECT_EQ(device.vertexBuffers.size() + device.indexBuffers.size(), buffers) << "made once";
}

TEST_F(TextLayerTest, FailedRectangleBuffersAreLoggedAndTriedAgain) {
  device.createBufferResult = D3DERR_OUTOFVIDEOMEMORY;
  LogWatch log;
  DrawRect(0, 0, 5, 5, 1, 1, 1, 1);
  EXPECT_TRUE(device.drawCalls.empty()) << "nothing is drawn without the buffers";
  EXPECT_NE(log.Text().find("Font.cpp[DrawRect]: Failed to create vertex buffer: "), std::string::npos)
      << log.Text();
  EXPECT_NE(log.Text().find("Font.cpp[DrawRect]: Failed to create index buffer: "), std::string::npos);
  device.createBufferResult = D3D_OK;
  DrawRect(0, 0, 5, 5, 1, 1, 1, 1);
  EXPECT_EQ(device.drawCalls.size(), 1u);
}

// ---------------------------------------------------------------------------
// the tuning editor through a text layer

TEST_F(TextLayerTest, TuningEditorDrawsThroughTheLayer) {
  TuningControl::CControl control;
  ASSERT_TRUE(control.LoadControlResource());
  control.GetRoot().SetOpen(true);
  CTextLayerSink sink(&layer);
  EXPECT_EQ(sink.GetLineHeight(), 20);
  const TuningControl::CDrawStyle style = control.ReadDrawStyle(1.0f);
  layer.Clear();
  control.Draw(sink, style);
  ASSERT_FALSE(layer.GetItems().empty());
  bool tuningBranch = false;
  for (const auto& item : layer.GetItems()) tuningBranch |= item.text.find("Tuning") != std::string::npos;
  EXPECT_TRUE(tuningBranch);
  const size_t rects = device.drawCalls.size();
  EXPECT_GE(rects, 1u) << "the background is drawn at once";
  for (const RecordedDraw& d : device.drawCalls) EXPECT_EQ(d.fvf, kScreenLineVertexFVF);
  layer.Render();
  ASSERT_EQ(device.drawCalls.size(), rects + 1);
  EXPECT_EQ(device.drawCalls.back().fvf, kTextVertexFVF);
}

TEST_F(TextLayerTest, OverlayDeviceObjectsGoBeforeTheirDevice) {
  DrawRect(0, 0, 4, 4, 1, 1, 1, 1);
  const float at[2] = {0, 0};
  CTextRenderer::Instance()->Clear();
  CTextRenderer::Instance()->AddText(0, 0, "Loading...", white, 1.0f);
  CTextRenderer::Instance()->Render();
  DrawScreenQuad(&device, 16, 16, nullptr);
  layer.AddText("A", at, white, 1.0f);
  layer.Render();
  ASSERT_FALSE(device.vertexBuffers.empty());
  ReleaseOverlayDeviceObjects();
  layer.ReleaseDeviceObjects();
  // The render device's list lets go of them too, as the frame has it do.
  CRenderDevice::Instance()->ReleaseBuffers(false);
  for (auto* buffer : device.vertexBuffers) EXPECT_EQ(buffer->references, 1u) << "only the test's own reference";
  for (auto* buffer : device.indexBuffers) EXPECT_EQ(buffer->references, 1u);
  EXPECT_EQ(CTextRenderer::Instance()->GetFont().GetTexture(), nullptr);

  // Drawing again makes everything anew, the font's texture included.
  const size_t made = device.vertexBuffers.size();
  DrawRect(0, 0, 4, 4, 1, 1, 1, 1);
  CTextRenderer::Instance()->Render();
  EXPECT_GT(device.vertexBuffers.size(), made);
  EXPECT_NE(CTextRenderer::Instance()->GetFont().GetTexture(), nullptr);
  ReleaseOverlayDeviceObjects();
  CRenderDevice::Instance()->ReleaseBuffers(false);
}

TEST_F(TextLayerTest, LayerDrawnBeforeItsDeviceDrawsOnceTheDeviceIsThere) {
  CRenderDevice::Instance()->ResetCache(nullptr);
  const float at[2] = {0, 0};
  layer.AddText("AV", at, white, 1.0f);
  layer.Render();
  CRenderDevice::Instance()->ResetCache(&device);
  layer.Clear();
  layer.AddText("AV", at, white, 1.0f);
  layer.Render();
  ASSERT_EQ(device.drawCalls.size(), 1u);
  EXPECT_EQ(device.drawCalls[0].primitiveCount, 4u);
}
