// Shader text to tokens in a probe: the reference's assembler through the
// wrapper beside it (D3D8_REFERENCE), or D3DX's D3DXAssembleShader here. Both
// answer to AssembleShaderText.
#pragma once

#ifdef D3D8_REFERENCE
#include "d3dx_asm.h"
#else
#include "d3dx8.h"
inline HRESULT AssembleShaderText(const char* text, UINT length, ID3DXBuffer** code, ID3DXBuffer** errors) {
  return D3DXAssembleShader(text, length, 0, nullptr, code, errors);
}
#endif
