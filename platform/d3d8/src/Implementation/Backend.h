// The narrow core under the device front: GPU objects, clears, draws, copies
// and presentation. The front checks calls and records state in Direct3D's
// terms; a backend turns that into GPU work when a draw happens. Two backends:
// OpenGL (the real one) and a null one for tests without a display (records
// and counts, draws nothing).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Implementation/DeviceState.h"
#include "Implementation/FixedFunction.h"
#include "Implementation/VertexInput.h"
#include "d3d8_shader_code.h"
#include "windows.h"

namespace d3d8 {

// GPU objects; each backend derives its own. Both count themselves (see
// GetLayerObjectCounts).
struct GpuTexture {
  GpuTexture();
  GpuTexture(const GpuTexture&) = delete;
  GpuTexture& operator=(const GpuTexture&) = delete;
  virtual ~GpuTexture();
};
struct GpuBuffer {
  GpuBuffer();
  GpuBuffer(const GpuBuffer&) = delete;
  GpuBuffer& operator=(const GpuBuffer&) = delete;
  virtual ~GpuBuffer();
};

// The process's live objects of each kind, for GetLayerObjectCounts.
struct LiveCounts {
  std::atomic<int64_t> devices{0}, resources{0}, gpuTextures{0}, gpuBuffers{0};
  std::atomic<int64_t> cpuBytes{0};  // system-memory copies of resources (see HeldBytes, AlignedBytes, PinnedBytes)
};
LiveCounts& Live();

struct GpuTextureDesc {
  D3DRESOURCETYPE type = D3DRTYPE_TEXTURE;  // TEXTURE, CUBETEXTURE or SURFACE (a lone render target or depth buffer)
  D3DFORMAT format = D3DFMT_UNKNOWN;
  UINT width = 0;
  UINT height = 0;
  UINT levels = 1;
  bool renderTarget = false;
  bool depthStencil = false;
};

// One image of a GPU texture: a level of a face.
struct GpuSurface {
  GpuTexture* texture = nullptr;
  UINT face = 0;
  UINT level = 0;
  explicit operator bool() const { return texture != nullptr; }
};

struct ClearCommand {
  GpuSurface target;
  GpuSurface depth;
  D3DVIEWPORT8 viewport;
  DWORD rectCount = 0;
  const D3DRECT* rects = nullptr;
  DWORD flags = 0;
  D3DCOLOR color = 0;
  float z = 1.0f;
  DWORD stencil = 0;
};

struct StreamBinding {
  GpuBuffer* buffer = nullptr;  // null: the data pointer is used (UP draws)
  const void* data = nullptr;
  UINT dataSize = 0;
  UINT offset = 0;
  UINT stride = 0;
};

struct DrawCommand {
  const DeviceState* state = nullptr;
  GpuSurface target;
  GpuSurface depth;
  const VertexInputLayout* layout = nullptr;
  StreamBinding streams[kStreamCount];
  // Indices: a buffer, or user memory, or none for non-indexed draws.
  GpuBuffer* indexBuffer = nullptr;
  const void* indexData = nullptr;
  bool indexed = false;
  bool index32 = false;
  UINT startIndex = 0;
  INT baseVertex = 0;
  UINT minIndex = 0;
  UINT vertexRange = 0;  // vertices an indexed draw may touch
  D3DPRIMITIVETYPE primitive = D3DPT_TRIANGLELIST;
  UINT startVertex = 0;
  UINT vertexCount = 0;  // vertices, or indices when indexed
  GpuTexture* textures[kStageCount] = {};
  StageTextures textureKinds;
  // Translated shaders in place of the fixed-function stages: a serial that
  // names each in the program cache, and its code (0 and null: fixed function).
  uint32_t vertexShader = 0;
  const shader::ShaderCode* vertexCode = nullptr;
  uint32_t pixelShader = 0;
  const shader::ShaderCode* pixelCode = nullptr;
  float pixelShaderRange = 8.0f;  // the caps' MaxPixelShaderValue
};

struct BackendCounters {
  uint64_t draws = 0;
  uint64_t programBuilds = 0;
  uint64_t programCacheHits = 0;
  uint64_t stateChanges = 0;  // GL state calls made
  uint64_t stateSkips = 0;    // GL state calls the cache saved
  uint64_t uniformUploads = 0;
  uint64_t drawableQueries = 0;  // round trips to the X server for the window's size
  uint64_t threadedPresents = 0;  // presents handed to a thread of their own
  uint64_t readBacks = 0;         // reads of texture images or buffers from the GPU
};

class Backend {
 public:
  virtual ~Backend() = default;

  virtual GpuTexture* CreateTexture(const GpuTextureDesc& desc) = 0;  // null when out of memory
  virtual void DestroyTexture(GpuTexture* texture) = 0;
  // Writes a rectangle of an image from data in the format's lock form.
  virtual void UploadTexture(GpuSurface surface, const RECT& rect, const uint8_t* data, UINT pitch) = 0;
  // Reads a rectangle of an image into the format's lock form (any format but
  // depth formats and those converted on upload).
  virtual bool ReadTexture(GpuSurface surface, const RECT& rect, uint8_t* data, UINT pitch) = 0;

  virtual GpuBuffer* CreateBuffer(UINT size) = 0;
  virtual void DestroyBuffer(GpuBuffer* buffer) = 0;
  virtual void UploadBuffer(GpuBuffer* buffer, UINT offset, UINT size, const void* data, bool discard) = 0;
  virtual void ReadBuffer(GpuBuffer* buffer, UINT offset, UINT size, void* data) = 0;

  virtual void Clear(const ClearCommand& command) = 0;
  virtual void Draw(const DrawCommand& command) = 0;
  // Copies a rectangle between images of the same format, unscaled.
  virtual bool CopySurface(GpuSurface source, const RECT& sourceRect, GpuSurface destination, POINT destPoint) = 0;
  // Shows the back buffer's source rectangle in the window's destination
  // rectangle (null: whole), through the gamma ramp (null: identity).
  virtual bool Present(GpuSurface backBuffer, const RECT* sourceRect, const RECT* destRect,
                       const D3DGAMMARAMP* ramp) = 0;
  // The colour the window shows at a pixel after the last present (what the
  // screen gets, gamma included), as A8R8G8B8; false when it cannot be read.
  virtual bool ReadWindowPixel(int x, int y, DWORD* color) = 0;
  // Builds the program a draw of this command would use, and keeps it, without
  // drawing: programs get built while the caller can wait (ValidateDevice at
  // load time) instead of at their first draw. False when it cannot be built.
  virtual bool PrepareProgram(const DrawCommand& command) = 0;
  // Whether a shader's GLSL builds: a shader the backend cannot run fails at
  // creation. False with the compiler's log.
  virtual bool CheckShader(const shader::ShaderCode& code, std::string& log) = 0;
  // Drops the programs built with the shader of that serial (it is being deleted).
  virtual void ForgetShader(uint32_t serial) = 0;
  // Drops every cached GL state (after code that touched GL directly).
  virtual void ResetStateCache() = 0;
  virtual BackendCounters Counters() const = 0;
  // Video memory as the driver reports it, 0 when it does not say.
  virtual uint64_t ReportedVideoMemory() const = 0;
};

class PresentationWindow;

// The OpenGL backend on the window's GL context; null (and a logged reason)
// when no suitable context can be made.
std::unique_ptr<Backend> CreateGLBackend(PresentationWindow& window, std::string& failure);
std::unique_ptr<Backend> CreateNullBackend();

}  // namespace d3d8
