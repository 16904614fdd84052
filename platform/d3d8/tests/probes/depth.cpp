// Z bias between coplanar polygons, and the stencil test.
#include "probe_common.h"

struct V {
  float x, y, z, rhw;
  DWORD c;
};

static void Quad(IDirect3DDevice8* d, float l, float t, float r, float b, float z, DWORD c) {
  V q[4] = {{l, t, z, 1, c}, {r, t, z, 1, c}, {l, b, z, 1, c}, {r, b, z, 1, c}};
  d->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V));
}

int main() {
  HWND window = ProbeWindow(64, 64);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  IDirect3DDevice8* device = ProbeDevice(d3d, window, 64, 64);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xff000000, 1.0f, 0);
  device->BeginScene();
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  Quad(device, 0, 0, 32, 64, 0.5f, 0xffff0000);
  device->SetRenderState(D3DRS_ZBIAS, 1);
  Quad(device, 0, 0, 32, 32, 0.5f, 0xff00ff00);  // wins with the bias
  device->SetRenderState(D3DRS_ZBIAS, 0);
  Quad(device, 0, 32, 32, 64, 0.5f, 0xff0000ff);  // loses without it
  // Stencil: mark the right half's top, then draw only where marked.
  device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  device->SetRenderState(D3DRS_STENCILREF, 3);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  Quad(device, 32, 0, 64, 32, 0.2f, 0xffffffff);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
  device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
  Quad(device, 32, 0, 64, 64, 0.1f, 0xffffff00);
  device->SetRenderState(D3DRS_STENCILREF, 4);
  Quad(device, 32, 0, 64, 64, 0.1f, 0xff00ffff);  // where the first pass raised it to 4
  device->EndScene();
  printf("zbias %08lx %08lx stencil %08lx %08lx\n", ProbePixel(device, 16, 16), ProbePixel(device, 16, 48),
         ProbePixel(device, 48, 16), ProbePixel(device, 48, 48));
  device->Release();
  d3d->Release();
  return 0;
}
