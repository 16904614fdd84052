#include "Implementation/Validation.h"

#include <algorithm>

#include "platform_log.h"

namespace d3d8 {
namespace {

bool ArgumentSupported(DWORD arg, const D3DCAPS8& caps) {
  const DWORD source = arg & D3DTA_SELECTMASK;
  if (source > D3DTA_TEMP) return false;
  if (source == D3DTA_TEMP && !(caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP)) return false;
  return (arg & ~DWORD(0x3F)) == 0;
}

bool FilterSupported(DWORD filter, DWORD caps, bool mip) {
  switch (filter) {
    case D3DTEXF_NONE: return mip;
    case D3DTEXF_POINT: return true;
    case D3DTEXF_LINEAR: return (caps & (D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFLINEAR)) != 0;
    case D3DTEXF_ANISOTROPIC: return !mip && (caps & D3DPTFILTERCAPS_MINFANISOTROPIC) != 0;
    default: return false;
  }
}
}  // namespace

bool StageFiltersSupported(const std::array<DWORD, kStageStateCount>& t, TextureKind kind, const D3DCAPS8& caps) {
  const DWORD filterCaps = kind == TextureKind::Cube ? caps.CubeTextureFilterCaps : caps.TextureFilterCaps;
  return FilterSupported(t[D3DTSS_MAGFILTER], filterCaps, false) &&
         FilterSupported(t[D3DTSS_MINFILTER], filterCaps, false) && FilterSupported(t[D3DTSS_MIPFILTER], filterCaps, true);
}

HRESULT ValidateState(const DeviceState& s, const D3DCAPS8& caps, const StageTextures& textures) {
  DWORD texturesUsed = 0;
  for (int stage = 0; stage < kStageCount; ++stage) {
    const auto& t = s.stageStates[stage];
    const DWORD colorOp = t[D3DTSS_COLOROP];
    if (colorOp == D3DTOP_DISABLE) break;
    if (DWORD(stage) >= caps.MaxTextureBlendStages) return D3DERR_TOOMANYOPERATIONS;
    if (colorOp > D3DTOP_LERP || !(caps.TextureOpCaps & (1u << (colorOp - 1)))) return D3DERR_UNSUPPORTEDCOLOROPERATION;
    // An alpha operation switched off under a colour one passes the alpha on,
    // as cards of the time did.
    const DWORD alphaOp = t[D3DTSS_ALPHAOP];
    if (alphaOp > D3DTOP_LERP || (alphaOp != D3DTOP_DISABLE && !(caps.TextureOpCaps & (1u << (alphaOp - 1)))))
      return D3DERR_UNSUPPORTEDALPHAOPERATION;
    // These operations combine colour with alpha and exist for colour only.
    if (alphaOp == D3DTOP_BUMPENVMAP || alphaOp == D3DTOP_BUMPENVMAPLUMINANCE ||
        (alphaOp >= D3DTOP_MODULATEALPHA_ADDCOLOR && alphaOp <= D3DTOP_MODULATEINVCOLOR_ADDALPHA))
      return D3DERR_UNSUPPORTEDALPHAOPERATION;
    const bool threeArgs = colorOp == D3DTOP_MULTIPLYADD || colorOp == D3DTOP_LERP;
    if (!ArgumentSupported(t[D3DTSS_COLORARG1], caps) || !ArgumentSupported(t[D3DTSS_COLORARG2], caps) ||
        (threeArgs && !ArgumentSupported(t[D3DTSS_COLORARG0], caps)))
      return D3DERR_UNSUPPORTEDCOLORARG;
    const bool threeAlphaArgs = alphaOp == D3DTOP_MULTIPLYADD || alphaOp == D3DTOP_LERP;
    if (!ArgumentSupported(t[D3DTSS_ALPHAARG1], caps) || !ArgumentSupported(t[D3DTSS_ALPHAARG2], caps) ||
        (threeAlphaArgs && !ArgumentSupported(t[D3DTSS_ALPHAARG0], caps)))
      return D3DERR_UNSUPPORTEDALPHAARG;
    if (colorOp == D3DTOP_BUMPENVMAP || colorOp == D3DTOP_BUMPENVMAPLUMINANCE) {
      // The perturbed coordinates feed the next stage, which must exist.
      if (stage + 1 >= kStageCount || s.stageStates[stage + 1][D3DTSS_COLOROP] == D3DTOP_DISABLE)
        return D3DERR_UNSUPPORTEDCOLOROPERATION;
    }
    if (textures.kinds[stage] != TextureKind::None) {
      ++texturesUsed;
      if (!StageFiltersSupported(t, textures.kinds[stage], caps)) return D3DERR_UNSUPPORTEDTEXTUREFILTER;
    }
  }
  if (texturesUsed > caps.MaxSimultaneousTextures) return D3DERR_TOOMANYOPERATIONS;
  const auto& rs = s.renderStates;
  if (rs[D3DRS_ALPHABLENDENABLE]) {
    const DWORD src = rs[D3DRS_SRCBLEND], dst = rs[D3DRS_DESTBLEND];
    if (src < D3DBLEND_ZERO || src > D3DBLEND_BOTHINVSRCALPHA || !(caps.SrcBlendCaps & (1u << (src - 1))) ||
        dst < D3DBLEND_ZERO || dst > D3DBLEND_BOTHINVSRCALPHA || !(caps.DestBlendCaps & (1u << (dst - 1))))
      return D3DERR_CONFLICTINGRENDERSTATE;
  }
  return D3D_OK;
}

void NoteUnsupportedRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  const char* what = nullptr;
  switch (state) {
    case D3DRS_ZENABLE: what = value == D3DZB_USEW ? "W-buffering (D3DZB_USEW; depth is z)" : nullptr; break;
    case D3DRS_LINEPATTERN: what = value ? "line patterns" : nullptr; break;
    case D3DRS_ZVISIBLE: what = value ? "D3DRS_ZVISIBLE" : nullptr; break;
    case D3DRS_EDGEANTIALIAS: what = value ? "edge antialiasing" : nullptr; break;
    case D3DRS_VERTEXBLEND: what = value ? "vertex blending" : nullptr; break;
    case D3DRS_INDEXEDVERTEXBLENDENABLE: what = value ? "indexed vertex blending" : nullptr; break;
    case D3DRS_POINTSPRITEENABLE: what = value ? "point sprites" : nullptr; break;
    case D3DRS_POINTSCALEENABLE: what = value ? "point scaling" : nullptr; break;
    case D3DRS_SHADEMODE: what = value == D3DSHADE_PHONG ? "Phong shading (drawn as Gouraud)" : nullptr; break;
    case D3DRS_PATCHSEGMENTS:
    case D3DRS_PATCHEDGESTYLE:
    case D3DRS_POSITIONORDER:
    case D3DRS_NORMALORDER: break;
    default: break;
  }
  if (!what) return;
  platform::LogOnce(what, "Direct3D: %s not supported; the state is recorded and has no effect\n", what);
}

