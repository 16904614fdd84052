#include "graphics/effects/OverlayPanel.h"

#include <memory>

#include "d3dapp/RenderDevice.h"
#include "d3dapp/TexMap.h"
#include "graphics/effects/ControlEffect.h"

namespace {
struct PanelVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
  float u, v;
};
constexpr DWORD kPanelFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// The panel's map and effect, made on the first panel and deleted at exit
// (the effect first: it points at the map).
struct PanelResources {
  std::unique_ptr<DiffuseMap> map;
  std::unique_ptr<CDiffuseEffect> effect;
  ~PanelResources() {
    effect.reset();
    map.reset();
  }
};
PanelResources g_Panel;
}  // namespace

void DrawOverlayPanel(const RECT& rect, IDirect3DDevice8* device, IDirect3DTexture8* texture, DWORD destBlend,
                      D3DCOLOR colour) {
  if (!device) return;
  // Half a pixel to the upper left puts texel centres on pixel centres.
  const float l = rect.left - 0.5f, t = rect.top - 0.5f, r = rect.right - 0.5f, b = rect.bottom - 0.5f;
  const PanelVertex vertices[6] = {{l, t, 0, 1, colour, 0, 0}, {r, t, 0, 1, colour, 1, 0},
                                   {r, b, 0, 1, colour, 1, 1}, {l, t, 0, 1, colour, 0, 0},
                                   {r, b, 0, 1, colour, 1, 1}, {l, b, 0, 1, colour, 0, 1}};
  if (!g_Panel.effect) {
    g_Panel.map.reset(new DiffuseMap());
    g_Panel.effect.reset(new CDiffuseEffect(device, g_Panel.map.get()));
  }
  g_Panel.map->m_Textures.clear();
  g_Panel.map->AddTexture(texture);

  CRenderDevice* rd = CRenderDevice::Instance();
  rd->PushStates();
  rd->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
  rd->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
  rd->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  rd->SetRenderState(D3DRS_ZENABLE, FALSE);
  rd->SetRenderState(D3DRS_ZBIAS, 0);
  rd->SetRenderState(D3DRS_FOGENABLE, FALSE);
  rd->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  // The two blend factors wait for a pass that enables blending; the
  // diffuse effect's passes do not, so the panel is drawn opaque.
  rd->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  rd->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  rd->SetRenderState(D3DRS_DESTBLEND, destBlend);
  g_Panel.effect->Apply(device, 0);
  device->SetVertexShader(kPanelFVF);
  device->SetPixelShader(0);
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(PanelVertex));
  rd->PopStates();
}
