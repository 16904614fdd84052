#include "d3dapp/RenderDevice.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

#include "utils/Log.h"

IDirect3DTexture8* g_pLogoTexture = nullptr;

namespace {
uint32_t FloatBits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// A new Direct3D 8 device's render states, as this cache starts from: the
// values a new device holds (measured on the reference device), since the
// cache only ever compares against them and a request for a value it wrongly
// believes set would never reach the device. The largest point size is the
// Direct3D layer's (its caps' maximum); the engine never sets it.
struct InitialState {
  D3DRENDERSTATETYPE state;
  uint32_t value;
};
const InitialState kInitialRenderStates[] = {
    {D3DRS_ZENABLE, 1},
    {D3DRS_FILLMODE, 3},
    {D3DRS_SHADEMODE, 2},
    {D3DRS_ZWRITEENABLE, 1},
    {D3DRS_LASTPIXEL, 1},
    {D3DRS_SRCBLEND, 2},
    {D3DRS_DESTBLEND, 1},
    {D3DRS_CULLMODE, 3},
    {D3DRS_ZFUNC, 4},
    {D3DRS_ALPHAFUNC, 8},
    {D3DRS_FOGSTART, FloatBits(0.0f)},
    {D3DRS_FOGEND, FloatBits(1.0f)},
    {D3DRS_FOGDENSITY, FloatBits(1.0f)},
    {D3DRS_STENCILFAIL, 1},
    {D3DRS_STENCILZFAIL, 1},
    {D3DRS_STENCILPASS, 1},
    {D3DRS_STENCILFUNC, 8},
    {D3DRS_STENCILMASK, 0xFFFFFFFFu},
    {D3DRS_STENCILWRITEMASK, 0xFFFFFFFFu},
    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu},
    {D3DRS_CLIPPING, 1},
    {D3DRS_LIGHTING, 1},
    {D3DRS_COLORVERTEX, 1},
    {D3DRS_LOCALVIEWER, 1},
    {D3DRS_DIFFUSEMATERIALSOURCE, 1},
    {D3DRS_SPECULARMATERIALSOURCE, 2},
    {D3DRS_POINTSIZE, FloatBits(1.0f)},
    {D3DRS_POINTSIZE_MIN, FloatBits(0.0f)},
    {D3DRS_POINTSCALE_A, FloatBits(1.0f)},
    {D3DRS_POINTSCALE_B, FloatBits(0.0f)},
    {D3DRS_POINTSCALE_C, FloatBits(0.0f)},
    {D3DRS_MULTISAMPLEANTIALIAS, 1},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFFu},
    {D3DRS_DEBUGMONITORTOKEN, 0xBAADCAFEu},
    {D3DRS_COLORWRITEENABLE, 0xFu},
    {D3DRS_BLENDOP, 1},
    {D3DRS_POSITIONORDER, 3},
    {D3DRS_NORMALORDER, 1},
    {D3DRS_LINEPATTERN, 0},
    {D3DRS_ALPHATESTENABLE, 0},
    {D3DRS_ALPHAREF, 0},
    {D3DRS_DITHERENABLE, 0},
    {D3DRS_ALPHABLENDENABLE, 0},
    {D3DRS_FOGENABLE, 0},
    {D3DRS_SPECULARENABLE, 0},
    {D3DRS_ZVISIBLE, 0},
    {D3DRS_FOGCOLOR, 0},
    {D3DRS_FOGTABLEMODE, 0},
    {D3DRS_EDGEANTIALIAS, 0},
    {D3DRS_ZBIAS, 0},
    {D3DRS_RANGEFOGENABLE, 0},
    {D3DRS_STENCILENABLE, 0},
    {D3DRS_STENCILREF, 0},
    {D3DRS_WRAP0, 0},
    {D3DRS_WRAP1, 0},
    {D3DRS_WRAP2, 0},
    {D3DRS_WRAP3, 0},
    {D3DRS_WRAP4, 0},
    {D3DRS_WRAP5, 0},
    {D3DRS_WRAP6, 0},
    {D3DRS_WRAP7, 0},
    {D3DRS_AMBIENT, 0},
    {D3DRS_FOGVERTEXMODE, 0},
    {D3DRS_NORMALIZENORMALS, 0},
    {D3DRS_AMBIENTMATERIALSOURCE, 0},
    {D3DRS_EMISSIVEMATERIALSOURCE, 0},
    {D3DRS_VERTEXBLEND, 0},
    {D3DRS_CLIPPLANEENABLE, 0},
    {D3DRS_SOFTWAREVERTEXPROCESSING, 0},
    {D3DRS_POINTSPRITEENABLE, 0},
    {D3DRS_POINTSCALEENABLE, 0},
    {D3DRS_PATCHEDGESTYLE, 0},
    {D3DRS_PATCHSEGMENTS, FloatBits(1.0f)},
    {D3DRS_POINTSIZE_MAX, FloatBits(64.0f)},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, 0},
    {D3DRS_TWEENFACTOR, 0},
};

