#include "d3dapp/TextLayer.h"

#include <algorithm>
#include <cstring>

#include "d3dapp/GraphicsUtils.h"
#include "d3dapp/RenderDevice.h"
#include "utils/Log.h"

// ---------------------------------------------------------------------------
// colours and vertices

D3DCOLOR PackColor(const float colour[4]) {
  auto channel = [](float c) -> uint32_t {
    if (c >= 1.0f) return 255;
    if (c <= 0.0f) return 0;
    return static_cast<uint32_t>(c * 255.0f + 0.5f);
  };
  return channel(colour[3]) << 24 | channel(colour[0]) << 16 | channel(colour[1]) << 8 | channel(colour[2]);
}

ColoredVertex::ColoredVertex(const float position[3], const float rgba[4])
    : x(position[0]), y(position[1]), z(position[2]), colour(PackColor(rgba)) {}

// ---------------------------------------------------------------------------
// CTextLayer

CTextLayer::CTextLayer()
    : m_pVertexBuffer(nullptr),
      m_pIndexBuffer(nullptr),
      m_pDevice(nullptr),
      m_pRenderDevice(nullptr),
      m_VertexCapacity(0),
      m_IndexCapacity(0),
      m_GlyphCapacity(0),
      m_pFont(nullptr),
      m_QueuedCharacters(0),
      m_bPrepared(false),
      m_DrawnGlyphs(0) {}

CTextLayer::~CTextLayer() {
  if (m_pIndexBuffer) m_pIndexBuffer->Release();
  if (m_pVertexBuffer) m_pVertexBuffer->Release();
}

int CTextLayer::AddText(const char* text, const float pos[2], const float colour[4], float scale) {
  if (!text) return 0;
  m_Items.push_back({text, pos[0], pos[1], colour[0], colour[1], colour[2], colour[3], scale});
  m_QueuedCharacters += static_cast<uint32_t>(std::strlen(text));
  return m_pFont ? m_pFont->GetTextWidth(text, scale) : 0;
}

int CTextLayer::AddTextAligned(const char* text, const float pos[2], const float align[2], const float colour[4],
                               float scale) {
  const int width = m_pFont ? m_pFont->GetTextWidth(text, scale) : 0;
  const float lineHeight = m_pFont ? static_cast<float>(m_pFont->GetLineHeight()) * scale : 0.0f;
  const float at[2] = {pos[0] - static_cast<float>(width) * align[0], pos[1] - lineHeight * align[1]};
  return AddText(text, at, colour, scale);
}

void CTextLayer::Clear() {
  m_Items.clear();
  m_QueuedCharacters = 0;
  m_bPrepared = false;
}

void CTextLayer::Reserve(uint32_t glyphs) {
  glyphs = std::min(glyphs, kMaxGlyphs);
  m_pRenderDevice = CRenderDevice::Instance();
  m_pDevice = m_pRenderDevice->GetDevice();
  m_GlyphCapacity = glyphs;
  m_VertexCapacity = 4 * glyphs;
  m_IndexCapacity = 6 * glyphs;
  if (!m_pDevice || glyphs == 0) return;

  if (m_pVertexBuffer) {
    m_pVertexBuffer->Release();
    m_pVertexBuffer = nullptr;
  }
  m_pRenderDevice->CreateVertexBuffer(m_VertexCapacity * sizeof(TextVertex), D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
                                      kTextVertexFVF, D3DPOOL_DEFAULT, &m_pVertexBuffer);
  if (m_pIndexBuffer) {
    m_pIndexBuffer->Release();
    m_pIndexBuffer = nullptr;
  }
  m_pRenderDevice->CreateIndexBuffer(m_IndexCapacity * sizeof(uint16_t), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                     D3DPOOL_DEFAULT, &m_pIndexBuffer);
  BYTE* data = nullptr;
  if (m_pIndexBuffer && SUCCEEDED(m_pIndexBuffer->Lock(0, 0, &data, 0)) && data) {
    uint16_t* index = reinterpret_cast<uint16_t*>(data);
    for (uint32_t q = 0; q < glyphs; ++q) {
      const uint16_t first = static_cast<uint16_t>(4 * q);
      const uint16_t quad[6] = {first, uint16_t(first + 1), uint16_t(first + 2),
                                uint16_t(first + 2), uint16_t(first + 3), first};
      std::memcpy(index + 6 * q, quad, sizeof quad);
    }
    m_pIndexBuffer->Unlock();
  }
}

