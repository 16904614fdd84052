// The CPU evaluation against the reference implementation: the probe cases
// of probes/shader_cases.h, with their 8-bit inputs, must give the colours the
// reference drew. This pins the semantics the translator is checked against.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "shader/GlslHarness.h"
#include "shader/ShaderProbeReference.h"
#include "shader/ShaderTestSupport.h"

#include "probes/probe_assemble.h"
#include "probes/shader_cases.h"

namespace d3d8::shader::testing {
namespace {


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
        TestTexture t{SamplerKind::Texture2D, 4, {}};
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x)
            t.texels.push_back({Quantized(0.1f + 0.25f * x), Quantized(0.05f + 0.25f * y), Quantized((x + y) / 8.0f),
                                Quantized(1.0f - (x * 4 + y) / 16.0f)});
        return t;
      }(),
      [] {
        TestTexture t{SamplerKind::Texture2D, 4, {}};
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x)
            t.texels.push_back({SignedQuantized((x - 1.5f) / 2), SignedQuantized((y - 1.5f) / 2),
                                SignedQuantized(0.25f * (x + 1)), 1.0f});
        return t;
      }(),
      [] {
        TestTexture t{SamplerKind::Texture2D, 2, {}};
        const float n[4][3] = {{0.5f, 0.5f, 1.0f}, {0.85f, 0.5f, 0.85f}, {0.5f, 0.15f, 0.85f}, {0.3f, 0.7f, 0.9f}};
        for (const auto& v : n) t.texels.push_back({Quantized(v[0]), Quantized(v[1]), Quantized(v[2]), 1.0f});
        return t;
      }(),
      [] {
        TestTexture t{SamplerKind::Cube, 2, {}};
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
  PixelCase pc;
  for (int i = 0; i < 8; ++i) {
    pc.input.tex[i] = {s.tex[i][0], s.tex[i][1], s.tex[i][2], s.tex[i][3]};
    pc.input.constants[i] = {s.psConst[i][0], s.psConst[i][1], s.psConst[i][2], s.psConst[i][3]};
    for (int k = 0; k < 4; ++k) pc.input.bumpEnv[i][k] = s.bumpEnv[i][k];
    pc.input.bumpLum[i][0] = s.bumpLum[i][0], pc.input.bumpLum[i][1] = s.bumpLum[i][1];
    pc.input.projectDivide[i] = ProjectDivideOf(s.transformFlags[i]);
    pc.textures[i] = ProbeTexture(s.texture[i]);
  }
  BindEvaluatorTextures(pc);
  pc.input.diffuse = Colour(s.diffuse);
  pc.input.specular = Colour(s.specular);
  float fog = 1;
  if (c.vs) {
    ShaderCode code;
    const std::string text = std::string(c.vs) + "mov r11, c91\nmad oD0, r0, c90, r11\nmov oPos, v0\n";
    if (!ReadText(text.c_str(), &code, error)) return 0;
    Vec4 constants[kVertexShaderConstants] = {}, inputs[16] = {};
    for (int i = 0; i < 8; ++i) constants[i] = {s.vsConst[i][0], s.vsConst[i][1], s.vsConst[i][2], s.vsConst[i][3]};
    constants[90] = {s.outScale[0], s.outScale[1], s.outScale[2], s.outScale[3]};
    constants[91] = {s.outBias[0], s.outBias[1], s.outBias[2], s.outBias[3]};
    for (int i = 1; i < 4; ++i) inputs[i] = {s.vsInput[i][0], s.vsInput[i][1], s.vsInput[i][2], s.vsInput[i][3]};
    const VertexOutput out = EvaluateVertexShader(code, constants, inputs);
    for (int i = 0; i < 4; ++i) {
      pc.input.diffuse[i] = std::fmin(std::fmax(out.diffuse[i], 0.0f), 1.0f);
      pc.input.specular[i] = std::fmin(std::fmax(out.specular[i], 0.0f), 1.0f);
    }
    for (int i = 0; i < 8; ++i) pc.input.tex[i] = out.tex[i];
    fog = std::fmin(std::fmax(out.fog, 0.0f), 1.0f);
  }
  Vec4 colour = pc.input.diffuse;  // no pixel shader: stage 0 selects the diffuse colour
  if (c.ps) {
    ShaderCode code;
    if (!ReadText(c.ps, &code, error)) return 0;
    const PixelOutput out = EvaluatePixelShader(code, pc.input);
    if (out.killed) return 0x78123456u;
    colour = out.color;
  }
  if (s.fogVertexMode != 0xFFFFFFFF) {
    // Blue fog by the vertex shader's fog factor.
    const Vec4 fogColour = {0, 0, 1, 1};
    for (int i = 0; i < 3; ++i) colour[i] = fog * std::fmin(std::fmax(colour[i], 0.0f), 1.0f) + (1 - fog) * fogColour[i];
  }
  return ToArgb(colour);
}

TEST(ShaderReferenceTest, CpuEvaluationGivesTheReferenceColours) {
  ASSERT_EQ(std::size(kShaderProbeReference), std::size(kShaderProbeCases));
  for (size_t i = 0; i < std::size(kShaderProbeCases); ++i) {
    const ShaderProbeCase& c = kShaderProbeCases[i];
    SCOPED_TRACE(c.name);
    ASSERT_STREQ(kShaderProbeReference[i].name, c.name);
    std::string error;
    const DWORD cpu = Evaluate(c, &error);
    ASSERT_TRUE(error.empty()) << error;
    // Two steps: the reference quantises intermediate values to 8 bits here and there.
    EXPECT_TRUE(Close(cpu, kShaderProbeReference[i].argb, 2)) << std::hex << "CPU 0x" << cpu << ", reference 0x" << kShaderProbeReference[i].argb;
  }
}

}  // namespace
}  // namespace d3d8::shader::testing
