// The device front: checks each call, records state in a DeviceState, owns the
// swap chain and the resources' bookkeeping, and hands draws, clears, copies
// and presents to the backend.
#pragma once

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Implementation/Backend.h"
#include "Implementation/Caps.h"
#include "Implementation/DeviceState.h"
#include "Implementation/PresentationWindow.h"
#include "Implementation/Resources.h"
#include "d3d8.h"
#include "d3d8_shader_code.h"

namespace d3d8 {

class Direct3D;

// A vertex shader handle: its declaration and, unless the fixed-function
// pipeline runs on the declared inputs, its read function.
struct VertexShaderObject {
  std::vector<DWORD> declaration;
  std::vector<DWORD> function;
  VertexInputLayout layout;
  std::shared_ptr<const shader::ShaderCode> code;  // null: declaration only
  uint32_t serial = 0;                             // names it in the backend's program cache
  // Loaded into the constant registers when the shader is set: the
  // declaration's constants, then the function's def instructions.
  std::vector<std::pair<UINT, std::array<float, 4>>> constants;
};

// A pixel shader handle (handle = index + 1).
struct PixelShaderObject {
  std::shared_ptr<const shader::ShaderCode> code;  // null once deleted
  uint32_t serial = 0;
};

class Device final : public IDirect3DDevice8 {
 public:
  // Creates the device with its backend (GL, or null when the environment
  // asks for it); the failing result otherwise.
  static HRESULT Create(Direct3D* d3d, UINT adapter, HWND focusWindow, DWORD behaviorFlags,
                        D3DPRESENT_PARAMETERS* parameters, Device** device);

