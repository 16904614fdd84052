// The fixed-function pipeline as data: the state that shapes the generated
// GLSL is reduced to two small keys (vertex stage and pixel stage), and the
// state that only changes values goes into one uniform block. Pure functions,
// no GL: the GL backend turns keys into programs and uploads the block.
//
// A program is the pair (vertex stage, pixel stage). Either stage can later be
// a translated shader instead of the fixed-function one: both sides meet at a
// set of varyings (see VaryingDeclarations), as vs.1.1 outputs
// (oD0, oD1, oT0..oT7, oFog) meet ps.1.x inputs.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "Implementation/DeviceState.h"
#include "Implementation/VertexInput.h"

namespace d3d8 {

enum class TextureKind : uint8_t { None = 0, Tex2D = 1, Cube = 2 };

// Texture-coordinate generation, from the high word of D3DTSS_TEXCOORDINDEX.
enum class TexGen : uint8_t { PassThrough = 0, CameraNormal = 1, CameraPosition = 2, CameraReflection = 3 };

// Fog as the generated code computes it.
enum class FogKind : uint8_t {
  None = 0,
  VertexFactorFromSpecularAlpha,  // fog factor given with the vertex (pre-transformed or FOGVERTEXMODE NONE)
  Vertex,                         // vertex fog: distance per vertex, factor per pixel from FOGVERTEXMODE
  Table,                          // pixel fog from FOGTABLEMODE
};

struct VertexStageKey {
  uint8_t transformed;  // XYZRHW input
  uint8_t hasNormal, hasDiffuse, hasSpecular;
  uint8_t texCoordSize[8];  // floats per input set, 0 = absent
  uint8_t lighting;
  uint8_t localViewer, normalizeNormals, specularEnable;
  uint8_t diffuseSource, ambientSource, specularSource, emissiveSource;  // effective D3DMCS_* (vertex colour present)
  uint8_t lightCount;
  uint8_t lightTypes[kMaxActiveLights];  // D3DLIGHTTYPE of the active lights, in index order
  FogKind fog;
  uint8_t rangeFog;  // vertex fog by distance instead of depth
  uint8_t clipPlanes;  // mask of enabled user clip planes
  uint8_t flatShade;
  uint8_t stageCount;  // stages whose coordinates are produced
  struct Stage {
    uint8_t source;  // input set index
    TexGen texGen;
    uint8_t transformCount;  // 0 = no transform, else D3DTTFF_COUNTn
    uint8_t projected;
  } stages[kStageCount];

  VertexStageKey() { memset(this, 0, sizeof(*this)); }
};

struct PixelStageKey {
  struct Stage {
    uint8_t colorOp, colorArg0, colorArg1, colorArg2;
    uint8_t alphaOp, alphaArg0, alphaArg1, alphaArg2;
    uint8_t resultTemp;  // RESULTARG is D3DTA_TEMP
    TextureKind texture;
    uint8_t projectDivisor;  // 0, or the component (2..4) that divides the others
    uint8_t coordCount;      // components the stage's sample uses: 2 for 2D, 3 for cube
  } stages[kStageCount];
  uint8_t stageCount;  // stages before the first disabled colour operation
  uint8_t alphaFunc;   // D3DCMP_* of the alpha test, 0 when off
  FogKind fog;
  uint8_t fogMode;   // D3DFOG_* of table or vertex fog
  uint8_t fogFromW;  // table fog on eye depth (perspective projection) rather than device z
  uint8_t specularAdd;
  uint8_t flatShade;

