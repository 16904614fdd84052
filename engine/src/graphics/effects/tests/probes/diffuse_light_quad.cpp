// Draws the light-mapped quad of EffectGLTest with the stage states of the
// BasicDiffuseLight effect, written out by hand, and prints the 64 x 64 back
// buffer as hexadecimal colours; run on a reference Direct3D 8, its output
// became tests/fixtures/diffuse_light_quad.bmp.
#include <windows.h>
#include <d3d8.h>
#include <cmath>
#include <cstdio>
#include <algorithm>

static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }
// The field order and the 36-byte size must match the D3DFVF flags given to SetVertexShader below.
// With rhw the positions are already in pixels and skip the transforms.
struct Vertex { float x, y, z, rhw; DWORD color; float u0, v0, u1, v1; };

int main() {
  WNDCLASSA wc = {}; wc.lpfnWndProc = Proc; wc.lpszClassName = "probe"; RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "probe", "probe", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, 0, 0, 0, 0);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = 64; pp.BackBufferHeight = 64; pp.BackBufferFormat = D3DFMT_X8R8G8B8; pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD; pp.hDeviceWindow = window; pp.Windowed = TRUE;
  // Without this flag the back buffer can't be locked for reading at the end.
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  IDirect3DDevice8* dev = nullptr;
  if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev))) { printf("no device\n"); return 1; }
  IDirect3DTexture8 *diffuse = nullptr, *light = nullptr;
  dev->CreateTexture(32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &diffuse);
  dev->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &light);
  D3DLOCKED_RECT lr;
  diffuse->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < 32; ++y) for (int x = 0; x < 32; ++x)
    ((DWORD*)((BYTE*)lr.pBits + y * lr.Pitch))[x] = ((x / 8 + y / 8) % 2) ? 0xFF20A0A0 : 0xFFE08020;
  diffuse->UnlockRect(0);
  light->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < 16; ++y) for (int x = 0; x < 16; ++x) {
    // Distance of the texel centre from the middle of the map, which is 1 wide. Up to 0.28 the
    // light stays at 0xE0, from 0.42 on it is 0x40, with a linear ramp between: r = 0.35 gives t =
    // 0.5 and grey 144.
    float r = std::hypot((x + 0.5f) / 16 - 0.5f, (y + 0.5f) / 16 - 0.5f);
    float t = std::min(1.0f, std::max(0.0f, (r - 0.28f) / (0.42f - 0.28f)));
    int grey = (int)std::lround(0xE0 + (0x40 - 0xE0) * t);
    ((DWORD*)((BYTE*)lr.pBits + y * lr.Pitch))[x] = 0xFF000000u | grey * 0x010101u;
  }
  light->UnlockRect(0);
  dev->SetRenderState(D3DRS_LIGHTING, FALSE); dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE); dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000);
  // The quad's vertex colour is white, so D3DTA_CURRENT leaves the texel unchanged in this stage.
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE); dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE); dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR); dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0); dev->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
  dev->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
  dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE); dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  // Doubling lets the light map brighten as well as darken. The texture's red 0xE0 under light
  // 0x40 becomes 224 * 2 * 64 / 255, about 112; under light 0xE0 it saturates at 255.
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X); dev->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  dev->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1); dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
  // With linear filtering, wrapping would blend the map's opposite edges at coordinates 0 and 1.
  dev->SetTextureStageState(1, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP); dev->SetTextureStageState(1, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
  dev->SetTextureStageState(1, D3DTSS_MAGFILTER, D3DTEXF_LINEAR); dev->SetTextureStageState(1, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
  dev->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE); dev->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  dev->SetTexture(0, diffuse); dev->SetTexture(1, light);
  const float l = 8, r = 56;
  // The quad spreads 32 texels over 48 pixels, so without the 0.01 shift every third pixel would
  // sample exactly on a texel border, where rounding picks the side. Three pixels in, the position
  // is texel 2.32 instead of 2. The far end passes 1, hence the wrap addressing of stage 0.
  const float a = 0.01f, b = 1.01f;
  // Strip order: top left, top right, bottom left, bottom right. The 8 pixels around the quad keep
  // the clear colour.
  Vertex quad[] = {{l, l, 0.5f, 1, 0xFFFFFFFF, a, a, 0, 0}, {r, l, 0.5f, 1, 0xFFFFFFFF, b, a, 1, 0},
                   {l, r, 0.5f, 1, 0xFFFFFFFF, a, b, 0, 1}, {r, r, 0.5f, 1, 0xFFFFFFFF, b, b, 1, 1}};
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040, 1.0f, 0);
  dev->BeginScene();
  dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
  dev->EndScene();
  IDirect3DSurface8* back = nullptr;
  dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
  // Read before any Present, because D3DSWAPEFFECT_DISCARD leaves the back buffer undefined
  // afterwards. The pitch may be larger than 64 * 4, so rows are stepped in bytes.
  if (SUCCEEDED(back->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
    for (int y = 0; y < 64; ++y) { for (int x = 0; x < 64; ++x) printf("%06lx ", ((DWORD*)((BYTE*)lr.pBits + y * lr.Pitch))[x] & 0xFFFFFF); printf("\n"); }
    back->UnlockRect();
  }
  back->Release(); diffuse->Release(); light->Release(); dev->Release(); d3d->Release();
  return 0;
}
