// Reference counts of the Direct3D object, the device and its resources.
#include "probe_common.h"

int main() {
  HWND window = ProbeWindow(64, 64);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  printf("d3d after create %lu\n", ProbeRefs(d3d));
  IDirect3DDevice8* device = ProbeDevice(d3d, window, 64, 64);
  printf("d3d after device %lu device %lu\n", ProbeRefs(d3d), ProbeRefs(device));
  IDirect3DTexture8* texture = nullptr;
  device->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture);
  printf("levels %lu device after texture %lu texture %lu\n", (unsigned long)texture->GetLevelCount(),
         ProbeRefs(device), ProbeRefs(texture));
  IDirect3DSurface8* level = nullptr;
  texture->GetSurfaceLevel(1, &level);
  printf("after GetSurfaceLevel texture %lu surface %lu device %lu\n", ProbeRefs(texture), ProbeRefs(level), ProbeRefs(device));
  IDirect3DTexture8* container = nullptr;
  HRESULT hr = level->GetContainer(IID_IDirect3DTexture8, (void**)&container);
  printf("GetContainer %08lx same %d texture %lu\n", (unsigned long)hr, container == texture, ProbeRefs(texture));
  if (container) container->Release();
  printf("level release -> %lu\n", (unsigned long)level->Release());
  printf("texture after level release %lu\n", ProbeRefs(texture));
  device->SetTexture(0, texture);
  printf("after SetTexture texture %lu\n", ProbeRefs(texture));
  IDirect3DBaseTexture8* got = nullptr;
  device->GetTexture(0, &got);
  printf("after GetTexture texture %lu\n", ProbeRefs(texture));
  got->Release();
  device->SetTexture(0, nullptr);
  printf("after unset texture %lu\n", ProbeRefs(texture));

  IDirect3DVertexBuffer8* vb = nullptr;
  device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb);
  device->SetStreamSource(0, vb, 16);
  printf("vb after SetStreamSource %lu device %lu\n", ProbeRefs(vb), ProbeRefs(device));
  IDirect3DIndexBuffer8* ib = nullptr;
  device->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib);
  device->SetIndices(ib, 0);
  printf("ib after SetIndices %lu\n", ProbeRefs(ib));
  device->SetStreamSource(0, nullptr, 0);
  device->SetIndices(nullptr, 0);
  printf("vb %lu ib %lu\n", ProbeRefs(vb), ProbeRefs(ib));

  IDirect3DSurface8* back = nullptr;
  device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
  printf("back buffer %lu device %lu\n", ProbeRefs(back), ProbeRefs(device));
  IDirect3DSurface8* rt = nullptr;
  device->GetRenderTarget(&rt);
  printf("render target same %d refs %lu device %lu\n", rt == back, ProbeRefs(rt), ProbeRefs(device));
  rt->Release();
  IDirect3DSurface8* ds = nullptr;
  device->GetDepthStencilSurface(&ds);
  printf("depth %lu device %lu\n", ProbeRefs(ds), ProbeRefs(device));
  IDirect3DDevice8* owner = nullptr;
  hr = back->GetContainer(IID_IDirect3DDevice8, (void**)&owner);
  printf("back container %08lx same %d\n", (unsigned long)hr, owner == device);
  if (owner) owner->Release();
  printf("back release %lu ds release %lu\n", (unsigned long)back->Release(), (unsigned long)ds->Release());

  IDirect3DSurface8* image = nullptr;
  device->CreateImageSurface(8, 8, D3DFMT_A8R8G8B8, &image);
  printf("image %lu device %lu\n", ProbeRefs(image), ProbeRefs(device));
  hr = image->GetContainer(IID_IDirect3DDevice8, (void**)&owner);
  printf("image container %08lx same %d\n", (unsigned long)hr, owner == device);
  if (owner) owner->Release();
  IDirect3DTexture8* rtt = nullptr;
  device->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &rtt);
  IDirect3DSurface8* rtl = nullptr;
  rtt->GetSurfaceLevel(0, &rtl);
  device->SetRenderTarget(rtl, nullptr);
  printf("rt level after SetRenderTarget %lu texture %lu\n", ProbeRefs(rtl), ProbeRefs(rtt));
  IDirect3DDevice8* resDevice = nullptr;
  texture->GetDevice(&resDevice);
  printf("texture GetDevice same %d device %lu\n", resDevice == device, ProbeRefs(device));
  resDevice->Release();

  printf("release image %lu vb %lu ib %lu texture %lu\n", (unsigned long)image->Release(), (unsigned long)vb->Release(),
         (unsigned long)ib->Release(), (unsigned long)texture->Release());
  printf("device before rt release %lu\n", ProbeRefs(device));
  printf("rtl release %lu rtt release %lu\n", (unsigned long)rtl->Release(), (unsigned long)rtt->Release());
  printf("device %lu\n", ProbeRefs(device));
  IDirect3D8* owner3d = nullptr;
  device->GetDirect3D(&owner3d);
  printf("GetDirect3D same %d d3d %lu\n", owner3d == d3d, ProbeRefs(d3d));
  owner3d->Release();
  printf("device release %lu\n", (unsigned long)device->Release());
  printf("d3d release %lu\n", (unsigned long)d3d->Release());
  return 0;
}