// A new device's texture-stage states; stage 0 differs in COLOROP and
// ALPHAOP, and TEXCOORDINDEX is the stage's own number. Types 0 and 12 do
// not exist.
uint32_t InitialStageState(uint32_t stage, uint32_t type) {
  switch (type) {
    case D3DTSS_COLOROP: return stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    case D3DTSS_ALPHAOP: return stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    case D3DTSS_COLORARG1:
    case D3DTSS_ALPHAARG1: return D3DTA_TEXTURE;
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAARG2:
    case D3DTSS_COLORARG0:
    case D3DTSS_ALPHAARG0:
    case D3DTSS_RESULTARG: return D3DTA_CURRENT;
    case D3DTSS_TEXCOORDINDEX: return stage;
    case D3DTSS_ADDRESSU:
    case D3DTSS_ADDRESSV:
    case D3DTSS_ADDRESSW: return D3DTADDRESS_WRAP;
    case D3DTSS_MAGFILTER:
    case D3DTSS_MINFILTER: return D3DTEXF_POINT;
    case D3DTSS_MAXANISOTROPY: return 1;
    case D3DTSS_MIPMAPLODBIAS:
    case D3DTSS_BUMPENVMAT00:
    case D3DTSS_BUMPENVMAT01:
    case D3DTSS_BUMPENVMAT10:
    case D3DTSS_BUMPENVMAT11:
    case D3DTSS_BUMPENVLSCALE:
    case D3DTSS_BUMPENVLOFFSET: return FloatBits(0.0f);
    default: return 0;  // BORDERCOLOR, MIPFILTER, MAXMIPLEVEL, TEXTURETRANSFORMFLAGS
  }
}

// Logged once per kind of caller mistake, so a drawing loop does not flood
// the log.
void LogOnce(bool& logged, const char* text, uint32_t value) {
  if (logged) return;
  logged = true;
  g_Log.Printf(text, unsigned(value));
}
bool g_LoggedRenderState, g_LoggedStageState, g_LoggedLight, g_LoggedPush, g_LoggedPop;
}  // namespace

CRenderDevice* CRenderDevice::Instance() {
  // Frames and undo lists are allocated once here; push and pop allocate
  // nothing.
  static std::unique_ptr<CRenderDevice> instance(new CRenderDevice);
  return instance.get();
}

CRenderDevice::CRenderDevice() {
  memset(m_StageStates, 0, sizeof(m_StageStates));
  memset(m_StageTouched, 0, sizeof(m_StageTouched));
  memset(m_StageUndoFill, 0, sizeof(m_StageUndoFill));
  memset(m_RenderStates, 0, sizeof(m_RenderStates));
  memset(m_RenderTouched, 0, sizeof(m_RenderTouched));
  memset(m_RenderUndoFill, 0, sizeof(m_RenderUndoFill));
  memset(m_Transforms, 0, sizeof(m_Transforms));
  memset(m_Lights, 0, sizeof(m_Lights));
}

void CRenderDevice::ResetCache(IDirect3DDevice8* device) {
  m_pDevice = device;
  for (const InitialState& initial : kInitialRenderStates) m_RenderStates[initial.state] = initial.value;
  for (uint32_t stage = 0; stage < kStageCount; ++stage)
    for (uint32_t type = 1; type < kStageStateTypes; ++type) {
      if (type == 12) continue;
      m_StageStates[stage * kStageStateTypes + type] = InitialStageState(stage, type);
    }
}

// ---- States --------------------------------------------------------------------------------------------------------

void CRenderDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  const uint32_t index = uint32_t(state);
  if (index >= kRenderStateCount) {
    LogOnce(g_LoggedRenderState, "CRenderDevice::SetRenderState(): render state %u is beyond the cache\n", index);
    if (m_pDevice) m_pDevice->SetRenderState(state, value);
    return;
  }
  if (m_RenderStates[index] == value) return;
  if (!m_RenderTouched[m_CurrentFrame][index]) {
    m_RenderTouched[m_CurrentFrame][index] = true;
    m_RenderUndo[m_CurrentFrame][m_RenderUndoFill[m_CurrentFrame]++] = RenderUndo{index, m_RenderStates[index]};
  }
  if (m_pDevice) m_pDevice->SetRenderState(state, value);
  // Cached whatever the device answered: the next request then costs nothing.
  m_RenderStates[index] = value;
}

DWORD CRenderDevice::GetRenderState(D3DRENDERSTATETYPE state) const {
  return uint32_t(state) < kRenderStateCount ? m_RenderStates[state] : 0;
}

void CRenderDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage >= kStageCount || uint32_t(type) >= kStageStateTypes) {
    LogOnce(g_LoggedStageState, "CRenderDevice::SetTextureStageState(): stage or state %u is beyond the cache\n",
            stage >= kStageCount ? stage : uint32_t(type));
    if (m_pDevice) m_pDevice->SetTextureStageState(stage, type, value);
    return;
  }
  const uint32_t index = stage * kStageStateTypes + uint32_t(type);
  if (m_StageStates[index] == value) return;
  if (!m_StageTouched[m_CurrentFrame][index]) {
    m_StageTouched[m_CurrentFrame][index] = true;
    m_StageUndo[m_CurrentFrame][m_StageUndoFill[m_CurrentFrame]++] = StageUndo{stage, uint32_t(type), m_StageStates[index]};
  }
  if (m_pDevice) m_pDevice->SetTextureStageState(stage, type, value);
  m_StageStates[index] = value;
}

DWORD CRenderDevice::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const {
  if (stage >= kStageCount || uint32_t(type) >= kStageStateTypes) return 0;
  return m_StageStates[stage * kStageStateTypes + uint32_t(type)];
}

void CRenderDevice::PushStates() {
  if (m_CurrentFrame >= kMaxOpenFrames) {
    LogOnce(g_LoggedPush, "CRenderDevice::PushStates(): more than %u state frames are open\n", kMaxOpenFrames);
    ++m_RefusedPushes;
    return;
  }
  ++m_CurrentFrame;
  memset(m_RenderTouched[m_CurrentFrame], 0, sizeof(m_RenderTouched[m_CurrentFrame]));
  m_RenderUndoFill[m_CurrentFrame] = 0;
  memset(m_StageTouched[m_CurrentFrame], 0, sizeof(m_StageTouched[m_CurrentFrame]));
  m_StageUndoFill[m_CurrentFrame] = 0;
}

void CRenderDevice::PopStates() {
  if (m_RefusedPushes) {
    --m_RefusedPushes;
    return;
  }
  if (m_CurrentFrame == 0) {
    LogOnce(g_LoggedPop, "CRenderDevice::PopStates(): no state frame is open (%u pushes refused)\n", 0);
    return;
  }
  // The values go straight to the device: the enclosing frame needs no
  // record, since they are the ones it had when this frame opened.
  for (uint32_t i = 0; i < m_RenderUndoFill[m_CurrentFrame]; ++i) {
    const RenderUndo& undo = m_RenderUndo[m_CurrentFrame][i];
    if (m_RenderStates[undo.state] == undo.previous) continue;
    if (m_pDevice) m_pDevice->SetRenderState(D3DRENDERSTATETYPE(undo.state), undo.previous);
    m_RenderStates[undo.state] = undo.previous;
  }
  for (uint32_t i = 0; i < m_StageUndoFill[m_CurrentFrame]; ++i) {
    const StageUndo& undo = m_StageUndo[m_CurrentFrame][i];
    const uint32_t index = undo.stage * kStageStateTypes + undo.type;
    if (m_StageStates[index] == undo.previous) continue;
    if (m_pDevice) m_pDevice->SetTextureStageState(undo.stage, D3DTEXTURESTAGESTATETYPE(undo.type), undo.previous);
    m_StageStates[index] = undo.previous;
  }
  --m_CurrentFrame;
}

