// Draws the bump- and light-mapped quad of MaterialGLTest with the states,
// shaders and constants its material sets, written out by hand, and prints
// the 64 x 64 back buffer as hexadecimal colours; run on a reference
// Direct3D 8 as "material_quad dx7" (the fixed-function diffuse and
// light-map technique) and "material_quad default" (the ambient base pass,
// then the added bump-mapped light pass), its output became
// tests/fixtures/material/material_quad_<profile>.bmp.
#include <windows.h>
#include <d3d8.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include "d3dx_asm.h"

static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }
// Stream 0, ten floats or 40 bytes. The layout serves both passes: the D3DFVF flags of the first
// and registers v0 to v3 of the shader declaration.
struct Vertex { float x, y, z, nx, ny, nz, u0, v0, u1, v1; };
// Stream 1, read by the shader pass as v4 and v5. Together with the normal in v1 these vectors
// form the basis that light and eye directions are turned into.
struct Frame { float tx, ty, tz, bx, by, bz; };

// The shader text the meta effect expands to for this material (BumpVS(0, 0,
// 1) and BumpPS(0, true)).
static const char* kVertexShader = R"(
vs.1.1
dp3 r0.x, v4, c11
dp3 r1.x, v5, c11
dp3 r2.x, v1, c11
dp3 r0.y, v4, c12
dp3 r1.y, v5, c12
dp3 r2.y, v1, c12
dp3 r0.z, v4, c13
dp3 r1.z, v5, c13
dp3 r2.z, v1, c13
m4x4 r3, v0, c4
add r4, c8, -r3
dp3 r5, r4, r4
rsq r6, r5.x
mul r4, r4, r6
dp3 r7.x, r4, r0
dp3 r7.y, r4, r1
dp3 r7.z, r4, r2
add r8, c9, -r3
dp3 r9.x, r8, r0
dp3 r9.y, r8, r1
dp3 r9.z, r8, r2
dp3 r9.w, r9, r9
rsq r9.w, r9.w
mul r9.xyz, r9, r9.w
add r10.xyz, r7, r9
dp3 r10.w, r10, r10
rsq r10.w, r10.w
mul oT2.xyz, r10, r10.w
dst r11, r5, r6
dp3 r11.x, r11, c10
rcp r11.x, r11.x
slt r11.y, r11.y, c10.w
mul r11.x, r11.x, r11.y
mul oD0, r11.x, c15.w
add oT0.xy, v2, c18
add oT1.xy, v2, c18
mov oT3.xy, v3
mad oD1.xyz, r7, c15, c15
m4x4 oPos, v0, c0
)";
static const char* kPixelShader = R"(
ps.1.1
tex t0
tex t1
tex t2
tex t3
dp3_sat r0.rgb, v1_bx2, t1_bx2
+dp3_sat r0.a, t2_bx2, t1_bx2
mad r0.rgb, r0, c1, c0
+mul r0.a, r0.a, r0.a
mul r0.a, r0.a, r0.a
mul_x2 r1.rgb, t3, c2
+mul r0.a, r0.a, r0.a
mul_x2 r0.rgb, r0, t3
mul r1.rgb, r1, r0.a
mad r0.rgb, r0, t0, r1
+mov_x4 r0.a, v0.a
)";

// Builds a one-level square texture from a function of the texel position. The format must have 32
// bits per texel, since whole DWORDs are stored; alpha is forced to 0xFF. The caller releases the
// result.
static IDirect3DTexture8* Texture(IDirect3DDevice8* dev, int size, D3DFORMAT format, DWORD (*texel)(int, int)) {
  IDirect3DTexture8* t = nullptr;
  dev->CreateTexture(size, size, 1, 0, format, D3DPOOL_MANAGED, &t);
  D3DLOCKED_RECT lr;
  t->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < size; ++y) for (int x = 0; x < size; ++x) ((DWORD*)((BYTE*)lr.pBits + y * lr.Pitch))[x] = 0xFF000000u | texel(x, y);
  t->UnlockRect(0);
  return t;
}

// A null declaration selects a pixel shader, otherwise a vertex shader is made. The result is 0 if
// the text doesn't assemble.
static DWORD Shader(IDirect3DDevice8* dev, const char* text, const DWORD* declaration) {
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  if (FAILED(AssembleShaderText(text, (UINT)strlen(text), &code, &errors))) { printf("assembly failed\n"); return 0; }
  DWORD handle = 0;
  HRESULT hr = declaration ? dev->CreateVertexShader(declaration, (const DWORD*)code->GetBufferPointer(), &handle, 0)
                           : dev->CreatePixelShader((const DWORD*)code->GetBufferPointer(), &handle);
  if (FAILED(hr)) printf("shader refused\n");
  // The device keeps its own copy of the code, so the buffer can go as soon as the shader has been
  // created.
  code->Release();
  return handle;
}

