// Drawing on top of the rendered scene: queued text in one bitmap font
// (CTextLayer), the process-wide overlay of debug lines and text
// (CTextRenderer), and filled screen rectangles (DrawRect). Every drawer opens
// a state frame of the render device and closes it again, so the overlay
// never disturbs the scene's states.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d3d8.h"
#include "d3dapp/BitmapFont.h"
#include "utils/TuningControl.h"

class CRenderDevice;

// Four floats 0..1 as A8R8G8B8; each channel clamped, then rounded.
D3DCOLOR PackColor(const float colour[4]);

// World-space line vertex (FVF D3DFVF_XYZ | D3DFVF_DIFFUSE).
struct ColoredVertex {
  float x, y, z;
  D3DCOLOR colour;
  ColoredVertex() : x(0), y(0), z(0), colour(0) {}
  ColoredVertex(const float position[3], const float rgba[4]);
};
static_assert(sizeof(ColoredVertex) == 16, "ColoredVertex is a 16-byte vertex");

// Screen-space line vertex (FVF D3DFVF_XYZRHW | D3DFVF_DIFFUSE).
struct ScreenLineVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
};
static_assert(sizeof(ScreenLineVertex) == 20, "ScreenLineVertex is a 20-byte vertex");

// Text vertex (FVF D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1).
struct TextVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
  float u, v;
};
static_assert(sizeof(TextVertex) == 28, "TextVertex is a 28-byte vertex");

constexpr DWORD kColoredVertexFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;
constexpr DWORD kScreenLineVertexFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
constexpr DWORD kTextVertexFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Text queued during a frame and drawn in one batch from one font.
// Per frame: Clear, any number of AddText, one Render. Text added after a
// Render is not drawn until the next Clear (adding keeps the prepared quads).
class CTextLayer {
 public:
  struct Item {
    std::string text;
    float x, y;           // top-left of the first glyph's line, pixels
    float r, g, b, a;
    float scale;
  };

  // Sixteen-bit indices reach 16384 quads; text beyond that is not drawn.
  static constexpr uint32_t kMaxGlyphs = 16384;

  CTextLayer();
  ~CTextLayer();
  CTextLayer(const CTextLayer&) = delete;
  CTextLayer& operator=(const CTextLayer&) = delete;

  void SetFont(CBitmapFont* font) { m_pFont = font; }
  CBitmapFont* GetFont() const { return m_pFont; }

  // Queues the text; returns its width in pixels.
  int AddText(const char* text, const float pos[2], const float colour[4], float scale);
  // Moves x by width x align[0] and y by line height x scale x align[1]
  // before queuing: (0.5, 0.5) centres the text on pos.
  int AddTextAligned(const char* text, const float pos[2], const float align[2], const float colour[4],
                     float scale);
  void Clear();
  void Render();
  // Makes the buffers for n glyphs.
  void Reserve(uint32_t glyphs);
  // Lets go of the buffers (before their device is reset or released); the
  // next Render makes new ones.
  void ReleaseDeviceObjects();

  const std::vector<Item>& GetItems() const { return m_Items; }
  uint32_t GetDrawnGlyphCount() const { return m_DrawnGlyphs; }
  uint32_t GetGlyphCapacity() const { return m_GlyphCapacity; }

 private:
  void Prepare();
  void Fill();

  std::vector<Item> m_Items;
  IDirect3DVertexBuffer8* m_pVertexBuffer;
  IDirect3DIndexBuffer8* m_pIndexBuffer;
  IDirect3DDevice8* m_pDevice;
  CRenderDevice* m_pRenderDevice;
  uint32_t m_VertexCapacity, m_IndexCapacity, m_GlyphCapacity;
  CBitmapFont* m_pFont;  // not owned
  uint32_t m_QueuedCharacters;
  bool m_bPrepared;
  uint32_t m_DrawnGlyphs;
};

