// A small scene written to the Direct3D 8 API only: a lit, mip-mapped,
// fogged ground, a lit and textured box drawn from vertex and index buffers
// (16-bit indices, a base vertex), and an alpha-blended pane with 32-bit
// indices. The probe demo.cpp renders it on the reference and prints the
// image; the layer's test compares its own rendering with that image.
#pragma once

#include <math.h>
#include <string.h>

namespace demo {

const int kWidth = 128;
const int kHeight = 96;

struct Vertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};
const DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

inline D3DMATRIX Matrix(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24,
                        float m31, float m32, float m33, float m34, float m41, float m42, float m43, float m44) {
  D3DMATRIX m;
  m._11 = m11, m._12 = m12, m._13 = m13, m._14 = m14;
  m._21 = m21, m._22 = m22, m._23 = m23, m._24 = m24;
  m._31 = m31, m._32 = m32, m._33 = m33, m._34 = m34;
  m._41 = m41, m._42 = m42, m._43 = m43, m._44 = m44;
  return m;
}

// A checker texture with a full mip chain, each level the average of the one above.
inline IDirect3DTexture8* CheckerTexture(IDirect3DDevice8* device) {
  IDirect3DTexture8* texture = nullptr;
  if (FAILED(device->CreateTexture(32, 32, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture))) return nullptr;
  const DWORD levels = texture->GetLevelCount();
  DWORD previous[32 * 32];
  int size = 32;
  for (DWORD level = 0; level < levels; ++level) {
    D3DLOCKED_RECT locked;
    texture->LockRect(level, &locked, nullptr, 0);
    DWORD current[32 * 32];
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        DWORD c;
        if (level == 0) {
          c = ((x / 8 + y / 8) & 1) ? 0xFFE0C080 : 0xFF406020;
        } else {
          int r = 0, g = 0, b = 0;
          for (int k = 0; k < 4; ++k) {
            const DWORD p = previous[(y * 2 + k / 2) * size * 2 + x * 2 + k % 2];
            r += (p >> 16) & 0xFF, g += (p >> 8) & 0xFF, b += p & 0xFF;
          }
          c = 0xFF000000 | (DWORD)(r / 4) << 16 | (DWORD)(g / 4) << 8 | (DWORD)(b / 4);
        }
        current[y * size + x] = c;
        ((DWORD*)((BYTE*)locked.pBits + y * locked.Pitch))[x] = c;
      }
    texture->UnlockRect(level);
    memcpy(previous, current, sizeof(DWORD) * size * size);
    size = size > 1 ? size / 2 : 1;
  }
  return texture;
}

