// Shader cases drawn through the Direct3D 8 API as full-screen quads, whose
// pixel the reference implementation gave: shaders.cpp draws them (on the
// reference and on platform/d3d8) and prints the colours; the device tests
// hold the reference's numbers and check the CPU evaluation against them.
// Every case starts from ShaderProbeDefaults and changes what it needs. The
// includer declares AssembleShaderText (see shaders.cpp).
#pragma once

#include <math.h>
#include <string.h>

#include <string>

const int kShaderProbeSize = 16;

enum ShaderProbeTexture { kProbeNone, kProbeChecker, kProbeBump, kProbeNormals, kProbeCube };

struct ShaderProbeSetup {
  DWORD diffuse, specular;  // vertex colours (FVF quads)
  float tex[8][4];          // texture coordinates (FVF quads)
  float vsInput[4][4];      // v0 is the position; v1 to v3 (shader quads)
  float psConst[8][4];
  float vsConst[8][4];      // c0 to c7; the probe keeps c90 and c91 for the output scale and bias
  int texture[8];
  float bumpEnv[8][4];  // 00, 01, 10, 11
  float bumpLum[8][2];  // scale, offset
  DWORD transformFlags[8];
  float outScale[4], outBias[4];  // vertex cases: oD0 = result * scale + bias
  DWORD fogVertexMode;             // with fog on (blue fog): D3DRS_FOGVERTEXMODE; 0xFFFFFFFF: fog off
};

inline void ShaderProbeDefaults(ShaderProbeSetup* s) {
  memset(s, 0, sizeof(*s));
  s->diffuse = 0xCC336699;   // (0.2, 0.4, 0.6, 0.8)
  s->specular = 0x4DE6B373;  // (0.9, 0.7, 0.45, 0.3)
  for (int i = 0; i < 8; ++i) {
    const float t[4] = {0.1f + 0.1f * i, 0.35f, 0.55f - 0.05f * i, 0.75f};
    memcpy(s->tex[i], t, sizeof(t));
  }
  const float ps[8][4] = {{0.5f, -0.25f, 0.75f, 1.0f}, {-0.6f, 0.3f, 0.9f, -1.0f}, {1.5f, -2.0f, 0.25f, 0.5f},
                          {0.1f, 0.2f, 0.3f, 0.4f},    {0.65f, 0.45f, -0.35f, 0.6f}, {3.0f, 0.0f, -0.5f, 0.7f},
                          {0.05f, 0.95f, 0.5f, 0.25f}, {-0.2f, -0.4f, -0.8f, 0.9f}};
  memcpy(s->psConst, ps, sizeof(ps));
  const float vs[8][4] = {{0.5f, -1.5f, 2.0f, 0.25f}, {3.0f, 0.125f, -0.75f, 1.0f}, {-2.0f, 0.5f, 4.0f, -0.25f},
                          {0.3f, 0.6f, -0.9f, 1.2f},   {1.0f, 2.0f, 3.0f, 4.0f},     {-1.0f, 0.0f, 1.0f, 0.5f},
                          {0.7f, -0.3f, 0.2f, 0.9f},   {5.0f, -6.0f, 0.1f, 2.0f}};
  memcpy(s->vsConst, vs, sizeof(vs));
  const float inputs[4][4] = {{0, 0, 0.5f, 1}, {0.75f, -0.5f, 1.5f, 2.0f}, {0.2f, 0.4f, -0.6f, 0.8f},
                              {1.25f, 0.5f, 0.25f, -1.0f}};
  memcpy(s->vsInput, inputs, sizeof(inputs));
  for (int stage = 0; stage < 8; ++stage) {
    const float k = 0.05f * stage;
    const float m[4] = {0.5f + k, 0.25f, -0.25f, 0.75f - k};
    memcpy(s->bumpEnv[stage], m, sizeof(m));
    s->bumpLum[stage][0] = 1.5f - k;
    s->bumpLum[stage][1] = 0.125f;
  }
  for (int i = 0; i < 4; ++i) s->outScale[i] = 0.25f, s->outBias[i] = 0.5f;
  s->fogVertexMode = 0xFFFFFFFF;
}

