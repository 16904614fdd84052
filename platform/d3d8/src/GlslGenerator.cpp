// GLSL for the fixed-function pipeline, with Direct3D's formulas: its lighting
// model (attenuation, range, spot falloff), material colour sources, fog,
// texture-coordinate generation and transforms, and the texture-stage
// operations with their per-stage saturation.
#include <cctype>
#include <sstream>

#include "Implementation/FixedFunction.h"

namespace d3d8 {
namespace {

const char kUniformBlock[] = R"(layout(std140) uniform FixedFunction {
  mat4 worldView;
  mat4 projection;
  mat4 worldViewProjectionColumns;
  mat4 normalMatrix;
  mat4 textureMatrix[8];
  vec4 materialDiffuse, materialAmbient, materialSpecular, materialEmissive;
  vec4 globalAmbient;
  vec4 lightDiffuse[8];
  vec4 lightSpecular[8];
  vec4 lightAmbient[8];
  vec4 lightPosition[8];
  vec4 lightDirection[8];
  vec4 lightAttenuation[8];
  vec4 lightSpot[8];
  vec4 misc;
  vec4 fogParams;
  vec4 fogColor;
  vec4 textureFactor;
  vec4 viewport;
  vec4 bumpMatrix[8];
  vec4 bumpLuminance[8];
  vec4 clipPlanes[6];
};
)";

}  // namespace

// The varyings both stages share, whatever produced them: the diffuse colour
// always, the others where the pixel stage reads them, so that nothing is
// interpolated for nobody.
std::string VaryingDeclarations(const char* direction, bool flat, uint16_t varyings) {
  std::ostringstream o;
  const char* q = flat ? "flat " : "";
  o << q << direction << " vec4 v_diffuse;\n";
  if (varyings & kVaryingSpecular) o << q << direction << " vec4 v_specular;\n";
  for (int i = 0; i < 8; ++i)
    if (varyings & (1 << i)) o << direction << " vec4 v_texcoord" << i << ";\n";
  if (varyings & kVaryingFog) o << direction << " float v_fog;\n";
  return o.str();
}

uint16_t VaryingsReadBy(const std::string& pixelBody) {
  const auto named = [&](const std::string& name) {
    // A whole name: not the start of a longer one.
    for (size_t at = pixelBody.find(name); at != std::string::npos; at = pixelBody.find(name, at + 1)) {
      const char next = at + name.size() < pixelBody.size() ? pixelBody[at + name.size()] : ' ';
      if (!isalnum(static_cast<unsigned char>(next)) && next != '_') return true;
    }
    return false;
  };
  uint16_t varyings = 0;
  for (int i = 0; i < 8; ++i)
    if (named("v_texcoord" + std::to_string(i))) varyings |= uint16_t(1 << i);
  if (named("v_specular")) varyings |= kVaryingSpecular;
  if (named("v_fog")) varyings |= kVaryingFog;
  return varyings;
}

const char* FixedFunctionUniformBlock() { return kUniformBlock; }

// Every generated vertex stage declares its position invariant, so that the
// same arithmetic gives the same position in every program: passes of one
// object drawn by different programs then meet the depth test exactly.
const char* InvariantPosition() { return "invariant gl_Position;\n"; }

std::string ClipSpacePixelCentres(const char* clip) {
  // Direct3D's pixel centres lie on integer coordinates, GL's half a pixel
  // further (a shade less, so that an edge on a pixel centre leaves that
  // pixel out, as Direct3D's fill rule does).
  const std::string c = clip;
  return "  " + c + ".x += " + c + ".w * 2.0 * (63.0 / 128.0) / viewport.z;\n  " + c + ".y -= " + c +
         ".w * 2.0 * (63.0 / 128.0) / viewport.w;\n";
}