void CTextLayer::ReleaseDeviceObjects() {
  if (m_pVertexBuffer) m_pVertexBuffer->Release();
  if (m_pIndexBuffer) m_pIndexBuffer->Release();
  m_pVertexBuffer = nullptr;
  m_pIndexBuffer = nullptr;
  m_pRenderDevice = nullptr;
  m_pDevice = nullptr;
  m_GlyphCapacity = m_VertexCapacity = m_IndexCapacity = 0;
  m_bPrepared = false;
}

void CTextLayer::Prepare() {
  // Also when the buffers are missing: a layer first drawn before its device
  // existed makes them once the device is there.
  if (!m_pRenderDevice || !m_pVertexBuffer || m_QueuedCharacters > m_GlyphCapacity)
    Reserve(m_QueuedCharacters + 1000);
  Fill();
  m_bPrepared = true;
}

void CTextLayer::Fill() {
  const uint32_t room = std::min(m_QueuedCharacters, m_GlyphCapacity);
  BYTE* data = nullptr;
  if (!m_pVertexBuffer || room == 0 ||
      FAILED(m_pVertexBuffer->Lock(0, room * 4 * sizeof(TextVertex), &data, D3DLOCK_DISCARD)) || !data)
    return;
  TextVertex* out = reinterpret_cast<TextVertex*>(data);
  uint32_t quads = 0;
  for (const Item& item : m_Items) {
    if (!m_pFont) break;
    float pen = 0.0f;
    const CBitmapFont::Glyph* previous = nullptr;
    const float itemColour[4] = {item.r, item.g, item.b, item.a};
    const D3DCOLOR colour = PackColor(itemColour);
    for (unsigned char code : item.text) {
      const CBitmapFont::Glyph* glyph = m_pFont->GetGlyph(static_cast<char>(code));
      // A character without a glyph draws nothing and leaves the pen where it
      // was, so the glyphs on either side of it kern as neighbours.
      if (!glyph || !glyph->defined || glyph->corners.size() < 4) continue;
      if (quads == room) break;
      float kern = 0.0f;
      if (previous) {
        auto found = previous->kerning.find(static_cast<char>(code));
        if (found != previous->kerning.end()) kern = static_cast<float>(found->second);
      }
      const float left = item.x + (glyph->xOffset + pen + kern) * item.scale;
      const float top = item.y + glyph->yOffset * item.scale;
      const float w = glyph->width * item.scale;
      const float h = glyph->height * item.scale;
      const float xs[4] = {left, left + w, left + w, left};
      const float ys[4] = {top, top, top + h, top + h};
      for (int c = 0; c < 4; ++c)
        out[4 * quads + c] = {xs[c], ys[c], 0.0f, 1.0f, colour, glyph->corners[c].first, glyph->corners[c].second};
      ++quads;
      previous = glyph;
      pen = pen + glyph->advance + kern;
    }
  }
  m_pVertexBuffer->Unlock();
  m_DrawnGlyphs = quads;
}

void CTextLayer::Render() {
  if (m_QueuedCharacters == 0) return;
  if (!m_bPrepared) Prepare();
  if (!m_pDevice || !m_pVertexBuffer || !m_pIndexBuffer || m_DrawnGlyphs == 0) return;

  CRenderDevice* rd = m_pRenderDevice;
  rd->PushStates();
  rd->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  rd->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
  rd->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  rd->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  rd->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  rd->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  rd->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  rd->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
  for (DWORD stage = 1; stage <= 2; ++stage) {
    rd->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rd->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  rd->SetRenderState(D3DRS_LIGHTING, 0);
  rd->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  rd->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  rd->SetRenderState(D3DRS_FOGENABLE, 0);
  rd->SetRenderState(D3DRS_COLORVERTEX, 1);
  rd->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  rd->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  m_pDevice->SetTexture(0, m_pFont ? m_pFont->GetTexture() : nullptr);
  m_pDevice->SetTexture(1, nullptr);
  m_pDevice->SetTexture(2, nullptr);
  m_pDevice->SetStreamSource(0, m_pVertexBuffer, sizeof(TextVertex));
  m_pDevice->SetIndices(m_pIndexBuffer, 0);
  m_pDevice->SetVertexShader(kTextVertexFVF);
  m_pDevice->SetPixelShader(0);
  m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, m_DrawnGlyphs * 4, 0, m_DrawnGlyphs * 2);
  rd->PopStates();
}

// ---------------------------------------------------------------------------
// CTextLayerSink

int CTextLayerSink::AddText(const char* text, const float pos[2], const float colour[4], float scale) {
  return m_pLayer->AddText(text, pos, colour, scale);
}

