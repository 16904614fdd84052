// A diagnostic: everything the device will use for one draw, written into a
// folder: the render states, the texture-stage states of all eight stages,
// the cached transforms, the material, the shader handles (text files) and
// every level (and cube face) of every bound texture as a 24-bit BMP.
//
// It is off unless switched on (SetRenderInformationDumpEnabled): then the
// drawing code calls DumpMeshRenderInformation right before a draw. The
// folder is made when missing (with its parents); every file is written
// whole (a temporary file, then a rename), with "\n" line ends.
//
// Does not: picture the texel formats TexelCopyConvert cannot read (such a
// picture holds whatever the conversion left).
#pragma once

#include <cstdint>
#include <string>

#include "d3d8.h"

void SetRenderInformationDumpEnabled(bool enabled);
bool IsRenderInformationDumpEnabled();

// When switched on: logs "Out render information %u mesh of %s object" and
// dumps into "<object>_Mesh<NN>_Pass<NN>" under the working folder.
void DumpMeshRenderInformation(const std::string& objectName, uint32_t meshIndex, uint32_t pass);
// The whole dump into that folder, from the render device's device (the
// transforms from its cache); whether the switch is on or not.
void DumpRenderInformation(const std::string& directory);

std::string GetRenderStateName(uint32_t state);
std::string FormatRenderStateValue(uint32_t state, uint32_t value);
std::string GetTextureStageStateName(uint32_t type);
std::string FormatTextureStageStateValue(uint32_t type, uint32_t value);
// One surface as a 24-bit bottom-up BMP; false when the picture could not be
// made or written.
bool SaveSurfaceAsBmp(IDirect3DSurface8* surface, const char* path);
