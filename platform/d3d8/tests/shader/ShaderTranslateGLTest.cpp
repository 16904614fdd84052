// The GLSL translator against the CPU evaluation, instruction by instruction
// and modifier by modifier, on Mesa: vertex shaders through transform
// feedback, pixel shaders on small quads of a float render target, many cases
// per context. The hard cases carry inputs where a wrong formula would show.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "shader/GlslHarness.h"
#include "shader/ShaderTestSupport.h"

namespace d3d8::shader::testing {
namespace {

std::string Show(const Vec4& v) {
  char text[96];
  snprintf(text, sizeof(text), "(%g, %g, %g, %g)", double(v[0]), double(v[1]), double(v[2]), double(v[3]));
  return text;
}

::testing::AssertionResult Same(const char* what, const Vec4& gl, const Vec4& cpu, float tolerance) {
  for (int i = 0; i < 4; ++i)
    if (!Near(gl[i], cpu[i], tolerance))
      return ::testing::AssertionFailure() << what << ": GL " << Show(gl) << ", CPU " << Show(cpu);
  return ::testing::AssertionSuccess();
}

class ShaderTranslateGLTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    harness_ = GlslHarness::Create(&why).release();
    if (!harness_) why_ = new std::string(why);
  }
  static void TearDownTestSuite() {
    delete harness_;
    harness_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(harness_, nullptr) << "no GL context on the display: " << *why_;
  }
  static GlslHarness* harness_;
  static std::string* why_;
};
GlslHarness* ShaderTranslateGLTest::harness_ = nullptr;
std::string* ShaderTranslateGLTest::why_ = nullptr;

// ---- Vertex shaders ------------------------------------------------------------------------------------------------

struct VertexCase {
  const char* name;
  const char* text;
  void (*setup)(Vec4* constants, Vec4* inputs);
};

// Inputs and constants every vertex case starts from: distinct, signed, some past 1.
void DefaultVertexData(Vec4* c, Vec4* v) {
  for (int i = 0; i < kVertexShaderConstants; ++i)
    c[i] = {0.25f * float(i % 7) - 0.5f, 1.5f - 0.125f * float(i % 11), 0.1f * float(i), float(i % 3) - 1.0f};
  for (int i = 0; i < 16; ++i) v[i] = {0.3f + 0.2f * float(i), -0.7f + 0.05f * float(i), 2.5f - 0.5f * float(i), 1.25f};
}

