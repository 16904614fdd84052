// Draws what SceneRenderGLTest's package should show from its camera, written
// out by hand: the opaque red quad first, then the half-transparent white one
// in front of it blended over it; the quad behind the occluder, the occluder
// and the quad behind the camera are not drawn. The camera's view (its local
// z turned round), its projection and the quads' vertices and winding are
// the package's. Run on a reference Direct3D 8, it prints the 64 x 64 back
// buffer as hexadecimal colours; that output became
// tests/fixtures/scene_render.bmp.
#include <windows.h>
#include <d3d8.h>
#include <cstdio>

static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }
struct Vertex { float x, y, z, nx, ny, nz; DWORD colour; float u, v; };

static void Square(Vertex* v, float x0, float y0, float x1, float y1, float z, DWORD colour) {
  const Vertex corners[4] = {{x0, y0, z, 0, 0, 1, colour, 0, 1}, {x0, y1, z, 0, 0, 1, colour, 0, 0},
                             {x1, y1, z, 0, 0, 1, colour, 1, 0}, {x1, y0, z, 0, 0, 1, colour, 1, 1}};
  const int order[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i) v[i] = corners[order[i]];
}

int main() {
  WNDCLASSA wc = {}; wc.lpfnWndProc = Proc; wc.lpszClassName = "probe"; RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "probe", "probe", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, 0, 0, 0, 0);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = 64; pp.BackBufferHeight = 64; pp.BackBufferFormat = D3DFMT_X8R8G8B8; pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD; pp.hDeviceWindow = window; pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE; pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  IDirect3DDevice8* dev = nullptr;
  if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev))) { printf("no device\n"); return 1; }

  // The camera at the origin with an identity world looks along -z: its view
  // turns z round. A 90 degree field of view, aspect 1, planes 1 and 100.
  D3DMATRIX identity = {}, view = {}, projection = {};
  identity._11 = identity._22 = identity._33 = identity._44 = 1;
  view._11 = view._22 = view._44 = 1; view._33 = -1;
  projection._11 = projection._22 = 1; projection._33 = 100.0f / 99.0f; projection._34 = 1;
  projection._43 = -100.0f / 99.0f;
  dev->SetTransform(D3DTS_WORLD, &identity); dev->SetTransform(D3DTS_VIEW, &view);
  dev->SetTransform(D3DTS_PROJECTION, &projection);
  dev->SetRenderState(D3DRS_LIGHTING, FALSE); dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  // The glass's colour is its white texture over white vertices; its
  // opacity the grey alpha map's 0x80: here the vertices carry both.
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  Vertex red[6], glass[6];
  Square(red, -9, -9, -1, 9, -10, 0xFFFF0000);
  Square(glass, -9, -9, -1, 9, -5, 0x80FFFFFF);
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;

  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  dev->BeginScene();
  dev->SetVertexShader(fvf);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, red, sizeof(Vertex));
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, glass, sizeof(Vertex));
  dev->EndScene();

  IDirect3DSurface8* back = nullptr;
  dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
  D3DLOCKED_RECT lr;
  if (SUCCEEDED(back->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
    for (int y = 0; y < 64; ++y) { for (int x = 0; x < 64; ++x) printf("%06lx ", ((DWORD*)((BYTE*)lr.pBits + y * lr.Pitch))[x] & 0xFFFFFF); printf("\n"); }
    back->UnlockRect();
  }
  back->Release();
  dev->Release(); d3d->Release();
  return 0;
}
