// Clears, pre-transformed and transformed triangles, culling by winding,
// pixel centres and the vertical direction of screen space.
#include "probe_common.h"

struct TLVertex {
  float x, y, z, rhw;
  DWORD color;
};
struct Vertex {
  float x, y, z;
  DWORD color;
};

int main() {
  HWND window = ProbeWindow(64, 64);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  IDirect3DDevice8* device = ProbeDevice(d3d, window, 64, 64);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff0000ff, 1.0f, 0);
  device->BeginScene();
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  // A clockwise screen-space quad over the top-left 16 x 16 pixels (exactly).
  TLVertex q[] = {{0, 0, 0.5f, 1, 0xffff0000}, {16, 0, 0.5f, 1, 0xffff0000}, {0, 16, 0.5f, 1, 0xffff0000},
                  {16, 16, 0.5f, 1, 0xffff0000}};
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(TLVertex));
  device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  // Clip space: identity transforms. Upper right quadrant, clockwise on screen (kept with CULL_CCW).
  Vertex cw[] = {{0.1f, 0.9f, 0.5f, 0xff00ff00}, {0.9f, 0.9f, 0.5f, 0xff00ff00}, {0.1f, 0.1f, 0.5f, 0xff00ff00},
                 {0.9f, 0.1f, 0.5f, 0xff00ff00}};
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, cw, sizeof(Vertex));
  // Lower right quadrant, counter-clockwise on screen (culled with CULL_CCW).
  Vertex ccw[] = {{0.1f, -0.1f, 0.5f, 0xffffff00}, {0.1f, -0.9f, 0.5f, 0xffffff00}, {0.9f, -0.1f, 0.5f, 0xffffff00},
                  {0.9f, -0.9f, 0.5f, 0xffffff00}};
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, ccw, sizeof(Vertex));
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  // Lower left, counter-clockwise, drawn with CULL_CW.
  Vertex ll[] = {{-0.9f, -0.1f, 0.5f, 0xff00ffff}, {-0.9f, -0.9f, 0.5f, 0xff00ffff}, {-0.1f, -0.1f, 0.5f, 0xff00ffff},
                 {-0.1f, -0.9f, 0.5f, 0xff00ffff}};
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, ll, sizeof(Vertex));
  // A stage reading a texture when none is set.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  TLVertex n[] = {{32, 0, 0.5f, 1, 0x80402010}, {40, 0, 0.5f, 1, 0x80402010}, {32, 8, 0.5f, 1, 0x80402010},
                  {40, 8, 0.5f, 1, 0x80402010}};
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, n, sizeof(TLVertex));
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT);
  TLVertex n2[] = {{40, 0, 0.5f, 1, 0x80402010}, {48, 0, 0.5f, 1, 0x80402010}, {40, 8, 0.5f, 1, 0x80402010},
                   {48, 8, 0.5f, 1, 0x80402010}};
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, n2, sizeof(TLVertex));
  device->EndScene();
  printf("no texture: select %08lx complement %08lx\n", ProbePixel(device, 36, 4), ProbePixel(device, 44, 4));
  printf("tl in %08lx edge-in %08lx edge-out %08lx %08lx\n", ProbePixel(device, 8, 8), ProbePixel(device, 15, 15),
         ProbePixel(device, 16, 8), ProbePixel(device, 8, 16));
  printf("upper right %08lx lower right %08lx lower left %08lx\n", ProbePixel(device, 48, 16),
         ProbePixel(device, 48, 48), ProbePixel(device, 16, 48));
  device->Release();
  d3d->Release();
  return 0;
}