int CTextLayerSink::GetLineHeight() {
  CBitmapFont* font = m_pLayer->GetFont();
  return font ? font->GetLineHeight() : 0;
}

void CTextLayerSink::DrawRect(int left, int top, int right, int bottom, const float colour[4]) {
  ::DrawRect(left, top, right, bottom, colour[0], colour[1], colour[2], colour[3]);
}

// ---------------------------------------------------------------------------
// CLineList

namespace {
template <class Vertex>
struct LineFormat;
template <>
struct LineFormat<ColoredVertex> {
  static constexpr DWORD kFVF = kColoredVertexFVF;
};
template <>
struct LineFormat<ScreenLineVertex> {
  static constexpr DWORD kFVF = kScreenLineVertexFVF;
};
}  // namespace

template <class Vertex>
CLineList<Vertex>::~CLineList() {
  if (m_pVertexBuffer) m_pVertexBuffer->Release();
  if (m_pIndexBuffer) m_pIndexBuffer->Release();
}

template <class Vertex>
void CLineList<Vertex>::Add(const Vertex& from, const Vertex& to) {
  m_Vertices.push_back(from);
  m_Indices.push_back(static_cast<uint32_t>(m_Vertices.size() - 1));
  m_Vertices.push_back(to);
  m_Indices.push_back(static_cast<uint32_t>(m_Vertices.size() - 1));
}

template <class Vertex>
void CLineList<Vertex>::Clear() {
  m_Vertices.clear();
  m_Indices.clear();
}

template <class Vertex>
void CLineList<Vertex>::ReleaseDeviceObjects() {
  if (m_pVertexBuffer) m_pVertexBuffer->Release();
  if (m_pIndexBuffer) m_pIndexBuffer->Release();
  m_pVertexBuffer = nullptr;
  m_pIndexBuffer = nullptr;
  m_pDevice = nullptr;
  m_VertexCapacity = m_IndexCapacity = 0;
}

template <class Vertex>
void CLineList<Vertex>::MakeRoom() {
  if (!m_pRenderDevice) m_pRenderDevice = CRenderDevice::Instance();
  // Twenty per cent of slack, so that a line list that grows by a few lines
  // a frame does not make new buffers every frame.
  const float slack = 1.2f;
  const uint32_t vertices = static_cast<uint32_t>(m_Vertices.size());
  if (m_VertexCapacity < vertices) {
    m_VertexCapacity = static_cast<uint32_t>(static_cast<float>(vertices) * slack);
    if (m_pVertexBuffer) {
      m_pVertexBuffer->Release();
      m_pVertexBuffer = nullptr;
    }
    m_pRenderDevice->CreateVertexBuffer(m_VertexCapacity * sizeof(Vertex), D3DUSAGE_DYNAMIC, LineFormat<Vertex>::kFVF,
                                        D3DPOOL_DEFAULT, &m_pVertexBuffer);
  }
  const uint32_t indices = static_cast<uint32_t>(m_Indices.size());
  if (m_IndexCapacity < indices) {
    m_IndexCapacity = static_cast<uint32_t>(static_cast<float>(indices) * slack);
    if (m_pIndexBuffer) {
      m_pIndexBuffer->Release();
      m_pIndexBuffer = nullptr;
    }
    m_pRenderDevice->CreateIndexBuffer(m_IndexCapacity * sizeof(uint32_t), 0, D3DFMT_INDEX32, D3DPOOL_DEFAULT,
                                       &m_pIndexBuffer);
  }
}

template <class Vertex>
void CLineList<Vertex>::Render() {
  if (m_Vertices.empty() || m_Indices.empty()) return;
  if (!m_pDevice) m_pDevice = CRenderDevice::Instance()->GetDevice();
  if (!m_pDevice) return;
  MakeRoom();
  if (!m_pVertexBuffer || !m_pIndexBuffer) return;
  BYTE* data = nullptr;
  const UINT vertexBytes = static_cast<UINT>(m_Vertices.size() * sizeof(Vertex));
  if (SUCCEEDED(m_pVertexBuffer->Lock(0, vertexBytes, &data, 0)) && data) {
    std::memcpy(data, m_Vertices.data(), vertexBytes);
    m_pVertexBuffer->Unlock();
  }
  data = nullptr;
  const UINT indexBytes = static_cast<UINT>(m_Indices.size() * sizeof(uint32_t));
  if (SUCCEEDED(m_pIndexBuffer->Lock(0, indexBytes, &data, 0)) && data) {
    std::memcpy(data, m_Indices.data(), indexBytes);
    m_pIndexBuffer->Unlock();
  }
  m_pDevice->SetStreamSource(0, m_pVertexBuffer, sizeof(Vertex));
  m_pDevice->SetIndices(m_pIndexBuffer, 0);
  m_pDevice->SetVertexShader(LineFormat<Vertex>::kFVF);
  m_pDevice->DrawIndexedPrimitive(D3DPT_LINELIST, 0, static_cast<UINT>(m_Vertices.size()), 0,
                                  static_cast<UINT>(m_Indices.size() / 2));
}