const VertexCase kVertexCases[] = {
    {"mov add sub mul mad", "vs.1.1\nmov r0, v0\nadd r1, r0, c1\nsub r2, r1, v1\nmul r3, r2, -c2\nmad oPos, r3, c3, r0\n",
     nullptr},
    {"masks and swizzles",
     "vs.1.1\nmov r0, v0.wzyx\nmov r0.xz, v1.yyxx\nmov r0.w, -c4.z\nmov oPos, r0\nmov oD0.yw, v2.xw\nmov oD0.xz, c5.y\n",
     nullptr},
    {"dp3 dp4", "vs.1.1\ndp3 r0, v0, c1\ndp4 r0.y, v1, c2\nmov oPos, r0\ndp4 oT0, v2.wzyx, -c3\n", nullptr},
    {"min max slt sge",
     "vs.1.1\nmin r0, v0, c1\nmax r1, v0, c1\nslt r2, v0, c1\nsge r3, v0, c1\nmov oPos, r0\nmov oT0, r1\nmov oT1, r2\n"
     "mov oT2, r3\nsge oT3, c6, c6\nslt oT4, c6, c6\n",
     nullptr},
    {"rcp rsq", "vs.1.1\nrcp r0.x, c1.x\nrcp r0.y, c2.w\nrsq r0.z, v1.y\nrsq r0.w, v1.w\nmov oPos, r0\n",
     [](Vec4* c, Vec4* v) {
       c[1] = {-4, 0, 0, 0};
       c[2] = {0, 0, 0, 1};  // rcp of exactly 1 stays 1
       v[1] = {0, -0.25f, 0, 4};  // rsq takes the absolute value
     }},
    {"rcp rsq of zero", "vs.1.1\nrcp oT0, c1.x\nrsq oT1, c1.y\nmov oPos, v0\n",
     [](Vec4* c, Vec4*) { c[1] = {0, 0, 0, 0}; }},
    {"exp log", "vs.1.1\nexp r0, c1.x\nlog r1, c1.y\nlog r2, c1.z\nlog r3, c1.w\nmov oPos, r0\nmov oT0, r1\nmov oT1, r2\n"
                "mov oT2, r3\n",
     [](Vec4* c, Vec4*) { c[1] = {-1.75f, 10.0f, -0.3f, 0.0f}; }},
    {"expp logp",
     "vs.1.1\nexpp r0, c1.x\nexpp r1, c1.y\nlogp r2, c1.z\nlogp r3, c1.w\nlogp r4, c2.x\nmov oPos, r0\nmov oT0, r1\n"
     "mov oT1, r2\nmov oT2, r3\nmov oT3, r4\n",
     [](Vec4* c, Vec4*) {
       c[1] = {2.625f, -1.25f, 12.0f, -0.09375f};
       c[2] = {0, 0, 0, 0};  // logp of zero
     }},
    {"lit", "vs.1.1\nlit r0, c1\nlit r1, c2\nlit r2, c3\nlit r3, c4\nmov oPos, r0\nmov oT0, r1\nmov oT1, r2\nmov oT2, r3\n",
     [](Vec4* c, Vec4*) {
       c[1] = {0.5f, 0.8f, 0, 12.0f};    // both terms
       c[2] = {-0.5f, 0.8f, 0, 12.0f};   // no diffuse, no specular
       c[3] = {0.5f, -0.8f, 0, 12.0f};   // diffuse only
       c[4] = {0.5f, 0.95f, 0, 300.0f};  // the power is clamped below 128
     }},
    {"dst", "vs.1.1\nmov r1, c2\ndst r0, c1, r1\nmov oPos, r0\n", nullptr},
    {"frc", "vs.1.1\nfrc r0.xy, c1\nmov r0.zw, c1\nmov oPos, r0\n",
     [](Vec4* c, Vec4*) { c[1] = {-1.25f, 3.75f, 0, 1}; }},
    {"m4x4 m4x3 m3x4 m3x3 m3x2",
     "vs.1.1\nm4x4 oPos, v0, c8\nm4x3 oT0.xyz, v1, c12\nm3x4 oT1, v2, c16\nm3x3 oT2.xyz, v3, -c20\nm3x2 oT3.xy, v4.zxyw, c24\n",
     nullptr},
    {"relative addressing",
     "vs.1.1\nmov a0.x, c1.x\nmov r0, c[a0.x + 5]\nmov a0.x, c1.y\nadd r0, r0, c[a0.x + 10]\nmov a0.x, c1.z\nmov oT0, c[a0.x]\n"
     "m4x4 oPos, v0, c[a0.x + 20]\nmov a0.x, c1.w\nmov oT1, c[a0.x + 1]\nmov oT2, r0\n",
     [](Vec4* c, Vec4*) {
       // -1.5 floors to -2; 2.99 to 2; 95 then past the end reads zero.
       c[1] = {-1.5f, 2.99f, 7.0f, 95.0f};
     }},
    {"relative macro rows", "vs.1.1\nmov a0.x, c1.x\nm3x3 oT0.xyz, v0, c[a0.x + 40]\nmov oPos, v0\n",
     [](Vec4* c, Vec4*) { c[1] = {3.5f, 0, 0, 0}; }},
    {"outputs", "vs.1.0\nmov oPos, v0\nmov oD0, v1\nmov oD1, v2\nmov oT7, v3\nmov oFog.x, v4.y\nmov oPts.x, v5.z\n", nullptr},
    {"def constants", "vs.1.1\ndef c3, 1.5, -2, 0.25, 8\nmul oPos, v0, c3\n", nullptr},
};

