// Prints the pixel of every fixed-function case of pipeline_cases.h.
#include "probe_common.h"
#include "pipeline_cases.h"

namespace {
DWORD g_renderStates[180];
DWORD g_stageStates[8][29];

void Capture(IDirect3DDevice8* device) {
  for (DWORD s = 0; s < 180; ++s)
    if (FAILED(device->GetRenderState((D3DRENDERSTATETYPE)s, &g_renderStates[s]))) g_renderStates[s] = 0xFFFFFFFF;
  for (DWORD stage = 0; stage < 8; ++stage)
    for (DWORD t = 1; t < 29; ++t)
      if (t != 12) device->GetTextureStageState(stage, (D3DTEXTURESTAGESTATETYPE)t, &g_stageStates[stage][t]);
}

void Restore(IDirect3DDevice8* device) {
  for (DWORD s = 7; s < 180; ++s)
    if (g_renderStates[s] != 0xFFFFFFFF) device->SetRenderState((D3DRENDERSTATETYPE)s, g_renderStates[s]);
  for (DWORD stage = 0; stage < 8; ++stage)
    for (DWORD t = 1; t < 29; ++t)
      if (t != 12) device->SetTextureStageState(stage, (D3DTEXTURESTAGESTATETYPE)t, g_stageStates[stage][t]);
  D3DMATRIX identity = pipeline::Identity();
  device->SetTransform(D3DTS_WORLD, &identity);
  device->SetTransform(D3DTS_VIEW, &identity);
  device->SetTransform(D3DTS_PROJECTION, &identity);
  for (DWORD i = 0; i < 8; ++i) {
    device->SetTransform((D3DTRANSFORMSTATETYPE)(D3DTS_TEXTURE0 + i), &identity);
    device->LightEnable(i, FALSE);
  }
  D3DMATERIAL8 material;
  memset(&material, 0, sizeof(material));
  device->SetMaterial(&material);
}
}  // namespace

int main() {
  HWND window = ProbeWindow(pipeline::kSize, pipeline::kSize);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  IDirect3DDevice8* device = ProbeDevice(d3d, window, pipeline::kSize, pipeline::kSize, D3DFMT_A8R8G8B8);
  Capture(device);
  pipeline::Resources resources;
  pipeline::CreateResources(device, resources);
  int count = 0;
  const pipeline::Case* cases = pipeline::Cases(&count);
  for (int i = 0; i < count; ++i)
    printf("{\"%s\", 0x%08lx},\n", cases[i].name, (unsigned long)pipeline::RunCase(device, resources, cases[i], Restore));
  pipeline::ReleaseResources(resources);
  device->Release();
  d3d->Release();
  return 0;
}
