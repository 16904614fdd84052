// Small drawing and device helpers: gamma ramps, projection to viewport
// pixels, error texts of result codes, a full-screen textured quad, and
// textures made from files of the main storage. None of them owns the device.
// (The textured screen panel, which draws through an effect, is the effect
// system's: graphics/effects/OverlayPanel.h.)
#pragma once

#include <cstdint>
#include <string>

#include "d3d8.h"
#include "d3dx8math.h"

// Gamma curves over one 16-bit ramp entry.
typedef uint16_t (*GammaCurve)(uint16_t entry, double g);
uint16_t GammaPowerCurve(uint16_t entry, double g);   // 65535 (entry / 65535)^(1 / g)
uint16_t GammaLinearScale(uint16_t entry, double g);  // entry x g
// Reads the device's ramp on the first call of the run and, from then on,
// applies the curve to that saved ramp (entries 0 and 1 keep their values).
void ApplyGammaRamp(IDirect3DDevice8* device, GammaCurve curve, double g);

// The point through the cached view and projection into pixels relative to
// the viewport's top-left corner; z is the projected depth.
D3DXVECTOR3* ProjectToViewport(D3DXVECTOR3* out, const D3DXVECTOR3* point);

// Whether all eight corners of a box lie beyond one side of the view (left,
// right, bottom or top) through the transform (world to clip space). Only
// the four sides: they hold what is behind the eye too, and the near and far
// planes move with the depth bias some passes give the projection.
bool BoxBeyondASide(const D3DXVECTOR3 (&corners)[8], const D3DXMATRIX& transform);

std::string DXErrorText(HRESULT result);      // up to 199 characters
std::string DXErrorTextLong(HRESULT result);  // up to 1022 characters

// The texture over width x height pixels, blended by its alpha; leaves its
// states set.
void DrawScreenQuad(IDirect3DDevice8* device, int width, int height, IDirect3DTexture8* texture);
// The screen quad's buffers, made on the first quad; part of
// ReleaseOverlayDeviceObjects (TextLayer.h).
void ReleaseScreenQuadBuffers();

// Textures from files of the main storage; null when the file is missing or
// the texture cannot be made. The caller owns the reference.
IDirect3DCubeTexture8* LoadCubeTextureFromStorage(const char* name);
IDirect3DTexture8* LoadGreyTexture();
