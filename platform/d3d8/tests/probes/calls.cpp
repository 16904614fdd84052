// Calls whose results the layer must match: clears with and without
// rectangles, viewport depth ranges, UpdateTexture with dirty regions,
// AddDirtyRect's checks, out-parameters of failing calls, stream strides,
// world matrices, private data holding an object, and render targets of
// another device. Prints one "name: value" line per check.
#include "probe_common.h"

#include <string.h>

namespace {

// {5a7b9c1d-2e3f-4a5b-8c6d-7e8f9a0b1c2d}
const GUID kProbeGuid = {0x5a7b9c1d, 0x2e3f, 0x4a5b, {0x8c, 0x6d, 0x7e, 0x8f, 0x9a, 0x0b, 0x1c, 0x2d}};

struct TexVertex {
  float x, y, z, rhw, u, v;
};

// Draws a texture over the whole 64 x 64 target, point-sampled.
void DrawTexture(IDirect3DDevice8* device, IDirect3DBaseTexture8* texture) {
  device->SetTexture(0, texture);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
  device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  TexVertex quad[4] = {{0, 0, 0.5f, 1, 0, 0}, {64, 0, 0.5f, 1, 1, 0}, {0, 64, 0.5f, 1, 0, 1}, {64, 64, 0.5f, 1, 1, 1}};
  device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1);
  device->BeginScene();
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TexVertex));
  device->EndScene();
  device->SetTexture(0, nullptr);
}

void Fill(IDirect3DTexture8* texture, DWORD color, DWORD flags) {
  D3DLOCKED_RECT locked;
  if (FAILED(texture->LockRect(0, &locked, nullptr, flags))) {
    printf("lock failed\n");
    return;
  }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ((DWORD*)((BYTE*)locked.pBits + y * locked.Pitch))[x] = color;
  texture->UnlockRect(0);
}

// Result codes as 32-bit numbers on either side.
unsigned long H(HRESULT hr) { return (unsigned long)(unsigned int)hr; }

const char* Changed(const void* p, size_t size, BYTE sentinel) {
  for (size_t i = 0; i < size; ++i)
    if (((const BYTE*)p)[i] != sentinel) return "changed";
  return "kept";
}

}  // namespace