  PixelStageKey() { memset(this, 0, sizeof(*this)); }
};

// Keys compare and hash as bytes; their constructors clear every padding byte.
template <class Key>
bool KeysEqual(const Key& a, const Key& b) {
  return memcmp(&a, &b, sizeof(Key)) == 0;
}
template <class Key>
uint64_t KeyHash(const Key& key) {
  uint64_t h = 1469598103934665603ull;
  const auto* p = reinterpret_cast<const uint8_t*>(&key);
  for (size_t i = 0; i < sizeof(Key); ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// What a draw binds, as far as the keys care.
struct StageTextures {
  TextureKind kinds[kStageCount] = {};
};

// The keys of the current state.
VertexStageKey BuildVertexStageKey(const DeviceState& state, const VertexInputLayout& layout,
                                   const PixelStageKey& pixel);
PixelStageKey BuildPixelStageKey(const DeviceState& state, const StageTextures& textures, bool transformedInput);

// The uniform block every fixed-function program reads (std140 layout).
struct FixedFunctionUniforms {
  float worldView[16];
  float projection[16];
  float worldViewProjectionColumns[16];  // transposed: column j of the product in row j
  float normalMatrix[16];  // inverse transpose of the world-view matrix
  float textureMatrix[kStageCount][16];
  float materialDiffuse[4], materialAmbient[4], materialSpecular[4], materialEmissive[4];
  float globalAmbient[4];
  float lightDiffuse[kMaxActiveLights][4];
  float lightSpecular[kMaxActiveLights][4];
  float lightAmbient[kMaxActiveLights][4];
  float lightPosition[kMaxActiveLights][4];     // view space
  float lightDirection[kMaxActiveLights][4];    // view space, towards where the light shines
  float lightAttenuation[kMaxActiveLights][4];  // a0, a1, a2, range
  float lightSpot[kMaxActiveLights][4];         // cos(theta / 2), cos(phi / 2), falloff
  float misc[4];                                // material power, alpha reference (0..255)
  float fog[4];                                 // start, end, density
  float fogColor[4];
  float textureFactor[4];
  float viewport[4];  // x, y, width, height of the viewport in pixels
  float bumpMatrix[kStageCount][4];     // BUMPENVMAT00, 01, 10, 11
  float bumpLuminance[kStageCount][4];  // BUMPENVLSCALE, BUMPENVLOFFSET
  float clipPlanes[kClipPlaneCount][4];  // view space
};

void BuildFixedFunctionUniforms(const DeviceState& state, const VertexStageKey& key, FixedFunctionUniforms& out);
// Its two parts, each writing all of its fields: what only the fixed-function
// vertex stage reads (transforms, material, lights, clip planes, the
// material's power in misc.x), and what the pixel stages and every vertex
// stage read (alpha reference in misc.y, fog, texture factor, viewport, bump
// environment). A program with a vertex shader needs the second only.
void BuildVertexStageUniforms(const DeviceState& state, const VertexStageKey& key, FixedFunctionUniforms& out);
void BuildSharedUniforms(const DeviceState& state, FixedFunctionUniforms& out);

// The varyings besides the diffuse colour, as a mask: bit i for the
// coordinates of texture stage i (v_texcoord<i>), then these.
enum : uint16_t { kVaryingSpecular = 1 << 8, kVaryingFog = 1 << 9, kVaryingsAll = 0x3FF };

// GLSL sources of the two stages (#version 330 core with the uniform block).
// The vertex stage writes the varyings of the mask, which is what its
// program's pixel stage reads (VaryingsReadBy); the pixel stage declares the
// ones it reads.
std::string GenerateVertexStage(const VertexStageKey& key, uint16_t varyings = kVaryingsAll);
std::string GeneratePixelStage(const PixelStageKey& key);

// Pieces the programs of translated shaders share with the generated ones:
// the uniform block, the varyings, the shift to Direct3D's pixel centres of a
// clip-space position (needs `viewport`), and the end of a pixel stage (fog,
// alpha test and output of its `vec4 color`, closing main).
const char* FixedFunctionUniformBlock();
// The declaration that makes gl_Position invariant, for every vertex stage.
const char* InvariantPosition();
std::string VaryingDeclarations(const char* direction, bool flat, uint16_t varyings);
// The varyings a pixel stage's GLSL names (its whole source, or the body
// after its declarations).
uint16_t VaryingsReadBy(const std::string& pixelStage);
std::string ClipSpacePixelCentres(const char* clip);
std::string PixelStageTail(const PixelStageKey& key);

// Matrix helpers on Direct3D row-major matrices.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b);
bool Invert(const D3DMATRIX& m, D3DMATRIX& out);
D3DMATRIX Transpose(const D3DMATRIX& m);

}  // namespace d3d8
