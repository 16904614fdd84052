// Prints the sampled colour of each texture format and ValidateDevice's
// result for each state of formats_cases.h.
#include "probe_common.h"
#include "formats_cases.h"

int main() {
  HWND window = ProbeWindow(32, 32);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  IDirect3DDevice8* device = ProbeDevice(d3d, window, 32, 32, D3DFMT_A8R8G8B8);
  int count = 0;
  const formats::FormatCase* cases = formats::FormatCases(&count);
  for (int i = 0; i < count; ++i) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
    const bool drawn = formats::DrawFormat(device, cases[i], 32);
    printf("{\"%s\", 0x%08lx},\n", cases[i].name, drawn ? ProbePixel(device, 16, 16) : 0ul);
  }
  IDirect3DTexture8* texture = nullptr;
  device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture);
  DWORD rs[180], tss[8][29];
  for (DWORD s = 0; s < 180; ++s) device->GetRenderState((D3DRENDERSTATETYPE)s, &rs[s]);
  for (DWORD st = 0; st < 8; ++st)
    for (DWORD t = 1; t < 29; ++t)
      if (t != 12) device->GetTextureStageState(st, (D3DTEXTURESTAGESTATETYPE)t, &tss[st][t]);
  const formats::ValidateCase* validate = formats::ValidateCases(&count);
  for (int i = 0; i < count; ++i) {
    for (DWORD s = 7; s < 180; ++s) device->SetRenderState((D3DRENDERSTATETYPE)s, rs[s]);
    for (DWORD st = 0; st < 8; ++st) {
      device->SetTexture(st, nullptr);
      for (DWORD t = 1; t < 29; ++t)
        if (t != 12) device->SetTextureStageState(st, (D3DTEXTURESTAGESTATETYPE)t, tss[st][t]);
    }
    validate[i].set(device, texture);
    DWORD passes = 99;
    const HRESULT hr = device->ValidateDevice(&passes);
    printf("{\"%s\", 0x%08lx, %lu},\n", validate[i].name, (unsigned long)hr, (unsigned long)passes);
  }
  for (DWORD st = 0; st < 8; ++st) device->SetTexture(st, nullptr);
  texture->Release();
  device->Release();
  d3d->Release();
  return 0;
}
