// Pixel-probe cases of the fixed-function pipeline, written to the Direct3D 8
// API only: each case sets states on a fresh-state device, draws large
// saturated quads and names the pixel to read. The probe pipeline.cpp prints
// every case's pixel on the reference; the layer's tests hold those numbers.
#pragma once

#include <math.h>
#include <string.h>

namespace pipeline {

const int kSize = 64;

struct Resources {
  IDirect3DTexture8* texture0 = nullptr;  // solid 0x60308090
  IDirect3DTexture8* texture1 = nullptr;  // solid 0xC0FF8040
  IDirect3DTexture8* quadrants = nullptr;  // 2x2: red, green / blue, white (top row first)
  IDirect3DTexture8* bump = nullptr;       // V8U8: du = 0.5, dv = 0 everywhere
  IDirect3DTexture8* bumpLuminance = nullptr;  // L6V5U5: du = dv = 0, l = 32 / 63
  IDirect3DTexture8* signedLuminance = nullptr;  // L6V5U5: u = -15, v = -8 (of 5 bits), l = 63
  IDirect3DTexture8* positiveLuminance = nullptr;  // L6V5U5: u = +15, v = +8, l = 0
  IDirect3DCubeTexture8* cube = nullptr;       // faces +X red, -X green, +Y blue, -Y yellow, +Z magenta, -Z cyan
};

struct TLVertex {
  float x, y, z, rhw;
  DWORD diffuse, specular;
  float u, v;
};
const DWORD kTLFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

struct LitVertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};
const DWORD kLitFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

inline IDirect3DTexture8* SolidTexture(IDirect3DDevice8* device, D3DFORMAT format, int size, const DWORD* texels) {
  IDirect3DTexture8* texture = nullptr;
  if (FAILED(device->CreateTexture(size, size, 1, 0, format, D3DPOOL_MANAGED, &texture))) return nullptr;
  D3DLOCKED_RECT locked;
  texture->LockRect(0, &locked, nullptr, 0);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      BYTE* row = (BYTE*)locked.pBits + y * locked.Pitch;
      const DWORD v = texels[(y * 2 / size) * 2 + (x * 2 / size)];
      if (format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8)
        ((DWORD*)row)[x] = v;
      else
        ((WORD*)row)[x] = (WORD)v;
    }
  texture->UnlockRect(0);
  return texture;
}