template class CLineList<ColoredVertex>;
template class CLineList<ScreenLineVertex>;

// ---------------------------------------------------------------------------
// CTextRenderer

namespace {
CTextRenderer* g_pTextRenderer = nullptr;
}  // namespace

CTextRenderer* CTextRenderer::Instance() {
  // Never deleted: at the end of the process its device and the GL context
  // behind it may already be gone.
  if (!g_pTextRenderer) g_pTextRenderer = new CTextRenderer();
  return g_pTextRenderer;
}

CTextRenderer::CTextRenderer()
    : m_pRenderDevice(CRenderDevice::Instance()),
      m_pDevice(nullptr),
      m_PanelLeft(0),
      m_PanelTop(0),
      m_PanelWidth(0),
      m_PanelLineStep(0),
      m_PanelBottom(0) {
  if (!LoadFont()) g_Log.Printf("FAILED to find any fonts\n");
  m_Layer.SetFont(&m_Font);
}

bool CTextRenderer::LoadFont() {
  // User files first; the programs carry the large font built in for when
  // neither file is there.
  return m_Font.LoadOverrideFile("SmallFont.fnt") || m_Font.LoadOverrideOrResource("NewFont.fnt", "NEWFONT.FNT");
}

void CTextRenderer::ReleaseDeviceObjects() {
  m_WorldLines.ReleaseDeviceObjects();
  m_ScreenLines.ReleaseDeviceObjects();
  m_Layer.ReleaseDeviceObjects();
  m_Font.ReleaseTexture();
  m_pDevice = nullptr;
}

CTextRenderer::~CTextRenderer() = default;

void CTextRenderer::AddLine(const float from[3], const float to[3], const float colour[4]) {
  m_WorldLines.Add(ColoredVertex(from, colour), ColoredVertex(to, colour));
}

void CTextRenderer::AddScreenLine(float x0, float y0, float x1, float y1, const float colour[4]) {
  const D3DCOLOR packed = PackColor(colour);
  m_ScreenLines.Add({x0, y0, 0.0f, 1.0f, packed}, {x1, y1, 0.0f, 1.0f, packed});
}

int CTextRenderer::AddText(unsigned x, unsigned y, const char* text, const float colour[4], float scale) {
  const float pos[2] = {static_cast<float>(x), static_cast<float>(y)};
  return m_Layer.AddText(text, pos, colour, scale);
}

void CTextRenderer::Clear() {
  m_WorldLines.Clear();
  m_ScreenLines.Clear();
  m_Layer.Clear();
  m_PanelBottom = m_PanelTop;
}

void CTextRenderer::SetPanel(int left, int top, int width, int lineStep, int bottom) {
  m_PanelLeft = left;
  m_PanelTop = top;
  m_PanelWidth = width;
  m_PanelLineStep = lineStep;
  m_PanelBottom = bottom;
}

void CTextRenderer::Render() {
  CRenderDevice* rd = m_pRenderDevice;
  rd->PushStates();
  if (!m_pDevice) {
    m_pDevice = rd->GetDevice();
    // The font's texture went with an earlier device: it comes back on this one.
    if (m_pDevice && !m_Font.GetTexture() && m_Font.GetGlyph('A')) LoadFont();
  }
  if (m_pDevice) {
    m_pDevice->SetPixelShader(0);
    rd->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    rd->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    rd->SetRenderState(D3DRS_FOGENABLE, 0);
    rd->SetRenderState(D3DRS_COLORVERTEX, 1);
    rd->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    rd->SetRenderState(D3DRS_LIGHTING, 0);
    rd->SetRenderState(D3DRS_LASTPIXEL, 1);
    rd->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    rd->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rd->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rd->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    m_pDevice->SetTexture(0, nullptr);
    D3DMATRIX identity = {};
    identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
    rd->SetTransform(D3DTS_WORLD, &identity);
    rd->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    m_WorldLines.Render();
    m_ScreenLines.Render();
    if (m_PanelBottom != m_PanelTop)
      DrawRect(m_PanelLeft - 5, m_PanelTop - 5, m_PanelLeft + m_PanelWidth + 5, m_PanelBottom + 3, 0, 0, 0, 1);
    m_Layer.Render();
  }
  rd->PopStates();
}

