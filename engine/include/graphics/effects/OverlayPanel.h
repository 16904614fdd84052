// A screen rectangle drawn through the built-in diffuse control effect (the
// loading screen's logo). The effect and its map are made on the first panel
// and kept to the end of the process.
#pragma once

#include "d3d8.h"

// The rectangle in pixels: the texture (null for none) modulated by the
// colour; blending stays off.
void DrawOverlayPanel(const RECT& rect, IDirect3DDevice8* device, IDirect3DTexture8* texture, DWORD destBlend,
                      D3DCOLOR colour);