inline void CreateResources(IDirect3DDevice8* device, Resources& r) {
  const DWORD t0[4] = {0x60308090, 0x60308090, 0x60308090, 0x60308090};
  const DWORD t1[4] = {0xC0FF8040, 0xC0FF8040, 0xC0FF8040, 0xC0FF8040};
  const DWORD q[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  r.texture0 = SolidTexture(device, D3DFMT_A8R8G8B8, 4, t0);
  r.texture1 = SolidTexture(device, D3DFMT_A8R8G8B8, 4, t1);
  r.quadrants = SolidTexture(device, D3DFMT_A8R8G8B8, 2, q);
  // du = 64 / 127 (about 0.5), dv = 0.
  const DWORD b[4] = {0x0040, 0x0040, 0x0040, 0x0040};
  r.bump = SolidTexture(device, D3DFMT_V8U8, 4, b);
  const DWORD l[4] = {0x8000, 0x8000, 0x8000, 0x8000};  // l = 32, v = u = 0
  r.bumpLuminance = SolidTexture(device, D3DFMT_L6V5U5, 4, l);
  const DWORD sl[4] = {0xFF11, 0xFF11, 0xFF11, 0xFF11};  // 111111 11000 10001
  r.signedLuminance = SolidTexture(device, D3DFMT_L6V5U5, 4, sl);
  const DWORD pl[4] = {0x010F, 0x010F, 0x010F, 0x010F};  // 000000 01000 01111
  r.positiveLuminance = SolidTexture(device, D3DFMT_L6V5U5, 4, pl);
  device->CreateCubeTexture(4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &r.cube);
  const DWORD faces[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF};
  for (int f = 0; f < 6; ++f) {
    D3DLOCKED_RECT locked;
    r.cube->LockRect((D3DCUBEMAP_FACES)f, 0, &locked, nullptr, 0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) ((DWORD*)((BYTE*)locked.pBits + y * locked.Pitch))[x] = faces[f];
    r.cube->UnlockRect((D3DCUBEMAP_FACES)f, 0);
  }
}

inline void ReleaseResources(Resources& r) {
  r.texture0->Release();
  r.texture1->Release();
  r.quadrants->Release();
  if (r.bump) r.bump->Release();
  if (r.bumpLuminance) r.bumpLuminance->Release();
  if (r.signedLuminance) r.signedLuminance->Release();
  if (r.positiveLuminance) r.positiveLuminance->Release();
  r.cube->Release();
}

// The whole target, pre-transformed, with diffuse 0x80C04020, specular
// 0x40102030 and texture coordinates 0..1.
inline void DrawScreenQuad(IDirect3DDevice8* device, DWORD diffuse = 0x80C04020, DWORD specular = 0x40102030) {
  const float s = (float)kSize;
  TLVertex quad[4] = {{0, 0, 0.5f, 1, diffuse, specular, 0, 0},
                      {s, 0, 0.5f, 1, diffuse, specular, 1, 0},
                      {0, s, 0.5f, 1, diffuse, specular, 0, 1},
                      {s, s, 0.5f, 1, diffuse, specular, 1, 1}};
  device->SetVertexShader(kTLFvf);
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
}

inline D3DMATRIX Identity() {
  D3DMATRIX m;
  memset(&m, 0, sizeof(m));
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

// A left-handed perspective camera at the origin looking down +z.
inline void SetCamera(IDirect3DDevice8* device) {
  D3DMATRIX identity = Identity();
  device->SetTransform(D3DTS_WORLD, &identity);
  device->SetTransform(D3DTS_VIEW, &identity);
  D3DMATRIX p;
  memset(&p, 0, sizeof(p));
  const float zn = 1.0f, zf = 100.0f;
  p._11 = 1.0f;  // 90 degrees across
  p._22 = 1.0f;
  p._33 = zf / (zf - zn);
  p._34 = 1.0f;
  p._43 = -zn * zf / (zf - zn);
  device->SetTransform(D3DTS_PROJECTION, &p);
}

// A square facing the camera at depth z, filling the view (normal towards the
// camera), texture coordinates 0..1.
inline void DrawFacingSquare(IDirect3DDevice8* device, float z) {
  LitVertex quad[4] = {{-z, z, z, 0, 0, -1, 0, 0},
                       {z, z, z, 0, 0, -1, 1, 0},
                       {-z, -z, z, 0, 0, -1, 0, 1},
                       {z, -z, z, 0, 0, -1, 1, 1}};
  device->SetVertexShader(kLitFvf);
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(LitVertex));
}

inline void Stage(IDirect3DDevice8* d, DWORD stage, DWORD colorOp, DWORD arg1, DWORD arg2, DWORD alphaOp, DWORD alphaArg1,
                  DWORD alphaArg2) {
  d->SetTextureStageState(stage, D3DTSS_COLOROP, colorOp);
  d->SetTextureStageState(stage, D3DTSS_COLORARG1, arg1);
  d->SetTextureStageState(stage, D3DTSS_COLORARG2, arg2);
  d->SetTextureStageState(stage, D3DTSS_ALPHAOP, alphaOp);
  d->SetTextureStageState(stage, D3DTSS_ALPHAARG1, alphaArg1);
  d->SetTextureStageState(stage, D3DTSS_ALPHAARG2, alphaArg2);
}

// Stage 0 passes one argument through, colour and alpha.
inline void Select(IDirect3DDevice8* d, DWORD arg) {
  Stage(d, 0, D3DTOP_SELECTARG1, arg, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, arg, D3DTA_DIFFUSE);
}

// A float state's bits.
inline DWORD Bits(float value) {
  DWORD bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

inline void SetFloat(IDirect3DDevice8* d, D3DRENDERSTATETYPE state, float value) {
  d->SetRenderState(state, Bits(value));
}

inline D3DCOLORVALUE Rgba(float r, float g, float b, float a) {
  D3DCOLORVALUE c;
  c.r = r, c.g = g, c.b = b, c.a = a;
  return c;
}

// The camera, a material and stage 0 showing the lit colour.
inline void LitScene(IDirect3DDevice8* d, D3DCOLORVALUE diffuse, D3DCOLORVALUE specular, float power) {
  SetCamera(d);
  D3DMATERIAL8 m;
  memset(&m, 0, sizeof(m));
  m.Diffuse = diffuse;
  m.Specular = specular;
  m.Power = power;
  d->SetMaterial(&m);
  Select(d, D3DTA_DIFFUSE);
}

inline void EnableLight(IDirect3DDevice8* d, DWORD index, const D3DLIGHT8& light) {
  d->SetLight(index, &light);
  d->LightEnable(index, TRUE);
}

inline D3DLIGHT8 Light(D3DLIGHTTYPE type) {
  D3DLIGHT8 l;
  memset(&l, 0, sizeof(l));
  l.Type = type;
  l.Diffuse = Rgba(1, 1, 1, 0);
  return l;
}

// Unlit, white through the texture factor, fogged in a colour.
inline void FogScene(IDirect3DDevice8* d, DWORD color) {
  SetCamera(d);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
  Select(d, D3DTA_TFACTOR);
  d->SetRenderState(D3DRS_FOGENABLE, TRUE);
  d->SetRenderState(D3DRS_FOGCOLOR, color);
}

// Unlit, stage 0 showing a texture.
inline void TexturedScene(IDirect3DDevice8* d, IDirect3DBaseTexture8* texture) {
  SetCamera(d);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetTexture(0, texture);
  Select(d, D3DTA_TEXTURE);
}

// A directional specular light from the side, seen from a local or an
// infinitely far viewer.
inline void SpecularScene(IDirect3DDevice8* d, BOOL localViewer) {
  LitScene(d, Rgba(0, 0, 0, 0), Rgba(1, 1, 1, 0), 4.0f);
  D3DLIGHT8 l = Light(D3DLIGHT_DIRECTIONAL);
  l.Diffuse = Rgba(0, 0, 0, 0);
  l.Specular = Rgba(1.0f, 0.5f, 0.25f, 0);
  l.Direction.x = 0.6f, l.Direction.z = 0.8f;
  EnableLight(d, 0, l);
  d->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  d->SetRenderState(D3DRS_LOCALVIEWER, localViewer);
  DrawFacingSquare(d, 5.0f);
}

struct Case {
  const char* name;
  void (*run)(IDirect3DDevice8* device, Resources& r);
  int x, y;  // the pixel to read
};

// ---- Texture-stage operations: stage 0 with texture0, diffuse and tfactor ----------------------------------------

#define OP_CASE(op)                                                                                         \
  {"op " #op, [](IDirect3DDevice8* d, Resources& r) {                                                       \
     d->SetTexture(0, r.texture0);                                                                          \
     d->SetRenderState(D3DRS_TEXTUREFACTOR, 0xA0206080);                                                    \
     d->SetTextureStageState(0, D3DTSS_COLORARG0, D3DTA_TFACTOR);                                           \
     d->SetTextureStageState(0, D3DTSS_ALPHAARG0, D3DTA_TFACTOR);                                           \
     Stage(d, 0, op, D3DTA_TEXTURE, D3DTA_DIFFUSE, op, D3DTA_TEXTURE, D3DTA_DIFFUSE);                       \
     DrawScreenQuad(d);                                                                                     \
   }, 32, 32}

#define COLOR_ONLY_CASE(op)                                                                                 \
  {"color op " #op, [](IDirect3DDevice8* d, Resources& r) {                                                 \
     d->SetTexture(0, r.texture0);                                                                          \
     Stage(d, 0, op, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE);        \
     DrawScreenQuad(d);                                                                                     \
   }, 32, 32}

