// Shared by the shader tests: shader text to read code, and float comparison
// that treats infinities and the largest floats of Direct3D's special cases
// as values like any other.
#pragma once

#include <cmath>
#include <string>

#include "d3d8_shader_code.h"
#include "d3dx8.h"

namespace d3d8::shader::testing {

// Assembles and reads `text`; false with the assembler's or reader's message.
inline bool ReadText(const char* text, ShaderCode* code, std::string* error) {
  ID3DXBuffer* tokens = nullptr;
  ID3DXBuffer* errors = nullptr;
  const HRESULT hr = D3DXAssembleShader(text, UINT(strlen(text)), 0, nullptr, &tokens, &errors);
  if (FAILED(hr)) {
    *error = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "assembly failed";
    if (errors) errors->Release();
    return false;
  }
  if (errors) errors->Release();
  ShaderFault fault;
  const bool ok = ReadShader(static_cast<const DWORD*>(tokens->GetBufferPointer()), tokens->GetBufferSize() / 4,
                             Check::Full, code, &fault);
  tokens->Release();
  if (!ok) *error = fault.message;
  return ok;
}

// Equal within `tolerance`, relative for large values; infinities equal themselves.
inline bool Near(float a, float b, float tolerance) {
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(a - b) <= tolerance * std::fmax(1.0f, std::fmax(std::fabs(a), std::fabs(b)));
}

}  // namespace d3d8::shader::testing
