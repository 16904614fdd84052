// The CPU evaluation against the reference implementation: the probe cases
// of probes/shader_cases.h, with their 8-bit inputs, must give the colours the
// reference drew. This pins the semantics the translator is checked against.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "d3d8.h"
#include "probes/shader_cases.h"
#include "shader/GlslHarness.h"
#include "shader/ShaderTestSupport.h"

namespace d3d8::shader::testing {
namespace {

// The reference implementation's output of probes/shaders.cpp.
const struct {
  const char* name;
  DWORD argb;
} kReference[] = {
    {"ps arithmetic", 0xc24061cd},
    {"ps lrp dp3", 0x86909090},
    {"ps source modifiers", 0x00b89713},
    {"ps result modifiers", 0xffabffff},
    {"ps cnd above", 0x4de6b373},
    {"ps cnd at one half", 0x661a334c},
    {"ps co-issue", 0xff0caa3a},
    {"ps dp4 cmp", 0x94946699},
    {"ps tex", 0x1e162a14},
    {"ps tex projected", 0x20d98c9f},
    {"ps tex cube", 0x805580bf},
    {"ps texcoord", 0xff1abfcc},
    {"ps texkill", 0x78123456},
    {"ps texbem", 0x30d94c80},
    {"ps texbem other matrix", 0xff1a0d00},
    {"ps texbeml", 0x465f2f3c},
    {"ps texreg2ar texreg2gb", 0xbfffffff},
    {"ps texm3x2tex", 0xaf594c40},
    {"ps texm3x3tex", 0x8080009f},
    {"ps texm3x3spec", 0x805580bf},
    {"ps texm3x3vspec", 0x805580bf},
    {"ps texm3x3 texdp3", 0xff000b9a},
    {"ps texdp3tex", 0xff994d60},
    {"ps.1.4 arithmetic", 0x008cff69},
    {"ps.1.4 cnd cmp", 0x4da67300},
    {"ps.1.4 texld texcrd", 0xefe69fb7},
    {"ps.1.4 phase", 0x7212524d},
    {"ps.1.4 bem", 0x30d94c80},
    {"vs arithmetic", 0xff4086bf},
    {"vs dp3 dp4 min slt sge", 0x80b65c8c},
    {"vs rcp rsq", 0x9de6a499},
    {"vs exp log", 0xe5cbd0af},
    {"vs lit", 0xbfbfac84},
    {"vs dst frc", 0x8fbfaf50},
    {"vs m4x4 m3x3", 0x84938b92},
    {"vs relative addressing", 0x937359cc},
};

float Unorm(DWORD value, int shift) { return float((value >> shift) & 0xFF) / 255.0f; }
Vec4 Colour(DWORD argb) { return {Unorm(argb, 16), Unorm(argb, 8), Unorm(argb, 0), Unorm(argb, 24)}; }
// What an 8-bit unsigned or signed channel holds for a value, as the probe stores it.
float Quantized(float f) { return std::round(std::fmin(std::fmax(f, 0.0f), 1.0f) * 255.0f) / 255.0f; }
float SignedQuantized(float f) { return std::round(f * 127.0f) / 127.0f; }

// The probe's textures with the values their texels hold.
const TestTexture* ProbeTexture(int which) {
  static const TestTexture kTextures[] = {
      {},
      [] {
        TestTexture t{TextureKind::Texture2D, 4, {}};
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x)
            t.texels.push_back({Quantized(0.1f + 0.25f * x), Quantized(0.05f + 0.25f * y), Quantized((x + y) / 8.0f),
                                Quantized(1.0f - (x * 4 + y) / 16.0f)});
        return t;
      }(),
      [] {
        TestTexture t{TextureKind::Texture2D, 4, {}};
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x)
            t.texels.push_back({SignedQuantized((x - 1.5f) / 2), SignedQuantized((y - 1.5f) / 2),
                                SignedQuantized(0.25f * (x + 1)), 1.0f});
        return t;
      }(),
      [] {
        TestTexture t{TextureKind::Texture2D, 2, {}};
        const float n[4][3] = {{0.5f, 0.5f, 1.0f}, {0.85f, 0.5f, 0.85f}, {0.5f, 0.15f, 0.85f}, {0.3f, 0.7f, 0.9f}};
        for (const auto& v : n) t.texels.push_back({Quantized(v[0]), Quantized(v[1]), Quantized(v[2]), 1.0f});
        return t;
      }(),
      [] {
        TestTexture t{TextureKind::Cube, 2, {}};
        for (int face = 0; face < 6; ++face)
          for (int i = 0; i < 4; ++i)
            t.texels.push_back({Quantized(face / 6.0f), Quantized(i / 4.0f), Quantized(1.0f - face / 8.0f), Quantized(0.5f)});
        return t;
      }(),
  };
  return which ? &kTextures[which] : nullptr;
}