TEST_F(ShaderTranslateGLTest, VertexInstructionsMatchTheCpuEvaluation) {
  for (const VertexCase& vc : kVertexCases) {
    SCOPED_TRACE(vc.name);
    Vec4 constants[kVertexShaderConstants], inputs[16];
    DefaultVertexData(constants, inputs);
    if (vc.setup) vc.setup(constants, inputs);
    ShaderCode code;
    std::string error;
    ASSERT_TRUE(ReadText(vc.text, &code, &error)) << error;
    const VertexOutput cpu = EvaluateVertexShader(code, constants, inputs);
    VertexOutput gl;
    ASSERT_TRUE(harness_->RunVertex(code, constants, inputs, &gl, &error)) << error;
    const float tolerance = 2e-5f;
    EXPECT_TRUE(Same("oPos", gl.position, cpu.position, tolerance));
    EXPECT_TRUE(Same("oD0", gl.diffuse, cpu.diffuse, tolerance));
    EXPECT_TRUE(Same("oD1", gl.specular, cpu.specular, tolerance));
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(Same(("oT" + std::to_string(i)).c_str(), gl.tex[i], cpu.tex[i], tolerance));
    EXPECT_TRUE(Near(gl.fog, cpu.fog, tolerance)) << gl.fog << " " << cpu.fog;
    EXPECT_TRUE(Near(gl.pointSize, cpu.pointSize, tolerance)) << gl.pointSize << " " << cpu.pointSize;
  }
}

// Values Direct3D defines for the special cases, so the evaluation itself is pinned.
TEST_F(ShaderTranslateGLTest, VertexSpecialCasesHaveDirect3DValues) {
  Vec4 constants[kVertexShaderConstants] = {}, inputs[16] = {};
  constants[1] = {0, 1, -2.5f, 0};
  constants[2] = {0.5f, 0.8f, 0, 200.0f};
  ShaderCode code;
  std::string error;
  ASSERT_TRUE(ReadText("vs.1.1\nrcp oT0, c1.x\nrcp oT1.x, c1.y\nrsq oT1.y, c1.z\nlogp oT2, c1.z\nlog oT3, c1.x\n"
                       "expp oT4, c1.z\nlit oT5, c2\nmov a0.x, c1.z\nmov oT6, c[a0.x + 4]\nmov oPos, v0\n",
                       &code, &error))
      << error;
  VertexOutput gl;
  ASSERT_TRUE(harness_->RunVertex(code, constants, inputs, &gl, &error)) << error;
  EXPECT_TRUE(std::isinf(gl.tex[0][0]) && gl.tex[0][0] > 0);   // rcp 0 is +infinity
  EXPECT_EQ(gl.tex[1][0], 1.0f);                               // rcp 1 is exactly 1
  EXPECT_NEAR(gl.tex[1][1], 1 / std::sqrt(2.5f), 1e-6);        // rsq of |-2.5|
  EXPECT_TRUE(Same("logp", gl.tex[2], {1, 1.25f, std::log2(2.5f), 1}, 1e-6f));
  EXPECT_EQ(gl.tex[3][0], -FLT_MAX);                           // log 0
  EXPECT_TRUE(Same("expp", gl.tex[4], {0.125f, 0.5f, std::exp2(-2.5f), 1}, 1e-6f));
  EXPECT_TRUE(Same("lit", gl.tex[5], {1, 0.5f, std::pow(0.8f, 127.9961f), 1}, 1e-6f));
  EXPECT_TRUE(Same("a0 floors -2.5 to -3", gl.tex[6], constants[1], 0));
}

// ---- Pixel shaders -------------------------------------------------------------------------------------------------

TestTexture MakeTexture2D(int size, Vec4 (*texel)(int x, int y)) {
  TestTexture t;
  t.kind = SamplerKind::Texture2D;
  t.size = size;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) t.texels.push_back(texel(x, y));
  return t;
}

