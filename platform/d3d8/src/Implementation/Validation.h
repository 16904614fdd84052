// Checks that need no GPU: ValidateDevice's answer for the current state,
// render states the layer does not implement, vertex-shader declarations.
#pragma once

#include <vector>

#include "Implementation/DeviceState.h"
#include "Implementation/FixedFunction.h"
#include "Implementation/VertexInput.h"
#include "d3d8.h"

namespace d3d8 {

// What ValidateDevice says of the texture stages and states, for a card with
// these capabilities: D3D_OK or the D3DERR_* code of the first problem.
HRESULT ValidateState(const DeviceState& state, const D3DCAPS8& caps, const StageTextures& textures);

// Whether a stage's filters suit a texture of that kind on a card with these capabilities.
bool StageFiltersSupported(const std::array<DWORD, kStageStateCount>& stage, TextureKind kind, const D3DCAPS8& caps);

// Logs once a render-state value that the layer accepts but does not draw.
void NoteUnsupportedRenderState(D3DRENDERSTATETYPE state, DWORD value);

// Reads a vertex-shader declaration (to its D3DVSD_END token) into the copy
// kept with the handle and the vertex input it describes.
bool ParseDeclaration(const DWORD* tokens, std::vector<DWORD>& copy, VertexInputLayout& layout);

}  // namespace d3d8
