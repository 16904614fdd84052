#include "d3dapp/BlurRender.h"

#include <cmath>
#include <cstdlib>

#include "Implementation/ErrorLine.h"
#include "d3dapp/RenderDevice.h"
#include "d3dx8.h"
#include "utils/Random.h"

std::vector<std::pair<float, float>> g_BlurSamples;

float GaussianRandom() {
  // u1 never reaches 0, where the logarithm has no value.
  const float u1 = float(Rand()) / float(kRandMax) * 0.9998f + 0.0001f;
  const float m = std::sqrt(-2.0f * std::log(u1));
  const float u2 = float(Rand()) / float(kRandMax);
  return std::cos(6.2831855f * u2) * m;
}

namespace {
// The draws' shared weight as a colour byte.
DWORD WeightColour(float w) {
  if (w >= 1.0f) return 255;
  if (w <= 0.0f) return 0;
  return DWORD(w * 255.0f + 0.5f);
}

void LogSizeIfEmpty(UINT width, UINT height) {
  if (width == 0 || height == 0) g_Log.Printf("CRandomBlur constructor. Width: %u; Height: %u\n", width, height);
}
}  // namespace

CRandomBlur::CRandomBlur(IDirect3DDevice8* device, IDirect3DTexture8* source, int size) {
  m_bValid = true;
  if (!device || !source) {
    m_bValid = false;
    return;
  }
  m_pDevice = device;
  m_pDevice->AddRef();
  m_pSource = source;
  m_pSource->AddRef();

  SaveTarget();

  D3DSURFACE_DESC desc{};
  source->GetLevelDesc(0, &desc);
  UINT width = desc.Width, height = desc.Height;
  LogSizeIfEmpty(width, height);
  if (size != 0) width = height = UINT(std::abs(size));
  LogSizeIfEmpty(width, height);

  m_Format = desc.Format;
  m_Rect = RECT{0, 0, LONG(width), LONG(height)};
  if (FAILED(CreateTargets())) m_bValid = false;

  m_BlurViewport = D3DVIEWPORT8{0, 0, width, height, 0.0f, 1.0f};
  LogSizeIfEmpty(width, height);

  g_BlurSamples.clear();
  g_BlurSamples.reserve(kSampleCount);
  for (size_t i = 0; i < kSampleCount; ++i) {
    const float x = GaussianRandom();
    const float y = GaussianRandom();
    g_BlurSamples.emplace_back(x, y);
  }

  D3DCAPS8 caps{};
  m_pDevice->GetDeviceCaps(&caps);
  // A device that reports no units still draws one sample at a time.
  m_TextureUnits = caps.MaxSimultaneousTextures ? int(caps.MaxSimultaneousTextures) : 1;
  if (m_TextureUnits > 8) m_TextureUnits = 8;
  m_StrideFloats = UINT(2 * m_TextureUnits + 4);
  m_Vertices.assign(6 * m_StrideFloats, 0.0f);
}

HRESULT CRandomBlur::CreateTargets() {
  HRESULT result = S_OK;
  for (IDirect3DTexture8*& target : m_Targets) {
    const HRESULT hr = m_pDevice->CreateTexture(UINT(m_Rect.right), UINT(m_Rect.bottom), 1, D3DUSAGE_RENDERTARGET,
                                                m_Format, D3DPOOL_DEFAULT, &target);
    if (FAILED(hr)) {
      char text[200] = "";
      D3DXGetErrorStringA(hr, text, sizeof(text));
      g_Log.Printf(" %s \n", text);
      D3DAPP_LOG_ERROR_HERE();
      target = nullptr;
      result = hr;
    }
  }
  return result;
}

CRandomBlur::~CRandomBlur() { Release(); }

void CRandomBlur::SetSource(IDirect3DTexture8* source) {
  if (source) source->AddRef();
  if (m_pSource) m_pSource->Release();
  m_pSource = source;
  m_bValid = m_pDevice && m_pSource && m_Targets[0] && m_Targets[1];
}