bool ParseDeclaration(const DWORD* tokens, std::vector<DWORD>& copy, VertexInputLayout& layout) {
  copy.clear();
  layout = VertexInputLayout{};
  int stream = -1;
  uint16_t offset = 0;
  for (size_t i = 0; i < 1024; ++i) {
    const DWORD token = tokens[i];
    copy.push_back(token);
    if (token == D3DVSD_END()) return stream >= 0;
    const DWORD type = (token & D3DVSD_TOKENTYPEMASK) >> D3DVSD_TOKENTYPESHIFT;
    switch (type) {
      case D3DVSD_TOKEN_NOP: break;
      case D3DVSD_TOKEN_STREAM:
        if (token & D3DVSD_STREAMTESSMASK) return false;
        stream = int(token & D3DVSD_STREAMNUMBERMASK);
        offset = 0;
        break;
      case D3DVSD_TOKEN_STREAMDATA:
        if (stream < 0) return false;
        if (token & D3DVSD_DATALOADTYPEMASK) {
          offset = uint16_t(offset + 4 * ((token & D3DVSD_SKIPCOUNTMASK) >> D3DVSD_SKIPCOUNTSHIFT));
        } else {
          const uint8_t dataType = uint8_t((token & D3DVSD_DATATYPEMASK) >> D3DVSD_DATATYPESHIFT);
          const uint8_t reg = uint8_t(token & D3DVSD_VERTEXREGMASK);
          if (DeclTypeSize(dataType) == 0 || reg > 16) return false;
          layout.elements.push_back({uint8_t(stream), offset, dataType, reg});
          offset = uint16_t(offset + DeclTypeSize(dataType));
          // The fixed-function registers tell the vertex stage what it has.
          if (reg == D3DVSDE_NORMAL) layout.hasNormal = true;
          if (reg == D3DVSDE_DIFFUSE) layout.hasDiffuse = true;
          if (reg == D3DVSDE_SPECULAR) layout.hasSpecular = true;
          if (reg >= D3DVSDE_TEXCOORD0 && reg <= D3DVSDE_TEXCOORD7) {
            const int set = reg - D3DVSDE_TEXCOORD0;
            layout.texCoordSize[set] = uint8_t(dataType <= D3DVSDT_FLOAT4 ? dataType + 1 : 4);
            layout.texCoordCount = uint8_t(std::max<int>(layout.texCoordCount, set + 1));
          }
        }
        break;
      case D3DVSD_TOKEN_CONSTMEM: {
        // Constants follow the token: four DWORDs each.
        const DWORD count = (token & D3DVSD_CONSTCOUNTMASK) >> D3DVSD_CONSTCOUNTSHIFT;
        for (DWORD k = 0; k < count * 4; ++k) copy.push_back(tokens[++i]);
        break;
      }
      case D3DVSD_TOKEN_EXT: {
        const DWORD count = (token & D3DVSD_EXTCOUNTMASK) >> D3DVSD_EXTCOUNTSHIFT;
        for (DWORD k = 0; k < count; ++k) copy.push_back(tokens[++i]);
        break;
      }
      default: return false;  // tessellator tokens: no patches
    }
  }
  return false;
}

}  // namespace d3d8
