// Draws the shader cases of shader_cases.h as full-screen quads into a
// lockable A8R8G8B8 render target and prints the centre pixel of each as a C
// table row ({"name", 0xAARRGGBB},), or the failing call. Builds for the
// reference implementation (D3D8_REFERENCE) and against platform/d3d8 with
// platform/d3dx.
#include "probe_common.h"

#ifdef D3D8_REFERENCE
#include "d3dx_asm.h"
#else
#include "d3dx8.h"
static HRESULT AssembleShaderText(const char* text, UINT length, ID3DXBuffer** code, ID3DXBuffer** errors) {
  return D3DXAssembleShader(text, length, 0, nullptr, code, errors);
}
#endif

#include <math.h>
#include <string>

#include "shader_cases.h"

namespace {

const int kSize = 16;

DWORD Byte(float f) { return DWORD(lrintf(fminf(fmaxf(f, 0.0f), 1.0f) * 255.0f)); }
DWORD Argb(float r, float g, float b, float a) { return Byte(a) << 24 | Byte(r) << 16 | Byte(g) << 8 | Byte(b); }
DWORD Signed(float f) { return DWORD(BYTE((signed char)lrintf(f * 127.0f))); }
DWORD FloatBits(float f) {
  DWORD d;
  memcpy(&d, &f, 4);
  return d;
}

// The texel colours the CPU evaluation of the device tests uses too.
void Fill(IDirect3DTexture8* texture, int size, DWORD (*texel)(int x, int y)) {
  D3DLOCKED_RECT lr;
  if (FAILED(texture->LockRect(0, &lr, nullptr, 0))) return;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) ((DWORD*)((BYTE*)lr.pBits + y * lr.Pitch))[x] = texel(x, y);
  texture->UnlockRect(0);
}

IDirect3DBaseTexture8* MakeTexture(IDirect3DDevice8* device, int which) {
  IDirect3DTexture8* t = nullptr;
  switch (which) {
    case kProbeChecker:
      device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t);
      if (t) Fill(t, 4, [](int x, int y) {
        return Argb(0.1f + 0.25f * x, 0.05f + 0.25f * y, (x + y) / 8.0f, 1.0f - (x * 4 + y) / 16.0f);
      });
      return t;
    case kProbeBump:
      device->CreateTexture(4, 4, 1, 0, D3DFMT_Q8W8V8U8, D3DPOOL_MANAGED, &t);
      if (t) Fill(t, 4, [](int x, int y) {
        return Signed((x - 1.5f) / 2) | Signed((y - 1.5f) / 2) << 8 | Signed(0.25f * (x + 1)) << 16 | Signed(1) << 24;
      });
      return t;
    case kProbeNormals:
      device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t);
      if (t) Fill(t, 2, [](int x, int y) {
        static const float n[4][3] = {{0.5f, 0.5f, 1.0f}, {0.85f, 0.5f, 0.85f}, {0.5f, 0.15f, 0.85f}, {0.3f, 0.7f, 0.9f}};
        const float* v = n[y * 2 + x];
        return Argb(v[0], v[1], v[2], 1);
      });
      return t;
    case kProbeCube: {
      IDirect3DCubeTexture8* cube = nullptr;
      device->CreateCubeTexture(2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube);
      if (!cube) return nullptr;
      for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT lr;
        if (FAILED(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &lr, nullptr, 0))) continue;
        for (int i = 0; i < 4; ++i)
          ((DWORD*)((BYTE*)lr.pBits + (i / 2) * lr.Pitch))[i % 2] = Argb(face / 6.0f, i / 4.0f, 1.0f - face / 8.0f, 0.5f);
        cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
      }
      return cube;
    }
  }
  return nullptr;
}

bool Assemble(IDirect3DDevice8* device, const char* text, DWORD* handle, bool vertex) {
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  if (FAILED(AssembleShaderText(text, UINT(strlen(text)), &code, &errors))) {
    printf("    // assembly failed: %s\n", errors ? (const char*)errors->GetBufferPointer() : "");
    if (errors) errors->Release();
    return false;
  }
  if (errors) errors->Release();
  HRESULT hr;
  if (vertex) {
    const DWORD declaration[] = {D3DVSD_STREAM(0),
                                 D3DVSD_REG(0, D3DVSDT_FLOAT4),
                                 D3DVSD_REG(1, D3DVSDT_FLOAT4),
                                 D3DVSD_REG(2, D3DVSDT_FLOAT4),
                                 D3DVSD_REG(3, D3DVSDT_FLOAT4),
                                 D3DVSD_END()};
    hr = device->CreateVertexShader(declaration, (const DWORD*)code->GetBufferPointer(), handle, 0);
  } else {
    hr = device->CreatePixelShader((const DWORD*)code->GetBufferPointer(), handle);
  }
  code->Release();
  if (FAILED(hr)) printf("    // creation failed %08lx\n", (unsigned long)hr);
  return SUCCEEDED(hr);
}