void CRandomBlur::InvalidateDeviceObjects() {
  m_bRestore = m_pDevice && m_Targets[0] && m_Targets[1];
  ReleaseSavedTarget();
  for (IDirect3DTexture8*& target : m_Targets)
    if (target) {
      target->Release();
      target = nullptr;
    }
  D3DSURFACE_DESC desc{};
  if (m_pSource && SUCCEEDED(m_pSource->GetLevelDesc(0, &desc)) && desc.Pool == D3DPOOL_DEFAULT) {
    m_pSource->Release();
    m_pSource = nullptr;
  }
  m_bValid = false;
}

HRESULT CRandomBlur::RestoreDeviceObjects(IDirect3DDevice8* device) {
  if (!m_bRestore || device != m_pDevice) return S_OK;
  m_bRestore = false;
  const HRESULT hr = CreateTargets();
  m_bValid = SUCCEEDED(hr) && m_pSource;
  return hr;
}

void CRandomBlur::Release() {
  ReleaseSavedTarget();
  for (IDirect3DTexture8*& target : m_Targets)
    if (target) {
      target->Release();
      target = nullptr;
    }
  if (m_pSource) m_pSource->Release();
  m_pSource = nullptr;
  if (m_pDevice) m_pDevice->Release();
  m_pDevice = nullptr;
  m_Vertices.clear();
  m_Vertices.shrink_to_fit();
}

DWORD CRandomBlur::GetTextureFVF(int n) {
  if (n < 0 || n > 8) {
    g_Log.Printf("CRandomBlur::GetTextureFVF bad texture count %d.\n", n);
    return 0;
  }
  return DWORD(n) * D3DFVF_TEX1;
}

void CRandomBlur::SetLevel(int level) {
  m_Level = level;
  if (level <= 0) {
    m_Passes = m_Samples = 0;
    m_Radius = 0.0f;
  } else if (level < kThresholdLevel) {
    m_Passes = int(float(kPassesAtThreshold) * float(level) / float(kThresholdLevel));
    m_Samples = int(float(kSamplesAtThreshold) * float(level) / float(kThresholdLevel));
    m_Radius = 0.000001f;
  } else {
    m_Passes = kPassesAtThreshold;
    m_Samples = kSamplesAtThreshold;
    m_Radius = float(level - kThresholdLevel) * kRadiusStep + 0.000001f;
  }
}

void CRandomBlur::ReleaseSavedTarget() {
  if (m_pSavedTarget) m_pSavedTarget->Release();
  if (m_pSavedDepth) m_pSavedDepth->Release();
  m_pSavedTarget = m_pSavedDepth = nullptr;
}

void CRandomBlur::SaveTarget() {
  ReleaseSavedTarget();
  if (FAILED(m_pDevice->GetRenderTarget(&m_pSavedTarget))) {
    D3DAPP_LOG_ERROR_HERE();
    m_pSavedTarget = nullptr;
    m_bValid = false;
  }
  if (FAILED(m_pDevice->GetDepthStencilSurface(&m_pSavedDepth))) {
    D3DAPP_LOG_ERROR_HERE();
    m_pSavedDepth = nullptr;
    m_bValid = false;
  }
  if (FAILED(m_pDevice->GetViewport(&m_SavedViewport))) m_bValid = false;
}

HRESULT CRandomBlur::RestoreTarget() {
  HRESULT hr = m_pDevice->SetRenderTarget(m_pSavedTarget, m_pSavedDepth);
  if (SUCCEEDED(hr)) {
    hr = m_pDevice->SetViewport(&m_SavedViewport);
    if (FAILED(hr)) D3DAPP_LOG_ERROR_HERE();
  } else {
    D3DAPP_LOG_ERROR_HERE();
  }
  if (FAILED(hr)) m_bValid = false;
  ReleaseSavedTarget();
  return hr;
}

IDirect3DTexture8* CRandomBlur::Update() {
  if (!m_bValid) return nullptr;
  SaveTarget();
  if (m_Samples == 0 || m_Passes == 0 || std::fabs(m_Radius) < 0.0000001f) {
    RestoreTarget();
    return m_pSource;
  }
  HRESULT hr = RenderPass(m_Targets[0], m_pSource, 0);
  for (int i = 1; i < m_Passes && SUCCEEDED(hr); ++i) hr = RenderPass(m_Targets[i % 2], m_Targets[(i + 1) % 2], i);
  if (FAILED(hr)) {
    D3DAPP_LOG_ERROR_HERE();
    m_bValid = false;
    RestoreTarget();
    return nullptr;
  }
  if (FAILED(RestoreTarget())) return nullptr;
  return m_Targets[(m_Passes + 1) % 2];
}