// Every texel its own colour, so a lookup at the wrong place shows.
const TestTexture kChecker = MakeTexture2D(4, [](int x, int y) -> Vec4 {
  return {0.1f + 0.25f * float(x), 0.05f + 0.25f * float(y), float(x + y) / 8.0f, 1.0f - float(x * 4 + y) / 16.0f};
});
// Signed offsets in red and green (a bump map), a luminance in blue.
const TestTexture kBump = MakeTexture2D(4, [](int x, int y) -> Vec4 {
  return {(float(x) - 1.5f) / 2.0f, (float(y) - 1.5f) / 2.0f, 0.25f * float(x + 1), 1.0f};
});
// Normals stored as colours ([0, 1] for [-1, 1]), for _bx2 sources.
const TestTexture kNormals = MakeTexture2D(2, [](int x, int y) -> Vec4 {
  const float n[4][3] = {{0.5f, 0.5f, 1.0f}, {0.85f, 0.5f, 0.85f}, {0.5f, 0.15f, 0.85f}, {0.3f, 0.7f, 0.9f}};
  const float* v = n[y * 2 + x];
  return {v[0], v[1], v[2], 1.0f};
});
const TestTexture kCube = [] {
  TestTexture t;
  t.kind = SamplerKind::Cube;
  t.size = 2;
  for (int face = 0; face < 6; ++face)
    for (int i = 0; i < 4; ++i) t.texels.push_back({float(face) / 6.0f, float(i) / 4.0f, 1.0f - float(face) / 8.0f, 0.5f});
  return t;
}();
const TestTexture kVolume = [] {
  TestTexture t;
  t.kind = SamplerKind::Volume;
  t.size = 2;
  for (int i = 0; i < 8; ++i) t.texels.push_back({float(i & 1), float((i >> 1) & 1) * 0.5f, float(i >> 2) * 0.75f, 0.125f * float(i)});
  return t;
}();

struct PixelTableCase {
  const char* name;
  const char* text;
  void (*setup)(PixelCase& c);
};

void DefaultPixelData(PixelCase& c) {
  c.input.diffuse = {0.2f, 0.4f, 0.6f, 0.8f};
  c.input.specular = {0.9f, 0.7f, 0.45f, 0.3f};
  for (int i = 0; i < 8; ++i)
    c.input.tex[i] = {0.1f + 0.1f * float(i), 0.35f, 0.55f - 0.05f * float(i), 0.75f};
  // c2 and c5 lie outside [-1, 1]: reads clamp them.
  const Vec4 constants[8] = {{0.5f, -0.25f, 0.75f, 1.0f}, {-0.6f, 0.3f, 0.9f, -1.0f}, {1.5f, -2.0f, 0.25f, 0.5f},
                             {0.1f, 0.2f, 0.3f, 0.4f},    {0.65f, 0.45f, -0.35f, 0.6f}, {3.0f, 0.0f, -0.5f, 0.7f},
                             {0.05f, 0.95f, 0.5f, 0.25f}, {-0.2f, -0.4f, -0.8f, 0.9f}};
  for (int i = 0; i < 8; ++i) c.input.constants[i] = constants[i];
  // An asymmetric matrix per stage, so a transposed or wrong-stage matrix shows.
  for (int stage = 0; stage < 8; ++stage) {
    const float k = 0.05f * float(stage);
    c.input.bumpEnv[stage][0] = 0.5f + k, c.input.bumpEnv[stage][1] = 0.25f;
    c.input.bumpEnv[stage][2] = -0.25f, c.input.bumpEnv[stage][3] = 0.75f - k;
    c.input.bumpLum[stage][0] = 1.5f - k, c.input.bumpLum[stage][1] = 0.125f;
  }
}