DWORD Draw(IDirect3DDevice8* device, IDirect3DSurface8* target, const ShaderProbeCase& c) {
  ShaderProbeSetup s;
  ShaderProbeDefaults(&s);
  if (c.setup) c.setup(&s);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x78123456, 1.0f, 0);
  IDirect3DBaseTexture8* textures[8] = {};
  for (int stage = 0; stage < 8; ++stage) {
    if (s.texture[stage]) textures[stage] = MakeTexture(device, s.texture[stage]);
    device->SetTexture(stage, textures[stage]);
    device->SetTextureStageState(stage, D3DTSS_MINFILTER, D3DTEXF_POINT);
    device->SetTextureStageState(stage, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    device->SetTextureStageState(stage, D3DTSS_MIPFILTER, D3DTEXF_NONE);
    device->SetTextureStageState(stage, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetTextureStageState(stage, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetTextureStageState(stage, D3DTSS_ADDRESSW, D3DTADDRESS_CLAMP);
    for (int i = 0; i < 4; ++i)
      device->SetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(D3DTSS_BUMPENVMAT00 + i), FloatBits(s.bumpEnv[stage][i]));
    device->SetTextureStageState(stage, D3DTSS_BUMPENVLSCALE, FloatBits(s.bumpLum[stage][0]));
    device->SetTextureStageState(stage, D3DTSS_BUMPENVLOFFSET, FloatBits(s.bumpLum[stage][1]));
    device->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, s.transformFlags[stage]);
    device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
  }
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);

  DWORD vs = 0, ps = 0;
  bool ok = true;
  if (c.ps) ok = Assemble(device, c.ps, &ps, false);
  if (ok && c.vs) ok = Assemble(device, (std::string(c.vs) + "mov r11, c91\nmad oD0, r0, c90, r11\nmov oPos, v0\n").c_str(), &vs, true);
  DWORD result = 0xdeadbeef;
  if (ok) {
    device->BeginScene();
    if (c.vs) {
      device->SetVertexShader(vs);
      device->SetVertexShaderConstant(0, s.vsConst, 8);
      device->SetVertexShaderConstant(90, s.outScale, 1);
      device->SetVertexShaderConstant(91, s.outBias, 1);
      float quad[4][4][4];
      const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
      for (int v = 0; v < 4; ++v) {
        const float position[4] = {corners[v][0], corners[v][1], 0.5f, 1};
        memcpy(quad[v][0], position, sizeof(position));
        memcpy(quad[v][1], s.vsInput[1], sizeof(float) * 12);
      }
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0]));
    } else {
      struct Vertex {
        float x, y, z, rhw;
        DWORD diffuse, specular;
        float tex[8][4];
      } quad[4];
      const float corners[4][2] = {{-0.5f, -0.5f}, {kSize - 0.5f, -0.5f}, {-0.5f, kSize - 0.5f}, {kSize - 0.5f, kSize - 0.5f}};
      for (int v = 0; v < 4; ++v) {
        quad[v].x = corners[v][0], quad[v].y = corners[v][1], quad[v].z = 0.5f, quad[v].rhw = 1;
        quad[v].diffuse = s.diffuse, quad[v].specular = s.specular;
        memcpy(quad[v].tex, s.tex, sizeof(s.tex));
      }
      DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX8;
      for (int i = 0; i < 8; ++i) fvf |= D3DFVF_TEXCOORDSIZE4(i);
      device->SetVertexShader(fvf);
      device->SetPixelShader(ps);
      device->SetPixelShaderConstant(0, s.psConst, 8);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    }
    device->EndScene();
    D3DLOCKED_RECT lr;
    if (SUCCEEDED(target->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
      result = ((const DWORD*)((const BYTE*)lr.pBits + (kSize / 2) * lr.Pitch))[kSize / 2];
      target->UnlockRect();
    }
  }
  device->SetPixelShader(0);
  device->SetVertexShader(D3DFVF_XYZ);
  if (ps) device->DeletePixelShader(ps);
  if (vs) device->DeleteVertexShader(vs);
  for (int stage = 0; stage < 8; ++stage) {
    device->SetTexture(stage, nullptr);
    if (textures[stage]) textures[stage]->Release();
  }
  return result;
}

}  // namespace

int main() {
  HWND window = ProbeWindow(kSize, kSize);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  IDirect3DDevice8* device = d3d ? ProbeDevice(d3d, window, kSize, kSize) : nullptr;
  if (!device) return 1;
  IDirect3DSurface8* target = nullptr;
  if (FAILED(device->CreateRenderTarget(kSize, kSize, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, TRUE, &target))) {
    printf("no lockable render target\n");
    return 1;
  }
  device->SetRenderTarget(target, nullptr);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  for (const ShaderProbeCase& c : kShaderProbeCases) printf("    {\"%s\", 0x%08lx},\n", c.name, (unsigned long)Draw(device, target, c));
  target->Release();
  device->Release();
  d3d->Release();
  return 0;
}