const std::pair<float, float>& CRandomBlur::Sample(int pass, int index) const {
  return g_BlurSamples[size_t(m_Samples * pass + index) % g_BlurSamples.size()];
}

std::pair<float, float> CRandomBlur::MeanOffset(int pass) const {
  float x = 0.0f, y = 0.0f;
  for (int k = 0; k < m_Samples; ++k) {
    x += Sample(pass, k).first;
    y += Sample(pass, k).second;
  }
  return {x / float(m_Samples), y / float(m_Samples)};
}

HRESULT CRandomBlur::RenderPass(IDirect3DTexture8* target, IDirect3DTexture8* source, int pass) {
  IDirect3DSurface8* level = nullptr;
  HRESULT hr = target->GetSurfaceLevel(0, &level);
  if (SUCCEEDED(hr)) {
    hr = m_pDevice->SetRenderTarget(level, nullptr);
    level->Release();
  }
  if (FAILED(hr)) {
    D3DAPP_LOG_ERROR_HERE();
    m_bValid = false;
    return hr;
  }
  if (FAILED(m_pDevice->SetViewport(&m_BlurViewport))) {
    D3DSURFACE_DESC desc{};
    source->GetLevelDesc(0, &desc);
    g_Log.Printf("ViewPort.W = %i, ViewPort.H = %i \n", int(m_BlurViewport.Width), int(m_BlurViewport.Height));
    g_Log.Printf(" Texture.W = %i,  Texture.H = %i \n", int(desc.Width), int(desc.Height));
    D3DAPP_LOG_ERROR_HERE();
    m_bValid = false;
    return E_FAIL;
  }
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);

  CRenderDevice& states = *CRenderDevice::Instance();
  states.PushStates();
  // Every draw of the pass adds its weighted sample to the target.
  states.SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  states.SetRenderState(D3DRS_ZENABLE, FALSE);
  states.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  states.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);

  const float weight = 1.0f / float(m_Samples);
  const std::pair<float, float> mean = MeanOffset(pass);
  const float width = float(m_BlurViewport.Width), height = float(m_BlurViewport.Height);
  for (int j = 0; j < m_Samples;) {
    const int remaining = m_Samples - j;
    if (remaining > 1 && m_TextureUnits > 1) {
      const int n = remaining < m_TextureUnits ? remaining : m_TextureUnits;
      DrawMultiSample(j, n, pass, source, weight);
      j += n;
    } else {
      const std::pair<float, float>& q = Sample(pass, j);
      DrawSingleSample(0.5f / width + m_Radius * (q.first - mean.first),
                       0.5f / height + m_Radius * (q.second - mean.second), source, weight);
      j += 1;
    }
  }
  states.PopStates();
  return S_OK;
}

namespace {
// Corner order of the two triangles, as (x, y) picks of the rectangle and
// texture coordinates at the corner.
struct Corner {
  bool right, bottom;
};
const Corner kCorners[6] = {{false, false}, {true, false}, {true, true}, {false, false}, {true, true}, {false, true}};

void SetCommonDrawStates(CRenderDevice& states) {
  states.SetRenderState(D3DRS_FOGENABLE, FALSE);
  states.SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  states.SetRenderState(D3DRS_ZENABLE, FALSE);
  states.SetRenderState(D3DRS_ZBIAS, 0);
}
}  // namespace

