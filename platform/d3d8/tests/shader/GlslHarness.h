// Runs translated shaders on OpenGL, below the device: a vertex shader on one
// vertex through transform feedback (exact floats out), pixel shaders as
// small quads in a float render target, many per draw-and-read, so the
// translator can be compared with the CPU evaluation. Textures are float
// textures sampled with the nearest texel, as TestTexture::Sample does on the
// CPU. For tests only; needs a display.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Implementation/ShaderGlsl.h"
#include "shader/ShaderEvaluator.h"

namespace d3d8::shader::testing {

struct TestTexture {
  SamplerKind kind = SamplerKind::Texture2D;
  int size = 1;
  // 2D: rows from v = 0 down; cube: six faces in +X, -X, +Y, -Y, +Z, -Z order; volume: slices from w = 0.
  std::vector<Vec4> texels;

  // The nearest texel, with coordinates clamped to the edge; a cube takes (u, v, w) as a direction.
  Vec4 Sample(float u, float v, float w) const;
};

struct PixelCase {
  const ShaderCode* code = nullptr;
  PixelInput input;                          // its `sample` is ignored: textures below
  const TestTexture* textures[8] = {};       // per stage, may be null
  PixelOutput result;                        // filled by RunPixelCases
  std::string error;                         // filled when the program does not build
};

class GlslHarness {
 public:
  // Null with `why` when no GL context can be made (no display).
  static std::unique_ptr<GlslHarness> Create(std::string* why);
  ~GlslHarness();

  // The translated vertex shader run on one vertex.
  bool RunVertex(const ShaderCode& code, const Vec4* constants, const Vec4* inputs, VertexOutput* out,
                 std::string* error);
  // Draws every case into its own tile and reads the results back.
  void RunPixelCases(std::vector<PixelCase>& cases);

  struct Impl;

 private:
  explicit GlslHarness(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The stage textures of a case as a sample function for the CPU evaluation.
void BindEvaluatorTextures(PixelCase& c);

}  // namespace d3d8::shader::testing