DWORD ToArgb(const Vec4& c) {
  auto Byte = [](float f) { return DWORD(std::lround(std::fmin(std::fmax(f, 0.0f), 1.0f) * 255.0f)); };
  return Byte(c[3]) << 24 | Byte(c[0]) << 16 | Byte(c[1]) << 8 | Byte(c[2]);
}

bool Close(DWORD a, DWORD b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

// The colour the CPU evaluation gives for a probe case (0x78123456, the clear colour, when killed).
DWORD Evaluate(const ShaderProbeCase& c, std::string* error) {
  ShaderProbeSetup s;
  ShaderProbeDefaults(&s);
  if (c.setup) c.setup(&s);
  if (c.vs) {
    ShaderCode code;
    const std::string text = std::string(c.vs) + "mov r11, c91\nmad oD0, r0, c90, r11\nmov oPos, v0\n";
    if (!ReadText(text.c_str(), &code, error)) return 0;
    Vec4 constants[kVertexShaderConstants] = {}, inputs[16] = {};
    for (int i = 0; i < 8; ++i) constants[i] = {s.vsConst[i][0], s.vsConst[i][1], s.vsConst[i][2], s.vsConst[i][3]};
    constants[90] = {s.outScale[0], s.outScale[1], s.outScale[2], s.outScale[3]};
    constants[91] = {s.outBias[0], s.outBias[1], s.outBias[2], s.outBias[3]};
    for (int i = 1; i < 4; ++i) inputs[i] = {s.vsInput[i][0], s.vsInput[i][1], s.vsInput[i][2], s.vsInput[i][3]};
    return ToArgb(EvaluateVertexShader(code, constants, inputs).diffuse);
  }
  ShaderCode code;
  if (!ReadText(c.ps, &code, error)) return 0;
  PixelCase pc;
  pc.input.diffuse = Colour(s.diffuse);
  pc.input.specular = Colour(s.specular);
  for (int i = 0; i < 8; ++i) {
    pc.input.tex[i] = {s.tex[i][0], s.tex[i][1], s.tex[i][2], s.tex[i][3]};
    pc.input.constants[i] = {s.psConst[i][0], s.psConst[i][1], s.psConst[i][2], s.psConst[i][3]};
    for (int k = 0; k < 4; ++k) pc.input.bumpEnv[i][k] = s.bumpEnv[i][k];
    pc.input.bumpLum[i][0] = s.bumpLum[i][0], pc.input.bumpLum[i][1] = s.bumpLum[i][1];
    pc.input.projectDivide[i] = ProjectDivideOf(s.transformFlags[i]);
    pc.textures[i] = ProbeTexture(s.texture[i]);
  }
  BindEvaluatorTextures(pc);
  const PixelOutput out = EvaluatePixelShader(code, pc.input);
  return out.killed ? 0x78123456u : ToArgb(out.color);
}

TEST(ShaderReferenceTest, CpuEvaluationGivesTheReferenceColours) {
  ASSERT_EQ(std::size(kReference), std::size(kShaderProbeCases));
  for (size_t i = 0; i < std::size(kShaderProbeCases); ++i) {
    const ShaderProbeCase& c = kShaderProbeCases[i];
    SCOPED_TRACE(c.name);
    ASSERT_STREQ(kReference[i].name, c.name);
    std::string error;
    const DWORD cpu = Evaluate(c, &error);
    ASSERT_TRUE(error.empty()) << error;
    // Two steps: the reference quantises intermediate values to 8 bits here and there.
    EXPECT_TRUE(Close(cpu, kReference[i].argb, 2)) << std::hex << "CPU 0x" << cpu << ", reference 0x" << kReference[i].argb;
  }
}

}  // namespace
}  // namespace d3d8::shader::testing