namespace {

const char* MaterialSource(uint8_t source, const char* material) {
  switch (source) {
    case D3DMCS_COLOR1: return "vertexDiffuse";
    case D3DMCS_COLOR2: return "vertexSpecular";
    default: return material;
  }
}

// Linear fog of an empty range (start equals end) differs by kind (measured
// on the reference): vertex fog covers everything, near or far; table fog
// covers what lies at the end or beyond and leaves what is nearer clear.
void EmitFogFactor(std::ostringstream& o, uint8_t mode, const char* distance, const char* out, bool table) {
  switch (mode) {
    case D3DFOG_LINEAR:
      o << "  " << out << " = fogParams.y == fogParams.x ? "
        << (table ? std::string("(") + distance + " < fogParams.y ? 1.0 : 0.0)" : std::string("0.0"))
        << " : (fogParams.y - " << distance << ") / (fogParams.y - fogParams.x);\n";
      break;
    case D3DFOG_EXP: o << "  " << out << " = exp(-fogParams.z * " << distance << ");\n"; break;
    case D3DFOG_EXP2:
      o << "  " << out << " = exp(-(fogParams.z * " << distance << ") * (fogParams.z * " << distance << "));\n";
      break;
    default: o << "  " << out << " = 1.0;\n"; break;
  }
  o << "  " << out << " = clamp(" << out << ", 0.0, 1.0);\n";
}
}  // namespace

