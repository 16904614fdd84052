#include "Implementation/VertexInput.h"

namespace d3d8 {

UINT DeclTypeSize(uint8_t type) {
  switch (type) {
    case D3DVSDT_FLOAT1: return 4;
    case D3DVSDT_FLOAT2: return 8;
    case D3DVSDT_FLOAT3: return 12;
    case D3DVSDT_FLOAT4: return 16;
    case D3DVSDT_D3DCOLOR: return 4;
    case D3DVSDT_UBYTE4: return 4;
    case D3DVSDT_SHORT2: return 4;
    case D3DVSDT_SHORT4: return 8;
    default: return 0;
  }
}

bool FvfValid(DWORD fvf) {
  if (fvf & (D3DFVF_RESERVED0 | D3DFVF_RESERVED2)) return false;
  if (((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) > 8) return false;
  // Bits above the eight texture-coordinate sizes are not defined.
  return (fvf & 0xFFFFFFFF) == fvf;
}

VertexInputLayout LayoutFromFvf(DWORD fvf) {
  VertexInputLayout layout;
  uint16_t offset = 0;
  const auto add = [&](uint8_t type, uint8_t reg) {
    layout.elements.push_back({0, offset, type, reg});
    offset = uint16_t(offset + DeclTypeSize(type));
  };
  const DWORD position = fvf & D3DFVF_POSITION_MASK;
  if (position == D3DFVF_XYZRHW) {
    add(D3DVSDT_FLOAT4, D3DVSDE_POSITION);
    layout.positionTransformed = true;
  } else if (position != 0) {
    add(D3DVSDT_FLOAT3, D3DVSDE_POSITION);
    int weights = position == D3DFVF_XYZ ? 0 : int((position - D3DFVF_XYZB1) / 2 + 1);
    if (weights > 0 && (fvf & D3DFVF_LASTBETA_UBYTE4)) {
      // The last "weight" holds four blend indices.
      --weights;
      if (weights > 0) add(uint8_t(D3DVSDT_FLOAT1 + weights - 1), D3DVSDE_BLENDWEIGHT);
      add(D3DVSDT_UBYTE4, D3DVSDE_BLENDINDICES);
    } else if (weights > 0) {
      // Five weights do not fit one register: the fifth is skipped.
      if (weights > 4) {
        add(D3DVSDT_FLOAT4, D3DVSDE_BLENDWEIGHT);
        offset = uint16_t(offset + 4);
      } else {
        add(uint8_t(D3DVSDT_FLOAT1 + weights - 1), D3DVSDE_BLENDWEIGHT);
      }
    }
    layout.blendWeights = uint8_t(weights);
  }
  if (fvf & D3DFVF_NORMAL) {
    add(D3DVSDT_FLOAT3, D3DVSDE_NORMAL);
    layout.hasNormal = true;
  }
  if (fvf & D3DFVF_PSIZE) {
    add(D3DVSDT_FLOAT1, D3DVSDE_PSIZE);
    layout.hasPointSize = true;
  }
  if (fvf & D3DFVF_DIFFUSE) {
    add(D3DVSDT_D3DCOLOR, D3DVSDE_DIFFUSE);
    layout.hasDiffuse = true;
  }
  if (fvf & D3DFVF_SPECULAR) {
    add(D3DVSDT_D3DCOLOR, D3DVSDE_SPECULAR);
    layout.hasSpecular = true;
  }
  const DWORD sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  layout.texCoordCount = uint8_t(sets > 8 ? 8 : sets);
  for (DWORD i = 0; i < layout.texCoordCount; ++i) {
    static const uint8_t kFloats[4] = {2, 3, 4, 1};  // by the two size bits of the set
    const uint8_t floats = kFloats[(fvf >> (16 + 2 * i)) & 3];
    layout.texCoordSize[i] = floats;
    add(uint8_t(D3DVSDT_FLOAT1 + floats - 1), uint8_t(D3DVSDE_TEXCOORD0 + i));
  }
  layout.stride = offset;
  return layout;
}

UINT FvfVertexSize(DWORD fvf) {
  if (!FvfValid(fvf)) return 0;
  return LayoutFromFvf(fvf).stride;
}

}  // namespace d3d8
