// The token-stream reader on streams no assembler wrote: whatever a caller
// hands CreateVertexShader or CreatePixelShader is refused with a reason,
// never read past its end; comments are skipped; what a shader uses is summed up.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "d3d8_shader_code.h"
#include "shader/ShaderTestSupport.h"

namespace d3d8::shader::testing {
namespace {

TEST(ShaderCodeTest, MalformedStreamsAreRefused) {
  const DWORD mov = D3DSIO_MOV, dstPos = 0xC00F0000, srcV0 = 0x90E40000, end = D3DVS_END();
  const struct {
    const char* name;
    std::vector<DWORD> tokens;
    const char* says;
  } cases[] = {
      {"empty", {}, "no shader function"},
      {"not a version", {0x12345678, end}, "not a shader version token"},
      {"vs.2.0", {D3DVS_VERSION(2, 0), end}, "unsupported shader version vs.2.0"},
      {"ps.1.5", {D3DPS_VERSION(1, 5), end}, "unsupported shader version ps.1.5"},
      {"no end token", {D3DVS_VERSION(1, 1), mov, dstPos, srcV0}, "no end token"},
      {"unknown opcode", {D3DVS_VERSION(1, 1), 0x0000001F, end}, "not an instruction of vs.1.1"},
      {"pixel opcode in a vertex shader", {D3DVS_VERSION(1, 1), D3DSIO_TEXKILL, 0xB00F0000, end}, "not an instruction"},
      {"phase before ps.1.4", {D3DPS_VERSION(1, 1), D3DSIO_PHASE, end}, "phase is only available in ps.1.4"},
      {"reserved instruction bits", {D3DVS_VERSION(1, 1), mov | 0x00100000, dstPos, srcV0, end}, "reserved bits"},
      {"co-issue in a vertex shader", {D3DVS_VERSION(1, 1), mov | D3DSI_COISSUE, dstPos, srcV0, end},
       "co-issue is only available in pixel shaders"},
      {"parameter without bit 31", {D3DVS_VERSION(1, 1), mov, 0x400F0000, srcV0, end}, "not a parameter token"},
      {"output register type in a pixel shader", {D3DPS_VERSION(1, 1), mov, 0xC00F0000, 0x90E40000, end},
       "names no register"},
      {"unknown result shift", {D3DPS_VERSION(1, 1), mov, 0x840F0000, 0x90E40000, end}, "unknown result shift"},
      {"unknown destination modifier", {D3DPS_VERSION(1, 1), mov, 0x802F0000, 0x90E40000, end}, "unknown modifier"},
      {"unknown source modifier", {D3DPS_VERSION(1, 1), mov, 0x800F0000, 0x9BE40000, end}, "unknown modifier"},
      {"def cut short", {D3DPS_VERSION(1, 1), D3DSIO_DEF, 0xA00F0000, 0x3F800000}, "def is cut short"},
      {"valid tokens, invalid shader", {D3DVS_VERSION(1, 1), mov, 0xD00F0000, srcV0, end}, "oPos must be written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShaderCode code;
    ShaderFault fault;
    EXPECT_FALSE(ReadShader(c.tokens.data(), c.tokens.size(), Check::Full, &code, &fault));
    EXPECT_NE(fault.message.find(c.says), std::string::npos) << fault.message;
  }
}

TEST(ShaderCodeTest, RandomStreamsNeverReadPastTheirEnd) {
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::vector<DWORD> tokens(1 + random() % 24);
    tokens[0] = (round & 1) ? D3DPS_VERSION(1, 1 + round % 4) : D3DVS_VERSION(1, round % 2);
    for (size_t i = 1; i < tokens.size(); ++i) {
      // Mostly plausible tokens, so the reader gets deep into its rules.
      const DWORD kinds[] = {DWORD(random() % 90), 0x80000000u | DWORD(random()), D3DVS_END(), DWORD(random())};
      tokens[i] = kinds[random() % 4];
    }
    ShaderCode code;
    ShaderFault fault;
    ReadShader(tokens.data(), tokens.size(), Check::Full, &code, &fault);  // address sanitizer builds watch the reads
  }
}

TEST(ShaderCodeTest, CommentsAreSkippedAndUseIsSummedUp) {
  ShaderCode code;
  std::string error;
  ASSERT_TRUE(ReadText("vs.1.1\nmov a0.x, v3.x\nmov oPos, c[a0.x + 2]\nmov oD1, v7\nmov oT5, v3\nmov oFog.x, v3.y\n",
                       &code, &error))
      << error;
  EXPECT_EQ(code.inputsRead, (1 << 3) | (1 << 7));
  EXPECT_EQ(code.outputsWritten, 0x1 | 0x2 | 0x10);
  EXPECT_EQ(code.texCoordsWritten, 1 << 5);
  EXPECT_TRUE(code.usesRelativeAddressing);

  ASSERT_TRUE(ReadText("ps.1.1\ntex t0\ntexcoord t1\ntexreg2ar t2, t0\ntexkill t3\nmov r0, t2\n", &code, &error));
  EXPECT_EQ(code.samplersUsed, (1 << 0) | (1 << 2));
  EXPECT_EQ(code.texCoordsWritten, (1 << 0) | (1 << 1) | (1 << 3));  // texreg2ar samples with t0's colour
  EXPECT_TRUE(code.killsPixels);

  // A comment between instructions, as D3DXASM_DEBUG writes them.
  const DWORD tokens[] = {D3DPS_VERSION(1, 4), D3DSHADER_COMMENT(2), 0x656E696C, 0x00000033, D3DSIO_TEX, 0x800F0001,
                          0xB0E40001, D3DSIO_MOV,  0x800F0000,          0x80E40001, D3DPS_END()};
  ShaderFault fault;
  ASSERT_TRUE(ReadShader(tokens, std::size(tokens), Check::Full, &code, &fault)) << fault.message;
  ASSERT_EQ(code.instructions.size(), 2u);
  EXPECT_EQ(code.instructions[0].tokenOffset, 4u);
  EXPECT_EQ(code.samplersUsed, 1 << 1);
  EXPECT_EQ(code.tokens.size(), std::size(tokens));
}

}  // namespace
}  // namespace d3d8::shader::testing
