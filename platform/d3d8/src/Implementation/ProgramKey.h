// What identifies a draw's GPU program, and its GLSL: the fixed-function keys
// of both stages, with a translated shader in place of either. One program
// cache holds both kinds, so a shader on one side and the fixed-function
// pipeline on the other share the frame and the cache like any pair.
#pragma once

#include <cstdint>
#include <string>

#include "Implementation/Backend.h"
#include "Implementation/FixedFunction.h"
#include "Implementation/ShaderGlsl.h"

namespace d3d8 {

struct ProgramKey {
  VertexStageKey vertex;  // with a vertex shader only its flat-shading flag counts
  PixelStageKey pixel;    // with a pixel shader only fog, alpha test and flat shading count
  uint32_t vertexShader = 0;  // serial of the translated vertex shader, 0 for the fixed-function stage
  uint32_t pixelShader = 0;
  shader::PixelShaderKey pixelShaderKey;

  bool operator==(const ProgramKey& o) const {
    return KeysEqual(vertex, o.vertex) && KeysEqual(pixel, o.pixel) && vertexShader == o.vertexShader &&
           pixelShader == o.pixelShader && pixelShaderKey == o.pixelShaderKey;
  }
};

struct ProgramKeyHash {
  size_t operator()(const ProgramKey& k) const {
    return size_t(((KeyHash(k.vertex) * 31 + KeyHash(k.pixel)) * 31 + k.vertexShader) * 31 + k.pixelShader) ^
           k.pixelShaderKey.Hash();
  }
};

// The key of the program a draw needs.
ProgramKey BuildProgramKey(const DrawCommand& command);

// The GLSL of both stages of a key's program; the command supplies the code of its shaders.
void GenerateProgram(const ProgramKey& key, const DrawCommand& command, std::string& vertex, std::string& pixel);

}  // namespace d3d8
