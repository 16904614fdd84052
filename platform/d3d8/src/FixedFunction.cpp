#include "Implementation/FixedFunction.h"

#include <algorithm>
#include <cmath>

namespace d3d8 {
namespace {

bool UsesTexture(DWORD op, DWORD arg0, DWORD arg1, DWORD arg2) {
  const auto isTex = [](DWORD arg) { return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
  switch (op) {
    case D3DTOP_DISABLE: return false;
    case D3DTOP_BLENDTEXTUREALPHA:
    case D3DTOP_BLENDTEXTUREALPHAPM:
    case D3DTOP_BUMPENVMAP:
    case D3DTOP_BUMPENVMAPLUMINANCE: return true;
    case D3DTOP_SELECTARG1: return isTex(arg1);
    case D3DTOP_SELECTARG2: return isTex(arg2);
    case D3DTOP_MULTIPLYADD:
    case D3DTOP_LERP: return isTex(arg0) || isTex(arg1) || isTex(arg2);
    default: return isTex(arg1) || isTex(arg2);
  }
}

void ColorToFloats(DWORD color, float out[4]) {
  out[0] = float((color >> 16) & 0xFF) / 255.0f;
  out[1] = float((color >> 8) & 0xFF) / 255.0f;
  out[2] = float(color & 0xFF) / 255.0f;
  out[3] = float(color >> 24) / 255.0f;
}

void CopyMatrix(const D3DMATRIX& m, float out[16]) { memcpy(out, &m, sizeof(float) * 16); }

void CopyColor(const D3DCOLORVALUE& c, float out[4]) {
  out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
}

// Row vector times matrix.
void TransformRow(const float v[4], const D3DMATRIX& m, float out[4]) {
  for (int c = 0; c < 4; ++c) out[c] = v[0] * m.m[0][c] + v[1] * m.m[1][c] + v[2] * m.m[2][c] + v[3] * m.m[3][c];
}
}  // namespace

D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  return r;
}

D3DMATRIX Transpose(const D3DMATRIX& m) {
  D3DMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m.m[j][i];
  return r;
}

bool Invert(const D3DMATRIX& mat, D3DMATRIX& out) {
  // Gauss-Jordan elimination with partial pivoting, in double precision.
  double a[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      a[i][j] = mat.m[i][j];
      a[i][j + 4] = i == j ? 1.0 : 0.0;
    }
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    if (std::fabs(a[pivot][col]) < 1e-30) return false;
    for (int j = 0; j < 8; ++j) std::swap(a[col][j], a[pivot][j]);
    const double inv = 1.0 / a[col][col];
    for (int j = 0; j < 8; ++j) a[col][j] *= inv;
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double f = a[r][col];
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[col][j];
    }
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out.m[i][j] = float(a[i][j + 4]);
  return true;
}