// ---- Transforms ----------------------------------------------------------------------------------------------------

D3DMATRIX* CRenderDevice::TransformSlot(D3DTRANSFORMSTATETYPE type) {
  const uint32_t kind = uint32_t(type);
  if (kind == D3DTS_VIEW) return &m_Transforms[0];
  if (kind == D3DTS_PROJECTION) return &m_Transforms[1];
  if (kind >= D3DTS_TEXTURE0 && kind <= D3DTS_TEXTURE7) return &m_Transforms[2 + (kind - D3DTS_TEXTURE0)];
  if (kind >= 256 && kind <= 259) return &m_Transforms[10 + (kind - 256)];
  // Every other type shares the last slot.
  return &m_Transforms[kTransformSlots - 1];
}

D3DMATRIX* CRenderDevice::GetTransform(D3DTRANSFORMSTATETYPE type) { return TransformSlot(type); }

HRESULT CRenderDevice::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) {
  if (!matrix) return D3DERR_INVALIDCALL;
  D3DMATRIX* slot = TransformSlot(type);
  if (slot != matrix) *slot = *matrix;
  D3DXMATRIX working(*slot);
  if (type == D3DTS_PROJECTION && m_fNearBias > FLT_EPSILON && std::fabs(slot->_33) > FLT_EPSILON) {
    // The perspective parameters read back out of the matrix, each a float.
    const float farPlane = slot->_43 / (1.0f - slot->_33);
    const float nearPlane = farPlane * (1.0f - 1.0f / slot->_33);
    const float fieldOfView = 2.0f * std::atan(1.0f / slot->_22);
    const float aspect = slot->_22 / slot->_11;
    D3DXMatrixPerspectiveFovLH(&working, fieldOfView, aspect, nearPlane * (1.0f + m_fNearBias), farPlane);
  }
  return m_pDevice ? m_pDevice->SetTransform(type, &working) : D3DERR_INVALIDCALL;
}

void CRenderDevice::SetProjectionNearBias(float bias) {
  if (std::fabs(m_fNearBias - bias) <= FLT_EPSILON) return;
  m_fNearBias = bias;
  SetTransform(D3DTS_PROJECTION, TransformSlot(D3DTS_PROJECTION));
}

// ---- Lights --------------------------------------------------------------------------------------------------------

HRESULT CRenderDevice::SetLight(DWORD index, const D3DLIGHT8* light) {
  if (!m_pDevice) return D3DERR_INVALIDCALL;
  const HRESULT hr = m_pDevice->SetLight(index, light);
  if (index >= kLightCount) {
    LogOnce(g_LoggedLight, "CRenderDevice::SetLight(): light %u is beyond the cache\n", index);
    return hr;
  }
  if (SUCCEEDED(hr) && light) m_Lights[index].light = *light;
  return hr;
}

HRESULT CRenderDevice::GetLight(DWORD index, D3DLIGHT8* out) const {
  if (index >= kLightCount || !out) return E_FAIL;
  *out = m_Lights[index].light;
  return m_Lights[index].enabled ? S_OK : E_FAIL;
}

HRESULT CRenderDevice::LightEnable(DWORD index, BOOL enable) {
  if (index >= kLightCount) {
    LogOnce(g_LoggedLight, "CRenderDevice::LightEnable(): light %u is beyond the cache\n", index);
    return m_pDevice ? m_pDevice->LightEnable(index, enable) : D3DERR_INVALIDCALL;
  }
  if (m_Lights[index].enabled == uint32_t(enable)) return S_OK;
  if (!m_pDevice) return D3DERR_INVALIDCALL;
  const HRESULT hr = m_pDevice->LightEnable(index, enable);
  if (FAILED(hr)) return hr;
  m_Lights[index].enabled = uint32_t(enable);
  if (enable) ++m_EnabledLightCount;
  else --m_EnabledLightCount;
  return hr;
}

bool CRenderDevice::IsLightEnabled(DWORD index) const { return index < kLightCount && m_Lights[index].enabled != 0; }

// ---- Resources -----------------------------------------------------------------------------------------------------