HRESULT CRandomBlur::DrawSingleSample(float du, float dv, IDirect3DTexture8* source, float weight) {
  float vertices[6][6];
  for (int i = 0; i < 6; ++i) {
    const Corner c = kCorners[i];
    const float x = float(c.right ? m_Rect.right : m_Rect.left), y = float(c.bottom ? m_Rect.bottom : m_Rect.top);
    const float u = du + (c.right ? 1.0f : 0.0f), v = dv + (c.bottom ? 1.0f : 0.0f);
    const float vertex[6] = {x, y, 0.0f, 1.0f, u, v};
    for (int k = 0; k < 6; ++k) vertices[i][k] = vertex[k];
  }
  CRenderDevice& states = *CRenderDevice::Instance();
  states.PushStates();
  states.SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_MIRROR);
  states.SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_MIRROR);
  states.SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  m_pDevice->SetTexture(0, source);
  const DWORD c = WeightColour(weight);
  states.SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000u | c * 0x10000u | c * 0x100u | c);
  states.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  states.SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  // A weight of one (one sample per pass) copies the texel unchanged.
  states.SetTextureStageState(0, D3DTSS_COLOROP,
                              std::fabs(1.0f - weight) < 0.00001f ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE);
  states.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  states.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  states.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  states.SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  SetCommonDrawStates(states);
  m_pDevice->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1);
  m_pDevice->SetPixelShader(0);
  const HRESULT hr = m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(vertices[0]));
  m_pDevice->SetTexture(0, nullptr);
  states.PopStates();
  return hr;
}

HRESULT CRandomBlur::DrawMultiSample(int first, int count, int pass, IDirect3DTexture8* source, float weight) {
  if (count < 2 || count > m_TextureUnits) return E_FAIL;
  const std::pair<float, float> mean = MeanOffset(pass);
  const float width = float(m_BlurViewport.Width), height = float(m_BlurViewport.Height);
  for (int i = 0; i < 6; ++i) {
    const Corner c = kCorners[i];
    float* vertex = &m_Vertices[size_t(i) * m_StrideFloats];
    vertex[0] = float(c.right ? m_Rect.right : m_Rect.left);
    vertex[1] = float(c.bottom ? m_Rect.bottom : m_Rect.top);
    vertex[2] = 0.0f;
    vertex[3] = 1.0f;
    for (int k = 0; k < count; ++k) {
      const std::pair<float, float>& q = Sample(pass, first + k);
      vertex[4 + 2 * k] = (c.right ? 1.0f : 0.0f) + 0.5f / width + m_Radius * (q.first - mean.first);
      vertex[5 + 2 * k] = (c.bottom ? 1.0f : 0.0f) + 0.5f / height + m_Radius * (q.second - mean.second);
    }
  }
  CRenderDevice& states = *CRenderDevice::Instance();
  states.PushStates();
  SetCommonDrawStates(states);
  // The weight also in alpha: every later stage adds weight x its sample.
  const DWORD c = WeightColour(weight);
  states.SetRenderState(D3DRS_TEXTUREFACTOR, c * 0x1000000u + c * 0x10000u + c * 0x100u + c);
  for (int s = 0; s < count; ++s) {
    const DWORD stage = DWORD(s);
    states.SetTextureStageState(stage, D3DTSS_COLORARG1, s == 0 ? D3DTA_TEXTURE : D3DTA_CURRENT);
    states.SetTextureStageState(stage, D3DTSS_COLORARG2, s == 0 ? D3DTA_TFACTOR : D3DTA_TEXTURE);
    states.SetTextureStageState(stage, D3DTSS_COLOROP, s == 0 ? D3DTOP_MODULATE : D3DTOP_MODULATEALPHA_ADDCOLOR);
    states.SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    states.SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    states.SetTextureStageState(stage, D3DTSS_ADDRESSU, D3DTADDRESS_MIRROR);
    states.SetTextureStageState(stage, D3DTSS_ADDRESSV, D3DTADDRESS_MIRROR);
    states.SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    m_pDevice->SetTexture(stage, source);
  }
  if (count < 8) {
    states.SetTextureStageState(DWORD(count), D3DTSS_COLOROP, D3DTOP_DISABLE);
    states.SetTextureStageState(DWORD(count), D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  m_pDevice->SetVertexShader(GetTextureFVF(count) | D3DFVF_XYZRHW);
  m_pDevice->SetPixelShader(0);
  const HRESULT hr =
      m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, m_Vertices.data(), m_StrideFloats * sizeof(float));
  // The source must not stay bound where the next pass renders into it.
  for (int s = 0; s < count; ++s) m_pDevice->SetTexture(DWORD(s), nullptr);
  states.PopStates();
  return hr;
}