const PixelTableCase kPixelCases[] = {
    // Arithmetic of ps.1.1 and its modifiers.
    {"mov add sub mul mad", "ps.1.1\nmov r1, v0\nadd r1, r1, c0\nsub r0, r1, v1\nmul r0, r0, c1\nmad r0, r0, c3, v0\n",
     nullptr},
    {"lrp", "ps.1.1\nlrp r0, c6, v0, v1\n", nullptr},
    {"dp3 replicates", "ps.1.1\ndp3 r0, v0, c4\n", nullptr},
    {"dp3 to colour, alpha kept", "ps.1.1\nmov r0, v1\ndp3 r0.rgb, v0, c4\n", nullptr},
    {"source modifiers",
     "ps.1.1\nadd r0, -v0, v1_bias\nadd r0, r0, -v0_bias\nmad r1, v1_bx2, c6, -c3_bx2\nadd r0, r0, 1-v1\nadd_d2 r0, r0, r1\n",
     nullptr},
    {"alpha and blue replicate", "ps.1.1\nmul r0, v0.a, v1.b\nadd r0.a, r0.a, v1.b\n", nullptr},
    {"result modifiers", "ps.1.1\nmul_x2 r1, v0, v1\nmul_x4 r0.rgb, r1, c6\n+mov_d2 r0.a, r1.b\nmov_sat r1, -c1\nadd r0, r0, r1\n",
     nullptr},
    {"range clamp of ps.1.1", "ps.1.1\nadd_x4 r1, v0, v1\nmul_d2 r0, r1, c6\n", nullptr},
    {"constants clamped when read", "ps.1.1\nmov r0.rgb, c2\n+mov r0.a, c5.b\nmad r0, c5, c6, r0\n", nullptr},
    {"def constants", "ps.1.1\ndef c3, 0.25, -0.5, 2.0, 0.125\nmul r0, c3, v0\n", nullptr},
    {"cnd on r0.a above one half", "ps.1.1\nmov r0, v0\ncnd r0, r0.a, v1, c4\n", nullptr},
    {"cnd on r0.a below one half", "ps.1.1\nmov r0, v0.b\nmov r0.a, c3.b\ncnd r0, r0.a, v1, c4\n", nullptr},
    {"cnd on exactly one half", "ps.1.1\nmov r0, c6.b\ncnd r0, r0.a, v1, c4\n", nullptr},
    // A co-issued pair reads before either writes: read in order, r0.a would be v1's blue.
    {"co-issue reads the old value", "ps.1.1\nmov r0, v0\nmov r0.rgb, v1\n+mov r0.a, r0.b\n", nullptr},
    {"co-issue with cnd", "ps.1.1\nmov r0, v0\nmov r1, c6\ncnd r0.rgb, r0.a, v1, c4\n+add r0.a, r0.a, -c3.a\n", nullptr},
    // ps.1.2 and 1.3.
    {"dp4", "ps.1.2\ndp4 r0, v0, c4\n", nullptr},
    {"cmp", "ps.1.2\ncmp r0, c1, v0, v1\n", nullptr},
    {"nop", "ps.1.3\nnop\nmov r0, v1\nnop\n", nullptr},
    // Texture addressing of ps.1.0 to 1.3.
    {"tex 2D", "ps.1.1\ntex t0\ntex t1\nmul r0, t0, t1\n",
     [](PixelCase& c) {
       c.textures[0] = &kChecker, c.textures[1] = &kChecker;
       c.input.tex[1] = {0.8f, 0.6f, 0, 1};
     }},
    {"tex projected", "ps.1.1\ntex t0\nmov r0, t0\n",
     [](PixelCase& c) {
       c.textures[0] = &kChecker;
       c.input.tex[0] = {1.2f, 0.9f, 1.5f, 3.0f};  // divided by z: (0.8, 0.6)
       c.input.projectDivide[0] = 2;
     }},
    {"tex cube and volume", "ps.1.1\ntex t0\ntex t1\nadd r0, t0, t1\n",
     [](PixelCase& c) {
       c.textures[0] = &kCube, c.textures[1] = &kVolume;
       c.input.tex[0] = {-0.3f, 0.9f, 0.5f, 1};
       c.input.tex[1] = {0.7f, 0.2f, 0.8f, 1};
     }},
    {"tex without a texture", "ps.1.1\ntex t2\nmov r0, t2\n", nullptr},
    {"texcoord clamps", "ps.1.1\ntexcoord t0\ntexcoord t1\nadd r0, t0, t1_bias\n",
     [](PixelCase& c) {
       c.input.tex[0] = {-0.5f, 0.25f, 1.75f, 9};
       c.input.tex[1] = {0.6f, 1.2f, 0.3f, -2};
     }},
    {"texkill keeps", "ps.1.1\ntexkill t0\nmov r0, v0\n", nullptr},
    {"texkill kills", "ps.1.1\ntexkill t0\nmov r0, v0\n", [](PixelCase& c) { c.input.tex[0] = {0.5f, 0.5f, -0.01f, 1}; }},
    // texbem: the offsets of t0 through the matrix of stage 1 move the lookup of stage 1.
    {"texbem", "ps.1.1\ntex t0\ntexbem t1, t0\nmov r0, t1\n",
     [](PixelCase& c) {
       c.textures[0] = &kBump, c.textures[1] = &kChecker;
       c.input.tex[0] = {0.9f, 0.1f, 0, 1};  // bump texel (0.75, -0.75): u' = 0.9, transposed 0.525
       c.input.tex[1] = {0.3f, 0.6f, 0, 1};
     }},
    {"texbem other offsets", "ps.1.1\ntex t0\ntexbem t1, t0\nmov r0, t1\n",
     [](PixelCase& c) {
       c.textures[0] = &kBump, c.textures[1] = &kChecker;
       c.input.tex[0] = {0.1f, 0.9f, 0, 1};  // bump texel (-0.75, 0.75)
       c.input.tex[1] = {0.45f, 0.55f, 0, 1};
       c.input.bumpEnv[1][0] = -0.4f, c.input.bumpEnv[1][1] = 0.3f, c.input.bumpEnv[1][2] = 0.6f, c.input.bumpEnv[1][3] = 0.1f;
     }},
    {"texbeml", "ps.1.1\ntex t0\ntexbeml t1, t0\nmov r0, t1\n",
     [](PixelCase& c) {
       c.textures[0] = &kBump, c.textures[1] = &kChecker;
       c.input.tex[0] = {0.6f, 0.35f, 0, 1};
       c.input.tex[1] = {0.4f, 0.6f, 0, 1};
       c.input.bumpLum[1][0] = 0.5f, c.input.bumpLum[1][1] = 0.25f;
     }},
    {"texreg2ar texreg2gb", "ps.1.1\ntex t0\ntexreg2ar t1, t0\ntexreg2gb t2, t0\nadd r0, t1, t2\n",
     [](PixelCase& c) {
       c.textures[0] = &kChecker, c.textures[1] = &kChecker, c.textures[2] = &kChecker;
       c.input.tex[0] = {0.6f, 0.85f, 0, 1};
     }},
    {"texreg2rgb", "ps.1.2\ntex t0\ntexreg2rgb t1, t0\nmov r0, t1\n",
     [](PixelCase& c) {
       c.textures[0] = &kChecker, c.textures[1] = &kVolume;
       c.input.tex[0] = {0.9f, 0.35f, 0, 1};
     }},
    {"texm3x2pad texm3x2tex", "ps.1.1\ntex t0\ntexm3x2pad t1, t0_bx2\ntexm3x2tex t2, t0_bx2\nmov r0, t2\n",
     [](PixelCase& c) {
       c.textures[0] = &kNormals, c.textures[2] = &kChecker;
       c.input.tex[0] = {0.75f, 0.25f, 0, 1};
       c.input.tex[1] = {0.4f, 0.1f, 0.3f, 1};
       c.input.tex[2] = {-0.2f, 0.5f, 0.6f, 1};
     }},
    {"texm3x2depth", "ps.1.3\ntex t0\ntexm3x2pad t1, t0\ntexm3x2depth t2, t0\nmov r0, t0\n",
     [](PixelCase& c) {
       c.textures[0] = &kNormals;
       c.input.tex[1] = {0.2f, 0.1f, 0.3f, 1};
       c.input.tex[2] = {0.5f, 0.4f, 0.9f, 1};
     }},
    {"texm3x3tex", "ps.1.1\ntex t0\ntexm3x3pad t1, t0_bx2\ntexm3x3pad t2, t0_bx2\ntexm3x3tex t3, t0_bx2\nmov r0, t3\n",
     [](PixelCase& c) {
       c.textures[0] = &kNormals, c.textures[3] = &kCube;
       c.input.tex[0] = {0.25f, 0.75f, 0, 1};
       c.input.tex[1] = {0.9f, 0.1f, -0.2f, 1};
       c.input.tex[2] = {0.1f, 0.8f, 0.3f, 1};
       c.input.tex[3] = {-0.3f, 0.2f, 0.7f, 1};
     }},
    // The eye vector reflected about the per-pixel normal: N = (0, 0.6, 0.8), E = (0.6, 0, 0.8)
    // reflects to R = (-0.6, 0.768, 0.224): the +Y face. Taking E itself, or -R, lands elsewhere.
    {"texm3x3spec", "ps.1.1\ntex t0\ntexm3x3pad t1, t0_bx2\ntexm3x3pad t2, t0_bx2\ntexm3x3spec t3, t0_bx2, c3\nmov r0, t3\n",
     [](PixelCase& c) {
       c.textures[0] = &kNormals, c.textures[3] = &kCube;
       c.input.tex[0] = {0.25f, 0.25f, 0, 1};  // normal texel (0.5, 0.5, 1): (0, 0, 1)
       c.input.tex[1] = {1, 0, 0, 1};
       c.input.tex[2] = {0, 0, 0.6f, 1};
       c.input.tex[3] = {0, 1, 0.8f, 1};
       c.input.constants[3] = {0.6f, 0, 0.8f, 0};
     }},
    {"texm3x3vspec", "ps.1.1\ntex t0\ntexm3x3pad t1, t0_bx2\ntexm3x3pad t2, t0_bx2\ntexm3x3vspec t3, t0_bx2\nmov r0, t3\n",
     [](PixelCase& c) {
       c.textures[0] = &kNormals, c.textures[3] = &kCube;
       c.input.tex[0] = {0.25f, 0.25f, 0, 1};
       // Rows of the 3x3 matrix in xyz, the eye vector (0.6, 0, 0.8) in the three w.
       c.input.tex[1] = {1, 0, 0, 0.6f};
       c.input.tex[2] = {0, 0, 0.6f, 0};
       c.input.tex[3] = {0, 1, 0.8f, 0.8f};
     }},
    {"texm3x3vspec grazing", "ps.1.1\ntex t0\ntexm3x3pad t1, t0_bx2\ntexm3x3pad t2, t0_bx2\ntexm3x3vspec t3, t0_bx2\nmov r0, t3\n",
     [](PixelCase& c) {
       c.textures[0] = &kNormals, c.textures[3] = &kCube;
       c.input.tex[0] = {0.75f, 0.75f, 0, 1};  // normal texel (0.3, 0.7, 0.9)
       c.input.tex[1] = {0.9f, 0.2f, 0.1f, -0.9f};
       c.input.tex[2] = {0.1f, 0.6f, 0.4f, 0.3f};
       c.input.tex[3] = {0.2f, 0.1f, 0.8f, -0.2f};
     }},
    {"texm3x3", "ps.1.2\ntex t0\ntexm3x3pad t1, t0_bx2\ntexm3x3pad t2, t0_bx2\ntexm3x3 t3, t0_bx2\nmov r0, t3\n",
     [](PixelCase& c) {
       c.textures[0] = &kNormals;
       c.input.tex[0] = {0.75f, 0.75f, 0, 1};
       c.input.tex[1] = {0.5f, 0.2f, 0.1f, 1};
       c.input.tex[2] = {0.1f, -0.6f, 0.4f, 1};
       c.input.tex[3] = {0.2f, 0.1f, 0.8f, 1};
     }},
    {"texdp3 texdp3tex", "ps.1.2\ntex t0\ntexdp3 t1, t0\ntexdp3tex t2, t0\nadd r0, t1, t2\n",
     [](PixelCase& c) {
       c.textures[0] = &kChecker, c.textures[2] = &kChecker;
       c.input.tex[0] = {0.35f, 0.6f, 0, 1};
       c.input.tex[1] = {0.3f, 0.2f, 0.1f, 1};
       c.input.tex[2] = {0.5f, 0.4f, 0.2f, 1};
     }},
    // ps.1.4.
    {"ps.1.4 arithmetic and range", "ps.1.4\nmul_x8 r1, v0, v1\nadd_x2 r2, r1, c0\nmul_d8 r0, r2, v1\nmad_d4 r0.ga, r1, c6, r2_x2\n",
     nullptr},
    {"ps.1.4 source modifiers", "ps.1.4\nadd r0, -v0_x2, v1_bx2\nmad r0, 1-v1, c6_bias, r0\nmul r0.rb, r0, -c3_bias\n"
                                "add r0, r0, c6.g\nadd_x2 r0.a, r0.r, v0.b\n",
     nullptr},
    {"ps.1.4 cnd and cmp per component", "ps.1.4\ncnd r1, c6, v0, v1\ncmp r0, c7, r1, c4\n", nullptr},
    {"ps.1.4 constants clamped", "ps.1.4\nadd r0, c2, c5\n", nullptr},
    {"texld texcrd", "ps.1.4\ntexld r0, t0\ntexcrd r1.rgb, t1\ntexcrd r2.rg, t2_dw.xyw\nmad r0.rg, r0, r1, r2\n",
     [](PixelCase& c) {
       c.textures[0] = &kChecker;
       c.input.tex[1] = {1.5f, -0.5f, 0.25f, 2.0f};
       c.input.tex[2] = {0.8f, 0.6f, 0.3f, 2.0f};
     }},
    {"texld _dz _dw .xyz", "ps.1.4\ntexld r0, t0_dz\ntexld r1, t1_dw\ntexld r2, t2.xyz\nadd r0, r0, r1\nadd r0, r0, r2\n",
     [](PixelCase& c) {
       c.textures[0] = &kChecker, c.textures[1] = &kChecker, c.textures[2] = &kCube;
       c.input.tex[0] = {0.45f, 0.3f, 0.5f, 4};  // by z: (0.9, 0.6)
       c.input.tex[1] = {0.3f, 0.6f, 9, 2};      // by w: (0.15, 0.3)
       c.input.tex[2] = {0.2f, -0.9f, 0.3f, 0};
     }},
    // Phases: the first phase computes coordinates that the second samples with;
    // reading t0 in the second phase instead would sample elsewhere.
    {"ps.1.4 dependent read across the phase", "ps.1.4\ntexcrd r0.rgb, t0\nmad r0.rg, r0, c3, c6\nphase\ntexld r0, r0\n"
                                                "mul r0, r0, v0\n",
     [](PixelCase& c) {
       c.textures[0] = &kChecker;
       c.input.tex[0] = {2.5f, 0.5f, 0, 1};
     }},
    // bem offsets a temporary through the matrix of the destination's stage,
    // then the second phase samples stage 1 there.
    {"ps.1.4 bem", "ps.1.4\ntexld r0, t0\ntexcrd r1.rgb, t1\nbem r1.rg, r1, r0\nphase\ntexld r1, r1\nmov r0, r1\n",
     [](PixelCase& c) {
       c.textures[0] = &kBump, c.textures[1] = &kChecker;
       c.input.tex[0] = {0.9f, 0.1f, 0, 1};
       c.input.tex[1] = {0.3f, 0.6f, 0, 1};
     }},
    {"ps.1.4 texkill on a temporary", "ps.1.4\ntexcrd r1.rgb, t1\ntexkill r1\nphase\nmov r0, v0\n",
     [](PixelCase& c) { c.input.tex[1] = {0.3f, -0.2f, 0.4f, 1}; }},
    {"ps.1.4 texdepth", "ps.1.4\ntexcrd r5.rgb, t0\nphase\ntexdepth r5\nmov r0, v0\n",
     [](PixelCase& c) { c.input.tex[0] = {0.3f, 0.6f, 0, 1}; }},
};