int main() {
  HWND window = ProbeWindow(64, 64);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  IDirect3DDevice8* device = ProbeDevice(d3d, window, 64, 64);
  HRESULT hr;

  // ---- Clear ----
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1.0f, 0);
  D3DRECT rect = {8, 8, 24, 24};
  hr = device->Clear(0, &rect, D3DCLEAR_TARGET, 0xff00ff00, 1.0f, 0);
  printf("clear count 0 with rects: %08lx inside %08lx outside %08lx\n", H(hr), ProbePixel(device, 16, 16),
         ProbePixel(device, 40, 40));
  hr = device->Clear(1, nullptr, D3DCLEAR_TARGET, 0xffff0000, 1.0f, 0);
  printf("clear count 1 without rects: %08lx pixel %08lx\n", H(hr), ProbePixel(device, 40, 40));
  D3DRECT outside = {-8, -8, 4, 4};
  hr = device->Clear(1, &outside, D3DCLEAR_TARGET, 0xffffffff, 1.0f, 0);
  printf("clear rect partly outside: %08lx corner %08lx\n", H(hr), ProbePixel(device, 2, 2));

  // ---- Viewport depth range ----
  const struct {
    const char* name;
    float minZ, maxZ;
  } ranges[] = {{"-0.5..1", -0.5f, 1.0f}, {"0..2", 0.0f, 2.0f}, {"0.8..0.2", 0.8f, 0.2f}, {"0.25..0.75", 0.25f, 0.75f}};
  for (const auto& r : ranges) {
    D3DVIEWPORT8 vp = {0, 0, 64, 64, r.minZ, r.maxZ};
    hr = device->SetViewport(&vp);
    D3DVIEWPORT8 got;
    memset(&got, 0, sizeof(got));
    device->GetViewport(&got);
    printf("viewport %s: %08lx got %g..%g\n", r.name, H(hr), got.MinZ, got.MaxZ);
  }
  D3DVIEWPORT8 full = {0, 0, 64, 64, 0.0f, 1.0f};
  device->SetViewport(&full);

  // ---- UpdateTexture and dirty regions ----
  IDirect3DTexture8* system = nullptr;
  IDirect3DTexture8* video = nullptr;
  device->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &system);
  device->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &video);
  Fill(system, 0xff0000ff, 0);
  hr = device->UpdateTexture(system, video);
  DrawTexture(device, video);
  printf("update whole: %08lx pixel %08lx\n", H(hr), ProbePixel(device, 40, 40));
  // Written without marking: nothing is dirty, nothing is copied.
  Fill(system, 0xff00ff00, D3DLOCK_NO_DIRTY_UPDATE);
  hr = device->UpdateTexture(system, video);
  DrawTexture(device, video);
  printf("update clean: %08lx pixel %08lx\n", H(hr), ProbePixel(device, 40, 40));
  // One dirty rectangle over the texels 0..3 x 0..3 (the top-left quarter).
  RECT quarter = {0, 0, 4, 4};
  hr = system->AddDirtyRect(&quarter);
  printf("add dirty rect: %08lx\n", H(hr));
  hr = device->UpdateTexture(system, video);
  DrawTexture(device, video);
  printf("update quarter: %08lx inside %08lx outside %08lx\n", H(hr), ProbePixel(device, 8, 8),
         ProbePixel(device, 40, 40));
  // A lock of part of the texture marks that part.
  Fill(system, 0xffff0000, D3DLOCK_NO_DIRTY_UPDATE);
  D3DLOCKED_RECT locked;
  RECT lockRect = {4, 4, 8, 8};
  system->LockRect(0, &locked, &lockRect, 0);
  system->UnlockRect(0);
  hr = device->UpdateTexture(system, video);
  DrawTexture(device, video);
  printf("update locked part: %08lx inside %08lx outside %08lx\n", H(hr), ProbePixel(device, 48, 48),
         ProbePixel(device, 8, 40));
  const struct {
    const char* name;
    RECT r;
  } dirty[] = {{"right beyond", {0, 0, 9, 4}}, {"bottom beyond", {0, 0, 4, 9}}, {"empty", {4, 4, 4, 4}},
               {"inverted", {6, 6, 2, 2}},     {"negative", {-1, 0, 4, 4}},    {"whole", {0, 0, 8, 8}}};
  for (const auto& d : dirty) printf("add dirty rect %s: %08lx\n", d.name, H(system->AddDirtyRect(&d.r)));
  printf("add dirty rect null: %08lx\n", H(system->AddDirtyRect(nullptr)));
  system->Release();
  video->Release();

  // ---- Out-parameters of failing calls ----
  {
    IDirect3DTexture8* t = (IDirect3DTexture8*)0x1234;
    hr = device->CreateTexture(0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t);
    printf("out CreateTexture: %08lx %s\n", H(hr), t == (IDirect3DTexture8*)0x1234 ? "kept" : "changed");
    IDirect3DCubeTexture8* c = (IDirect3DCubeTexture8*)0x1234;
    hr = device->CreateCubeTexture(0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &c);
    printf("out CreateCubeTexture: %08lx %s\n", H(hr), c == (IDirect3DCubeTexture8*)0x1234 ? "kept" : "changed");
    IDirect3DVertexBuffer8* vb = (IDirect3DVertexBuffer8*)0x1234;
    hr = device->CreateVertexBuffer(0, 0, 0, D3DPOOL_MANAGED, &vb);
    printf("out CreateVertexBuffer: %08lx %s\n", H(hr), vb == (IDirect3DVertexBuffer8*)0x1234 ? "kept" : "changed");
    IDirect3DIndexBuffer8* ib = (IDirect3DIndexBuffer8*)0x1234;
    hr = device->CreateIndexBuffer(16, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &ib);
    printf("out CreateIndexBuffer: %08lx %s\n", H(hr), ib == (IDirect3DIndexBuffer8*)0x1234 ? "kept" : "changed");
    IDirect3DSurface8* s = (IDirect3DSurface8*)0x1234;
    hr = device->CreateRenderTarget(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, FALSE, &s);
    printf("out CreateRenderTarget: %08lx %s\n", H(hr), s == (IDirect3DSurface8*)0x1234 ? "kept" : "changed");
    s = (IDirect3DSurface8*)0x1234;
    hr = device->CreateDepthStencilSurface(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, &s);
    printf("out CreateDepthStencilSurface: %08lx %s\n", H(hr), s == (IDirect3DSurface8*)0x1234 ? "kept" : "changed");
    s = (IDirect3DSurface8*)0x1234;
    hr = device->CreateImageSurface(16, 16, D3DFMT_D24S8, &s);
    printf("out CreateImageSurface: %08lx %s\n", H(hr), s == (IDirect3DSurface8*)0x1234 ? "kept" : "changed");
    s = (IDirect3DSurface8*)0x1234;
    hr = device->GetBackBuffer(5, D3DBACKBUFFER_TYPE_MONO, &s);
    printf("out GetBackBuffer: %08lx %s\n", H(hr), s == (IDirect3DSurface8*)0x1234 ? "kept" : "changed");
    IDirect3DBaseTexture8* bt = (IDirect3DBaseTexture8*)0x1234;
    hr = device->GetTexture(9, &bt);
    printf("out GetTexture: %08lx %s\n", H(hr), bt == (IDirect3DBaseTexture8*)0x1234 ? "kept" : "changed");
    vb = (IDirect3DVertexBuffer8*)0x1234;
    UINT stride = 77;
    hr = device->GetStreamSource(20, &vb, &stride);
    printf("out GetStreamSource: %08lx %s %u\n", H(hr), vb == (IDirect3DVertexBuffer8*)0x1234 ? "kept" : "changed",
           stride);
    DWORD value = 0xabababab;
    hr = device->GetRenderState((D3DRENDERSTATETYPE)1000, &value);
    printf("out GetRenderState: %08lx %s\n", H(hr), value == 0xabababab ? "kept" : "changed");
    value = 0xabababab;
    hr = device->GetTextureStageState(9, D3DTSS_COLOROP, &value);
    printf("out GetTextureStageState: %08lx %s\n", H(hr), value == 0xabababab ? "kept" : "changed");
    D3DMATRIX m;
    memset(&m, 0xab, sizeof(m));
    hr = device->GetTransform((D3DTRANSFORMSTATETYPE)100, &m);
    printf("out GetTransform: %08lx %s\n", H(hr), Changed(&m, sizeof(m), 0xab));
    D3DLIGHT8 light;
    memset(&light, 0xab, sizeof(light));
    hr = device->GetLight(50, &light);
    printf("out GetLight: %08lx %s\n", H(hr), Changed(&light, sizeof(light), 0xab));
    BOOL enabled = 0xabababab;
    hr = device->GetLightEnable(50, &enabled);
    printf("out GetLightEnable: %08lx %s\n", H(hr), enabled == (BOOL)0xabababab ? "kept" : "changed");
    float plane[4];
    memset(plane, 0xab, sizeof(plane));
    hr = device->GetClipPlane(99, plane);
    printf("out GetClipPlane: %08lx %s\n", H(hr), Changed(plane, sizeof(plane), 0xab));
    DWORD handle = 0xabababab;
    const DWORD badDeclaration[] = {0x12345678, 0xFFFFFFFF};
    hr = device->CreateVertexShader(badDeclaration, nullptr, &handle, 0);
    printf("out CreateVertexShader: %08lx %s\n", H(hr), handle == 0xabababab ? "kept" : "changed");
    handle = 0xabababab;
    const DWORD badFunction[] = {0xFFFF0109, 0x0000FFFF};
    hr = device->CreatePixelShader(badFunction, &handle);
    printf("out CreatePixelShader: %08lx %s\n", H(hr), handle == 0xabababab ? "kept" : "changed");
    IDirect3DTexture8* texture = nullptr;
    device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture);
    s = (IDirect3DSurface8*)0x1234;
    hr = texture->GetSurfaceLevel(5, &s);
    printf("out GetSurfaceLevel: %08lx %s\n", H(hr), s == (IDirect3DSurface8*)0x1234 ? "kept" : "changed");
    D3DSURFACE_DESC desc;
    memset(&desc, 0xab, sizeof(desc));
    hr = texture->GetLevelDesc(5, &desc);
    printf("out GetLevelDesc: %08lx %s\n", H(hr), Changed(&desc, sizeof(desc), 0xab));
    memset(&locked, 0xab, sizeof(locked));
    RECT bad = {0, 0, 16, 16};
    hr = texture->LockRect(0, &locked, &bad, 0);
    printf("out LockRect outside: %08lx %s\n", H(hr), Changed(&locked, sizeof(locked), 0xab));
    memset(&locked, 0xab, sizeof(locked));
    hr = texture->LockRect(5, &locked, nullptr, 0);
    printf("out LockRect level: %08lx %s\n", H(hr), Changed(&locked, sizeof(locked), 0xab));
    texture->LockRect(0, &locked, nullptr, 0);
    D3DLOCKED_RECT again;
    memset(&again, 0xab, sizeof(again));
    hr = texture->LockRect(0, &again, nullptr, 0);
    printf("out LockRect twice: %08lx %s\n", H(hr), Changed(&again, sizeof(again), 0xab));
    texture->UnlockRect(0);
    IDirect3DSurface8* level = nullptr;
    texture->GetSurfaceLevel(0, &level);
    void* container = (void*)0x1234;
    hr = level->GetContainer(IID_IDirect3DVertexBuffer8, &container);
    printf("out GetContainer: %08lx %s\n", H(hr), container == (void*)0x1234 ? "kept" : "changed");
    void* object = (void*)0x1234;
    hr = level->QueryInterface(IID_IDirect3DVertexBuffer8, &object);
    printf("out QueryInterface: %08lx %s\n", H(hr), object == (void*)0x1234 ? "kept" : "changed");
    DWORD size = 77;
    BYTE data[8];
    memset(data, 0xab, sizeof(data));
    hr = level->GetPrivateData(kProbeGuid, data, &size);
    printf("out GetPrivateData missing: %08lx %s %lu\n", H(hr), Changed(data, sizeof(data), 0xab), (unsigned long)size);
    const DWORD four = 0x01020304;
    level->SetPrivateData(kProbeGuid, &four, 4, 0);
    size = 2;
    hr = level->GetPrivateData(kProbeGuid, data, &size);
    printf("out GetPrivateData small: %08lx %s %lu\n", H(hr), Changed(data, sizeof(data), 0xab), (unsigned long)size);
    level->FreePrivateData(kProbeGuid);
    level->Release();
    IDirect3DVertexBuffer8* buffer = nullptr;
    device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &buffer);
    BYTE* bytes = (BYTE*)0x1234;
    hr = buffer->Lock(32, 64, &bytes, 0);
    printf("out buffer Lock outside: %08lx %s\n", H(hr), bytes == (BYTE*)0x1234 ? "kept" : "changed");
    buffer->Release();
    texture->Release();
    D3DDISPLAYMODE mode;
    memset(&mode, 0xab, sizeof(mode));
    hr = d3d->EnumAdapterModes(0, 100000, &mode);
    printf("out EnumAdapterModes: %08lx %s\n", H(hr), Changed(&mode, sizeof(mode), 0xab));
    D3DCAPS8 caps;
    memset(&caps, 0xab, sizeof(caps));
    hr = d3d->GetDeviceCaps(7, D3DDEVTYPE_HAL, &caps);
    printf("out GetDeviceCaps: %08lx %s\n", H(hr), Changed(&caps, sizeof(caps), 0xab));
    IDirect3DDevice8* other = (IDirect3DDevice8*)0x1234;
    D3DPRESENT_PARAMETERS pp;
    memset(&pp, 0, sizeof(pp));
    pp.Windowed = TRUE;
    pp.SwapEffect = (D3DSWAPEFFECT)77;
    pp.hDeviceWindow = window;
    hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &other);
    printf("out CreateDevice: %08lx %s\n", H(hr), other == (IDirect3DDevice8*)0x1234 ? "kept" : "changed");
  }

  // ---- Stream strides ----
  {
    IDirect3DVertexBuffer8* buffer = nullptr;
    device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &buffer);
    device->SetStreamSource(0, buffer, 32);
    hr = device->SetStreamSource(0, nullptr, 0);
    IDirect3DVertexBuffer8* got = (IDirect3DVertexBuffer8*)0x1234;
    UINT stride = 77;
    device->GetStreamSource(0, &got, &stride);
    printf("stream unset with 0: %08lx buffer %s stride %u\n", H(hr), got ? "set" : "null", stride);
    device->SetStreamSource(1, buffer, 24);
    hr = device->SetStreamSource(1, nullptr, 12);
    device->GetStreamSource(1, &got, &stride);
    printf("stream unset with 12: %08lx buffer %s stride %u\n", H(hr), got ? "set" : "null", stride);
    buffer->Release();
  }

  // ---- World matrices ----
  {
    const int indices[] = {1, 3, 4, 200, 255};
    for (int index : indices) {
      D3DMATRIX m;
      memset(&m, 0, sizeof(m));
      m._11 = (float)index, m._44 = 1.0f;
      hr = device->SetTransform(D3DTS_WORLDMATRIX(index), &m);
      D3DMATRIX got;
      memset(&got, 0, sizeof(got));
      const HRESULT get = device->GetTransform(D3DTS_WORLDMATRIX(index), &got);
      printf("world %d: set %08lx get %08lx value %g\n", index, H(hr), H(get), got._11);
    }
  }

  // ---- Private data holding an object ----
  {
    IDirect3DTexture8* texture = nullptr;
    IDirect3DVertexBuffer8* held = nullptr;
    device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture);
    device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &held);
    hr = texture->SetPrivateData(kProbeGuid, held, sizeof(IUnknown*), D3DSPD_IUNKNOWN);
    printf("private object set: %08lx refs %lu\n", H(hr), ProbeRefs(held));
    IUnknown* got = nullptr;
    DWORD size = sizeof(got);
    hr = texture->GetPrivateData(kProbeGuid, &got, &size);
    printf("private object get: %08lx same %d size %lu refs %lu\n", H(hr), got == (IUnknown*)held,
           (unsigned long)size, ProbeRefs(held));
    if (got == (IUnknown*)held) got->Release();
    hr = texture->SetPrivateData(kProbeGuid, held, 2, D3DSPD_IUNKNOWN);
    printf("private object bad size: %08lx refs %lu\n", H(hr), ProbeRefs(held));
    hr = texture->FreePrivateData(kProbeGuid);
    printf("private object freed: %08lx refs %lu\n", H(hr), ProbeRefs(held));
    hr = texture->SetPrivateData(kProbeGuid, held, sizeof(IUnknown*), D3DSPD_IUNKNOWN);
    texture->Release();
    printf("private object owner released: refs %lu\n", ProbeRefs(held));
    held->Release();
  }

  // ---- Locks without a dirty update ----
  {
    // A dynamic default-pool texture has no copy to update: what the lock wrote is drawn.
    IDirect3DTexture8* dynamic = nullptr;
    hr = device->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &dynamic);
    if (SUCCEEDED(hr)) {
      Fill(dynamic, 0xff00ff00, D3DLOCK_NO_DIRTY_UPDATE);
      DrawTexture(device, dynamic);
      printf("dynamic no dirty update: pixel %08lx\n", ProbePixel(device, 40, 40));
      dynamic->Release();
    } else {
      printf("dynamic no dirty update: create %08lx\n", H(hr));
    }
    // A managed texture drawn once, then written without marking it.
    IDirect3DTexture8* managed = nullptr;
    device->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &managed);
    Fill(managed, 0xff0000ff, 0);
    DrawTexture(device, managed);
    printf("managed first fill: pixel %08lx\n", ProbePixel(device, 40, 40));
    Fill(managed, 0xffff0000, D3DLOCK_NO_DIRTY_UPDATE);
    DrawTexture(device, managed);
    printf("managed no dirty update: pixel %08lx\n", ProbePixel(device, 40, 40));
    hr = device->ResourceManagerDiscardBytes(0);
    DrawTexture(device, managed);
    printf("managed after discard: %08lx pixel %08lx\n", H(hr), ProbePixel(device, 40, 40));
    // Written without marking before it was ever drawn.
    IDirect3DTexture8* fresh = nullptr;
    device->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &fresh);
    Fill(fresh, 0xffffff00, D3DLOCK_NO_DIRTY_UPDATE);
    DrawTexture(device, fresh);
    printf("managed never drawn no dirty update: pixel %08lx\n", ProbePixel(device, 40, 40));
    fresh->Release();
    managed->Release();
  }

  // ---- Back buffer types ----
  {
    const D3DBACKBUFFER_TYPE types[] = {D3DBACKBUFFER_TYPE_MONO, D3DBACKBUFFER_TYPE_LEFT, D3DBACKBUFFER_TYPE_RIGHT,
                                        (D3DBACKBUFFER_TYPE)7};
    for (D3DBACKBUFFER_TYPE type : types) {
      IDirect3DSurface8* back = nullptr;
      hr = device->GetBackBuffer(0, type, &back);
      printf("back buffer type %d: %08lx %s\n", (int)type, H(hr), back ? "surface" : "null");
      if (back) back->Release();
    }
  }

  // ---- Render targets of another device ----
  {
    HWND otherWindow = ProbeWindow(32, 32);
    IDirect3DDevice8* other = ProbeDevice(d3d, otherWindow, 32, 32);
    IDirect3DSurface8* foreign = nullptr;
    other->CreateRenderTarget(32, 32, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, FALSE, &foreign);
    IDirect3DSurface8* foreignDepth = nullptr;
    other->CreateDepthStencilSurface(64, 64, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, &foreignDepth);
    hr = device->SetRenderTarget(foreign, nullptr);
    printf("foreign render target: %08lx\n", H(hr));
    IDirect3DSurface8* back = nullptr;
    device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
    hr = device->SetRenderTarget(back, foreignDepth);
    printf("foreign depth buffer: %08lx\n", H(hr));
    IDirect3DTexture8* foreignTexture = nullptr;
    other->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &foreignTexture);
    hr = device->SetTexture(0, foreignTexture);
    printf("foreign texture: %08lx\n", H(hr));
    device->SetTexture(0, nullptr);
    back->Release();
    foreignTexture->Release();
    foreignDepth->Release();
    foreign->Release();
    other->Release();
  }

  device->Release();
  d3d->Release();
  return 0;
}
