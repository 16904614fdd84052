/*
 * Lays the nearest depth over those parts of the refraction target that the water surface does not
 * look up, so that a less-or-equal depth test rejects what is drawn there afterwards. The water
 * marks the tiles it reaches, runs of unmarked tiles become quads, and one draw call writes them.
 * It has to run after the target has begun and before the objects under the water are drawn.
 */
#include "product/RefractionMask.h"

#include <algorithm>

#include "d3dapp/RenderDevice.h"
#include "product/Water.h"

uint32_t RefractionMask::Lay(CMultiCameraClockWater& water, IDirect3DDevice8* device, uint32_t width,
                             uint32_t height) {
  // Reset before the early returns, so that a frame without a mask reports 0 texels.
  m_MaskedTexels = 0;
  CRenderDevice& rd = *CRenderDevice::Instance();
  if (!enabled || !device || width == 0 || height == 0 || tile == 0) return 0;
  // Uses the transforms set on the render device at this moment, so the frame's camera must
  // already be in place.
  const D3DXMATRIX viewProjection = D3DXMATRIX(*rd.GetTransform(D3DTS_VIEW)) * *rd.GetTransform(D3DTS_PROJECTION);
  if (!water.MarkReachedTiles(viewProjection, width, height, tile, m_Reached)) return 0;
  // Rounded up, so a partial tile at the edge counts: a width of 100 with tiles of 16 gives 7
  // columns, the last 4 texels wide.
  const uint32_t columns = (width + tile - 1) / tile, rows = (height + tile - 1) / tile;

  // The layout must match D3DFVF_XYZRHW below: a screen position that skips the transforms.
  struct Vertex {
    float x, y, z, rhw;
  };
  std::vector<Vertex> vertices;
  // One quad for each run of unreached tiles along a row; the half texel
  // puts the quad's edges between texel centres.
  for (uint32_t ty = 0; ty < rows; ++ty) {
    const uint8_t* row = &m_Reached[size_t(ty) * columns];
    for (uint32_t tx = 0; tx < columns;) {
      if (row[tx]) {
        ++tx;
        continue;
      }
      const uint32_t start = tx;
      while (tx < columns && !row[tx]) ++tx;
      // Cut to the target's edge: with a width of 100, a run over tiles 5 and 6 of 16 texels
      // covers 80 to 100, not 112.
      const uint32_t x0 = start * tile, x1 = std::min(tx * tile, width);
      const uint32_t y0 = ty * tile, y1 = std::min((ty + 1) * tile, height);
      m_MaskedTexels += (x1 - x0) * (y1 - y0);
      const float l = float(x0) - 0.5f, r = float(x1) - 0.5f, t = float(y0) - 0.5f, b = float(y1) - 0.5f;
      const Vertex quad[6] = {{l, t, 0, 1}, {r, t, 0, 1}, {r, b, 0, 1}, {l, t, 0, 1}, {r, b, 0, 1}, {l, b, 0, 1}};
      vertices.insert(vertices.end(), quad, quad + 6);
    }
  }
  if (vertices.empty()) return 0;

  // Depth only: no colour, no texture read, whatever the draws before left.
  rd.PushStates();
  // Direct3D writes depth only while depth testing is enabled, so the test is left on and made to
  // pass everywhere.
  rd.SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  rd.SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  rd.SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  rd.SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  rd.SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  rd.SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  rd.SetRenderState(D3DRS_STENCILENABLE, FALSE);
  rd.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  rd.SetRenderState(D3DRS_FOGENABLE, FALSE);
  rd.SetRenderState(D3DRS_ZBIAS, 0);
  rd.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  rd.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  rd.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  rd.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  rd.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  rd.SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  device->SetTexture(0, nullptr);
  device->SetVertexShader(D3DFVF_XYZRHW);
  device->SetPixelShader(0);
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(vertices.size() / 3), vertices.data(), sizeof(Vertex));
  rd.PopStates();
  return m_MaskedTexels;
}
