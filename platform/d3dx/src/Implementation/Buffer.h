// ID3DXBuffer for the other D3DX parts (and the shader assembler to come).
#pragma once

#include <cstddef>
#include <cstring>

#include "d3dx8core.h"

namespace quillomer::d3dx {
// A buffer holding a copy of `size` bytes.
HRESULT MakeBuffer(const void* data, size_t size, ID3DXBuffer** buffer);
}  // namespace quillomer::d3dx
