// Translation of read shader code (d3d8_shader_code.h) into GLSL stage
// functions with Direct3D 8's semantics: register ranges and clamps, a0
// rounding, the special cases of rcp, rsq, log, logp, expp and lit, the
// texture-addressing instructions with the bump matrices of the texture
// stages, co-issued pairs that read before either writes, and ps.1.4 phases.
//
// A vertex shader becomes
//   void d3d_VertexShader(out vec4 oPos, out vec4 oD0, out vec4 oD1,
//                         out vec4 oT[8], out float oFog, out float oPts)
// reading the inputs `d3d_v<n>` (attribute location n) and the constants
// `d3d_vc[96]` (declared by the frame); a pixel shader becomes
//   vec4 d3d_PixelShader()
// returning r0 (not yet clamped to [0, 1]), reading the varyings of the
// fixed-function stages (`v_diffuse`, `v_specular`, `v_texcoord<n>`), the
// constants `d3d_pc[8]` (declared by the frame, already clamped), the
// samplers `u_texture<n>` (texture unit n) and the
// bump matrices `bumpMatrix[8]` (00, 01, 10, 11) and luminance terms
// `bumpLuminance[8]` (scale, offset) of the fixed-function uniform block. The
// device's programs put them in the same frame as the generated
// fixed-function stages (VertexShaderStage, PixelShaderStage), so the two
// kinds mix: a shader on one side, the fixed-function pipeline on the other.
#pragma once

#include <cstdint>
#include <string>

#include "Implementation/FixedFunction.h"
#include "d3d8_shader_code.h"

namespace d3d8::shader {

enum class SamplerKind : uint8_t { None, Texture2D, Cube, Volume };

// What a pixel shader's GLSL depends on beyond its code: the kind of texture
// bound to each stage it samples, and for ps.1.0 to 1.3 the projective divide
// of `tex` (D3DTTFF_PROJECTED with its count), as the texture stages set them.
struct PixelShaderKey {
  SamplerKind textures[8] = {};
  // 0: no divide; else the coordinate (1 to 3: y, z, w) that tex divides by.
  uint8_t projectDivide[8] = {};
  // Registers hold values in [-registerRange, registerRange]: the device's
  // MaxPixelShaderValue, for every version (drivers keep the range their caps
  // report, also for ps.1.1 to 1.3).
  float registerRange = 8.0f;

  bool operator==(const PixelShaderKey& other) const;
  size_t Hash() const;
};

// The GLSL of a vertex shader's function. Its def constants are not in it:
// the device loads them into the constant registers when the shader is set.
std::string TranslateVertexShader(const ShaderCode& code);
// The GLSL of a pixel shader's function for that key.
std::string TranslatePixelShader(const ShaderCode& code, const PixelShaderKey& key);

// Whole GLSL stages for the device's programs: the shader's function inside
// the frame of the fixed-function stages (uniform block, varyings, pixel
// centres; fog, alpha test and output as `frame` has them).
// The vertex stage writes the varyings of the mask (see VaryingsReadBy); the
// constants are the std140 blocks "VertexConstants" (d3d_vc[96]) and
// "PixelConstants" (d3d_pc[8], each lane clamped by ClampPixelConstant).
std::string VertexShaderStage(const ShaderCode& code, bool flatShade, uint16_t varyings = kVaryingsAll);
std::string PixelShaderStage(const ShaderCode& code, const PixelShaderKey& key, const PixelStageKey& frame);

// A pixel shader constant as the shader reads it: within [-1, 1] (NaN reads -1).
float ClampPixelConstant(float value);

// The projective divide of a D3DTSS_TEXTURETRANSFORMFLAGS value (see PixelShaderKey).
uint8_t ProjectDivideOf(DWORD textureTransformFlags);


}  // namespace d3d8::shader
