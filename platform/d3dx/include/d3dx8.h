// D3DX 8 for Linux: the Direct3D 8 utility library's math, texture loading,
// mesh helpers, buffers and error texts, written over platform/d3d8.
//
// Does:
//   [x] vector, matrix, quaternion, plane and colour math (d3dx8math.h)
//   [x] textures and cube textures from BMP, TGA, JPEG, PNG and DDS files in
//       memory, on disk and in the program's resources, with format conversion,
//       resizing filters, colour keys and mip-map generation (d3dx8tex.h)
//   [x] meshes from FVF or declarations, adjacency and vertex-cache
//       optimisation (d3dx8mesh.h); ID3DXBuffer and error texts (d3dx8core.h)
//   [x] shader assembly of vs.1.0, vs.1.1 and ps.1.0 to ps.1.4 (d3dx8core.h)
// Does not:
//   [ ] compile high-level shaders, fonts, sprites, render-to-surface helpers,
//       effects, .x files, patch meshes, progressive or skinned meshes
//   [ ] volume textures, palette formats, or saving images to files
//   [ ] PPM and DIB images; wide-character (W) variants
#pragma once

#include "d3d8.h"
#include "d3dx8math.h"
#include "d3dx8core.h"
#include "d3dx8tex.h"
#include "d3dx8mesh.h"