std::string GenerateVertexStage(const VertexStageKey& k, uint16_t varyings) {
  std::ostringstream o;
  o << "#version 330 core\n" << InvariantPosition() << kUniformBlock;
  o << "layout(location = 0) in vec4 a_position;\n";
  if (k.hasNormal) o << "layout(location = 3) in vec3 a_normal;\n";
  if (k.hasDiffuse) o << "layout(location = 5) in vec4 a_diffuse;\n";
  if (k.hasSpecular) o << "layout(location = 6) in vec4 a_specular;\n";
  for (int i = 0; i < 8; ++i)
    if (k.texCoordSize[i]) o << "layout(location = " << 7 + i << ") in vec4 a_texcoord" << i << ";\n";
  o << VaryingDeclarations("out", k.flatShade, varyings);
  if (k.clipPlanes) o << "out float gl_ClipDistance[6];\n";
  o << "const float kCentre = 63.0 / 128.0;\n";
  o << "void main() {\n";
  o << "  vec4 vertexDiffuse = " << (k.hasDiffuse ? "a_diffuse" : "vec4(1.0)") << ";\n";
  o << "  vec4 vertexSpecular = " << (k.hasSpecular ? "a_specular" : "vec4(0.0)") << ";\n";
  if (k.transformed) {
    // Screen-space input: pixel centres lie on integer coordinates, the GL
    // pixel centres half a pixel further (a shade less, so that an edge on a
    // pixel centre leaves that pixel out, as Direct3D's fill rule does); w is
    // 1 / rhw.
    o << "  float w = a_position.w != 0.0 ? 1.0 / a_position.w : 1.0;\n"
      << "  vec2 ndc = vec2((a_position.x + kCentre - viewport.x) * 2.0 / viewport.z - 1.0,\n"
      << "                  1.0 - (a_position.y + kCentre - viewport.y) * 2.0 / viewport.w);\n"
      << "  gl_Position = vec4(ndc * w, a_position.z * w, w);\n"
      << "  vec4 eye = vec4(0.0, 0.0, w, 1.0);\n";
  } else {
    // The clip position as a vertex shader's m4x4 with the product of the
    // three matrices computes it (four dot products with its columns), so
    // that a shader pass over a fixed-function pass lands on the same depths.
    o << "  vec4 position = vec4(a_position.xyz, 1.0);\n"
      << "  vec4 eye = worldView * position;\n"
      << "  vec4 clip = vec4(dot(position, worldViewProjectionColumns[0]), dot(position, "
         "worldViewProjectionColumns[1]),\n"
      << "                   dot(position, worldViewProjectionColumns[2]), dot(position, "
         "worldViewProjectionColumns[3]));\n"
      << ClipSpacePixelCentres("clip") << "  gl_Position = clip;\n";
  }
  const bool needNormal = k.lighting || [&] {
    for (int i = 0; i < k.stageCount; ++i)
      if (k.stages[i].texGen == TexGen::CameraNormal || k.stages[i].texGen == TexGen::CameraReflection) return true;
    return false;
  }();
  if (needNormal) {
    if (k.hasNormal && !k.transformed) {
      o << "  vec3 normal = mat3(normalMatrix) * a_normal;\n";
      if (k.normalizeNormals) o << "  normal = normalize(normal);\n";
    } else {
      o << "  vec3 normal = vec3(0.0);\n";
    }
  }

  if (k.lighting) {
    o << "  vec4 matDiffuse = " << MaterialSource(k.diffuseSource, "materialDiffuse") << ";\n"
      << "  vec4 matAmbient = " << MaterialSource(k.ambientSource, "materialAmbient") << ";\n"
      << "  vec4 matSpecular = " << MaterialSource(k.specularSource, "materialSpecular") << ";\n"
      << "  vec4 matEmissive = " << MaterialSource(k.emissiveSource, "materialEmissive") << ";\n"
      << "  vec3 ambientSum = globalAmbient.rgb;\n"
      << "  vec3 diffuseSum = vec3(0.0);\n"
      << "  vec3 specularSum = vec3(0.0);\n";
    if (k.specularEnable) {
      // The viewer: at the eye for a local viewer, else infinitely far along
      // the view direction.
      o << "  vec3 toViewer = " << (k.localViewer ? "normalize(-eye.xyz)" : "vec3(0.0, 0.0, -1.0)") << ";\n";
    }
    for (int i = 0; i < k.lightCount; ++i) {
      const std::string n = std::to_string(i);
      o << "  {\n    vec3 toLight; float attenuation = 1.0;\n";
      if (k.lightTypes[i] == D3DLIGHT_DIRECTIONAL) {
        o << "    toLight = -lightDirection[" << n << "].xyz;\n";
      } else {
        o << "    vec3 d = lightPosition[" << n << "].xyz - eye.xyz;\n"
          << "    float distance = length(d);\n"
          << "    toLight = distance > 0.0 ? d / distance : vec3(0.0);\n"
          << "    vec4 a = lightAttenuation[" << n << "];\n"
          << "    float denominator = a.x + a.y * distance + a.z * distance * distance;\n"
          << "    attenuation = distance > a.w ? 0.0 : (denominator > 0.0 ? 1.0 / denominator : 1.0);\n";
        if (k.lightTypes[i] == D3DLIGHT_SPOT) {
          o << "    vec4 spot = lightSpot[" << n << "];\n"
            << "    float rho = dot(-toLight, lightDirection[" << n << "].xyz);\n"
            << "    if (rho <= spot.y) attenuation = 0.0;\n"
            << "    else if (rho <= spot.x && spot.x > spot.y)\n"
            << "      attenuation *= pow((rho - spot.y) / (spot.x - spot.y), spot.z);\n";
        }
      }
      o << "    float nDotL = dot(normal, toLight);\n"
        << "    ambientSum += lightAmbient[" << n << "].rgb * attenuation;\n"
        << "    diffuseSum += lightDiffuse[" << n << "].rgb * max(nDotL, 0.0) * attenuation;\n";
      if (k.specularEnable) {
        o << "    if (nDotL > 0.0) {\n"
          << "      float nDotH = dot(normal, normalize(toLight + toViewer));\n"
          << "      if (nDotH > 0.0) specularSum += lightSpecular[" << n
          << "].rgb * pow(nDotH, misc.x) * attenuation;\n"
          << "    }\n";
      }
      o << "  }\n";
    }
    o << "  v_diffuse = vec4(clamp(matEmissive.rgb + matAmbient.rgb * ambientSum + matDiffuse.rgb * diffuseSum, 0.0, "
         "1.0), clamp(matDiffuse.a, 0.0, 1.0));\n";
    if (varyings & kVaryingSpecular)
      o << "  v_specular = "
        << (k.specularEnable ? "vec4(clamp(matSpecular.rgb * specularSum, 0.0, 1.0), vertexSpecular.a)"
                             : "vec4(0.0, 0.0, 0.0, vertexSpecular.a)")
        << ";\n";
  } else {
    o << "  v_diffuse = vertexDiffuse;\n";
    if (varyings & kVaryingSpecular) o << "  v_specular = vertexSpecular;\n";
  }

  if (varyings & kVaryingFog) switch (k.fog) {
    case FogKind::Vertex:
      // The distance is interpolated and the factor taken per pixel, as the
      // reference does: clamping at the vertices would bend linear fog
      // across large polygons.
      o << "  v_fog = " << (k.rangeFog ? "length(eye.xyz)" : "abs(eye.z)") << ";\n";
      break;
    case FogKind::VertexFactorFromSpecularAlpha: o << "  v_fog = vertexSpecular.a;\n"; break;
    default: o << "  v_fog = 1.0;\n"; break;
  }

  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i);
    if (!(varyings & (1 << i))) continue;
    if (i >= k.stageCount) {
      o << "  v_texcoord" << n << " = vec4(0.0, 0.0, 0.0, 1.0);\n";
      continue;
    }
    const VertexStageKey::Stage& st = k.stages[i];
    int inputSize = 4;
    switch (st.texGen) {
      case TexGen::CameraNormal:
        o << "  vec4 t" << n << " = vec4(normal, 1.0);\n";
        inputSize = 3;
        break;
      case TexGen::CameraPosition:
        o << "  vec4 t" << n << " = vec4(eye.xyz, 1.0);\n";
        inputSize = 3;
        break;
      case TexGen::CameraReflection:
        o << "  vec4 t" << n << " = vec4(reflect("
          << (k.localViewer ? "normalize(eye.xyz)" : "vec3(0.0, 0.0, 1.0)") << ", normalize(normal)), 1.0);\n";
        inputSize = 3;
        break;
      default:
        inputSize = k.texCoordSize[st.source];
        if (inputSize)
          o << "  vec4 t" << n << " = a_texcoord" << int(st.source) << ";\n";
        else
          o << "  vec4 t" << n << " = vec4(0.0, 0.0, 0.0, 1.0);\n";
        break;
    }
    if (st.transformCount) {
      // Coordinates with fewer than three components take 1 after their
      // last one, so a 2D coordinate (u, v) meets the matrix as (u, v, 1, 0)
      // and the third row translates it.
      if (inputSize == 1) o << "  t" << n << " = vec4(t" << n << ".x, 1.0, 0.0, 0.0);\n";
      if (inputSize == 2) o << "  t" << n << " = vec4(t" << n << ".xy, 1.0, 0.0);\n";
      o << "  t" << n << " = textureMatrix[" << n << "] * t" << n << ";\n";
    }
    o << "  v_texcoord" << n << " = t" << n << ";\n";
  }
  for (int i = 0; i < kClipPlaneCount; ++i)
    if (k.clipPlanes & (1 << i)) o << "  gl_ClipDistance[" << i << "] = dot(eye, clipPlanes[" << i << "]);\n";
  o << "}\n";
  return o.str();
}

