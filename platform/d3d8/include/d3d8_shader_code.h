// Our layer's reader of Direct3D 8 shader functions: decodes a token stream
// (version token, instructions with their parameter tokens, comments, end
// token) into instructions and checks it against the rules of its version,
// the checks Direct3D's validation makes when a shader is assembled or
// created. D3DX's assembler checks what it writes with it; the device reads
// every shader it creates with it. The instruction table here is the one
// both use: a closed list, so an instruction it lacks is an error.
//
// Does:
//   [x] vs.1.0, vs.1.1 (every instruction and macro) and ps.1.0 to ps.1.4
//       (every arithmetic and texture-addressing instruction, def, phase,
//       co-issue, every source and destination modifier)
//   [x] register ranges, write masks, swizzles and modifiers per version,
//       reads of registers not yet written, read-port limits, instruction
//       order and counts, texture-register and matrix-chain rules
// Does not:
//   [ ] read any other version or Direct3D 9's streams (dcl, flow control)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "d3d8types.h"

namespace d3d8::shader {

enum class Stage : uint8_t { Vertex, Pixel };

// A version as (major << 8) | minor, the low word of the version token.
constexpr uint16_t MakeVersion(int major, int minor) { return uint16_t((major << 8) | minor); }

// Constant registers of vertex shaders (the caps' MaxVertexShaderConst).
constexpr int kVertexShaderConstants = 96;
// Constant registers of pixel shaders.
constexpr int kPixelShaderConstants = 8;

enum class OpClass : uint8_t {
  Arithmetic,      // one slot
  Macro,           // a vertex macro (m4x4, exp, ...): several slots
  TextureAddress,  // ps tex... instructions
  Definition,      // def
  Phase,           // the ps.1.4 phase marker
};

struct OpcodeInfo {
  const char* name;  // lower case, as shader text writes it
  uint16_t opcode;   // D3DSIO_*
  Stage stage;
  uint16_t firstVersion;
  uint16_t lastVersion;
  bool hasDestination;
  uint8_t sourceCount;
  OpClass opClass;
  uint8_t slots;  // instruction slots counted against the version's limit
};

// The instruction of that opcode in that stage and version; null when the version has none.
const OpcodeInfo* FindOpcode(Stage stage, uint16_t version, uint16_t opcode);
// The instruction of that lower-case name in that stage and version; null when the version has none.
const OpcodeInfo* FindOpcodeByName(Stage stage, uint16_t version, std::string_view name);
// Whether any version of the stage knows the name (to tell "unknown" from "not in this version").
bool IsOpcodeName(Stage stage, std::string_view name);

enum class RegisterFile : uint8_t {
  Temp,       // r
  Input,      // v
  Const,      // c
  Address,    // a0 (vertex)
  Texture,    // t (pixel)
  RasterOut,  // oPos, oFog, oPts (vertex)
  AttrOut,    // oD0, oD1 (vertex)
  TexCrdOut,  // oT0 to oT7 (vertex)
};

struct Destination {
  RegisterFile file = RegisterFile::Temp;
  uint16_t index = 0;
  uint8_t mask = 0xF;  // bit 0 = x (red) ... bit 3 = w (alpha)
  bool saturate = false;
  int8_t shift = 0;  // result scale 2^shift: 1, 2, 3 for _x2, _x4, _x8; -1, -2, -3 for _d2, _d4, _d8
};

struct Source {
  RegisterFile file = RegisterFile::Temp;
  uint16_t index = 0;
  uint8_t swizzle = 0xE4;  // two bits per result component, x in the lowest pair
  uint8_t modifier = 0;    // D3DSPSM_* >> D3DSP_SRCMOD_SHIFT
  bool relative = false;   // c[a0.x + index]

  int Component(int lane) const { return (swizzle >> (2 * lane)) & 3; }
};

struct Instruction {
  const OpcodeInfo* info = nullptr;
  uint16_t opcode = 0;
  bool coissue = false;
  uint8_t phase = 1;  // ps.1.4: 0 before the phase marker, 1 after it (or without one)
  bool hasDestination = false;
  Destination dst;
  uint8_t sourceCount = 0;
  Source src[3];
  float value[4] = {};      // def
  uint32_t tokenOffset = 0;  // index of the instruction token in the stream
};

struct ShaderCode {
  Stage stage = Stage::Vertex;
  uint16_t version = 0;
  std::vector<Instruction> instructions;  // phase markers and defs included, comments not
  std::vector<DWORD> tokens;              // the whole function, version token to end token
  bool hasPhase = false;
  uint16_t inputsRead = 0;       // v registers read
  uint8_t outputsWritten = 0;    // vertex: bit 0 oPos, 1 oFog, 2 oPts, 3 oD0, 4 oD1
  uint8_t texCoordsWritten = 0;  // vertex: oT registers; pixel: texture coordinates read
  uint8_t samplersUsed = 0;      // pixel: stages whose texture is sampled
  bool usesRelativeAddressing = false;
  bool writesDepth = false;  // texm3x2depth, texdepth
  bool killsPixels = false;  // texkill
};

struct ShaderFault {
  size_t instruction = SIZE_MAX;  // index into ShaderCode::instructions; SIZE_MAX when no instruction is at fault
  std::string message;
};

enum class Check { Full, DecodeOnly };

// Reads the function at `tokens` (at most `maxTokens` DWORDs) into `code`.
// With Check::Full the version's rules apply too. False with the first fault.
bool ReadShader(const DWORD* tokens, size_t maxTokens, Check check, ShaderCode* code, ShaderFault* fault);

// Register names as shader text writes them ("r3", "c[a0.x + 2]", "oPos", "t1").
std::string RegisterName(Stage stage, RegisterFile file, int index, bool relative = false);

}  // namespace d3d8::shader
