// Everything a device records between draws, in Direct3D's own terms: the
// front records here, the backend reads it when a draw happens.
#pragma once

#include <algorithm>
#include <array>
#include <vector>
#include <cstdint>
#include <map>

#include "d3d8_shader_code.h"
#include "d3d8types.h"

struct IDirect3DVertexBuffer8;
struct IDirect3DIndexBuffer8;

namespace d3d8 {

class BaseTexture;
template <class Interface, class Desc, D3DRESOURCETYPE kType>
class Buffer;
using VertexBuffer = Buffer<::IDirect3DVertexBuffer8, D3DVERTEXBUFFER_DESC, D3DRTYPE_VERTEXBUFFER>;
using IndexBuffer = Buffer<::IDirect3DIndexBuffer8, D3DINDEXBUFFER_DESC, D3DRTYPE_INDEXBUFFER>;

constexpr int kRenderStateCount = 180;  // render-state numbers 0 to 179
constexpr int kStageCount = 8;
constexpr int kStageStateCount = 29;  // texture-stage-state types 0 to 28
constexpr int kStreamCount = 16;
constexpr int kClipPlaneCount = 6;
constexpr int kMaxActiveLights = 8;

// Transform slots: world matrices 0 to 3, view, projection, textures 0 to 7.
enum TransformSlot { kWorld0 = 0, kView = 4, kProjection = 5, kTexture0 = 6, kTransformSlotCount = 14 };

// The slot of a transform type; -1 for a type Direct3D 8 does not have.
int TransformSlotOf(D3DTRANSFORMSTATETYPE type);

struct LightSlot {
  D3DLIGHT8 light;
  bool enabled = false;
};

struct Stream {
  VertexBuffer* buffer = nullptr;
  UINT stride = 0;
};

struct DeviceState {
  std::array<DWORD, kRenderStateCount> renderStates{};
  std::array<std::array<DWORD, kStageStateCount>, kStageCount> stageStates{};
  std::array<D3DMATRIX, kTransformSlotCount> transforms{};
  // World matrices 4 to 255: kept for their getters (no vertex blending reads them).
  std::vector<D3DMATRIX> upperWorlds;
  D3DMATERIAL8 material{};
  std::map<DWORD, LightSlot> lights;  // Direct3D 8 lights have any index
  D3DVIEWPORT8 viewport{};
  std::array<std::array<float, 4>, kClipPlaneCount> clipPlanes{};
  std::array<BaseTexture*, kStageCount> textures{};
  std::array<Stream, kStreamCount> streams{};
  IndexBuffer* indices = nullptr;
  UINT baseVertexIndex = 0;
  DWORD vertexShader = 0;  // an FVF code, or a shader handle (shader handles have bit 0 set)
  DWORD pixelShader = 0;
  // Shader constant registers; a count of their changes, and for each
  // register the count at its last change, tell a backend which registers
  // changed since it last uploaded them.
  std::array<std::array<float, 4>, shader::kVertexShaderConstants> vertexConstants{};
  std::array<std::array<float, 4>, shader::kPixelShaderConstants> pixelConstants{};
  uint64_t vertexConstantsVersion = 0;
  uint64_t pixelConstantsVersion = 0;
  std::array<uint64_t, shader::kVertexShaderConstants> vertexConstantChanged{};
  std::array<uint64_t, shader::kPixelShaderConstants> pixelConstantChanged{};
};

// Writes `count` vertex or pixel constant registers from `first` on (the
// caller checked the range) and records the change.
void WriteVertexConstants(DeviceState& state, UINT first, const float* values, UINT count);
void WritePixelConstants(DeviceState& state, UINT first, const float* values, UINT count);

// The registers [first, end) that hold every change made after `version`
// (first == end when none did), of the changes counted in `changed`.
template <size_t N>
void ChangedSince(const std::array<uint64_t, N>& changed, uint64_t version, UINT& first, UINT& end) {
  first = UINT(N), end = 0;
  for (UINT i = 0; i < UINT(N); ++i)
    if (changed[i] > version) {
      first = std::min(first, i);
      end = i + 1;
    }
  if (first > end) first = end;
}

// The initial values of a new device's render and texture-stage states,
// transforms, material and viewport (the viewport covers the back buffer).
void ResetToDeviceDefaults(DeviceState& state, UINT backBufferWidth, UINT backBufferHeight);

// The light a device uses for an index that was enabled without being set.
D3DLIGHT8 DefaultLight();

// A float render or stage state's bits as a float.
float AsFloat(DWORD bits);
DWORD FloatBits(float value);

}  // namespace d3d8