namespace {
std::string Arg(uint8_t arg, int stage, bool alpha) {
  std::string base;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: base = "v_diffuse"; break;
    case D3DTA_CURRENT: base = "current"; break;
    case D3DTA_TEXTURE: base = "tex" + std::to_string(stage); break;
    case D3DTA_TFACTOR: base = "textureFactor"; break;
    case D3DTA_SPECULAR: base = "v_specular"; break;
    case D3DTA_TEMP: base = "temp"; break;
    default: base = "vec4(0.0)"; break;
  }
  if (arg & D3DTA_COMPLEMENT) base = "(vec4(1.0) - " + base + ")";
  if (alpha) return base + ".a";
  if (arg & D3DTA_ALPHAREPLICATE) return base + ".aaa";
  return base + ".rgb";
}

// One operation on either the colour (rgb) or the alpha (a) channel group.
std::string Operation(uint8_t op, const std::string& a0, const std::string& a1, const std::string& a2, int stage,
                      bool alpha) {
  const std::string t = alpha ? "float" : "vec3";
  const std::string s = std::to_string(stage);
  const auto splat = [&](const std::string& scalar) { return alpha ? scalar : "vec3(" + scalar + ")"; };
  switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 + " * " + a2;
    case D3DTOP_MODULATE2X: return a1 + " * " + a2 + " * 2.0";
    case D3DTOP_MODULATE4X: return a1 + " * " + a2 + " * 4.0";
    case D3DTOP_ADD: return a1 + " + " + a2;
    case D3DTOP_ADDSIGNED: return a1 + " + " + a2 + " - " + splat("0.5");
    case D3DTOP_ADDSIGNED2X: return "(" + a1 + " + " + a2 + " - " + splat("0.5") + ") * 2.0";
    case D3DTOP_SUBTRACT: return a1 + " - " + a2;
    case D3DTOP_ADDSMOOTH: return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + a2 + ", " + a1 + ", v_diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + a2 + ", " + a1 + ", tex" + s + ".a)";
    case D3DTOP_BLENDFACTORALPHA: return "mix(" + a2 + ", " + a1 + ", textureFactor.a)";
    case D3DTOP_BLENDCURRENTALPHA: return "mix(" + a2 + ", " + a1 + ", current.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + " + " + a2 + " * (1.0 - tex" + s + ".a)";
    case D3DTOP_MULTIPLYADD: return a0 + " + " + a1 + " * " + a2;
    case D3DTOP_LERP: return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
    default: break;
  }
  // The operations that mix colour and alpha of their arguments read both
  // groups; a1 and a2 are rgb expressions here, the alphas are rebuilt.
  return t + "(0.0)";
}
}  // namespace

