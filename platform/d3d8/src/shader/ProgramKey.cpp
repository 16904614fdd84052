#include "Implementation/ProgramKey.h"

#include "platform_log.h"

namespace d3d8 {

namespace {

shader::PixelShaderKey PixelShaderKeyOf(const shader::ShaderCode& code, const DeviceState& s,
                                        const StageTextures& textures, float range) {
  shader::PixelShaderKey key;
  key.registerRange = range;
  for (int stage = 0; stage < kStageCount; ++stage) {
    if (!(code.samplersUsed & (1 << stage))) continue;
    switch (textures.kinds[stage]) {
      case TextureKind::Tex2D: key.textures[stage] = shader::SamplerKind::Texture2D; break;
      case TextureKind::Cube: key.textures[stage] = shader::SamplerKind::Cube; break;
      default: break;
    }
    // ps.1.4 divides with _dz and _dw only; the earlier versions honour the stage's flag.
    if (code.version < shader::MakeVersion(1, 4))
      key.projectDivide[stage] = shader::ProjectDivideOf(s.stageStates[stage][D3DTSS_TEXTURETRANSFORMFLAGS]);
  }
  return key;
}

}  // namespace

ProgramKey BuildProgramKey(const DrawCommand& c) {
  const DeviceState& s = *c.state;
  ProgramKey key;
  const bool transformed = c.layout->positionTransformed;
  PixelStageKey pixel = BuildPixelStageKey(s, c.textureKinds, transformed);
  if (c.vertexCode && pixel.fog == FogKind::Vertex) {
    // A vertex shader's oFog is the fog factor itself, whatever the vertex fog mode says.
    pixel.fog = FogKind::VertexFactorFromSpecularAlpha;
    pixel.fogMode = 0;
  }
  if (c.pixelCode) {
    key.pixelShader = c.pixelShader;
    key.pixelShaderKey = PixelShaderKeyOf(*c.pixelCode, s, c.textureKinds, c.pixelShaderRange);
    // The texture stages do not run; what follows the shader does.
    key.pixel.alphaFunc = pixel.alphaFunc;
    key.pixel.fog = pixel.fog;
    key.pixel.fogMode = pixel.fogMode;
    key.pixel.fogFromW = pixel.fogFromW;
    key.pixel.flatShade = pixel.flatShade;
    // The fixed-function vertex stage feeds every coordinate set the shader reads.
    int sets = 0;
    for (int i = 0; i < kStageCount; ++i)
      if (c.pixelCode->texCoordsWritten & (1 << i)) sets = i + 1;
    pixel.stageCount = uint8_t(sets);
  } else {
    key.pixel = pixel;
  }
  if (c.vertexCode) {
    key.vertexShader = c.vertexShader;
    key.vertex.flatShade = pixel.flatShade;
    // Direct3D clips a shader's output in clip space; the planes are kept for the fixed-function stage only.
    if (s.renderStates[D3DRS_CLIPPLANEENABLE] & 0x3F)
      platform::LogOnce("Program.clipPlanesWithShader",
                        "Direct3D: user clip planes with vertex shaders are not supported; nothing is clipped\n");
  } else {
    key.vertex = BuildVertexStageKey(s, *c.layout, pixel);
  }
  return key;
}

void GenerateProgram(const ProgramKey& key, const DrawCommand& c, std::string& vertex, std::string& pixel) {
  pixel = key.pixelShader && c.pixelCode ? shader::PixelShaderStage(*c.pixelCode, key.pixelShaderKey, key.pixel)
                                         : GeneratePixelStage(key.pixel);
  // The vertex stage writes what the pixel stage reads, nothing more.
  const uint16_t varyings = VaryingsReadBy(pixel);
  vertex = key.vertexShader && c.vertexCode
               ? shader::VertexShaderStage(*c.vertexCode, key.vertex.flatShade, varyings)
               : GenerateVertexStage(key.vertex, varyings);
}

}  // namespace d3d8