inline const Case* Cases(int* count) {
  static const Case cases[] = {
      OP_CASE(D3DTOP_SELECTARG1),
      OP_CASE(D3DTOP_SELECTARG2),
      OP_CASE(D3DTOP_MODULATE),
      OP_CASE(D3DTOP_MODULATE2X),
      OP_CASE(D3DTOP_MODULATE4X),
      OP_CASE(D3DTOP_ADD),
      OP_CASE(D3DTOP_ADDSIGNED),
      OP_CASE(D3DTOP_ADDSIGNED2X),
      OP_CASE(D3DTOP_SUBTRACT),
      OP_CASE(D3DTOP_ADDSMOOTH),
      OP_CASE(D3DTOP_BLENDDIFFUSEALPHA),
      OP_CASE(D3DTOP_BLENDTEXTUREALPHA),
      OP_CASE(D3DTOP_BLENDFACTORALPHA),
      OP_CASE(D3DTOP_BLENDTEXTUREALPHAPM),
      OP_CASE(D3DTOP_BLENDCURRENTALPHA),
      OP_CASE(D3DTOP_MULTIPLYADD),
      OP_CASE(D3DTOP_LERP),
      COLOR_ONLY_CASE(D3DTOP_MODULATEALPHA_ADDCOLOR),
      COLOR_ONLY_CASE(D3DTOP_MODULATECOLOR_ADDALPHA),
      COLOR_ONLY_CASE(D3DTOP_MODULATEINVALPHA_ADDCOLOR),
      COLOR_ONLY_CASE(D3DTOP_MODULATEINVCOLOR_ADDALPHA),
      COLOR_ONLY_CASE(D3DTOP_DOTPRODUCT3),
      {"modifier complement",
       [](IDirect3DDevice8* d, Resources& r) {
         d->SetTexture(0, r.texture0);
         Stage(d, 0, D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, D3DTOP_MODULATE,
               D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE);
         DrawScreenQuad(d);
       },
       32, 32},
      {"modifier alpha replicate",
       [](IDirect3DDevice8* d, Resources& r) {
         d->SetTexture(0, r.texture0);
         Stage(d, 0, D3DTOP_ADD, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE,
               D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
         DrawScreenQuad(d);
       },
       32, 32},
      {"argument specular and temp",
       [](IDirect3DDevice8* d, Resources& r) {
         d->SetTexture(0, r.texture0);
         d->SetTexture(1, r.texture1);
         // Stage 0 writes temp; stage 1 reads current (still diffuse) and temp.
         Stage(d, 0, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_SPECULAR, D3DTOP_SELECTARG1, D3DTA_SPECULAR, D3DTA_DIFFUSE);
         d->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
         Stage(d, 1, D3DTOP_SUBTRACT, D3DTA_TEMP, D3DTA_CURRENT, D3DTOP_ADD, D3DTA_TEMP, D3DTA_CURRENT);
         DrawScreenQuad(d);
       },
       32, 32},
      {"two stages modulate add",
       [](IDirect3DDevice8* d, Resources& r) {
         d->SetTexture(0, r.texture0);
         d->SetTexture(1, r.texture1);
         Stage(d, 0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
         Stage(d, 1, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT);
         DrawScreenQuad(d);
       },
       32, 32},
      {"stage one disabled by colour",
       [](IDirect3DDevice8* d, Resources& r) {
         d->SetTexture(0, r.texture0);
         d->SetTexture(1, r.texture1);
         Stage(d, 1, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT);
         DrawScreenQuad(d);
       },
       32, 32},
      {"specular enable adds specular",
       [](IDirect3DDevice8* d, Resources& r) {
         d->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
         Select(d, D3DTA_DIFFUSE);
         DrawScreenQuad(d);
       },
       32, 32},
      {"bump env map",
       [](IDirect3DDevice8* d, Resources& r) {
         // Stage 0 perturbs stage 1's coordinates by (du * 0.5, 0): the
         // quadrant texture is read half a texture to the right.
         d->SetTexture(0, r.bump);
         d->SetTexture(1, r.quadrants);
         Stage(d, 0, D3DTOP_BUMPENVMAP, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
         float m00 = 1.0f, m01 = 0.0f, m10 = 0.0f, m11 = 1.0f;
         d->SetTextureStageState(0, D3DTSS_BUMPENVMAT00, Bits(m00));
         d->SetTextureStageState(0, D3DTSS_BUMPENVMAT01, Bits(m01));
         d->SetTextureStageState(0, D3DTSS_BUMPENVMAT10, Bits(m10));
         d->SetTextureStageState(0, D3DTSS_BUMPENVMAT11, Bits(m11));
         d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
         Stage(d, 1, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT);
         DrawScreenQuad(d);
       },
       16, 16},
      {"bump env map luminance",
       [](IDirect3DDevice8* d, Resources& r) {
         d->SetTexture(0, r.bumpLuminance);
         d->SetTexture(1, r.texture1);
         Stage(d, 0, D3DTOP_BUMPENVMAPLUMINANCE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE,
               D3DTA_DIFFUSE);
         float scale = 1.0f, offset = 0.25f;
         d->SetTextureStageState(0, D3DTSS_BUMPENVLSCALE, Bits(scale));
         d->SetTextureStageState(0, D3DTSS_BUMPENVLOFFSET, Bits(offset));
         d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
         Stage(d, 1, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT);
         DrawScreenQuad(d);
       },
       32, 32},

      {"bump env map passes diffuse alpha",
       [](IDirect3DDevice8* d, Resources& r) {
         // The bump stage's own alpha operation reads its texture; what the
         // next stage sees as current alpha is the diffuse alpha.
         d->SetTexture(0, r.bump);
         d->SetTexture(1, r.quadrants);
         Stage(d, 0, D3DTOP_BUMPENVMAP, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
         d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
         Stage(d, 1, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT);
         DrawScreenQuad(d);
       },
       16, 16},
      {"bump env map alpha from tfactor",
       [](IDirect3DDevice8* d, Resources& r) {
         d->SetTexture(0, r.bump);
         d->SetTexture(1, r.quadrants);
         d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x40FFFFFF);
         Stage(d, 0, D3DTOP_BUMPENVMAP, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE);
         d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
         Stage(d, 1, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT);
         DrawScreenQuad(d);
       },
       16, 16},
      {"signed L6V5U5 channels",
       [](IDirect3DDevice8* d, Resources& r) {
         // u = -15 and v = -8 of 5 bits, added to white: 1 + u, 1 + v.
         d->SetTexture(0, r.signedLuminance);
         d->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
         Stage(d, 0, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE);
         DrawScreenQuad(d);
       },
       32, 32},
      {"signed L6V5U5 positive channels",
       [](IDirect3DDevice8* d, Resources& r) {
         // u = +15 and v = +8 of 5 bits as the colour: the largest reads as 1.
         d->SetTexture(0, r.positiveLuminance);
         Stage(d, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
         DrawScreenQuad(d);
       },
       32, 32},
      {"no texture colour from tfactor",
       [](IDirect3DDevice8* d, Resources&) {
         // Stage 0's alpha reads the missing texture (the default); its colour does not.
         d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x20A0C0E0);
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
         d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
         DrawScreenQuad(d);
       },
       32, 32},
      {"no texture colour and alpha from tfactor",
       [](IDirect3DDevice8* d, Resources&) {
         d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x20A0C0E0);
         Stage(d, 0, D3DTOP_MODULATE, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE);
         DrawScreenQuad(d);
       },
       32, 32},
      {"no texture on stage one adds tfactor",
       [](IDirect3DDevice8* d, Resources& r) {
         d->SetTexture(0, r.texture0);
         d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x20402010);
         Stage(d, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
         Stage(d, 1, D3DTOP_ADD, D3DTA_TFACTOR, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT);
         DrawScreenQuad(d);
       },
       32, 32},
      {"no texture colour reads the texture",
       [](IDirect3DDevice8* d, Resources&) {
         d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x20A0C0E0);
         Stage(d, 0, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE);
         DrawScreenQuad(d);
       },
       32, 32},

      // ---- Pre-transformed depth outside 0..1 ----
#define TL_DEPTH_CASE(name, depth, zenable)                                                                   \
  {name, [](IDirect3DDevice8* d, Resources&) {                                                               \
     d->SetRenderState(D3DRS_ZENABLE, zenable);                                                              \
     Select(d, D3DTA_DIFFUSE);                                                                               \
     const float s = (float)kSize;                                                                           \
     TLVertex quad[4] = {{0, 0, depth, 1, 0xFF20C040, 0, 0, 0}, {s, 0, depth, 1, 0xFF20C040, 0, 1, 0},      \
                         {0, s, depth, 1, 0xFF20C040, 0, 0, 1}, {s, s, depth, 1, 0xFF20C040, 0, 1, 1}};      \
     d->SetVertexShader(kTLFvf);                                                                             \
     d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));                                     \
   }, 32, 32}
      TL_DEPTH_CASE("pretransformed z 1.5 without z test", 1.5f, D3DZB_FALSE),
      TL_DEPTH_CASE("pretransformed z -0.5 without z test", -0.5f, D3DZB_FALSE),
      TL_DEPTH_CASE("pretransformed z 1.5 with z test", 1.5f, D3DZB_TRUE),
      TL_DEPTH_CASE("pretransformed z -0.5 with z test", -0.5f, D3DZB_TRUE),

      // ---- Blending and alpha test ----
      {"blend srcalpha invsrcalpha",
       [](IDirect3DDevice8* d, Resources&) {
         Select(d, D3DTA_DIFFUSE);
         d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
         d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
         d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
         DrawScreenQuad(d);
       },
       32, 32},
      {"blend destcolor srccolor",
       [](IDirect3DDevice8* d, Resources&) {
         Select(d, D3DTA_DIFFUSE);
         d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
         d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
         d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
         DrawScreenQuad(d);
       },
       32, 32},
      {"blend one one revsubtract",
       [](IDirect3DDevice8* d, Resources&) {
         Select(d, D3DTA_DIFFUSE);
         d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
         d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
         d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
         d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT);
         DrawScreenQuad(d);
       },
       32, 32},
      {"blend bothinvsrcalpha",
       [](IDirect3DDevice8* d, Resources&) {
         Select(d, D3DTA_DIFFUSE);
         d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
         d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_BOTHINVSRCALPHA);
         DrawScreenQuad(d);
       },
       32, 32},
      {"alpha test greater passes",
       [](IDirect3DDevice8* d, Resources&) {
         Select(d, D3DTA_DIFFUSE);
         d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
         d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
         d->SetRenderState(D3DRS_ALPHAREF, 0x7F);
         DrawScreenQuad(d);
       },
       32, 32},
      {"alpha test greater rejects equal",
       [](IDirect3DDevice8* d, Resources&) {
         Select(d, D3DTA_DIFFUSE);
         d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
         d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
         d->SetRenderState(D3DRS_ALPHAREF, 0x80);
         DrawScreenQuad(d);
       },
       32, 32},
      {"alpha test lessequal",
       [](IDirect3DDevice8* d, Resources&) {
         Select(d, D3DTA_DIFFUSE);
         d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
         d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_LESSEQUAL);
         d->SetRenderState(D3DRS_ALPHAREF, 0x80);
         DrawScreenQuad(d);
       },
       32, 32},

      // ---- Fog ----
      {"fog vertex linear",
       [](IDirect3DDevice8* d, Resources&) {
         FogScene(d, 0x00FF0000);
         d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
         SetFloat(d, D3DRS_FOGSTART, 2.0f);
         SetFloat(d, D3DRS_FOGEND, 6.0f);
         DrawFacingSquare(d, 5.0f);  // depth 5: factor 0.25
       },
       32, 32},
      {"fog vertex exp",
       [](IDirect3DDevice8* d, Resources&) {
         FogScene(d, 0x000000FF);
         d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_EXP);
         SetFloat(d, D3DRS_FOGDENSITY, 0.2f);
         DrawFacingSquare(d, 4.0f);  // exp(-0.8)
       },
       32, 32},
      {"fog table exp2",
       [](IDirect3DDevice8* d, Resources&) {
         FogScene(d, 0x0000FF00);
         d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_EXP2);
         SetFloat(d, D3DRS_FOGDENSITY, 0.2f);
         DrawFacingSquare(d, 4.0f);  // exp(-0.64) by eye depth
       },
       32, 32},
      {"fog table linear",
       [](IDirect3DDevice8* d, Resources&) {
         FogScene(d, 0x00FF0000);
         d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
         SetFloat(d, D3DRS_FOGSTART, 2.0f);
         SetFloat(d, D3DRS_FOGEND, 6.0f);
         DrawFacingSquare(d, 3.0f);  // 0.75
       },
       32, 32},
      {"fog pretransformed from specular alpha",
       [](IDirect3DDevice8* d, Resources&) {
         Select(d, D3DTA_DIFFUSE);
         d->SetRenderState(D3DRS_FOGENABLE, TRUE);
         d->SetRenderState(D3DRS_FOGCOLOR, 0x00FFFFFF);
         DrawScreenQuad(d, 0xFF000000, 0x40000000);  // a quarter of the colour stays
       },
       32, 32},

      {"fog vertex linear start equals end nearer",
       [](IDirect3DDevice8* d, Resources&) {
         FogScene(d, 0x00FF0000);
         d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
         SetFloat(d, D3DRS_FOGSTART, 4.0f);
         SetFloat(d, D3DRS_FOGEND, 4.0f);
         DrawFacingSquare(d, 3.0f);
       },
       32, 32},
      {"fog vertex linear start equals end farther",
       [](IDirect3DDevice8* d, Resources&) {
         FogScene(d, 0x00FF0000);
         d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
         SetFloat(d, D3DRS_FOGSTART, 4.0f);
         SetFloat(d, D3DRS_FOGEND, 4.0f);
         DrawFacingSquare(d, 5.0f);
       },
       32, 32},
      {"fog table linear start equals end",
       [](IDirect3DDevice8* d, Resources&) {
         FogScene(d, 0x00FF0000);
         d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
         SetFloat(d, D3DRS_FOGSTART, 4.0f);
         SetFloat(d, D3DRS_FOGEND, 4.0f);
         DrawFacingSquare(d, 5.0f);
       },
       32, 32},
      {"fog table linear start equals end nearer",
       [](IDirect3DDevice8* d, Resources&) {
         FogScene(d, 0x00FF0000);
         d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
         SetFloat(d, D3DRS_FOGSTART, 4.0f);
         SetFloat(d, D3DRS_FOGEND, 4.0f);
         DrawFacingSquare(d, 3.0f);
       },
       32, 32},
      {"fog table linear pretransformed",
       [](IDirect3DDevice8* d, Resources&) {
         // Screen z 0.5 with rhw 0.5 (w 2): between 0.2 and 0.6 by z, beyond by w.
         Select(d, D3DTA_DIFFUSE);
         d->SetRenderState(D3DRS_FOGENABLE, TRUE);
         d->SetRenderState(D3DRS_FOGCOLOR, 0x00FFFFFF);
         d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
         SetFloat(d, D3DRS_FOGSTART, 0.2f);
         SetFloat(d, D3DRS_FOGEND, 0.6f);
         const float s = (float)kSize;
         TLVertex quad[4] = {{0, 0, 0.5f, 0.5f, 0xFF000000, 0xFF000000, 0, 0}, {s, 0, 0.5f, 0.5f, 0xFF000000, 0xFF000000, 1, 0},
                             {0, s, 0.5f, 0.5f, 0xFF000000, 0xFF000000, 0, 1}, {s, s, 0.5f, 0.5f, 0xFF000000, 0xFF000000, 1, 1}};
         d->SetVertexShader(kTLFvf);
         d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
       },
       32, 32},
      {"fog table exp pretransformed",
       [](IDirect3DDevice8* d, Resources&) {
         Select(d, D3DTA_DIFFUSE);
         d->SetRenderState(D3DRS_FOGENABLE, TRUE);
         d->SetRenderState(D3DRS_FOGCOLOR, 0x00FFFFFF);
         d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_EXP);
         SetFloat(d, D3DRS_FOGDENSITY, 1.0f);
         const float s = (float)kSize;
         TLVertex quad[4] = {{0, 0, 0.5f, 0.5f, 0xFF000000, 0xFF000000, 0, 0}, {s, 0, 0.5f, 0.5f, 0xFF000000, 0xFF000000, 1, 0},
                             {0, s, 0.5f, 0.5f, 0xFF000000, 0xFF000000, 0, 1}, {s, s, 0.5f, 0.5f, 0xFF000000, 0xFF000000, 1, 1}};
         d->SetVertexShader(kTLFvf);
         d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
       },
       32, 32},

      // ---- Lights ----
      {"light directional",
       [](IDirect3DDevice8* d, Resources&) {
         LitScene(d, Rgba(1.0f, 0.5f, 0.25f, 1.0f), Rgba(0, 0, 0, 0), 0.0f);
         D3DMATERIAL8 m;
         d->GetMaterial(&m);
         m.Ambient = Rgba(1, 1, 1, 0);
         d->SetMaterial(&m);
         D3DLIGHT8 l = Light(D3DLIGHT_DIRECTIONAL);
         l.Diffuse = Rgba(0.8f, 0.8f, 0.8f, 0);
         l.Direction.y = -0.6f, l.Direction.z = 0.8f;  // n.l = 0.8
         EnableLight(d, 0, l);
         d->SetRenderState(D3DRS_AMBIENT, 0x00202020);
         DrawFacingSquare(d, 5.0f);
       },
       32, 32},
      {"light point with attenuation and range",
       [](IDirect3DDevice8* d, Resources&) {
         LitScene(d, Rgba(1, 1, 1, 1), Rgba(0, 0, 0, 0), 0.0f);
         D3DLIGHT8 l = Light(D3DLIGHT_POINT);
         l.Position.z = 1.0f;  // 4 in front of the square's centre
         l.Range = 10.0f;
         l.Attenuation0 = 0.5f, l.Attenuation1 = 0.25f;
         EnableLight(d, 2, l);
         DrawFacingSquare(d, 5.0f);
       },
       32, 32},
      {"light point out of range",
       [](IDirect3DDevice8* d, Resources&) {
         LitScene(d, Rgba(1, 1, 1, 1), Rgba(0, 0, 0, 0), 0.0f);
         D3DLIGHT8 l = Light(D3DLIGHT_POINT);
         l.Position.z = 1.0f;
         l.Range = 3.0f;
         l.Attenuation0 = 1.0f;
         EnableLight(d, 0, l);
         DrawFacingSquare(d, 5.0f);
       },
       32, 32},
      {"light spot falloff",
       [](IDirect3DDevice8* d, Resources&) {
         LitScene(d, Rgba(1, 1, 1, 1), Rgba(0, 0, 0, 0), 0.0f);
         D3DLIGHT8 l = Light(D3DLIGHT_SPOT);
         l.Direction.z = 1.0f;
         l.Range = 100.0f;
         l.Attenuation0 = 1.0f;
         l.Theta = 0.1f, l.Phi = 1.2f, l.Falloff = 1.0f;
         EnableLight(d, 0, l);
         DrawFacingSquare(d, 5.0f);
       },
       48, 32},  // off the axis, inside the penumbra
      {"light specular local viewer", [](IDirect3DDevice8* d, Resources&) { SpecularScene(d, TRUE); }, 40, 32},
      {"light specular infinite viewer", [](IDirect3DDevice8* d, Resources&) { SpecularScene(d, FALSE); }, 40, 32},
      {"light material from vertex colour missing",
       [](IDirect3DDevice8* d, Resources&) {
         // Diffuse from COLOR1, which the vertex lacks: the material is used.
         LitScene(d, Rgba(0.2f, 0.4f, 0.6f, 0.5f), Rgba(0, 0, 0, 0), 0.0f);
         D3DMATERIAL8 m;
         d->GetMaterial(&m);
         m.Emissive.r = 0.25f;
         d->SetMaterial(&m);
         D3DLIGHT8 l = Light(D3DLIGHT_DIRECTIONAL);
         l.Direction.z = 1.0f;
         EnableLight(d, 0, l);
         DrawFacingSquare(d, 5.0f);
       },
       32, 32},

      // ---- Texture-coordinate generation and transforms ----
      {"texgen camera position with transform",
       [](IDirect3DDevice8* d, Resources& r) {
         // (x, y, z) in camera space, scaled by 1/10 and moved by 0.5: the
         // square at depth 5 spans -5..5, so the quadrants show.
         TexturedScene(d, r.quadrants);
         d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
         d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
         D3DMATRIX t = Identity();
         t._11 = 0.1f, t._22 = -0.1f, t._41 = 0.5f, t._42 = 0.5f;
         d->SetTransform(D3DTS_TEXTURE0, &t);
         DrawFacingSquare(d, 5.0f);
       },
       16, 48},
      {"texture transform 2d third row",
       [](IDirect3DDevice8* d, Resources& r) {
         // Two-component coordinates meet the matrix as (u, v, 1): the third
         // row moves them.
         TexturedScene(d, r.quadrants);
         d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
         D3DMATRIX t = Identity();
         t._31 = 0.5f;
         d->SetTransform(D3DTS_TEXTURE0, &t);
         DrawFacingSquare(d, 5.0f);
       },
       16, 16},
      {"texture transform 2d fourth row",
       [](IDirect3DDevice8* d, Resources& r) {
         TexturedScene(d, r.quadrants);
         d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
         D3DMATRIX t = Identity();
         t._41 = 0.5f;
         d->SetTransform(D3DTS_TEXTURE0, &t);
         DrawFacingSquare(d, 5.0f);
       },
       16, 16},
      {"texture projected count4",
       [](IDirect3DDevice8* d, Resources& r) {
         // Camera-space position through a matrix whose w is z: divided by
         // depth, the centre lands at (0.5, 0.5) plus x / z * 0.5.
         TexturedScene(d, r.quadrants);
         d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
         d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED);
         D3DMATRIX t;
         memset(&t, 0, sizeof(t));
         t._11 = 0.5f, t._22 = -0.5f, t._31 = 0.5f, t._32 = 0.5f, t._34 = 1.0f;
         d->SetTransform(D3DTS_TEXTURE0, &t);
         DrawFacingSquare(d, 5.0f);
       },
       48, 16},
      {"texgen reflection into cube",
       [](IDirect3DDevice8* d, Resources& r) {
         // Looking at a square facing us, the reflection points back at the
         // camera (-z).
         TexturedScene(d, r.cube);
         d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
         DrawFacingSquare(d, 5.0f);
       },
       32, 32},
      {"texgen normal into cube",
       [](IDirect3DDevice8* d, Resources& r) {
         TexturedScene(d, r.cube);
         d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
         DrawFacingSquare(d, 5.0f);
       },
       32, 32},

      // ---- Addressing and filtering: coordinates 0..2 over the quadrant texture ----
