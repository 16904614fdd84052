// Vertex input as a list of elements (stream, offset, data type, input
// register), the one form both vertex paths feed the GPU with: an FVF code is
// turned into elements on the fixed-function registers (D3DVSDE_*), and a
// vertex-shader declaration names its registers itself.
#pragma once

#include <cstdint>
#include <vector>

#include "d3d8types.h"

namespace d3d8 {

struct VertexElement {
  uint8_t stream;
  uint16_t offset;
  uint8_t type;      // D3DVSDT_*
  uint8_t reg;       // input register; the GL attribute location
};

struct VertexInputLayout {
  std::vector<VertexElement> elements;
  uint16_t stride = 0;  // bytes of one vertex of stream 0 (FVF layouts)
  // What the fixed-function vertex stage may read.
  bool positionTransformed = false;  // XYZRHW: screen-space position, w = 1 / rhw
  uint8_t blendWeights = 0;          // XYZB1..XYZB5 weights (vertex blending is not implemented)
  bool hasNormal = false;
  bool hasPointSize = false;
  bool hasDiffuse = false;
  bool hasSpecular = false;
  uint8_t texCoordCount = 0;
  uint8_t texCoordSize[8] = {};  // floats per set
};

// The size of one vertex of an FVF code, 0 for an invalid code.
UINT FvfVertexSize(DWORD fvf);
// Whether the code can be drawn (one position kind, no reserved bits).
bool FvfValid(DWORD fvf);
// The elements of an FVF code, all in stream 0.
VertexInputLayout LayoutFromFvf(DWORD fvf);
// The bytes of one element of a declaration data type.
UINT DeclTypeSize(uint8_t type);

}  // namespace d3d8