// The tuning editor's drawing target over a text layer: text is queued in the
// layer, rectangles are drawn at once.
class CTextLayerSink : public TuningControl::CTextSink {
 public:
  explicit CTextLayerSink(CTextLayer* layer) : m_pLayer(layer) {}
  int AddText(const char* text, const float pos[2], const float colour[4], float scale) override;
  int GetLineHeight() override;
  void DrawRect(int left, int top, int right, int bottom, const float colour[4]) override;

 private:
  CTextLayer* m_pLayer;
};

// Lines kept in memory during a frame and copied to growing GPU buffers when
// drawn. Vertex is ColoredVertex (world) or ScreenLineVertex (screen).
template <class Vertex>
class CLineList {
 public:
  CLineList() = default;
  ~CLineList();
  CLineList(const CLineList&) = delete;
  CLineList& operator=(const CLineList&) = delete;

  void Add(const Vertex& from, const Vertex& to);
  void Clear();
  void Render();
  void ReleaseDeviceObjects();

  const std::vector<Vertex>& GetVertices() const { return m_Vertices; }
  uint32_t GetVertexCapacity() const { return m_VertexCapacity; }
  uint32_t GetIndexCapacity() const { return m_IndexCapacity; }

 private:
  void MakeRoom();

  std::vector<Vertex> m_Vertices;
  std::vector<uint32_t> m_Indices;
  IDirect3DDevice8* m_pDevice = nullptr;
  IDirect3DVertexBuffer8* m_pVertexBuffer = nullptr;
  IDirect3DIndexBuffer8* m_pIndexBuffer = nullptr;
  CRenderDevice* m_pRenderDevice = nullptr;
  uint32_t m_VertexCapacity = 0, m_IndexCapacity = 0;
};

// The process-wide overlay: world lines, screen lines and text, drawn once
// per frame by the frame step and emptied by the scene at its frame start.
class CTextRenderer {
 public:
  // Built on the first call and kept to the end of the process: its device
  // objects go earlier, through ReleaseOverlayDeviceObjects.
  static CTextRenderer* Instance();

  void AddLine(const float from[3], const float to[3], const float colour[4]);
  // A line in screen pixels, drawn over the scene without depth test.
  void AddScreenLine(float x0, float y0, float x1, float y1, const float colour[4]);
  int AddText(unsigned x, unsigned y, const char* text, const float colour[4], float scale);
  void Clear();
  void Render();

  // An opaque black backdrop behind a column of text, 5 pixels wider on
  // each side: drawn whenever its bottom differs from its top. Clear sets
  // the bottom back to the top.
  void SetPanel(int left, int top, int width, int lineStep, int bottom);
  // Lets go of the buffers and the font's texture; Render makes them again.
  void ReleaseDeviceObjects();

  CTextLayer& GetLayer() { return m_Layer; }
  CBitmapFont& GetFont() { return m_Font; }
  const CLineList<ColoredVertex>& GetWorldLines() const { return m_WorldLines; }

  CTextRenderer();
  ~CTextRenderer();
  CTextRenderer(const CTextRenderer&) = delete;
  CTextRenderer& operator=(const CTextRenderer&) = delete;

 private:
  // The small font from the working directory, else the large one.
  bool LoadFont();

  CRenderDevice* m_pRenderDevice;
  IDirect3DDevice8* m_pDevice;
  CLineList<ColoredVertex> m_WorldLines;
  CLineList<ScreenLineVertex> m_ScreenLines;
  CBitmapFont m_Font;
  CTextLayer m_Layer;
  int m_PanelLeft, m_PanelTop, m_PanelWidth, m_PanelLineStep, m_PanelBottom;
};

// A filled, alpha-blended rectangle in screen pixels, drawn at once.
void DrawRect(int left, int top, int right, int bottom, float r, float g, float b, float a);

// The process-wide overlay's device objects (the text renderer's buffers and
// font texture, the rectangle's and the screen quad's buffers): released by
// the frame before it resets or releases its device, so that the device can
// go and none of them outlives it. Drawing again makes them anew.
void ReleaseOverlayDeviceObjects();