inline void Render(IDirect3DDevice8* device) {
  IDirect3DTexture8* checker = CheckerTexture(device);

  // Ground (4 vertices) and box (24 vertices) share one vertex buffer.
  IDirect3DVertexBuffer8* vertices = nullptr;
  device->CreateVertexBuffer(28 * sizeof(Vertex), D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_MANAGED, &vertices);
  Vertex* v = nullptr;
  vertices->Lock(0, 0, (BYTE**)&v, 0);
  const Vertex ground[4] = {{-20, 0, -5, 0, 1, 0, 0, 0},
                            {20, 0, -5, 0, 1, 0, 8, 0},
                            {-20, 0, 40, 0, 1, 0, 0, 9},
                            {20, 0, 40, 0, 1, 0, 8, 9}};
  memcpy(v, ground, sizeof(ground));
  // Box faces: normal, then four corners.
  const float n[6][3] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  for (int f = 0; f < 6; ++f) {
    // Two axes in the face's plane.
    float a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
    if (n[f][0] != 0) a[2] = 1, b[1] = 1;
    if (n[f][1] != 0) a[0] = 1, b[2] = 1;
    if (n[f][2] != 0) a[0] = 1, b[1] = 1;
    for (int k = 0; k < 4; ++k) {
      const float s = (k & 1) ? 1.0f : -1.0f, t = (k & 2) ? -1.0f : 1.0f;
      Vertex& out = v[4 + f * 4 + k];
      out.x = n[f][0] + s * a[0] + t * b[0];
      out.y = n[f][1] + s * a[1] + t * b[1];
      out.z = n[f][2] + s * a[2] + t * b[2];
      out.nx = n[f][0], out.ny = n[f][1], out.nz = n[f][2];
      out.u = (k & 1) ? 1.0f : 0.0f, out.v = (k & 2) ? 1.0f : 0.0f;
    }
  }
  vertices->Unlock();
  IDirect3DIndexBuffer8* indices16 = nullptr;
  device->CreateIndexBuffer(36 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices16);
  WORD* i16 = nullptr;
  indices16->Lock(0, 0, (BYTE**)&i16, 0);
  for (int f = 0; f < 6; ++f) {
    const WORD base = (WORD)(f * 4);
    const WORD quad[6] = {0, 1, 2, 2, 1, 3};
    for (int k = 0; k < 6; ++k) i16[f * 6 + k] = (WORD)(base + quad[k]);
  }
  indices16->Unlock();
  IDirect3DIndexBuffer8* indices32 = nullptr;
  device->CreateIndexBuffer(6 * 4, D3DUSAGE_WRITEONLY, D3DFMT_INDEX32, D3DPOOL_MANAGED, &indices32);
  DWORD* i32 = nullptr;
  indices32->Lock(0, 0, (BYTE**)&i32, 0);
  const DWORD pane[6] = {0, 1, 2, 2, 1, 3};
  memcpy(i32, pane, sizeof(pane));
  indices32->Unlock();

  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF8098B0, 1.0f, 0);
  device->BeginScene();
  // Camera at (0, 3, -6) looking down 20 degrees, 60 degrees across.
  const float pitch = 0.349f, c = cosf(pitch), s = sinf(pitch);
  const D3DMATRIX view = Matrix(1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, -(3 * c - 6 * s), 3 * s + 6 * c, 1);
  device->SetTransform(D3DTS_VIEW, &view);
  const float zn = 0.5f, zf = 50.0f, yScale = 1.0f / tanf(0.5f * 1.047f), xScale = yScale * kHeight / kWidth;
  const D3DMATRIX projection =
      Matrix(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0);
  device->SetTransform(D3DTS_PROJECTION, &projection);

  D3DLIGHT8 sun;
  memset(&sun, 0, sizeof(sun));
  sun.Type = D3DLIGHT_DIRECTIONAL;
  sun.Diffuse.r = 0.9f, sun.Diffuse.g = 0.85f, sun.Diffuse.b = 0.7f;
  sun.Specular.r = sun.Specular.g = sun.Specular.b = 0.6f;
  sun.Direction.x = 0.4f, sun.Direction.y = -0.8f, sun.Direction.z = 0.45f;
  device->SetLight(0, &sun);
  device->LightEnable(0, TRUE);
  D3DLIGHT8 lamp;
  memset(&lamp, 0, sizeof(lamp));
  lamp.Type = D3DLIGHT_POINT;
  lamp.Diffuse.r = 0.8f, lamp.Diffuse.g = 0.3f, lamp.Diffuse.b = 0.1f;
  lamp.Position.x = -3, lamp.Position.y = 1.5f, lamp.Position.z = 2;
  lamp.Range = 8.0f;
  lamp.Attenuation0 = 0.2f, lamp.Attenuation1 = 0.3f;
  device->SetLight(1, &lamp);
  device->LightEnable(1, TRUE);
  device->SetRenderState(D3DRS_AMBIENT, 0x00303030);
  device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);

  device->SetRenderState(D3DRS_FOGENABLE, TRUE);
  device->SetRenderState(D3DRS_FOGCOLOR, 0x008098B0);
  device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  const float fog[2] = {8.0f, 35.0f};  // start, end
  DWORD fogBits[2];
  memcpy(fogBits, fog, sizeof(fogBits));
  device->SetRenderState(D3DRS_FOGSTART, fogBits[0]);
  device->SetRenderState(D3DRS_FOGEND, fogBits[1]);

  D3DMATERIAL8 material;
  memset(&material, 0, sizeof(material));
  material.Diffuse.r = material.Diffuse.g = material.Diffuse.b = material.Diffuse.a = 1.0f;
  material.Ambient = material.Diffuse;
  material.Specular.r = material.Specular.g = material.Specular.b = 1.0f;
  material.Power = 12.0f;
  device->SetMaterial(&material);

  device->SetTexture(0, checker);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
  device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
  device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);

  D3DMATRIX world = Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  device->SetTransform(D3DTS_WORLD, &world);
  device->SetVertexShader(kFvf);
  device->SetStreamSource(0, vertices, sizeof(Vertex));
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);

  // The box, turned 30 degrees and standing on the ground at z = 4.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  const float yaw = 0.5236f, cy = cosf(yaw), sy = sinf(yaw);
  world = Matrix(cy, 0, -sy, 0, 0, 1, 0, 0, sy, 0, cy, 0, 0.5f, 1, 4, 1);
  device->SetTransform(D3DTS_WORLD, &world);
  device->SetIndices(indices16, 4);
  // Indices count from the base vertex 4, so face 0's corners are 0..3.
  for (int f = 0; f < 6; ++f) device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, f * 4, 4, f * 6, 2);

  // A glass pane in front, half transparent through the texture factor.
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x6040A0FF);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  world = Matrix(1.5f, 0, 0, 0, 0, 1.2f, 0, 0, 0, 0, 1, 0, -1.5f, 1.2f, 1.5f, 1);
  device->SetTransform(D3DTS_WORLD, &world);
  device->SetIndices(indices32, 4);  // the box's front face again
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2);
  device->EndScene();

  device->SetTexture(0, nullptr);
  device->SetStreamSource(0, nullptr, 0);
  device->SetIndices(nullptr, 0);
  indices32->Release();
  indices16->Release();
  vertices->Release();
  checker->Release();
}

}  // namespace demo