struct ShaderProbeCase {
  const char* name;
  const char* vs;  // null: a pre-transformed quad with colours and eight 4D texture coordinates
  const char* ps;  // null: stage 0 selects the diffuse colour
  void (*setup)(ShaderProbeSetup* s);
};

inline void SetTex(ShaderProbeSetup* s, int i, float u, float v, float w, float q) {
  s->tex[i][0] = u, s->tex[i][1] = v, s->tex[i][2] = w, s->tex[i][3] = q;
}

static const ShaderProbeCase kShaderProbeCases[] = {
    // Pixel shaders 1.1 to 1.3: arithmetic and modifiers.
    {"ps arithmetic", nullptr, "ps.1.1\nmov r1, v0\nadd r1, r1, c3_bias\nsub r0, r1, c4\nmul r0, r0, c1\nmad r0, r0, c3, v0\n",
     nullptr},
    {"ps lrp dp3", nullptr, "ps.1.1\nlrp r1, c6, v0, v1\ndp3 r0.rgb, r1, c4\n+mov r0.a, r1.b\n", nullptr},
    {"ps source modifiers", nullptr,
     "ps.1.1\nadd r0, -v0, v1_bias\nadd r0, r0, -v0_bias\nmad r1, v1_bx2, c6, -c3_bx2\nadd r0, r0, 1-v1\n"
     "add_d2 r0, r0, r1\n",
     nullptr},
    {"ps result modifiers", nullptr,
     "ps.1.1\nmul_x2 r1, v0, v1\nmul_x4 r0.rgb, r1, c6\n+mov_d2 r0.a, r1.b\nmov_sat r1, -c1\nadd r0, r0, r1\n", nullptr},
    {"ps cnd above", nullptr, "ps.1.1\nmov r0, v0\ncnd r0, r0.a, v1, c4\n", nullptr},
    {"ps cnd at one half", nullptr, "ps.1.1\nmov r0, c6.b\ncnd r0, r0.a, v1, c3\n", nullptr},
    {"ps co-issue", nullptr, "ps.1.1\nmov r0, v0\nmul r0.rgb, v1, c6\n+add r0.a, v1.b, c7\n", nullptr},
    {"ps dp4 cmp", nullptr, "ps.1.2\ndp4 r1, v0, c4\ncmp r0, c1, v0, r1\n", nullptr},
    // Registers of ps.1.1 to 1.3 keep values above 1 (the range the caps report).
    {"ps range above one", nullptr, "ps.1.1\nadd_x4 r1, v0, v0\nmul r0, r1, c3\n", nullptr},
    {"ps cnd above one", nullptr, "ps.1.1\nadd_x2 r1, v0, v0\nsub r0, r1, c4\ncnd r0, r0.a, v1, c3\n", nullptr},
    {"ps dp3 above one", nullptr, "ps.1.3\nadd_x2 r1, v0, v0\ndp3_d2 r0, r1, c3\n", nullptr},
    // Texture addressing.
    {"ps tex", nullptr, "ps.1.1\ntex t0\ntex t1\nmul r0, t0, t1\n",
     [](ShaderProbeSetup* s) {
       s->texture[0] = s->texture[1] = kProbeChecker;
       SetTex(s, 1, 0.8f, 0.6f, 0, 1);
     }},
    {"ps tex projected", nullptr, "ps.1.1\ntex t0\nmov r0, t0\n",
     [](ShaderProbeSetup* s) {
       s->texture[0] = kProbeChecker;
       SetTex(s, 0, 1.2f, 0.9f, 1.5f, 3.0f);
       s->transformFlags[0] = 0x103;  // D3DTTFF_COUNT3 | D3DTTFF_PROJECTED
     }},
    {"ps tex cube", nullptr, "ps.1.1\ntex t0\nmov r0, t0\n",
     [](ShaderProbeSetup* s) {
       s->texture[0] = kProbeCube;
       SetTex(s, 0, -0.3f, 0.9f, 0.5f, 1);
     }},
    {"ps texcoord", nullptr, "ps.1.1\ntexcoord t0\ntexcoord t1\nadd r0, t0, t1_bias\n",
     [](ShaderProbeSetup* s) {
       SetTex(s, 0, -0.5f, 0.25f, 1.75f, 9);
       SetTex(s, 1, 0.6f, 1.2f, 0.3f, 1.5f);
     }},
    {"ps texkill", nullptr, "ps.1.1\ntexkill t0\nmov r0, v0\n", [](ShaderProbeSetup* s) { SetTex(s, 0, 0.5f, 0.5f, -0.01f, 1); }},
    {"ps texbem", nullptr, "ps.1.1\ntex t0\ntexbem t1, t0\nmov r0, t1\n",
     [](ShaderProbeSetup* s) {
       s->texture[0] = kProbeBump, s->texture[1] = kProbeChecker;
       SetTex(s, 0, 0.9f, 0.1f, 0, 1);
       SetTex(s, 1, 0.3f, 0.6f, 0, 1);
     }},
    {"ps texbem other matrix", nullptr, "ps.1.1\ntex t0\ntexbem t1, t0\nmov r0, t1\n",
     [](ShaderProbeSetup* s) {
       s->texture[0] = kProbeBump, s->texture[1] = kProbeChecker;
       SetTex(s, 0, 0.1f, 0.9f, 0, 1);
       SetTex(s, 1, 0.65f, 0.6f, 0, 1);  // moved to texel (0, 0); a transposed matrix gives (3, 0)
       const float m[4] = {0.2f, 0.6f, -0.5f, 0.1f};
       memcpy(s->bumpEnv[1], m, sizeof(m));
     }},
    {"ps texbeml", nullptr, "ps.1.1\ntex t0\ntexbeml t1, t0\nmov r0, t1\n",
     [](ShaderProbeSetup* s) {
       s->texture[0] = kProbeBump, s->texture[1] = kProbeChecker;
       SetTex(s, 0, 0.6f, 0.35f, 0, 1);
       SetTex(s, 1, 0.4f, 0.6f, 0, 1);
       s->bumpLum[1][0] = 0.5f, s->bumpLum[1][1] = 0.25f;
     }},
    {"ps texreg2ar texreg2gb", nullptr, "ps.1.1\ntex t0\ntexreg2ar t1, t0\ntexreg2gb t2, t0\nadd r0, t1, t2\n",
     [](ShaderProbeSetup* s) {
       s->texture[0] = s->texture[1] = s->texture[2] = kProbeChecker;
       SetTex(s, 0, 0.6f, 0.85f, 0, 1);
     }},
    {"ps texreg2rgb", nullptr, "ps.1.2\ntex t0\ntexreg2rgb t1, t0_bx2\nmov r0, t1\n",
     [](ShaderProbeSetup* s) {
       s->texture[0] = kProbeNormals, s->texture[1] = kProbeCube;
       SetTex(s, 0, 0.75f, 0.75f, 0, 1);  // texel (0.3, 0.7, 0.9): the direction (-0.4, 0.4, 0.8), the +Z face
     }},
    {"ps texm3x2tex", nullptr, "ps.1.1\ntex t0\ntexm3x2pad t1, t0_bx2\ntexm3x2tex t2, t0_bx2\nmov r0, t2\n",
     [](ShaderProbeSetup* s) {
       s->texture[0] = kProbeNormals, s->texture[2] = kProbeChecker;
       SetTex(s, 0, 0.75f, 0.25f, 0, 1);
       SetTex(s, 1, 0.4f, 0.1f, 0.3f, 1);
       SetTex(s, 2, -0.2f, 0.5f, 0.6f, 1);
     }},
    {"ps texm3x3tex", nullptr, "ps.1.1\ntex t0\ntexm3x3pad t1, t0_bx2\ntexm3x3pad t2, t0_bx2\ntexm3x3tex t3, t0_bx2\nmov r0, t3\n",
     [](ShaderProbeSetup* s) {
       s->texture[0] = kProbeNormals, s->texture[3] = kProbeCube;
       SetTex(s, 0, 0.25f, 0.75f, 0, 1);
       SetTex(s, 1, 0.9f, 0.1f, -0.2f, 1);
       SetTex(s, 2, 0.1f, 0.8f, 0.3f, 1);
       SetTex(s, 3, -0.3f, 0.2f, 0.7f, 1);
     }},
    {"ps texm3x3spec", nullptr,
     "ps.1.1\ntex t0\ntexm3x3pad t1, t0_bx2\ntexm3x3pad t2, t0_bx2\ntexm3x3spec t3, t0_bx2, c3\nmov r0, t3\n",
     [](ShaderProbeSetup* s) {
       s->texture[0] = kProbeNormals, s->texture[3] = kProbeCube;
       SetTex(s, 0, 0.25f, 0.25f, 0, 1);
       SetTex(s, 1, 1, 0, 0, 1);
       SetTex(s, 2, 0, 0, 0.6f, 1);
       SetTex(s, 3, 0, 1, 0.8f, 1);
       const float eye[4] = {0.6f, 0, 0.8f, 0};
       memcpy(s->psConst[3], eye, sizeof(eye));
     }},
    {"ps texm3x3vspec", nullptr,
     "ps.1.1\ntex t0\ntexm3x3pad t1, t0_bx2\ntexm3x3pad t2, t0_bx2\ntexm3x3vspec t3, t0_bx2\nmov r0, t3\n",
     [](ShaderProbeSetup* s) {
       s->texture[0] = kProbeNormals, s->texture[3] = kProbeCube;
       SetTex(s, 0, 0.25f, 0.25f, 0, 1);
       SetTex(s, 1, 1, 0, 0, 0.6f);
       SetTex(s, 2, 0, 0, 0.6f, 0);
       SetTex(s, 3, 0, 1, 0.8f, 0.8f);
     }},
    {"ps texm3x3 texdp3", nullptr,
     "ps.1.2\ntex t0\ntexm3x3pad t1, t0_bx2\ntexm3x3pad t2, t0_bx2\ntexm3x3 t3, t0_bx2\nmov r0, t3\n",
     [](ShaderProbeSetup* s) {
       s->texture[0] = kProbeNormals;
       SetTex(s, 0, 0.75f, 0.75f, 0, 1);
       SetTex(s, 1, 0.5f, 0.2f, 0.1f, 1);
       SetTex(s, 2, 0.1f, -0.6f, 0.4f, 1);
       SetTex(s, 3, 0.2f, 0.1f, 0.8f, 1);
     }},
    {"ps texdp3tex", nullptr, "ps.1.2\ntex t0\ntexdp3 t1, t0\ntexdp3tex t2, t0\nadd r0, t1, t2\n",
     [](ShaderProbeSetup* s) {
       s->texture[0] = s->texture[2] = kProbeChecker;
       SetTex(s, 0, 0.35f, 0.6f, 0, 1);
       SetTex(s, 1, 0.3f, 0.2f, 0.1f, 1);
       SetTex(s, 2, 0.5f, 0.4f, 0.2f, 1);
     }},
    // Pixel shaders 1.4.
    {"ps.1.4 arithmetic", nullptr,
     "ps.1.4\nmul_x4 r1, v0, v1\nadd_d2 r2, r1, c0\nmul r0, r2, v1\nmad_x2 r0.ga, r1, c6, -r2_bias\n", nullptr},
    {"ps.1.4 cnd cmp", nullptr, "ps.1.4\ncnd r1, c6, v0, v1\ncmp r0, c7, r1, c4\n", nullptr},
    {"ps.1.4 texld texcrd", nullptr, "ps.1.4\ntexld r0, t0\ntexcrd r1.rgb, t1\ntexld r2, t2_dz\nmad r0.rgb, r0, r1, r2\n",
     [](ShaderProbeSetup* s) {
       s->texture[0] = s->texture[2] = kProbeChecker;
       SetTex(s, 1, 0.5f, 0.25f, 0.75f, 2.0f);
       SetTex(s, 2, 0.45f, 0.3f, 0.5f, 4);
     }},
    {"ps.1.4 texkill", nullptr, "ps.1.4\ntexcrd r1.rgb, t1\ntexkill r1\nphase\nmov r0, v0\n",
     [](ShaderProbeSetup* s) { SetTex(s, 1, 0.3f, -0.2f, 0.4f, 1); }},
    {"ps.1.4 phase", nullptr, "ps.1.4\ntexcrd r0.rgb, t0\nmad r0.rg, r0, c3, c6\nphase\ntexld r0, r0\nmul r0, r0, v0\n",
     [](ShaderProbeSetup* s) {
       s->texture[0] = kProbeChecker;
       SetTex(s, 0, 2.5f, 0.5f, 0, 1);
     }},
    {"ps.1.4 bem", nullptr, "ps.1.4\ntexld r0, t0\ntexcrd r1.rgb, t1\nbem r1.rg, r1, r0\nphase\ntexld r1, r1\nmov r0, r1\n",
     [](ShaderProbeSetup* s) {
       s->texture[0] = kProbeBump, s->texture[1] = kProbeChecker;
       SetTex(s, 0, 0.9f, 0.1f, 0, 1);
       SetTex(s, 1, 0.3f, 0.6f, 0, 1);
     }},
    // Vertex shaders: the result goes to oD0 through the probe's scale and bias.
    {"vs arithmetic", "vs.1.1\nadd r0, v1, c0\nmul r0, r0, v2\nmad r0, r0, c1.yzwx, -v3\nmax r0, r0, c5\n", nullptr, nullptr},
    {"vs dp3 dp4 min slt sge", "vs.1.1\ndp3 r0.x, v1, c4\ndp4 r0.y, v2, c2\nmin r0.z, v1, c6\nslt r1, v1, c6\nsge r2, v1, c6\n"
                               "mad r0.w, r1.x, r2.y, r1.w\n", nullptr, [](ShaderProbeSetup* s) { s->outScale[0] = s->outScale[1] = 0.05f; }},
    {"vs rcp rsq", "vs.1.1\nrcp r0.x, c0.w\nrsq r0.y, c2.y\nrcp r0.z, c4.x\nrsq r0.w, c1.z\n", nullptr, [](ShaderProbeSetup* s) {
       for (int i = 0; i < 4; ++i) s->outScale[i] = 0.1f;
     }},
    {"vs exp log", "vs.1.1\nexp r0.x, c0.w\nlog r0.y, c4.z\nexpp r1, c2.w\nlogp r2, c1.x\nmov r0.z, r1.y\nmov r0.w, r2.z\n", nullptr, [](ShaderProbeSetup* s) { s->outScale[1] = 0.2f; }},
    {"vs lit", "vs.1.1\nlit r0, c6\n", nullptr, [](ShaderProbeSetup* s) {
       const float c[4] = {0.7f, 0.6f, 0, 5};
       memcpy(s->vsConst[6], c, sizeof(c));
     }},
    {"vs dst frc", "vs.1.1\nmov r1, c0\ndst r0, c1, r1\nfrc r0.y, c2.w\n", nullptr, nullptr},
    {"vs m4x4 m3x3", "vs.1.1\nm4x4 r0, v1, c0\nm3x3 r1.xyz, v2, c4\nadd r0.xyz, r0, r1\n", nullptr, [](ShaderProbeSetup* s) {
       for (int i = 0; i < 4; ++i) s->outScale[i] = 0.02f;
     }},
    {"vs m4x3 m3x4 m3x2", "vs.1.1\nm4x3 r0.xyz, v1, c0\nm3x4 r1, v2, c4\nm3x2 r2.xy, v3, c2\nadd r0.xyz, r0, r1\n"
                          "add r0.xy, r0, r2\nmov r0.w, r1.w\n",
     nullptr, [](ShaderProbeSetup* s) {
       for (int i = 0; i < 4; ++i) s->outScale[i] = 0.02f;
     }},
    {"vs relative addressing", "vs.1.1\nmov a0.x, c6.x\nmov r0, c[a0.x + 1]\nmov a0.x, c1.z\nadd r0, r0, c[a0.x + 4]\n", nullptr, [](ShaderProbeSetup* s) {
       s->vsConst[6][0] = -0.3f;  // floors to -1: c0; rounding would give c1
       s->vsConst[1][2] = 1.75f;  // floors to 1: c5
       for (int i = 0; i < 4; ++i) s->outScale[i] = 0.1f;
     }},
    // Both stages programmed: the vertex shader's outputs are the pixel shader's inputs.
    {"vs with ps", "vs.1.1\nmov oT0, v1\nmov oT1, v3\nmov r0, v2\n",
     "ps.1.4\ntexcrd r1.rgb, t0\ntexcrd r2.rgb, t1\nmad r0.rgb, r1, v0, r2\n+mov r0.a, v0.b\n", nullptr},
    // The fog factor of a vertex shader's oFog, with and without a vertex fog mode.
    {"vs fog factor", "vs.1.1\nmov r0, v2\nmov oFog.x, c0.w\n", nullptr,
     [](ShaderProbeSetup* s) { s->fogVertexMode = 0; }},
    {"vs fog factor with linear vertex fog", "vs.1.1\nmov r0, v2\nmov oFog.x, c0.w\n", nullptr,
     [](ShaderProbeSetup* s) { s->fogVertexMode = 3; }},
};


