// Draws the shader cases of shader_cases.h as full-screen quads into a
// lockable A8R8G8B8 render target and prints the centre pixel of each as a C
// table row ({"name", 0xAARRGGBB},), or the failing call. Builds for the
// reference implementation (D3D8_REFERENCE) and against platform/d3d8 with
// platform/d3dx.
#include "probe_common.h"

#include "probe_assemble.h"

#include "shader_cases.h"

int main() {
  HWND window = ProbeWindow(kShaderProbeSize, kShaderProbeSize);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  IDirect3DDevice8* device = d3d ? ProbeDevice(d3d, window, kShaderProbeSize, kShaderProbeSize) : nullptr;
  if (!device) return 1;
  IDirect3DSurface8* target = nullptr;
  if (FAILED(device->CreateRenderTarget(kShaderProbeSize, kShaderProbeSize, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, TRUE, &target))) {
    printf("no lockable render target\n");
    return 1;
  }
  device->SetRenderTarget(target, nullptr);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  for (const ShaderProbeCase& c : kShaderProbeCases) printf("    {\"%s\", 0x%08lx},\n", c.name, (unsigned long)DrawShaderProbeCase(device, target, c));
  target->Release();
  device->Release();
  d3d->Release();
  return 0;
}