  // IUnknown
  STDMETHOD(QueryInterface)(REFIID riid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;

  // IDirect3DDevice8
  STDMETHOD(TestCooperativeLevel)() override;
  STDMETHOD_(UINT, GetAvailableTextureMem)() override;
  STDMETHOD(ResourceManagerDiscardBytes)(DWORD bytes) override;
  STDMETHOD(GetDirect3D)(IDirect3D8** d3d) override;
  STDMETHOD(GetDeviceCaps)(D3DCAPS8* caps) override;
  STDMETHOD(GetDisplayMode)(D3DDISPLAYMODE* mode) override;
  STDMETHOD(GetCreationParameters)(D3DDEVICE_CREATION_PARAMETERS* parameters) override;
  STDMETHOD(SetCursorProperties)(UINT xHotSpot, UINT yHotSpot, IDirect3DSurface8* bitmap) override;
  STDMETHOD_(void, SetCursorPosition)(int x, int y, DWORD flags) override;
  STDMETHOD_(BOOL, ShowCursor)(BOOL show) override;
  STDMETHOD(CreateAdditionalSwapChain)(D3DPRESENT_PARAMETERS* parameters, IDirect3DSwapChain8** swapChain) override;
  STDMETHOD(Reset)(D3DPRESENT_PARAMETERS* parameters) override;
  STDMETHOD(Present)(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                     const RGNDATA* dirtyRegion) override;
  STDMETHOD(GetBackBuffer)(UINT backBuffer, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** surface) override;
  STDMETHOD(GetRasterStatus)(D3DRASTER_STATUS* status) override;
  STDMETHOD_(void, SetGammaRamp)(DWORD flags, const D3DGAMMARAMP* ramp) override;
  STDMETHOD_(void, GetGammaRamp)(D3DGAMMARAMP* ramp) override;
  STDMETHOD(CreateTexture)(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                           IDirect3DTexture8** texture) override;
  STDMETHOD(CreateVolumeTexture)(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                                 D3DPOOL pool, IDirect3DVolumeTexture8** texture) override;
  STDMETHOD(CreateCubeTexture)(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               IDirect3DCubeTexture8** texture) override;
  STDMETHOD(CreateVertexBuffer)(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                IDirect3DVertexBuffer8** buffer) override;
  STDMETHOD(CreateIndexBuffer)(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               IDirect3DIndexBuffer8** buffer) override;
  STDMETHOD(CreateRenderTarget)(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                BOOL lockable, IDirect3DSurface8** surface) override;
  STDMETHOD(CreateDepthStencilSurface)(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                       IDirect3DSurface8** surface) override;
  STDMETHOD(CreateImageSurface)(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8** surface) override;
  STDMETHOD(CopyRects)(IDirect3DSurface8* source, const RECT* sourceRects, UINT count, IDirect3DSurface8* destination,
                       const POINT* destPoints) override;
  STDMETHOD(UpdateTexture)(IDirect3DBaseTexture8* source, IDirect3DBaseTexture8* destination) override;
  STDMETHOD(GetFrontBuffer)(IDirect3DSurface8* destination) override;
  STDMETHOD(SetRenderTarget)(IDirect3DSurface8* renderTarget, IDirect3DSurface8* depthStencil) override;
  STDMETHOD(GetRenderTarget)(IDirect3DSurface8** renderTarget) override;
  STDMETHOD(GetDepthStencilSurface)(IDirect3DSurface8** depthStencil) override;
  STDMETHOD(BeginScene)() override;
  STDMETHOD(EndScene)() override;
  STDMETHOD(Clear)(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
  STDMETHOD(SetTransform)(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) override;
  STDMETHOD(GetTransform)(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) override;
  STDMETHOD(MultiplyTransform)(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) override;
  STDMETHOD(SetViewport)(const D3DVIEWPORT8* viewport) override;
  STDMETHOD(GetViewport)(D3DVIEWPORT8* viewport) override;
  STDMETHOD(SetMaterial)(const D3DMATERIAL8* material) override;
  STDMETHOD(GetMaterial)(D3DMATERIAL8* material) override;
  STDMETHOD(SetLight)(DWORD index, const D3DLIGHT8* light) override;
  STDMETHOD(GetLight)(DWORD index, D3DLIGHT8* light) override;
  STDMETHOD(LightEnable)(DWORD index, BOOL enable) override;
  STDMETHOD(GetLightEnable)(DWORD index, BOOL* enable) override;
  STDMETHOD(SetClipPlane)(DWORD index, const float* plane) override;
  STDMETHOD(GetClipPlane)(DWORD index, float* plane) override;
  STDMETHOD(SetRenderState)(D3DRENDERSTATETYPE state, DWORD value) override;
  STDMETHOD(GetRenderState)(D3DRENDERSTATETYPE state, DWORD* value) override;
  STDMETHOD(BeginStateBlock)() override;
  STDMETHOD(EndStateBlock)(DWORD* token) override;
  STDMETHOD(ApplyStateBlock)(DWORD token) override;
  STDMETHOD(CaptureStateBlock)(DWORD token) override;
  STDMETHOD(DeleteStateBlock)(DWORD token) override;
  STDMETHOD(CreateStateBlock)(D3DSTATEBLOCKTYPE type, DWORD* token) override;
  STDMETHOD(SetClipStatus)(const D3DCLIPSTATUS8* status) override;
  STDMETHOD(GetClipStatus)(D3DCLIPSTATUS8* status) override;
  STDMETHOD(GetTexture)(DWORD stage, IDirect3DBaseTexture8** texture) override;
  STDMETHOD(SetTexture)(DWORD stage, IDirect3DBaseTexture8* texture) override;
  STDMETHOD(GetTextureStageState)(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  STDMETHOD(SetTextureStageState)(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  STDMETHOD(ValidateDevice)(DWORD* passes) override;
  STDMETHOD(GetInfo)(DWORD id, void* data, DWORD size) override;
  STDMETHOD(SetPaletteEntries)(UINT palette, const PALETTEENTRY* entries) override;
  STDMETHOD(GetPaletteEntries)(UINT palette, PALETTEENTRY* entries) override;
  STDMETHOD(SetCurrentTexturePalette)(UINT palette) override;
  STDMETHOD(GetCurrentTexturePalette)(UINT* palette) override;
  STDMETHOD(DrawPrimitive)(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
  STDMETHOD(DrawIndexedPrimitive)(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT startIndex,
                                  UINT primitiveCount) override;
  STDMETHOD(DrawPrimitiveUP)(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* data, UINT stride) override;
  STDMETHOD(DrawIndexedPrimitiveUP)(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT primitiveCount,
                                    const void* indexData, D3DFORMAT indexFormat, const void* vertexData,
                                    UINT stride) override;
  STDMETHOD(ProcessVertices)(UINT sourceStart, UINT destIndex, UINT count, IDirect3DVertexBuffer8* destination,
                             DWORD flags) override;
  STDMETHOD(CreateVertexShader)(const DWORD* declaration, const DWORD* function, DWORD* handle, DWORD usage) override;
  STDMETHOD(SetVertexShader)(DWORD handle) override;
  STDMETHOD(GetVertexShader)(DWORD* handle) override;
  STDMETHOD(DeleteVertexShader)(DWORD handle) override;
  STDMETHOD(SetVertexShaderConstant)(DWORD reg, const void* data, DWORD count) override;
  STDMETHOD(GetVertexShaderConstant)(DWORD reg, void* data, DWORD count) override;
  STDMETHOD(GetVertexShaderDeclaration)(DWORD handle, void* data, DWORD* size) override;
  STDMETHOD(GetVertexShaderFunction)(DWORD handle, void* data, DWORD* size) override;
  STDMETHOD(SetStreamSource)(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override;
  STDMETHOD(GetStreamSource)(UINT stream, IDirect3DVertexBuffer8** buffer, UINT* stride) override;
  STDMETHOD(SetIndices)(IDirect3DIndexBuffer8* buffer, UINT baseVertex) override;
  STDMETHOD(GetIndices)(IDirect3DIndexBuffer8** buffer, UINT* baseVertex) override;
  STDMETHOD(CreatePixelShader)(const DWORD* function, DWORD* handle) override;
  STDMETHOD(SetPixelShader)(DWORD handle) override;
  STDMETHOD(GetPixelShader)(DWORD* handle) override;
  STDMETHOD(DeletePixelShader)(DWORD handle) override;
  STDMETHOD(SetPixelShaderConstant)(DWORD reg, const void* data, DWORD count) override;
  STDMETHOD(GetPixelShaderConstant)(DWORD reg, void* data, DWORD count) override;
  STDMETHOD(GetPixelShaderFunction)(DWORD handle, void* data, DWORD* size) override;
  STDMETHOD(DrawRectPatch)(UINT handle, const float* segments, const D3DRECTPATCH_INFO* info) override;
  STDMETHOD(DrawTriPatch)(UINT handle, const float* segments, const D3DTRIPATCH_INFO* info) override;
  STDMETHOD(DeletePatch)(UINT handle) override;

  // For resources and the platform extensions.
  Backend& GetBackend() { return *backend_; }
  const CapabilityProfile& Profile() const { return *profile_; }
  DWORD BehaviorFlags() const { return behaviorFlags_; }
  void Track(Lifetime* object) { live_.insert(object); }
  void Untrack(Lifetime* object) { live_.erase(object); }
  void MarkLost();
  bool IsLost() const { return lost_; }
  // Full-frame copies made by presents (only the copy swap effects make them).
  uint64_t PresentCopies() const { return presentCopies_; }
  // Primitives handed to the backend by draws.
  uint64_t Primitives() const { return primitives_; }
  uint64_t FeedbackDraws() const { return feedbackDraws_; }
  const DeviceState& State() const { return state_; }
  // Keeps the device's GL context current on this thread.
  void MakeCurrent();

 private:
  Device(Direct3D* d3d, UINT adapter, HWND focusWindow, DWORD behaviorFlags);
  ~Device();
  HRESULT Initialize(D3DPRESENT_PARAMETERS* parameters);
  HRESULT CreateSwapChain(const D3DPRESENT_PARAMETERS& parameters);
  void ReleaseSwapChain();
  void RotateBackBuffers();
  // The image the screen shows since the last present.
  GpuSurface FrontImage() const;
  HRESULT ApplyPresentation(const D3DPRESENT_PARAMETERS& parameters);
  bool StillLost() const;
  void UnbindAll();
  // The stored matrix of a transform type, null for an unknown type.
  D3DMATRIX* TransformOf(D3DTRANSFORMSTATETYPE type);
  void SetBoundTexture(DWORD stage, BaseTexture* texture);
  void SetBoundStream(UINT stream, VertexBuffer* buffer, UINT stride);
  void SetBoundIndices(IndexBuffer* buffer);
  void SetBoundTargets(Surface* renderTarget, Surface* depthStencil);
  // The vertex input of the current vertex shader handle, null when unusable.
  const VertexInputLayout* CurrentLayout();
  HRESULT PrepareDraw(DrawCommand& command, const char* call);
  // The draw state of a command: vertex input, textures, shaders (false without a vertex format).
  bool FillDrawState(DrawCommand& command);
  // Shader handles (DeviceShaders.cpp).
  const VertexShaderObject* BoundVertexShader() const;
  const PixelShaderObject* BoundPixelShader() const;
  // ValidateDevice's answer for bound shaders with the current states.
  HRESULT ValidateShaders(const StageTextures& kinds) const;
  HRESULT ReadShaderFunction(const DWORD* function, shader::Stage stage, const char* call,
                             std::shared_ptr<const shader::ShaderCode>& code);

  std::atomic<ULONG> refs_{1};
  Direct3D* d3d_;
  UINT adapter_;
  HWND focusWindow_;
  DWORD behaviorFlags_;
  const CapabilityProfile* profile_ = nullptr;
  D3DPRESENT_PARAMETERS present_ = {};
  std::unique_ptr<PresentationWindow> window_;
  std::unique_ptr<Backend> backend_;
  DeviceState state_;
  // The swap chain: back buffer 0 is drawn into and presented. The surfaces
  // stay; presents move their images (see RotateBackBuffers).
  std::vector<Surface*> backBuffers_;
  Surface* backBuffer_ = nullptr;  // backBuffers_[0]
  Surface* autoDepth_ = nullptr;
  // The last presented frame, for GetFrontBuffer, where no back buffer keeps
  // it: with one back buffer, and with the copy swap effects.
  GpuTexture* frontBuffer_ = nullptr;
  uint64_t presentCopies_ = 0;
  uint64_t primitives_ = 0;
  uint64_t feedbackDraws_ = 0;
  Surface* renderTarget_ = nullptr;
  Surface* depthStencil_ = nullptr;
  std::set<Lifetime*> live_;
  bool inScene_ = false;
  bool lost_ = false;
  bool fullscreen_ = false;
  bool cursorShown_ = false;
  D3DGAMMARAMP gamma_;
  bool gammaIdentity_ = true;
  std::vector<VertexShaderObject> vertexShaders_;  // handle = 2 * index + 1 (FVF codes are even)
  std::vector<PixelShaderObject> pixelShaders_;
  uint32_t nextShaderSerial_ = 1;
  VertexInputLayout fvfLayout_;
  DWORD fvfLayoutCode_ = 0xFFFFFFFF;
  UINT upRingOffset_ = 0;
};

}  // namespace d3d8