inline DWORD ProbeByte(float f) { return DWORD(lrintf(fminf(fmaxf(f, 0.0f), 1.0f) * 255.0f)); }
inline DWORD ProbeArgb(float r, float g, float b, float a) { return ProbeByte(a) << 24 | ProbeByte(r) << 16 | ProbeByte(g) << 8 | ProbeByte(b); }
inline DWORD ProbeSigned(float f) { return DWORD(BYTE((signed char)lrintf(f * 127.0f))); }
inline DWORD ProbeFloatBits(float f) {
  DWORD d;
  memcpy(&d, &f, 4);
  return d;
}

// The texel colours the CPU evaluation of the device tests uses too.
inline void ProbeFill(IDirect3DTexture8* texture, int size, DWORD (*texel)(int x, int y)) {
  D3DLOCKED_RECT lr;
  if (FAILED(texture->LockRect(0, &lr, nullptr, 0))) return;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) ((DWORD*)((BYTE*)lr.pBits + y * lr.Pitch))[x] = texel(x, y);
  texture->UnlockRect(0);
}

inline IDirect3DBaseTexture8* MakeProbeTexture(IDirect3DDevice8* device, int which) {
  IDirect3DTexture8* t = nullptr;
  switch (which) {
    case kProbeChecker:
      device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t);
      if (t) ProbeFill(t, 4, [](int x, int y) {
        return ProbeArgb(0.1f + 0.25f * x, 0.05f + 0.25f * y, (x + y) / 8.0f, 1.0f - (x * 4 + y) / 16.0f);
      });
      return t;
    case kProbeBump:
      device->CreateTexture(4, 4, 1, 0, D3DFMT_Q8W8V8U8, D3DPOOL_MANAGED, &t);
      if (t) ProbeFill(t, 4, [](int x, int y) {
        return ProbeSigned((x - 1.5f) / 2) | ProbeSigned((y - 1.5f) / 2) << 8 | ProbeSigned(0.25f * (x + 1)) << 16 | ProbeSigned(1) << 24;
      });
      return t;
    case kProbeNormals:
      device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t);
      if (t) ProbeFill(t, 2, [](int x, int y) {
        static const float n[4][3] = {{0.5f, 0.5f, 1.0f}, {0.85f, 0.5f, 0.85f}, {0.5f, 0.15f, 0.85f}, {0.3f, 0.7f, 0.9f}};
        const float* v = n[y * 2 + x];
        return ProbeArgb(v[0], v[1], v[2], 1);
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
          ((DWORD*)((BYTE*)lr.pBits + (i / 2) * lr.Pitch))[i % 2] = ProbeArgb(face / 6.0f, i / 4.0f, 1.0f - face / 8.0f, 0.5f);
        cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
      }
      return cube;
    }
  }
  return nullptr;
}