// ---------------------------------------------------------------------------
// DrawRect

namespace {
// The rectangle's buffers, made on first use and kept until the frame lets
// go of its device objects (never released at exit: see Instance above).
struct RectBuffers {
  IDirect3DVertexBuffer8* vertices = nullptr;
  IDirect3DIndexBuffer8* indices = nullptr;
};
RectBuffers g_RectBuffers;
}  // namespace

void ReleaseOverlayDeviceObjects() {
  if (g_RectBuffers.vertices) g_RectBuffers.vertices->Release();
  if (g_RectBuffers.indices) g_RectBuffers.indices->Release();
  g_RectBuffers = RectBuffers();
  ReleaseScreenQuadBuffers();
  if (g_pTextRenderer) g_pTextRenderer->ReleaseDeviceObjects();
}

void DrawRect(int left, int top, int right, int bottom, float r, float g, float b, float a) {
  CRenderDevice* rd = CRenderDevice::Instance();
  IDirect3DDevice8* device = rd->GetDevice();
  if (!device) return;
  if (!g_RectBuffers.vertices) {
    const HRESULT hr = rd->CreateVertexBuffer(4 * sizeof(ScreenLineVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                              kScreenLineVertexFVF, D3DPOOL_DEFAULT, &g_RectBuffers.vertices);
    if (FAILED(hr)) {
      g_RectBuffers.vertices = nullptr;
      g_Log.Printf("Font.cpp[DrawRect]: Failed to create vertex buffer: %s\n", DXErrorText(hr).c_str());
    }
  }
  if (!g_RectBuffers.indices) {
    const HRESULT hr = rd->CreateIndexBuffer(6 * sizeof(uint16_t), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                             D3DPOOL_DEFAULT, &g_RectBuffers.indices);
    if (FAILED(hr)) {
      g_RectBuffers.indices = nullptr;
      g_Log.Printf("Font.cpp[DrawRect]: Failed to create index buffer: %s\n", DXErrorText(hr).c_str());
    } else {
      BYTE* data = nullptr;
      if (SUCCEEDED(g_RectBuffers.indices->Lock(0, 0, &data, 0)) && data) {
        const uint16_t order[6] = {0, 1, 2, 1, 3, 2};
        std::memcpy(data, order, sizeof order);
        g_RectBuffers.indices->Unlock();
      }
    }
  }
  if (!g_RectBuffers.vertices || !g_RectBuffers.indices) return;

  BYTE* data = nullptr;
  if (SUCCEEDED(g_RectBuffers.vertices->Lock(0, 4 * sizeof(ScreenLineVertex), &data, D3DLOCK_DISCARD)) && data) {
    const float colour[4] = {r, g, b, a};
    const D3DCOLOR packed = PackColor(colour);
    const float l = static_cast<float>(left), t = static_cast<float>(top);
    const float rr = static_cast<float>(right), bb = static_cast<float>(bottom);
    const ScreenLineVertex corners[4] = {
        {l, t, 0.0f, 1.0f, packed}, {rr, t, 0.0f, 1.0f, packed}, {l, bb, 0.0f, 1.0f, packed}, {rr, bb, 0.0f, 1.0f, packed}};
    std::memcpy(data, corners, sizeof corners);
    g_RectBuffers.vertices->Unlock();
  }

  rd->PushStates();
  device->SetStreamSource(0, g_RectBuffers.vertices, sizeof(ScreenLineVertex));
  device->SetIndices(g_RectBuffers.indices, 0);
  device->SetVertexShader(kScreenLineVertexFVF);
  device->SetTexture(0, nullptr);
  device->SetTexture(1, nullptr);
  device->SetTexture(2, nullptr);
  rd->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  rd->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  rd->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  rd->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  for (DWORD stage = 1; stage <= 2; ++stage) {
    rd->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rd->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  rd->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  rd->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  rd->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  rd->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  rd->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  rd->SetRenderState(D3DRS_ZENABLE, 0);
  rd->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  rd->SetRenderState(D3DRS_FOGENABLE, 0);
  rd->SetRenderState(D3DRS_COLORVERTEX, 1);
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2);
  rd->PopStates();
}
