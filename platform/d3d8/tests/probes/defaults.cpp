// The initial render states, texture-stage states, transforms, viewport,
// material and light of a new windowed device.
#include "probe_common.h"

int main() {
  HWND window = ProbeWindow(64, 48);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  IDirect3DDevice8* device = ProbeDevice(d3d, window, 64, 48);
  for (DWORD rs = 0; rs < 180; ++rs) {
    DWORD value = 0xdeadbeef;
    if (SUCCEEDED(device->GetRenderState((D3DRENDERSTATETYPE)rs, &value)))
      printf("RS %lu 0x%08lx\n", (unsigned long)rs, (unsigned long)value);
  }
  for (DWORD stage = 0; stage < 8; ++stage)
    for (DWORD type = 1; type < 29; ++type) {
      if (type == 12) continue;  // no state has this number; the reference stops on it
      DWORD value = 0xdeadbeef;
      if (SUCCEEDED(device->GetTextureStageState(stage, (D3DTEXTURESTAGESTATETYPE)type, &value)))
        printf("TSS %lu %lu 0x%08lx\n", (unsigned long)stage, (unsigned long)type, (unsigned long)value);
    }
  D3DVIEWPORT8 vp;
  device->GetViewport(&vp);
  printf("VP %lu %lu %lu %lu %g %g\n", (unsigned long)vp.X, (unsigned long)vp.Y, (unsigned long)vp.Width,
         (unsigned long)vp.Height, vp.MinZ, vp.MaxZ);
  D3DMATERIAL8 m;
  HRESULT hr = device->GetMaterial(&m);
  printf("MAT %08lx %g %g %g %g | %g %g %g %g | %g\n", (unsigned long)hr, m.Diffuse.r, m.Diffuse.g, m.Diffuse.b,
         m.Diffuse.a, m.Ambient.r, m.Ambient.g, m.Ambient.b, m.Ambient.a, m.Power);
  D3DLIGHT8 l;
  hr = device->GetLight(0, &l);
  printf("LIGHT0 %08lx\n", (unsigned long)hr);
  D3DLIGHT8 light = {};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Direction.z = 1;
  device->SetLight(3, &light);
  BOOL enabled = 7;
  hr = device->GetLightEnable(3, &enabled);
  printf("LIGHT3 enable %08lx %d\n", (unsigned long)hr, enabled);
  hr = device->LightEnable(5, TRUE);
  hr = device->GetLight(5, &l);
  printf("LIGHT5 enabled without set %08lx type %d diffuse %g %g %g dir %g %g %g range %g\n", (unsigned long)hr,
         (int)l.Type, l.Diffuse.r, l.Diffuse.g, l.Diffuse.b, l.Direction.x, l.Direction.y, l.Direction.z, l.Range);
  D3DMATRIX t;
  device->GetTransform(D3DTS_WORLD, &t);
  printf("WORLD %g %g %g %g\n", t._11, t._22, t._33, t._44);
  device->GetTransform(D3DTS_TEXTURE3, &t);
  printf("TEX3 %g %g %g %g %g\n", t._11, t._22, t._33, t._44, t._41);
  DWORD vs = 77;
  device->GetVertexShader(&vs);
  printf("VS %lu\n", (unsigned long)vs);
  hr = device->SetRenderState((D3DRENDERSTATETYPE)180, 1);
  printf("bad RS set %08lx\n", (unsigned long)hr);
  hr = device->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_ADD);
  printf("bad stage set %08lx\n", (unsigned long)hr);
  D3DGAMMARAMP ramp;
  device->GetGammaRamp(&ramp);
  printf("GAMMA %u %u %u %u\n", ramp.red[0], ramp.red[1], ramp.red[128], ramp.red[255]);
  printf("MEM %u\n", device->GetAvailableTextureMem());
  device->Release();
  d3d->Release();
  return 0;
}