std::string GeneratePixelStage(const PixelStageKey& k) {
  std::ostringstream header;
  header << "#version 330 core\n" << kUniformBlock;
  for (int i = 0; i < k.stageCount; ++i) {
    if (k.stages[i].texture == TextureKind::Tex2D) header << "uniform sampler2D u_texture" << i << ";\n";
    if (k.stages[i].texture == TextureKind::Cube) header << "uniform samplerCube u_texture" << i << ";\n";
  }
  header << "out vec4 fragColor;\n";
  // The body first: the varyings declared are the ones it reads.
  std::ostringstream o;
  o << "void main() {\n"
    << "  vec4 current = v_diffuse;\n"
    << "  vec4 temp = vec4(0.0);\n"
    << "  vec2 bumpOffset = vec2(0.0);\n"
    << "  float nextLuminance = 1.0;\n";
  for (int i = 0; i < k.stageCount; ++i) {
    const PixelStageKey::Stage& st = k.stages[i];
    const std::string n = std::to_string(i);
    const bool afterBump =
        i > 0 && (k.stages[i - 1].colorOp == D3DTOP_BUMPENVMAP || k.stages[i - 1].colorOp == D3DTOP_BUMPENVMAPLUMINANCE);
    // A stage without a texture reads opaque black.
    o << "  vec4 tex" << n << " = vec4(0.0, 0.0, 0.0, 1.0);\n";
    if (st.texture != TextureKind::None) {
      o << "  {\n    vec4 tc = v_texcoord" << n << ";\n";
      if (st.projectDivisor) {
        const char* component = "xyzw" + (st.projectDivisor - 1);
        o << "    tc.xyz /= tc." << component[0] << ";\n";
      }
      if (st.texture == TextureKind::Cube) {
        o << "    tex" << n << " = texture(u_texture" << n << ", tc.xyz);\n";
      } else {
        o << "    tex" << n << " = texture(u_texture" << n << ", tc.xy" << (afterBump ? " + bumpOffset" : "")
          << ");\n";
      }
      if (afterBump && k.stages[i - 1].colorOp == D3DTOP_BUMPENVMAPLUMINANCE)
        o << "    tex" << n << " *= nextLuminance;\n";
      o << "  }\n";
    }
    if (afterBump) o << "  bumpOffset = vec2(0.0);\n  nextLuminance = 1.0;\n";

    const std::string dst = st.resultTemp ? "temp" : "current";
    std::string colorExpr;
    bool writeColor = true;
    switch (st.colorOp) {
      case D3DTOP_BUMPENVMAP:
      case D3DTOP_BUMPENVMAPLUMINANCE:
        // The stage perturbs the next stage's coordinates; its own colour
        // result is the colour it received.
        o << "  bumpOffset = vec2(tex" << n << ".r * bumpMatrix[" << n << "].x + tex" << n << ".g * bumpMatrix[" << n
          << "].z, tex" << n << ".r * bumpMatrix[" << n << "].y + tex" << n << ".g * bumpMatrix[" << n << "].w);\n";
        if (st.colorOp == D3DTOP_BUMPENVMAPLUMINANCE)
          o << "  nextLuminance = clamp(tex" << n << ".b * bumpLuminance[" << n << "].x + bumpLuminance[" << n
            << "].y, 0.0, 1.0);\n";
        writeColor = false;
        break;
      case D3DTOP_MODULATEALPHA_ADDCOLOR:
        colorExpr = Arg(st.colorArg1, i, false) + " + " + Arg(st.colorArg1, i, true) + " * " + Arg(st.colorArg2, i, false);
        break;
      case D3DTOP_MODULATECOLOR_ADDALPHA:
        colorExpr = Arg(st.colorArg1, i, false) + " * " + Arg(st.colorArg2, i, false) + " + vec3(" +
                    Arg(st.colorArg1, i, true) + ")";
        break;
      case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
        colorExpr = Arg(st.colorArg1, i, false) + " + (1.0 - " + Arg(st.colorArg1, i, true) + ") * " +
                    Arg(st.colorArg2, i, false);
        break;
      case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
        colorExpr = "(vec3(1.0) - " + Arg(st.colorArg1, i, false) + ") * " + Arg(st.colorArg2, i, false) + " + vec3(" +
                    Arg(st.colorArg1, i, true) + ")";
        break;
      case D3DTOP_DOTPRODUCT3:
        colorExpr = "vec3(4.0 * dot(" + Arg(st.colorArg1, i, false) + " - vec3(0.5), " + Arg(st.colorArg2, i, false) +
                    " - vec3(0.5)))";
        break;
      default:
        colorExpr = Operation(st.colorOp, Arg(st.colorArg0, i, false), Arg(st.colorArg1, i, false),
                              Arg(st.colorArg2, i, false), i, false);
        break;
    }
    std::string alphaExpr;
    switch (st.alphaOp) {
      case D3DTOP_DISABLE:
      case D3DTOP_BUMPENVMAP:
      case D3DTOP_BUMPENVMAPLUMINANCE: alphaExpr = "current.a"; break;
      case D3DTOP_MODULATEALPHA_ADDCOLOR:
      case D3DTOP_MODULATECOLOR_ADDALPHA:
      case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
      case D3DTOP_MODULATEINVCOLOR_ADDALPHA: alphaExpr = Arg(st.alphaArg1, i, true); break;
      case D3DTOP_DOTPRODUCT3:
        alphaExpr = "4.0 * dot(" + Arg(st.alphaArg1, i, false) + " - vec3(0.5), " + Arg(st.alphaArg2, i, false) +
                    " - vec3(0.5))";
        break;
      default:
        alphaExpr = Operation(st.alphaOp, Arg(st.alphaArg0, i, true), Arg(st.alphaArg1, i, true),
                              Arg(st.alphaArg2, i, true), i, true);
        break;
    }
    // DOTPRODUCT3 as the colour operation fills alpha too.
    if (st.colorOp == D3DTOP_DOTPRODUCT3) alphaExpr = "stageColor.r";
    // A bump stage passes the alpha it received, whatever its alpha operation.
    if (st.colorOp == D3DTOP_BUMPENVMAP || st.colorOp == D3DTOP_BUMPENVMAPLUMINANCE) alphaExpr = "current.a";
    o << "  {\n";
    o << "    vec3 stageColor = " << (writeColor ? "clamp(" + colorExpr + ", 0.0, 1.0)" : "current.rgb") << ";\n";
    o << "    float stageAlpha = clamp(" << alphaExpr << ", 0.0, 1.0);\n";
    o << "    " << dst << " = vec4(stageColor, stageAlpha);\n";
    o << "  }\n";
  }
  o << "  vec4 color = current;\n";
  if (k.specularAdd) o << "  color.rgb = clamp(color.rgb + v_specular.rgb, 0.0, 1.0);\n";
  o << PixelStageTail(k);
  const std::string body = o.str();
  return header.str() + VaryingDeclarations("in", k.flatShade, VaryingsReadBy(body)) + body;
}