HRESULT CRenderDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                          IDirect3DVertexBuffer8** out) {
  if (!m_pDevice) return D3DERR_INVALIDCALL;
  const HRESULT hr = m_pDevice->CreateVertexBuffer(length, usage, fvf, pool, out);
  if (SUCCEEDED(hr) && out && *out) {
    (*out)->AddRef();
    m_VertexBuffers.push_back({*out, length, pool});
    m_BufferBytes += length;
  }
  return hr;
}

HRESULT CRenderDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                         IDirect3DIndexBuffer8** out) {
  if (!m_pDevice) return D3DERR_INVALIDCALL;
  const HRESULT hr = m_pDevice->CreateIndexBuffer(length, usage, format, pool, out);
  if (SUCCEEDED(hr) && out && *out) {
    (*out)->AddRef();
    m_IndexBuffers.push_back({*out, length, pool});
    m_BufferBytes += length;
  }
  return hr;
}

namespace {
template <class List>
void ReleaseListed(List& list, bool defaultPoolOnly, uint64_t& bytes) {
  auto kept = list.begin();
  for (auto& entry : list) {
    if (defaultPoolOnly && entry.pool != D3DPOOL_DEFAULT) {
      *kept++ = entry;
      continue;
    }
    entry.buffer->Release();
    bytes -= entry.length;
  }
  list.erase(kept, list.end());
}
}  // namespace

void CRenderDevice::ReleaseBuffers(bool defaultPoolOnly) {
  ReleaseListed(m_VertexBuffers, defaultPoolOnly, m_BufferBytes);
  ReleaseListed(m_IndexBuffers, defaultPoolOnly, m_BufferBytes);
}

void CRenderDevice::ReleaseDevice() {
  for (void (*hook)() : m_ReleaseHooks) hook();
  ReleaseBuffers(false);
  m_pDevice = nullptr;
}

void CRenderDevice::AddReleaseHook(void (*hook)()) {
  for (void (*known)() : m_ReleaseHooks)
    if (known == hook) return;
  m_ReleaseHooks.push_back(hook);
}

HRESULT CRenderDevice::CreateTextureFromFileInMemoryEx(LPCVOID data, UINT size, UINT width, UINT height,
                                                       UINT mipLevels, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                                       DWORD mipFilter, D3DXIMAGE_INFO* info, IDirect3DTexture8** out) {
  return D3DXCreateTextureFromFileInMemoryEx(m_pDevice, data, size, width, height, mipLevels, 0, format, pool, filter,
                                             mipFilter, 0, info, nullptr, out);
}

HRESULT CRenderDevice::CreateRenderTargetTexture(UINT width, UINT height, D3DFORMAT format, IDirect3DTexture8** out) {
  return D3DXCreateTexture(m_pDevice, width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, out);
}

HRESULT CRenderDevice::CreateLogoTexture(D3DXIMAGE_INFO* info) {
  const HRESULT hr = D3DXCreateTextureFromFileExA(m_pDevice, "logo.jpg", D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                                  D3DFMT_UNKNOWN, D3DPOOL_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, info,
                                                  nullptr, &g_pLogoTexture);
  if (SUCCEEDED(hr)) m_LogoSource = LogoSource::File;
  return hr;
}

HRESULT CRenderDevice::CreateTextureFromResource(D3DXIMAGE_INFO* info) {
  const HRESULT hr = D3DXCreateTextureFromResourceExA(m_pDevice, nullptr, MAKEINTRESOURCE(104), D3DX_DEFAULT,
                                                      D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_DEFAULT,
                                                      D3DX_DEFAULT, D3DX_DEFAULT, 0, info, nullptr, &g_pLogoTexture);
  if (SUCCEEDED(hr)) m_LogoSource = LogoSource::Resource;
  return hr;
}

void CRenderDevice::InvalidateLogoTexture() {
  m_bLogoToRestore = g_pLogoTexture != nullptr;
  if (g_pLogoTexture) g_pLogoTexture->Release();
  g_pLogoTexture = nullptr;
}

HRESULT CRenderDevice::RestoreLogoTexture() {
  if (!m_bLogoToRestore || g_pLogoTexture) return S_OK;
  m_bLogoToRestore = false;
  if (m_LogoSource == LogoSource::File) return CreateLogoTexture(nullptr);
  if (m_LogoSource == LogoSource::Resource) return CreateTextureFromResource(nullptr);
  return S_OK;
}
