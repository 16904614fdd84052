// A Reset while the application holds the back buffer or the automatic
// depth-stencil surface, and discarding locks of buffers in each pool, usage
// and vertex processing: what the calls return, whether the held surface still
// answers, and whether a discarding lock keeps the buffer's pointer and bytes.
#include "probe_common.h"

#include <string.h>

namespace {
unsigned long H(HRESULT hr) { return (unsigned long)(unsigned int)hr; }

D3DPRESENT_PARAMETERS ResetParameters(HWND window) {
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = 64;
  pp.BackBufferHeight = 64;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  return pp;
}

void HeldAcrossReset(IDirect3DDevice8* device, HWND window, const char* name, bool depth) {
  IDirect3DSurface8* held = nullptr;
  HRESULT hr =
      depth ? device->GetDepthStencilSurface(&held) : device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &held);
  printf("%s: get %08lx refs %lu device %lu\n", name, H(hr), ProbeRefs(held), ProbeRefs(device));
  D3DPRESENT_PARAMETERS pp = ResetParameters(window);
  hr = device->Reset(&pp);
  printf("%s: reset while held %08lx\n", name, H(hr));
  printf("%s: cooperative level %08lx present %08lx\n", name, H(device->TestCooperativeLevel()),
         H(device->Present(nullptr, nullptr, nullptr, nullptr)));
  D3DSURFACE_DESC desc = {};
  hr = held->GetDesc(&desc);
  printf("%s: desc after %08lx %ux%u format %u usage %lx pool %u\n", name, H(hr), desc.Width, desc.Height,
         (unsigned)desc.Format, (unsigned long)desc.Usage, (unsigned)desc.Pool);
  IDirect3DSurface8* again = nullptr;
  hr = depth ? device->GetDepthStencilSurface(&again) : device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &again);
  printf("%s: get again %08lx same %d\n", name, H(hr), again == held);
  if (again) again->Release();
  const ULONG left = held->Release();
  printf("%s: release -> %lu device %lu\n", name, (unsigned long)left, ProbeRefs(device));
  printf("%s: cooperative level released %08lx\n", name, H(device->TestCooperativeLevel()));
  pp = ResetParameters(window);
  hr = device->Reset(&pp);
  printf("%s: reset released %08lx cooperative level %08lx present %08lx\n", name, H(hr),
         H(device->TestCooperativeLevel()), H(device->Present(nullptr, nullptr, nullptr, nullptr)));
}

struct BufferCase {
  const char* name;
  DWORD behavior;
  DWORD usage;
  D3DPOOL pool;
};

void DiscardLock(IDirect3D8* d3d, HWND window, const BufferCase& c) {
  D3DPRESENT_PARAMETERS pp = ResetParameters(window);
  IDirect3DDevice8* device = nullptr;
  HRESULT hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, c.behavior, &pp, &device);
  if (FAILED(hr)) {
    printf("%s: CreateDevice %08lx\n", c.name, H(hr));
    return;
  }
  const UINT count = 3;
  IDirect3DVertexBuffer8* buffer = nullptr;
  hr = device->CreateVertexBuffer(count * 12, c.usage, D3DFVF_XYZ, c.pool, &buffer);
  if (FAILED(hr)) {
    printf("%s: CreateVertexBuffer %08lx\n", c.name, H(hr));
    device->Release();
    return;
  }
  float* first = nullptr;
  hr = buffer->Lock(0, 0, (BYTE**)&first, D3DLOCK_DISCARD);
  for (UINT i = 0; i < count * 3; ++i) first[i] = float(i + 1);
  buffer->Unlock();
  device->SetStreamSource(0, buffer, 12);
  device->SetVertexShader(D3DFVF_XYZ);
  device->BeginScene();
  device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
  device->EndScene();
  float* second = nullptr;
  HRESULT hr2 = buffer->Lock(0, 0, (BYTE**)&second, D3DLOCK_DISCARD);
  UINT kept = 0;
  while (kept < count * 3 && second[kept] == float(kept + 1)) ++kept;
  buffer->Unlock();
  float* third = nullptr;
  buffer->Lock(0, 0, (BYTE**)&third, 0);
  UINT keptPlain = 0;
  while (keptPlain < count * 3 && third[keptPlain] == float(keptPlain + 1)) ++keptPlain;
  buffer->Unlock();
  printf("%s: lock %08lx discard again %08lx same pointer %d floats kept %u of %u; plain lock same %d kept %u\n", c.name,
         H(hr), H(hr2), second == first, kept, count * 3, third == first, keptPlain);
  device->SetStreamSource(0, nullptr, 0);
  buffer->Release();
  printf("%s: device release -> %lu\n", c.name, (unsigned long)device->Release());
}
}  // namespace

int main() {
  HWND window = ProbeWindow(64, 64);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  IDirect3DDevice8* device = ProbeDevice(d3d, window, 64, 64);
  HeldAcrossReset(device, window, "back buffer", false);
  HeldAcrossReset(device, window, "depth stencil", true);
  printf("device release -> %lu\n", (unsigned long)device->Release());

  const BufferCase cases[] = {
      {"hardware default", D3DCREATE_HARDWARE_VERTEXPROCESSING, 0, D3DPOOL_DEFAULT},
      {"hardware default dynamic", D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT},
      {"mixed default software", D3DCREATE_MIXED_VERTEXPROCESSING, D3DUSAGE_SOFTWAREPROCESSING, D3DPOOL_DEFAULT},
      {"mixed default dynamic software", D3DCREATE_MIXED_VERTEXPROCESSING,
       D3DUSAGE_DYNAMIC | D3DUSAGE_SOFTWAREPROCESSING, D3DPOOL_DEFAULT},
      {"mixed default dynamic", D3DCREATE_MIXED_VERTEXPROCESSING, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT},
      {"hardware managed", D3DCREATE_HARDWARE_VERTEXPROCESSING, 0, D3DPOOL_MANAGED},
      {"hardware managed dynamic", D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DUSAGE_DYNAMIC, D3DPOOL_MANAGED},
      {"hardware system memory", D3DCREATE_HARDWARE_VERTEXPROCESSING, 0, D3DPOOL_SYSTEMMEM},
      {"hardware system memory dynamic", D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM},
      {"software default", D3DCREATE_SOFTWARE_VERTEXPROCESSING, 0, D3DPOOL_DEFAULT},
      {"software default dynamic", D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT},
      {"software managed", D3DCREATE_SOFTWARE_VERTEXPROCESSING, 0, D3DPOOL_MANAGED},
      {"software system memory", D3DCREATE_SOFTWARE_VERTEXPROCESSING, 0, D3DPOOL_SYSTEMMEM},
  };
  for (const BufferCase& c : cases) DiscardLock(d3d, window, c);
  d3d->Release();
  return 0;
}