TEST_F(ShaderTranslateGLTest, PixelInstructionsMatchTheCpuEvaluation) {
  std::vector<ShaderCode> codes(std::size(kPixelCases));
  std::vector<PixelCase> cases(std::size(kPixelCases));
  for (size_t i = 0; i < std::size(kPixelCases); ++i) {
    std::string error;
    ASSERT_TRUE(ReadText(kPixelCases[i].text, &codes[i], &error)) << kPixelCases[i].name << ": " << error;
    cases[i].code = &codes[i];
    DefaultPixelData(cases[i]);
    if (kPixelCases[i].setup) kPixelCases[i].setup(cases[i]);
  }
  harness_->RunPixelCases(cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(kPixelCases[i].name);
    PixelCase& c = cases[i];
    ASSERT_TRUE(c.error.empty()) << c.error;
    BindEvaluatorTextures(c);
    const PixelOutput cpu = EvaluatePixelShader(*c.code, c.input);
    EXPECT_EQ(c.result.killed, cpu.killed);
    if (cpu.killed) continue;
    EXPECT_TRUE(Same("r0", c.result.color, cpu.color, 1e-5f));
    if (cpu.depthWritten) {
      EXPECT_NEAR(c.result.depth, cpu.depth, 1e-5);
    }
  }
}

}  // namespace
}  // namespace d3d8::shader::testing