std::string PixelStageTail(const PixelStageKey& k) {
  std::ostringstream o;
  if (k.fog != FogKind::None) {
    o << "  float fogFactor;\n";
    if (k.fog == FogKind::Table) {
      o << "  float fogDepth = " << (k.fogFromW ? "1.0 / gl_FragCoord.w" : "gl_FragCoord.z") << ";\n";
      EmitFogFactor(o, k.fogMode, "fogDepth", "fogFactor", true);
    } else if (k.fog == FogKind::Vertex) {
      EmitFogFactor(o, k.fogMode, "v_fog", "fogFactor", false);
    } else {
      o << "  fogFactor = clamp(v_fog, 0.0, 1.0);\n";
    }
    o << "  color.rgb = mix(fogColor.rgb, color.rgb, fogFactor);\n";
  }
  if (k.alphaFunc) {
    // Direct3D compares the 8-bit alpha with the 8-bit reference.
    static const char* kCompare[] = {"", "false", "<", "==", "<=", ">", "!=", ">=", "true"};
    o << "  float alpha8 = floor(clamp(color.a, 0.0, 1.0) * 255.0 + 0.5);\n";
    if (k.alphaFunc == D3DCMP_NEVER)
      o << "  discard;\n";
    else
      o << "  if (!(alpha8 " << kCompare[k.alphaFunc] << " misc.y)) discard;\n";
  }
  o << "  fragColor = color;\n}\n";
  return o.str();
}

}  // namespace d3d8
