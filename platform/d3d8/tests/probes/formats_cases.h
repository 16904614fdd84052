// Texture formats as sampled, and ValidateDevice's answers, written to the
// Direct3D 8 API only (probe: formats.cpp; tests: FormatsGLTest.cpp).
#pragma once

#include <string.h>

namespace formats {

struct FormatCase {
  const char* name;
  D3DFORMAT format;
  BYTE texel[16];  // one texel (or one 4x4 block) in lock form, repeated over the texture
};

inline const FormatCase* FormatCases(int* count) {
  static const FormatCase cases[] = {
      {"A8R8G8B8", D3DFMT_A8R8G8B8, {0x10, 0x20, 0x40, 0x80}},
      {"X8R8G8B8", D3DFMT_X8R8G8B8, {0x10, 0x20, 0x40, 0x00}},
      {"R5G6B5", D3DFMT_R5G6B5, {0x10, 0x84}},
      {"X1R5G5B5", D3DFMT_X1R5G5B5, {0x10, 0x42}},
      {"A1R5G5B5", D3DFMT_A1R5G5B5, {0x1F, 0x80}},
      {"A4R4G4B4", D3DFMT_A4R4G4B4, {0x21, 0x84}},
      {"X4R4G4B4", D3DFMT_X4R4G4B4, {0x21, 0x04}},
      {"A8", D3DFMT_A8, {0x80}},
      {"L8", D3DFMT_L8, {0x40}},
      {"A8L8", D3DFMT_A8L8, {0x40, 0x80}},
      {"DXT1", D3DFMT_DXT1, {0x1F, 0xF8, 0x1F, 0xF8, 0, 0, 0, 0}},  // solid (255, 255, 0)... as colour 0
      {"DXT3", D3DFMT_DXT3, {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0}},
      {"DXT5", D3DFMT_DXT5, {0x40, 0x40, 0, 0, 0, 0, 0, 0, 0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0}},
  };
  *count = (int)(sizeof(cases) / sizeof(cases[0]));
  return cases;
}

// Fills a 4x4 texture of the case and draws it over the whole target; the
// caller reads the centre. False when the format is not available.
inline bool DrawFormat(IDirect3DDevice8* device, const FormatCase& c, int size) {
  IDirect3DTexture8* texture = nullptr;
  if (FAILED(device->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_MANAGED, &texture))) return false;
  D3DLOCKED_RECT locked;
  texture->LockRect(0, &locked, nullptr, 0);
  const bool block = c.format == D3DFMT_DXT1 || c.format == D3DFMT_DXT3 || c.format == D3DFMT_DXT5;
  if (block) {
    memcpy(locked.pBits, c.texel, c.format == D3DFMT_DXT1 ? 8 : 16);
  } else {
    int bytes = 4;
    if (c.format == D3DFMT_A8 || c.format == D3DFMT_L8) bytes = 1;
    if (c.format == D3DFMT_R5G6B5 || c.format == D3DFMT_X1R5G5B5 || c.format == D3DFMT_A1R5G5B5 ||
        c.format == D3DFMT_A4R4G4B4 || c.format == D3DFMT_X4R4G4B4 || c.format == D3DFMT_A8L8)
      bytes = 2;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) memcpy((BYTE*)locked.pBits + y * locked.Pitch + x * bytes, c.texel, bytes);
  }
  texture->UnlockRect(0);
  device->SetTexture(0, texture);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  struct V {
    float x, y, z, rhw, u, v;
  };
  const float s = (float)size;
  V quad[4] = {{0, 0, 0.5f, 1, 0, 0}, {s, 0, 0.5f, 1, 1, 0}, {0, s, 0.5f, 1, 0, 1}, {s, s, 0.5f, 1, 1, 1}};
  device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1);
  device->BeginScene();
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V));
  device->EndScene();
  device->SetTexture(0, nullptr);
  texture->Release();
  return true;
}

struct ValidateCase {
  const char* name;
  void (*set)(IDirect3DDevice8* device, IDirect3DTexture8* texture);
};

inline const ValidateCase* ValidateCases(int* count) {
  static const ValidateCase cases[] = {
      {"defaults with a texture", [](IDirect3DDevice8* d, IDirect3DTexture8* t) { d->SetTexture(0, t); }},
      {"alpha disabled under colour",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t) {
         d->SetTexture(0, t);
         d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
       }},
      {"premodulate",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t) {
         d->SetTexture(0, t);
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_PREMODULATE);
       }},
      {"dot3 as alpha operation",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t) {
         d->SetTexture(0, t);
         d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DOTPRODUCT3);
       }},
      {"temp argument",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t) {
         d->SetTexture(0, t);
         d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEMP);
       }},
      {"eight stages",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t) {
         for (DWORD s = 0; s < 8; ++s) {
           d->SetTexture(s, t);
           d->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATE);
           d->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
         }
       }},
      {"anisotropic filters",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t) {
         d->SetTexture(0, t);
         d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_ANISOTROPIC);
         d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_ANISOTROPIC);
       }},
      {"cubic filter",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t) {
         d->SetTexture(0, t);
         d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_GAUSSIANCUBIC);
       }},
      {"blend srcalphasat as destination",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t) {
         d->SetTexture(0, t);
         d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
         d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHASAT);
       }},
      {"magnification filter none",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t) {
         d->SetTexture(0, t);
         d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_NONE);
       }},
      {"minification filter none",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t) {
         d->SetTexture(0, t);
         d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_NONE);
       }},
      {"mip filter anisotropic",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t) {
         d->SetTexture(0, t);
         d->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_ANISOTROPIC);
       }},
      {"unknown magnification filter",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t) {
         d->SetTexture(0, t);
         d->SetTextureStageState(0, D3DTSS_MAGFILTER, 9);
       }},
      {"unknown minification filter",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t) {
         d->SetTexture(0, t);
         d->SetTextureStageState(0, D3DTSS_MINFILTER, 9);
       }},
      {"unknown mip filter",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t) {
         d->SetTexture(0, t);
         d->SetTextureStageState(0, D3DTSS_MIPFILTER, 9);
       }},
      {"unknown filter without a texture",
       [](IDirect3DDevice8* d, IDirect3DTexture8*) { d->SetTextureStageState(0, D3DTSS_MAGFILTER, 9); }},
      {"lerp with three arguments",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t) {
         d->SetTexture(0, t);
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_LERP);
         d->SetTextureStageState(0, D3DTSS_COLORARG0, D3DTA_TFACTOR);
       }},
  };
  *count = (int)(sizeof(cases) / sizeof(cases[0]));
  return cases;
}

}  // namespace formats
