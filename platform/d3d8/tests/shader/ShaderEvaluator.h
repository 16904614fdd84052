// A CPU evaluation of read shader code with Direct3D 8's semantics, written
// apart from the GLSL translator so the two check each other: the tests run a
// shader both ways and compare. For tests only.
#pragma once

#include <array>
#include <functional>

#include "d3d8_shader_code.h"

namespace d3d8::shader::testing {

using Vec4 = std::array<float, 4>;

// Outputs a shader leaves unwritten: white diffuse, zero elsewhere.
struct VertexOutput {
  Vec4 position{};
  Vec4 diffuse{1, 1, 1, 1}, specular{};
  Vec4 tex[8]{};
  float fog = 0, pointSize = 0;
};

// Runs a vertex shader on one vertex. `constants` has kVertexShaderConstants
// registers (the shader's def constants are loaded over them first, as the
// device does when the shader is set); `inputs` has 16.
VertexOutput EvaluateVertexShader(const ShaderCode& code, const Vec4* constants, const Vec4* inputs);

struct PixelInput {
  Vec4 diffuse{}, specular{};  // interpolated colours, already in [0, 1]
  Vec4 tex[8]{};               // interpolated texture coordinates
  Vec4 constants[8]{};         // as set, before the [-1, 1] clamp
  float bumpEnv[8][4]{};       // per stage: 00, 01, 10, 11
  float bumpLum[8][2]{};       // per stage: scale, offset
  uint8_t projectDivide[8]{};  // ps.1.0 to 1.3 tex: the coordinate to divide by (0: none)
  // The texel a stage gives for coordinates (how many of them count is the texture's business).
  std::function<Vec4(int stage, float u, float v, float w)> sample;
};

struct PixelOutput {
  Vec4 color{};  // r0, not clamped to [0, 1]
  bool killed = false;
  bool depthWritten = false;
  float depth = 0;
};

PixelOutput EvaluatePixelShader(const ShaderCode& code, const PixelInput& input);

}  // namespace d3d8::shader::testing