#define ADDRESS_CASE(mode, x, y)                                                                               \
  {"address " #mode " " #x " " #y, [](IDirect3DDevice8* d, Resources& r) {                                     \
     d->SetTexture(0, r.quadrants);                                                                            \
     Select(d, D3DTA_TEXTURE); \
     d->SetTextureStageState(0, D3DTSS_ADDRESSU, mode);                                                        \
     d->SetTextureStageState(0, D3DTSS_ADDRESSV, mode);                                                        \
     d->SetTextureStageState(0, D3DTSS_BORDERCOLOR, 0xFF808080);                                               \
     const float s = (float)kSize;                                                                             \
     TLVertex quad[4] = {{0, 0, 0.5f, 1, 0, 0, 0, 0}, {s, 0, 0.5f, 1, 0, 0, 2, 0},                             \
                         {0, s, 0.5f, 1, 0, 0, 0, 2}, {s, s, 0.5f, 1, 0, 0, 2, 2}};                            \
     d->SetVertexShader(kTLFvf);                                                                               \
     d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));                                       \
   }, x, y}
      ADDRESS_CASE(D3DTADDRESS_WRAP, 40, 8),
      ADDRESS_CASE(D3DTADDRESS_MIRROR, 40, 8),
      ADDRESS_CASE(D3DTADDRESS_CLAMP, 40, 8),
      ADDRESS_CASE(D3DTADDRESS_CLAMP, 56, 56),
      ADDRESS_CASE(D3DTADDRESS_BORDER, 40, 8),
      ADDRESS_CASE(D3DTADDRESS_MIRRORONCE, 40, 8),
      {"filter linear midway",
       [](IDirect3DDevice8* d, Resources& r) {
         d->SetTexture(0, r.quadrants);
         Select(d, D3DTA_TEXTURE);
         d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
         d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
         d->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
         d->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
         DrawScreenQuad(d);
       },
       32, 16},
  };
  *count = (int)(sizeof(cases) / sizeof(cases[0]));
  return cases;
}

#undef OP_CASE
#undef COLOR_ONLY_CASE
#undef ADDRESS_CASE
#undef TL_DEPTH_CASE

// Runs one case on a device: fresh states, black clear, the case, the pixel.
template <class ResetStates>
DWORD RunCase(IDirect3DDevice8* device, Resources& r, const Case& c, ResetStates reset) {
  reset(device);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF406080, 1.0f, 0);
  device->BeginScene();
  c.run(device, r);
  device->EndScene();
  IDirect3DSurface8* back = nullptr;
  device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
  D3DLOCKED_RECT locked;
  DWORD value = 0xdeadbeef;
  if (SUCCEEDED(back->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    value = ((const DWORD*)((const BYTE*)locked.pBits + c.y * locked.Pitch))[c.x];
    back->UnlockRect();
  }
  back->Release();
  for (DWORD stage = 0; stage < 8; ++stage) device->SetTexture(stage, nullptr);
  return value;
}

}  // namespace pipeline