static void Stage(IDirect3DDevice8* dev, DWORD s, D3DTEXTURESTAGESTATETYPE t, DWORD v) { dev->SetTextureStageState(s, t, v); }

int main(int argc, char** argv) {
  // No argument, or one other than "default", runs just the fixed-function pass.
  const bool shaders = argc > 1 && std::string(argv[1]) == "default";
  WNDCLASSA wc = {}; wc.lpfnWndProc = Proc; wc.lpszClassName = "probe"; RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "probe", "probe", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, 0, 0, 0, 0);
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = 64; pp.BackBufferHeight = 64; pp.BackBufferFormat = D3DFMT_X8R8G8B8; pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD; pp.hDeviceWindow = window; pp.Windowed = TRUE;
  // The light pass is depth-tested against what the first pass wrote.
  pp.EnableAutoDepthStencil = TRUE; pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  IDirect3DDevice8* dev = nullptr;
  if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev))) { printf("no device\n"); return 1; }

  IDirect3DTexture8* diffuse = Texture(dev, 32, D3DFMT_X8R8G8B8, [](int x, int y) -> DWORD { return ((x / 8 + y / 8) % 2) ? 0x20A0A0 : 0xE08020; });
  // Packed normals. The left half is tilted: 0xCC, 0x80, 0xE5 unpack to about (0.6, 0, 0.8), which
  // has length 1. The right half is flat, about (0, 0, 1).
  IDirect3DTexture8* bump = Texture(dev, 32, D3DFMT_X8R8G8B8, [](int x, int) -> DWORD { return x < 16 ? 0xCC80E5 : 0x8080FF; });
  // An 8 x 8 bright square in the middle of a darker map. After the doubling in both passes, 0xC0
  // scales by about 1.5 and 0x50 by about 0.63.
  IDirect3DTexture8* light = Texture(dev, 16, D3DFMT_A8R8G8B8, [](int x, int y) -> DWORD { return (x >= 4 && x < 12 && y >= 4 && y < 12) ? 0xC0C0C0 : 0x505050; });

  // The normalization cube map: each texel its own direction, packed.
  IDirect3DCubeTexture8* cube = nullptr;
  dev->CreateCubeTexture(256, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube);
  for (int face = 0; face < 6; ++face) {
    D3DLOCKED_RECT lr;
    cube->LockRect((D3DCUBEMAP_FACES)face, 0, &lr, nullptr, 0);
    for (int y = 0; y < 256; ++y) for (int x = 0; x < 256; ++x) {
      // s and t run from -1 to 0.992, so texel 128, not the middle between two texels, lies
      // exactly on the face's axis.
      float s = 2.0f * x / 256 - 1, t = 2.0f * y / 256 - 1, d[3];
      // One component is fixed at 1 or -1 for the face, in the D3D order +X, -X, +Y, -Y, +Z, -Z;
      // the signs of s and t follow each face's own orientation. The length below is therefore at
      // least 1 and the division can't fail.
      switch (face) {
        case 0: d[0] = 1; d[1] = -t; d[2] = -s; break;
        case 1: d[0] = -1; d[1] = -t; d[2] = s; break;
        case 2: d[0] = s; d[1] = 1; d[2] = t; break;
        case 3: d[0] = s; d[1] = -1; d[2] = -t; break;
        case 4: d[0] = s; d[1] = -t; d[2] = 1; break;
        default: d[0] = -s; d[1] = -t; d[2] = -1; break;
      }
      float l = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      DWORD texel = 0;
      for (int c = 0; c < 3; ++c) {
        // Maps -1..1 to 0..1 and then to a rounded byte: 0 becomes 128, 1 becomes 255 and -1
        // becomes 0.
        float v = d[c] / l * 0.5f + 0.5f;
        DWORD b = v >= 1 ? 255 : v <= 0 ? 0 : (DWORD)(v * 255 + 0.5f);
        // x goes to red, y to green and z to blue, which is how the pixel shader reads the vector
        // back.
        texel |= b << (16 - 8 * c);
      }
      ((DWORD*)((BYTE*)lr.pBits + y * lr.Pitch))[x] = texel;
    }
    cube->UnlockRect((D3DCUBEMAP_FACES)face, 0);
  }

  // Moves the samples off the texel borders; the end at 1.01 needs wrap addressing for the diffuse
  // and bump textures.
  const float a = 0.01f, b = 1.01f;
  // With the identity view and this projection, x from -0.75 to 0.75 covers pixels 8 to 56 of the
  // 64, which leaves a border of clear colour.
  Vertex quad[] = {{-0.75f, 0.75f, 1, 0, 0, -1, a, a, 0, 0}, {0.75f, 0.75f, 1, 0, 0, -1, b, a, 1, 0},
                   {-0.75f, -0.75f, 1, 0, 0, -1, a, b, 0, 1}, {0.75f, -0.75f, 1, 0, 0, -1, b, b, 1, 1}};
  Frame frames[4];
  // The first vector follows u, which grows to the right, and the second follows v, which grows
  // downwards and so points along -y. The quad is flat, so its corners share one basis.
  for (Frame& f : frames) f = {1, 0, 0, 0, -1, 0};
  IDirect3DVertexBuffer8 *vb = nullptr, *fb = nullptr;
  BYTE* data = nullptr;
  dev->CreateVertexBuffer(sizeof quad, 0, 0, D3DPOOL_MANAGED, &vb);
  vb->Lock(0, 0, &data, 0); memcpy(data, quad, sizeof quad); vb->Unlock();
  dev->CreateVertexBuffer(sizeof frames, 0, 0, D3DPOOL_MANAGED, &fb);
  fb->Lock(0, 0, &data, 0); memcpy(data, frames, sizeof frames); fb->Unlock();

  // Orthographic: x and y from -1 to 1, depth 0 to 10.
  D3DMATRIX identity = {}, projection = {};
  identity._11 = identity._22 = identity._33 = identity._44 = 1;
  // A depth of z / 10 with w left at 1, so the quad at z = 1 gets depth 0.1.
  projection._11 = 1; projection._22 = 1; projection._33 = 0.1f; projection._44 = 1;
  dev->SetTransform(D3DTS_WORLD, &identity); dev->SetTransform(D3DTS_VIEW, &identity);
  dev->SetTransform(D3DTS_PROJECTION, &projection);
  D3DMATERIAL8 material = {};
  material.Diffuse = {1, 1, 1, 1}; material.Ambient = {1, 1, 1, 1}; material.Specular = {0.5f, 0.5f, 0.5f, 1};
  dev->SetMaterial(&material);
  // Without lighting and without a colour in the vertices, Direct3D takes the vertex colour as
  // white, so D3DTA_CURRENT in stage 0 passes the texel on unchanged.
  dev->SetRenderState(D3DRS_LIGHTING, FALSE); dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE); dev->SetRenderState(D3DRS_ALPHAREF, 0);
  dev->SetStreamSource(0, vb, sizeof(Vertex)); dev->SetStreamSource(1, fb, sizeof(Frame));
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;

  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040, 1.0f, 0);
  dev->BeginScene();
  // The diffuse and light-map pass: the technique without shaders, or the
  // ambient base pass, whose first stage multiplies by the ambient colour.
  Stage(dev, 0, D3DTSS_COLORARG1, D3DTA_TEXTURE); Stage(dev, 0, D3DTSS_COLORARG2, shaders ? D3DTA_TFACTOR : D3DTA_CURRENT);
  Stage(dev, 0, D3DTSS_COLOROP, D3DTOP_MODULATE); Stage(dev, 0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  Stage(dev, 0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR); Stage(dev, 0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  Stage(dev, 0, D3DTSS_TEXCOORDINDEX, 0); Stage(dev, 0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP); Stage(dev, 0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
  Stage(dev, 1, D3DTSS_COLORARG1, D3DTA_TEXTURE); Stage(dev, 1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  Stage(dev, 1, D3DTSS_COLOROP, D3DTOP_MODULATE2X); Stage(dev, 1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  Stage(dev, 1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1); Stage(dev, 1, D3DTSS_TEXCOORDINDEX, 1);
  Stage(dev, 1, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP); Stage(dev, 1, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
  Stage(dev, 2, D3DTSS_COLOROP, D3DTOP_DISABLE); Stage(dev, 2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  // In the ambient pass 0x40 is about a quarter, so a texture red of 0xE0 drops to 56 before the
  // light map is applied. Without shaders just the alpha of the factor is used.
  dev->SetRenderState(D3DRS_TEXTUREFACTOR, shaders ? 0xFF404040 : 0xFF000000);
  dev->SetTexture(0, diffuse); dev->SetTexture(1, light);
  dev->SetVertexShader(fvf);
  dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);

  if (shaders) {
    // The light pass, added on top.
    DWORD declaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_REG(1, D3DVSDT_FLOAT3),
                           D3DVSD_REG(2, D3DVSDT_FLOAT2), D3DVSD_REG(3, D3DVSDT_FLOAT2),
                           D3DVSD_STREAM(1), D3DVSD_REG(4, D3DVSDT_FLOAT3), D3DVSD_REG(5, D3DVSDT_FLOAT3), D3DVSD_END()};
    DWORD vs = Shader(dev, kVertexShader, declaration), ps = Shader(dev, kPixelShader, nullptr);
    // Stages 0 and 1 hold the repeating diffuse and bump textures, stages 2 and 3 the cube map and
    // the light map, which must not blend across their edges.
    for (DWORD s = 0; s < 4; ++s) {
      Stage(dev, s, D3DTSS_ADDRESSU, s == 1 || s == 0 ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP);
      Stage(dev, s, D3DTSS_ADDRESSV, s == 1 || s == 0 ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP);
    }
    Stage(dev, 2, D3DTSS_ADDRESSW, D3DTADDRESS_CLAMP);
    Stage(dev, 4, D3DTSS_COLOROP, D3DTOP_DISABLE); Stage(dev, 4, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    dev->SetTexture(0, diffuse); dev->SetTexture(1, bump); dev->SetTexture(2, cube); dev->SetTexture(3, light);
    // ONE and ONE add the light to the ambient pass, saturating at 255.
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE); dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE); dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    // Both passes draw the same quad, but one goes through the fixed pipeline and the other
    // through a vertex shader, so depths may differ by rounding. LESSEQUAL accepts equal depth and
    // the bias pulls this pass forward.
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL); dev->SetRenderState(D3DRS_ZBIAS, 1);
    // Vertex constants, transposed matrices as the material writes them.
    float projectionT[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 1};
    float ident[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The quad is at z = 1 and faces -z, so the light hangs 0.5 in front of it. At the point
    // straight below the light the direction is (0, 0, 1) in the quad's basis, and the tilted
    // normal there gives a diffuse term of about 0.8.
    float lightPosition[4] = {-0.25f, 0.25f, 0.5f, 0}, eye[4] = {0, 0, 0, 0};
    // The falloff is 1 / (1 + 0.01 * d) for distance d, cut to 0 once d reaches w = 4. The bias
    // packs a direction from -1..1 into 0..1.
    float range[4] = {1, 0.01f, 0, 0.04f / 0.01f}, bias[4] = {0.5f, 0.5f, 0.5f, 0.25f};
    dev->SetVertexShaderConstant(0, projectionT, 4); dev->SetVertexShaderConstant(4, ident, 4);
    dev->SetVertexShaderConstant(8, lightPosition, 1); dev->SetVertexShaderConstant(9, eye, 1);
    // The matrix fills c11 to c14, directly below the bias in c15.
    dev->SetVertexShaderConstant(10, range, 1); dev->SetVertexShaderConstant(11, ident, 4);
    // Fills c16 to c19. The shader adds c18.xy to the texture coordinates, and that row of the
    // identity starts with two zeros, so the coordinates don't move.
    dev->SetVertexShaderConstant(15, bias, 1); dev->SetVertexShaderConstant(16, ident, 4);
    // Light x material: no light ambient; three times the light's diffuse
    // colour (the effect has a light map).
    float ambient[4] = {0, 0, 0, 0}, diffuseLight[4] = {3, 2.7f, 2.4f, 3}, specular[4] = {1.5f, 1.35f, 1.2f, 1.5f};
    dev->SetPixelShaderConstant(0, ambient, 1); dev->SetPixelShaderConstant(1, diffuseLight, 1);
    dev->SetPixelShaderConstant(2, specular, 1);
    // Stage s takes coordinate set s untransformed, matching t0 to t3; the first pass had set
    // indices for stages 0 and 1 only.
    for (DWORD s = 0; s < 8; ++s) { Stage(dev, s, D3DTSS_TEXCOORDINDEX, s); Stage(dev, s, D3DTSS_TEXTURETRANSFORMFLAGS, 0); }
    dev->SetPixelShader(ps);
    dev->SetVertexShader(vs);
    dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    // Handle 0 returns the device to the fixed-function stages.
    dev->SetPixelShader(0);
  }
  dev->EndScene();

  IDirect3DSurface8* back = nullptr;
  dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
  D3DLOCKED_RECT lr;
  if (SUCCEEDED(back->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
    // One text line per pixel row. The mask drops the X8 byte, which carries no defined value.
    for (int y = 0; y < 64; ++y) { for (int x = 0; x < 64; ++x) printf("%06lx ", ((DWORD*)((BYTE*)lr.pBits + y * lr.Pitch))[x] & 0xFFFFFF); printf("\n"); }
    back->UnlockRect();
  }
  back->Release();
  // The device holds references to bound textures and streams, so they are unbound before the
  // objects and then the device are released.
  for (DWORD s = 0; s < 8; ++s) dev->SetTexture(s, nullptr);
  dev->SetStreamSource(0, nullptr, 0); dev->SetStreamSource(1, nullptr, 0);
  vb->Release(); fb->Release(); cube->Release(); diffuse->Release(); bump->Release(); light->Release();
  dev->Release(); d3d->Release();
  return 0;
}
