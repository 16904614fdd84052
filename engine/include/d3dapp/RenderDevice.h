// The one object through which drawing code reaches the Direct3D device's
// states: it keeps the last render state, texture-stage state, transform and
// light it set, skips a request for a value the device already holds, and
// offers state frames (PushStates / PopStates) that put back exactly what
// changed inside them. It also wraps the creation of buffers and textures,
// keeps a list of the vertex and index buffers made through it (with the
// bytes they hold), and holds the logo texture.
//
// States set on the device behind its back leave the cache stale: such code
// calls ResetCache afterwards (or sets them through here).
#pragma once

#include <cstdint>
#include <vector>

#include "d3d8.h"
#include "d3dx8.h"

class CRenderDevice {
 public:
  static constexpr uint32_t kRenderStateCount = 180;
  static constexpr uint32_t kStageCount = 8;
  static constexpr uint32_t kStageStateTypes = 29;
  static constexpr uint32_t kStageStateCount = kStageCount * kStageStateTypes;  // 232
  static constexpr uint32_t kLightCount = 8;
  // Frame 0 is the base frame; this many may be open on top of it.
  static constexpr uint32_t kMaxOpenFrames = 10;
  static constexpr uint32_t kTransformSlots = 15;

  // The process-wide instance, built on the first call.
  static CRenderDevice* Instance();

  CRenderDevice();
  CRenderDevice(const CRenderDevice&) = delete;
  CRenderDevice& operator=(const CRenderDevice&) = delete;

  // Binds a new device and fills the caches with a new device's defaults;
  // makes no device call and leaves frames, transforms and lights alone.
  void ResetCache(IDirect3DDevice8* device);
  IDirect3DDevice8* GetDevice() const { return m_pDevice; }
  // Lets go of the bound device before the frame releases it: the listed
  // buffers are released and the pointer is cleared, so that no later call
  // reaches a freed device (they fail, or do nothing, until the next
  // ResetCache).
  void ReleaseDevice();
  // Holders of managed objects made on the device (they live through a
  // reset) let go of them in a hook that ReleaseDevice calls first. A hook
  // added twice runs once.
  void AddReleaseHook(void (*hook)());

  // Numbers outside the tables (render state 180 or more, stage 8 or more,
  // stage-state type 29 or more) are passed to the device uncached and
  // logged once: the cache cannot hold them.
  void SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
  DWORD GetRenderState(D3DRENDERSTATETYPE state) const;
  void SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
  DWORD GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const;

  // More than kMaxOpenFrames open frames, or a pop without a push, is a
  // caller's mistake: it is logged once and the frame stack stays intact
  // (a refused push's matching pop restores nothing).
  void PushStates();
  void PopStates();
  uint32_t GetOpenFrameCount() const { return m_CurrentFrame; }

  // Caches the matrix and sets it; a projection is rebuilt with its near
  // plane moved by the near-plane bias, while the cache keeps the caller's.
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix);
  D3DMATRIX* GetTransform(D3DTRANSFORMSTATETYPE type);
  D3DMATRIX* TransformSlot(D3DTRANSFORMSTATETYPE type);
  void SetProjectionNearBias(float bias);
  float GetProjectionNearBias() const { return m_fNearBias; }

  // Light indexes outside 0..7 go to the device uncached (logged once).
  HRESULT SetLight(DWORD index, const D3DLIGHT8* light);
  HRESULT GetLight(DWORD index, D3DLIGHT8* out) const;
  HRESULT LightEnable(DWORD index, BOOL enable);
  bool IsLightEnabled(DWORD index) const;
  uint32_t GetEnabledLightCount() const { return m_EnabledLightCount; }

  // A buffer made here is also entered in the device's list, which holds a
  // reference of its own to it, and its length is added to the byte count.
  // The caller releases its reference as usual; the list's goes with
  // ReleaseBuffers (or ReleaseDevice), so a buffer whose owner never lets go
  // of it is still released before the device.
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer8** out);
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer8** out);
  // Releases the list's references: of every listed buffer, or of those in
  // the default pool only (a device reset needs them gone; managed ones
  // survive it).
  void ReleaseBuffers(bool defaultPoolOnly);
  size_t GetVertexBufferCount() const { return m_VertexBuffers.size(); }
  size_t GetIndexBufferCount() const { return m_IndexBuffers.size(); }
  // The lengths of the listed buffers, in bytes.
  uint64_t GetBufferBytes() const { return m_BufferBytes; }
  HRESULT CreateTextureFromFileInMemoryEx(LPCVOID data, UINT size, UINT width, UINT height, UINT mipLevels,
                                          D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                          D3DXIMAGE_INFO* info, IDirect3DTexture8** out);
  HRESULT CreateRenderTargetTexture(UINT width, UINT height, D3DFORMAT format, IDirect3DTexture8** out);
  // The logo: "logo.jpg" in the working directory, or the program's own JPEG
  // resource 104; either goes into the process-wide logo texture.
  HRESULT CreateLogoTexture(D3DXIMAGE_INFO* info);
  HRESULT CreateTextureFromResource(D3DXIMAGE_INFO* info);
  // The logo lives in the default pool: a device reset releases it and makes
  // it again from where it came, when the application still had it.
  void InvalidateLogoTexture();
  HRESULT RestoreLogoTexture();

 private:
  struct StageUndo {
    uint32_t stage;
    uint32_t type;
    uint32_t previous;
  };
  struct RenderUndo {
    uint32_t state;
    uint32_t previous;
  };
  struct LightRecord {
    uint32_t enabled;
    D3DLIGHT8 light;
  };

  IDirect3DDevice8* m_pDevice = nullptr;

  uint32_t m_StageStates[kStageStateCount];
  bool m_StageTouched[kMaxOpenFrames + 1][kStageStateCount];
  StageUndo m_StageUndo[kMaxOpenFrames + 1][kStageStateCount + 1];
  uint32_t m_StageUndoFill[kMaxOpenFrames + 1];

  uint32_t m_RenderStates[kRenderStateCount];
  bool m_RenderTouched[kMaxOpenFrames + 1][kRenderStateCount];
  RenderUndo m_RenderUndo[kMaxOpenFrames + 1][kRenderStateCount + 1];
  uint32_t m_RenderUndoFill[kMaxOpenFrames + 1];

  // Render and stage-state frames always move together: one index serves both.
  uint32_t m_CurrentFrame = 0;
  uint32_t m_RefusedPushes = 0;

  D3DMATRIX m_Transforms[kTransformSlots];
  float m_fNearBias = 0.0f;

  LightRecord m_Lights[kLightCount];
  uint32_t m_EnabledLightCount = 0;

  template <class Buffer>
  struct ListedBuffer {
    Buffer* buffer;
    UINT length;
    D3DPOOL pool;
  };
  std::vector<ListedBuffer<IDirect3DVertexBuffer8>> m_VertexBuffers;
  std::vector<ListedBuffer<IDirect3DIndexBuffer8>> m_IndexBuffers;
  uint64_t m_BufferBytes = 0;
  std::vector<void (*)()> m_ReleaseHooks;

  enum class LogoSource { None, File, Resource };
  LogoSource m_LogoSource = LogoSource::None;
  bool m_bLogoToRestore = false;
};

// The logo texture of CreateLogoTexture / CreateTextureFromResource; the
// application draws and releases it.
extern IDirect3DTexture8* g_pLogoTexture;