PixelStageKey BuildPixelStageKey(const DeviceState& s, const StageTextures& textures, bool transformedInput) {
  PixelStageKey key;
  const auto& rs = s.renderStates;
  int count = 0;
  for (; count < kStageCount; ++count) {
    const auto& t = s.stageStates[count];
    if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE || t[D3DTSS_COLOROP] > D3DTOP_LERP) break;
    PixelStageKey::Stage& st = key.stages[count];
    st.colorOp = uint8_t(t[D3DTSS_COLOROP]);
    st.colorArg0 = uint8_t(t[D3DTSS_COLORARG0] & 0x3F);
    st.colorArg1 = uint8_t(t[D3DTSS_COLORARG1] & 0x3F);
    st.colorArg2 = uint8_t(t[D3DTSS_COLORARG2] & 0x3F);
    st.alphaOp = uint8_t(t[D3DTSS_ALPHAOP] > D3DTOP_LERP ? DWORD(D3DTOP_DISABLE) : t[D3DTSS_ALPHAOP]);
    st.alphaArg0 = uint8_t(t[D3DTSS_ALPHAARG0] & 0x3F);
    st.alphaArg1 = uint8_t(t[D3DTSS_ALPHAARG1] & 0x3F);
    st.alphaArg2 = uint8_t(t[D3DTSS_ALPHAARG2] & 0x3F);
    st.resultTemp = (t[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP;
    const bool previousBump = count > 0 && (key.stages[count - 1].colorOp == D3DTOP_BUMPENVMAP ||
                                            key.stages[count - 1].colorOp == D3DTOP_BUMPENVMAPLUMINANCE);
    if (!previousBump && textures.kinds[count] == TextureKind::None) {
      // An operation that reads a texture when none is set passes the
      // current value on; the stage's other operation still runs, and so do
      // the stages after it (measured on the reference).
      if (UsesTexture(st.colorOp, st.colorArg0, st.colorArg1, st.colorArg2)) {
        st.colorOp = D3DTOP_SELECTARG1;
        st.colorArg1 = D3DTA_CURRENT;
      }
      if (UsesTexture(st.alphaOp, st.alphaArg0, st.alphaArg1, st.alphaArg2)) {
        st.alphaOp = D3DTOP_SELECTARG1;
        st.alphaArg1 = D3DTA_CURRENT;
      }
    }
    const bool sampled = previousBump ||
                         UsesTexture(st.colorOp, st.colorArg0, st.colorArg1, st.colorArg2) ||
                         UsesTexture(st.alphaOp, st.alphaArg0, st.alphaArg1, st.alphaArg2);
    st.texture = sampled ? textures.kinds[count] : TextureKind::None;
    st.coordCount = st.texture == TextureKind::Cube ? 3 : 2;
    const DWORD flags = t[D3DTSS_TEXTURETRANSFORMFLAGS];
    if (st.texture != TextureKind::None && (flags & D3DTTFF_PROJECTED)) {
      // Pre-transformed coordinates are divided by their last given component.
      const DWORD n = flags & 0xFF;
      st.projectDivisor = uint8_t(n >= 2 && n <= 4 ? n : (transformedInput ? 4 : 0));
    }
  }
  key.stageCount = uint8_t(count);
  if (rs[D3DRS_ALPHATESTENABLE] && rs[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS && rs[D3DRS_ALPHAFUNC] >= D3DCMP_NEVER &&
      rs[D3DRS_ALPHAFUNC] <= D3DCMP_ALWAYS)
    key.alphaFunc = uint8_t(rs[D3DRS_ALPHAFUNC]);
  if (rs[D3DRS_FOGENABLE]) {
    if (rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE && rs[D3DRS_FOGTABLEMODE] <= D3DFOG_LINEAR) {
      key.fog = FogKind::Table;
      key.fogMode = uint8_t(rs[D3DRS_FOGTABLEMODE]);
      // Perspective projections fog by eye depth (w), others and
      // pre-transformed vertices by device z (measured on the reference).
      key.fogFromW = s.transforms[kProjection]._34 != 0.0f && !transformedInput;
    } else if (!transformedInput && rs[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE && rs[D3DRS_FOGVERTEXMODE] <= D3DFOG_LINEAR) {
      key.fog = FogKind::Vertex;
      key.fogMode = uint8_t(rs[D3DRS_FOGVERTEXMODE]);
    } else {
      key.fog = FogKind::VertexFactorFromSpecularAlpha;
    }
  }
  key.specularAdd = rs[D3DRS_SPECULARENABLE] != 0;
  key.flatShade = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  return key;
}

VertexStageKey BuildVertexStageKey(const DeviceState& s, const VertexInputLayout& layout, const PixelStageKey& pixel) {
  VertexStageKey key;
  const auto& rs = s.renderStates;
  key.transformed = layout.positionTransformed;
  key.hasNormal = layout.hasNormal;
  key.hasDiffuse = layout.hasDiffuse;
  key.hasSpecular = layout.hasSpecular;
  for (int i = 0; i < layout.texCoordCount && i < 8; ++i) key.texCoordSize[i] = layout.texCoordSize[i];
  key.lighting = rs[D3DRS_LIGHTING] && !layout.positionTransformed;
  if (key.lighting) {
    key.localViewer = rs[D3DRS_LOCALVIEWER] != 0;
    key.normalizeNormals = rs[D3DRS_NORMALIZENORMALS] != 0;
    key.specularEnable = rs[D3DRS_SPECULARENABLE] != 0;
    const bool vertexColors = rs[D3DRS_COLORVERTEX] != 0;
    const auto source = [&](D3DRENDERSTATETYPE state) -> uint8_t {
      const DWORD v = rs[state];
      if (!vertexColors) return D3DMCS_MATERIAL;
      if (v == D3DMCS_COLOR1 && layout.hasDiffuse) return D3DMCS_COLOR1;
      if (v == D3DMCS_COLOR2 && layout.hasSpecular) return D3DMCS_COLOR2;
      return D3DMCS_MATERIAL;
    };
    key.diffuseSource = source(D3DRS_DIFFUSEMATERIALSOURCE);
    key.ambientSource = source(D3DRS_AMBIENTMATERIALSOURCE);
    key.specularSource = source(D3DRS_SPECULARMATERIALSOURCE);
    key.emissiveSource = source(D3DRS_EMISSIVEMATERIALSOURCE);
    for (const auto& entry : s.lights) {
      if (!entry.second.enabled) continue;
      if (key.lightCount == kMaxActiveLights) break;
      key.lightTypes[key.lightCount++] = uint8_t(entry.second.light.Type);
    }
  }
  key.fog = pixel.fog;
  key.rangeFog = pixel.fog == FogKind::Vertex && rs[D3DRS_RANGEFOGENABLE] != 0;
  key.clipPlanes = layout.positionTransformed ? 0 : uint8_t(rs[D3DRS_CLIPPLANEENABLE] & 0x3F);
  key.flatShade = pixel.flatShade;
  key.stageCount = pixel.stageCount;
  for (int i = 0; i < pixel.stageCount; ++i) {
    const auto& t = s.stageStates[i];
    VertexStageKey::Stage& st = key.stages[i];
    const DWORD index = t[D3DTSS_TEXCOORDINDEX];
    st.source = uint8_t(std::min<DWORD>(index & 0xFFFF, 7));
    if (!layout.positionTransformed) {
      const DWORD gen = index >> 16;
      st.texGen = gen <= 3 ? TexGen(gen) : TexGen::PassThrough;
      const DWORD flags = t[D3DTSS_TEXTURETRANSFORMFLAGS];
      st.transformCount = uint8_t(std::min<DWORD>(flags & 0xFF, 4));
      st.projected = (flags & D3DTTFF_PROJECTED) != 0;
    }
  }
  return key;
}

void BuildFixedFunctionUniforms(const DeviceState& s, const VertexStageKey& key, FixedFunctionUniforms& u) {
  memset(&u, 0, sizeof(u));
  BuildVertexStageUniforms(s, key, u);
  BuildSharedUniforms(s, u);
}

void BuildVertexStageUniforms(const DeviceState& s, const VertexStageKey& key, FixedFunctionUniforms& u) {
  const auto& rs = s.renderStates;
  const D3DMATRIX& view = s.transforms[kView];
  const D3DMATRIX worldView = Multiply(s.transforms[kWorld0], view);
  CopyMatrix(worldView, u.worldView);
  CopyMatrix(s.transforms[kProjection], u.projection);
  // World x view x projection in this order, as applications multiply it
  // for their vertex shaders; stored transposed, one column per vec4.
  CopyMatrix(Transpose(Multiply(worldView, s.transforms[kProjection])), u.worldViewProjectionColumns);
  D3DMATRIX inverse;
  if (!Invert(worldView, inverse)) inverse = worldView;
  CopyMatrix(Transpose(inverse), u.normalMatrix);
  for (int i = 0; i < kStageCount; ++i) CopyMatrix(s.transforms[kTexture0 + i], u.textureMatrix[i]);

  CopyColor(s.material.Diffuse, u.materialDiffuse);
  CopyColor(s.material.Ambient, u.materialAmbient);
  CopyColor(s.material.Specular, u.materialSpecular);
  CopyColor(s.material.Emissive, u.materialEmissive);
  ColorToFloats(rs[D3DRS_AMBIENT], u.globalAmbient);
  // The light arrays hold the active lights and nothing else.
  memset(u.lightDiffuse, 0, sizeof(u.lightDiffuse));
  memset(u.lightSpecular, 0, sizeof(u.lightSpecular));
  memset(u.lightAmbient, 0, sizeof(u.lightAmbient));
  memset(u.lightPosition, 0, sizeof(u.lightPosition));
  memset(u.lightDirection, 0, sizeof(u.lightDirection));
  memset(u.lightAttenuation, 0, sizeof(u.lightAttenuation));
  memset(u.lightSpot, 0, sizeof(u.lightSpot));
  if (key.lighting) {
    int n = 0;
    for (const auto& entry : s.lights) {
      if (!entry.second.enabled) continue;
      if (n == kMaxActiveLights) break;
      const D3DLIGHT8& l = entry.second.light;
      CopyColor(l.Diffuse, u.lightDiffuse[n]);
      CopyColor(l.Specular, u.lightSpecular[n]);
      CopyColor(l.Ambient, u.lightAmbient[n]);
      const float position[4] = {l.Position.x, l.Position.y, l.Position.z, 1.0f};
      TransformRow(position, view, u.lightPosition[n]);
      const float direction[4] = {l.Direction.x, l.Direction.y, l.Direction.z, 0.0f};
      TransformRow(direction, view, u.lightDirection[n]);
      const float length = std::sqrt(u.lightDirection[n][0] * u.lightDirection[n][0] +
                                     u.lightDirection[n][1] * u.lightDirection[n][1] +
                                     u.lightDirection[n][2] * u.lightDirection[n][2]);
      if (length > 0)
        for (int c = 0; c < 3; ++c) u.lightDirection[n][c] /= length;
      u.lightAttenuation[n][0] = l.Attenuation0;
      u.lightAttenuation[n][1] = l.Attenuation1;
      u.lightAttenuation[n][2] = l.Attenuation2;
      u.lightAttenuation[n][3] = l.Range;
      u.lightSpot[n][0] = std::cos(l.Theta * 0.5f);
      u.lightSpot[n][1] = std::cos(l.Phi * 0.5f);
      u.lightSpot[n][2] = l.Falloff;
      ++n;
    }
  }
  u.misc[0] = s.material.Power;
  if (key.clipPlanes) {
    // Planes are given in world space; the generated code tests view-space
    // positions, so each plane goes through the inverse transpose of the view.
    D3DMATRIX inverseView;
    if (!Invert(view, inverseView)) inverseView = view;
    const D3DMATRIX toView = Transpose(inverseView);
    for (int i = 0; i < kClipPlaneCount; ++i) TransformRow(s.clipPlanes[i].data(), toView, u.clipPlanes[i]);
  } else {
    memset(u.clipPlanes, 0, sizeof(u.clipPlanes));
  }
}

void BuildSharedUniforms(const DeviceState& s, FixedFunctionUniforms& u) {
  const auto& rs = s.renderStates;
  u.misc[1] = float(rs[D3DRS_ALPHAREF] & 0xFF);
  u.fog[0] = AsFloat(rs[D3DRS_FOGSTART]);
  u.fog[1] = AsFloat(rs[D3DRS_FOGEND]);
  u.fog[2] = AsFloat(rs[D3DRS_FOGDENSITY]);
  ColorToFloats(rs[D3DRS_FOGCOLOR], u.fogColor);
  ColorToFloats(rs[D3DRS_TEXTUREFACTOR], u.textureFactor);
  u.viewport[0] = float(s.viewport.X);
  u.viewport[1] = float(s.viewport.Y);
  u.viewport[2] = float(std::max<DWORD>(1, s.viewport.Width));
  u.viewport[3] = float(std::max<DWORD>(1, s.viewport.Height));
  for (int i = 0; i < kStageCount; ++i) {
    const auto& t = s.stageStates[i];
    u.bumpMatrix[i][0] = AsFloat(t[D3DTSS_BUMPENVMAT00]);
    u.bumpMatrix[i][1] = AsFloat(t[D3DTSS_BUMPENVMAT01]);
    u.bumpMatrix[i][2] = AsFloat(t[D3DTSS_BUMPENVMAT10]);
    u.bumpMatrix[i][3] = AsFloat(t[D3DTSS_BUMPENVMAT11]);
    u.bumpLuminance[i][0] = AsFloat(t[D3DTSS_BUMPENVLSCALE]);
    u.bumpLuminance[i][1] = AsFloat(t[D3DTSS_BUMPENVLOFFSET]);
  }
}

}  // namespace d3d8