inline bool AssembleProbeShader(IDirect3DDevice8* device, const char* text, DWORD* handle, bool vertex) {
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

// Draws one case as a full-screen quad into `target` (kShaderProbeSize square) and reads its centre pixel.
inline DWORD DrawShaderProbeCase(IDirect3DDevice8* device, IDirect3DSurface8* target, const ShaderProbeCase& c) {
  ShaderProbeSetup s;
  ShaderProbeDefaults(&s);
  if (c.setup) c.setup(&s);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x78123456, 1.0f, 0);
  IDirect3DBaseTexture8* textures[8] = {};
  for (int stage = 0; stage < 8; ++stage) {
    if (s.texture[stage]) textures[stage] = MakeProbeTexture(device, s.texture[stage]);
    device->SetTexture(stage, textures[stage]);
    device->SetTextureStageState(stage, D3DTSS_MINFILTER, D3DTEXF_POINT);
    device->SetTextureStageState(stage, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    device->SetTextureStageState(stage, D3DTSS_MIPFILTER, D3DTEXF_NONE);
    device->SetTextureStageState(stage, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetTextureStageState(stage, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetTextureStageState(stage, D3DTSS_ADDRESSW, D3DTADDRESS_CLAMP);
    for (int i = 0; i < 4; ++i)
      device->SetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(D3DTSS_BUMPENVMAT00 + i), ProbeFloatBits(s.bumpEnv[stage][i]));
    device->SetTextureStageState(stage, D3DTSS_BUMPENVLSCALE, ProbeFloatBits(s.bumpLum[stage][0]));
    device->SetTextureStageState(stage, D3DTSS_BUMPENVLOFFSET, ProbeFloatBits(s.bumpLum[stage][1]));
    device->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, s.transformFlags[stage]);
    device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
  }
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);

  const bool fog = s.fogVertexMode != 0xFFFFFFFF;
  device->SetRenderState(D3DRS_FOGENABLE, fog);
  if (fog) {
    const float start = 0.0f, end = 1.0f;
    device->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
    device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    device->SetRenderState(D3DRS_FOGVERTEXMODE, s.fogVertexMode);
    device->SetRenderState(D3DRS_FOGSTART, ProbeFloatBits(start));
    device->SetRenderState(D3DRS_FOGEND, ProbeFloatBits(end));
  }
  DWORD vs = 0, ps = 0;
  bool ok = true;
  if (c.ps) ok = AssembleProbeShader(device, c.ps, &ps, false);
  if (ok && c.vs) ok = AssembleProbeShader(device, (std::string(c.vs) + "mov r11, c91\nmad oD0, r0, c90, r11\nmov oPos, v0\n").c_str(), &vs, true);
  DWORD result = 0xdeadbeef;
  if (ok) {
    device->BeginScene();
    if (c.vs) {
      device->SetVertexShader(vs);
      device->SetPixelShader(ps);
      device->SetPixelShaderConstant(0, s.psConst, 8);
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
      const float corners[4][2] = {{-0.5f, -0.5f}, {kShaderProbeSize - 0.5f, -0.5f}, {-0.5f, kShaderProbeSize - 0.5f}, {kShaderProbeSize - 0.5f, kShaderProbeSize - 0.5f}};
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
      result = ((const DWORD*)((const BYTE*)lr.pBits + (kShaderProbeSize / 2) * lr.Pitch))[kShaderProbeSize / 2];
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


