// What generated programs leave out of the per-pixel work: the pixel stage
// declares the varyings it reads and the vertex stage of the program writes
// those and nothing more, for the fixed-function stages and translated
// shaders alike; constants come clamped; results that cannot leave the
// register range are not clamped to it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Implementation/FixedFunction.h"
#include "Implementation/ShaderGlsl.h"
#include "shader/ShaderTestSupport.h"

namespace d3d8::shader::testing {
namespace {

PixelStageKey TexturedStages(int textured) {
  PixelStageKey key;
  key.stageCount = uint8_t(textured + 1);
  for (int i = 0; i <= textured; ++i) {
    key.stages[i].colorOp = D3DTOP_MODULATE;
    key.stages[i].colorArg1 = i == textured ? D3DTA_TEXTURE : D3DTA_DIFFUSE;
    key.stages[i].colorArg2 = D3DTA_CURRENT;
    key.stages[i].alphaOp = D3DTOP_SELECTARG1;
    key.stages[i].alphaArg1 = D3DTA_DIFFUSE;
    key.stages[i].texture = i == textured ? TextureKind::Tex2D : TextureKind::None;
  }
  return key;
}

std::string PixelShaderSource(const char* text) {
  ShaderCode code;
  std::string error;
  EXPECT_TRUE(ReadText(text, &code, &error)) << error;
  PixelShaderKey key;
  for (int stage = 0; stage < 8; ++stage)
    if (code.samplersUsed & (1 << stage)) key.textures[stage] = SamplerKind::Texture2D;
  return PixelShaderStage(code, key, PixelStageKey{});
}

bool Names(const std::string& source, const std::string& name) {
  for (size_t at = source.find(name); at != std::string::npos; at = source.find(name, at + 1)) {
    const char next = at + name.size() < source.size() ? source[at + name.size()] : ' ';
    if (!isalnum(static_cast<unsigned char>(next)) && next != '_') return true;
  }
  return false;
}

TEST(GeneratedGlslTest, OnlyWhatThePixelStageReadsIsInterpolated) {
  const struct {
    const char* name;
    std::function<std::string()> pixel;
    uint16_t reads;
  } cases[] = {
      {"one textured stage", [] { return GeneratePixelStage(TexturedStages(0)); }, 1 << 0},
      {"the third stage textured, the others not", [] { return GeneratePixelStage(TexturedStages(2)); }, 1 << 2},
      {"specular added, vertex fog",
       [] {
         PixelStageKey key = TexturedStages(1);
         key.specularAdd = 1;
         key.fog = FogKind::Vertex;
         key.fogMode = D3DFOG_LINEAR;
         return GeneratePixelStage(key);
       },
       (1 << 1) | kVaryingSpecular | kVaryingFog},
      {"table fog reads no fog varying",
       [] {
         PixelStageKey key = TexturedStages(0);
         key.fog = FogKind::Table;
         key.fogMode = D3DFOG_LINEAR;
         return GeneratePixelStage(key);
       },
       1 << 0},
      {"ps.1.1 sampling stage 2", [] { return PixelShaderSource("ps.1.1\ntex t2\nmov r0, t2\n"); }, 1 << 2},
      {"ps.1.1 reading the specular colour", [] { return PixelShaderSource("ps.1.1\nmov r0, v1\n"); },
       kVaryingSpecular},
      {"ps.1.4 sampling stage 0 at coordinates 3",
       [] { return PixelShaderSource("ps.1.4\ntexld r0, t3\n"); }, 1 << 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pixel = c.pixel();
    const uint16_t varyings = VaryingsReadBy(pixel);
    EXPECT_EQ(varyings, c.reads);
    // A vertex stage that has coordinates for eight stages writes only those read.
    VertexStageKey key;
    key.stageCount = 8;
    key.fog = FogKind::Vertex;
    ShaderCode code;
    std::string error;
    ASSERT_TRUE(ReadText("vs.1.1\nmov oPos, v0\nmov oD1, v0\nmov oFog, v0.x\nmov oT0, v0\nmov oT1, v0\n"
                         "mov oT2, v0\nmov oT3, v0\n",
                         &code, &error))
        << error;
    for (const std::string& vertex : {GenerateVertexStage(key, varyings), VertexShaderStage(code, false, varyings)}) {
      for (int i = 0; i < 8; ++i) {
        const std::string name = "v_texcoord" + std::to_string(i);
        EXPECT_EQ(Names(vertex, name), ((varyings >> i) & 1) != 0) << name;
        EXPECT_EQ(Names(pixel, name), ((varyings >> i) & 1) != 0) << name;
      }
      EXPECT_EQ(Names(vertex, "v_specular"), (varyings & kVaryingSpecular) != 0);
      EXPECT_EQ(Names(vertex, "v_fog"), (varyings & kVaryingFog) != 0);
      EXPECT_TRUE(Names(vertex, "v_diffuse"));
    }
  }
}

// Pixel shader constants reach the shader clamped to [-1, 1]: the registers
// on upload, def constants in the generated text; no clamp is left to run
// for every pixel.
TEST(GeneratedGlslTest, PixelShaderConstantsAreClampedBeforeThePixels) {
  const std::string source = PixelShaderSource("ps.1.1\ndef c1, 2.0, -3.0, 0.5, 1.0\nadd r0, c0, c1\n");
  EXPECT_EQ(source.find("clamp(d3d_pc"), std::string::npos) << source;
  EXPECT_NE(source.find("vec4 c1 = vec4(1.0, -1.0, 0.5, 1.0);"), std::string::npos) << source;
  EXPECT_EQ(ClampPixelConstant(2.5f), 1.0f);
  EXPECT_EQ(ClampPixelConstant(-7.0f), -1.0f);
  EXPECT_EQ(ClampPixelConstant(0.25f), 0.25f);
}

// A result is clamped to the register range [-8, 8] only where the values it
// comes from could take it out (colours and samples lie in [0, 1] or
// [-1, 1], constants in [-1, 1]); the pixel results themselves are checked
// against the CPU evaluation in ShaderTranslateGLTest.
TEST(GeneratedGlslTest, OnlyResultsThatCanLeaveTheRegisterRangeAreClamped) {
  const struct {
    const char* name;
    const char* text;
    int rangeClamps;
  } cases[] = {
      {"samples and products of colours", "ps.1.1\ntex t0\ntex t1\nmul r0, t0, v0\nmad r0, r0, c0, t1\n", 0},
      {"a dot product of a sample and a colour", "ps.1.1\ntex t0\ndp3 r0, t0, v0\n", 0},
      // A signed texture's -1 reads -3 through _bx2: the product may reach 27.
      {"a dot product of expanded samples", "ps.1.1\ntex t0\ntex t1\ndp3 r0, t0_bx2, t1_bx2\n", 1},
      {"scaled sums that pass 8", "ps.1.1\nadd_x4 r0, c0, c1\nadd_x4 r0, r0, r0\n", 1},
      {"texture coordinates in a ps.1.4 register", "ps.1.4\ntexcrd r0.rgb, t0\nmov r0.a, c0\n", 1},
      {"a texm3x3 row", "ps.1.2\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3 t3, t0\nmov r0, t3\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = PixelShaderSource(c.text);
    int clamps = 0;
    for (size_t at = source.find(", -8.0, 8.0)"); at != std::string::npos; at = source.find(", -8.0, 8.0)", at + 1))
      ++clamps;
    EXPECT_EQ(clamps, c.rangeClamps) << source;
  }
}

}  // namespace
}  // namespace d3d8::shader::testing
