#include "d3dapp/TexMap.h"

#include <cmath>
#include <cstdint>

#include "Implementation/CubeMapCache.h"

uint32_t g_TextureMipLevels = 1;

namespace {
Map::CTextureSizeModifier* g_TextureSizeModifier = nullptr;
const D3DMATRIX* g_pCurrentCameraView = nullptr;

// World space (z up) to the space of the cube's faces (y up). Reflection
// vectors come in camera space and reach world space through the inverse view.
const D3DXMATRIX& CubeFromCamera() {
  static const D3DXMATRIX matrix = [] {
    D3DXMATRIX rotation, scaling;
    D3DXMatrixRotationX(&rotation, -3.14159265f / 2.0f);
    D3DXMatrixScaling(&scaling, 1.0f, 1.0f, -1.0f);
    return D3DXMATRIX(rotation * scaling);
  }();
  return matrix;
}
}  // namespace

void Map::SetTextureSizeModifier(CTextureSizeModifier* modifier) { g_TextureSizeModifier = modifier; }
Map::CTextureSizeModifier* Map::GetTextureSizeModifier() { return g_TextureSizeModifier; }

void SetCurrentCameraView(const D3DMATRIX* view) { g_pCurrentCameraView = view; }
const D3DMATRIX* GetCurrentCameraView() { return g_pCurrentCameraView; }

Map::Map()
    : m_TexCoordIndex(0),
      m_FrameClock(GetGlobalTimer(), 1.0f, 0.0f),
      m_FrameRate(0),
      m_Flags(0),
      m_AddressU(D3DTADDRESS_WRAP),
      m_AddressV(D3DTADDRESS_WRAP),
      m_TransformClock(GetGlobalTimer(), 1.0f, 0.0f),
      m_bTransformAnimated(false),
      m_Animation{0, 0, 0, 0, 0, 1, 1},
      m_bCreatedFromFile(false) {
  D3DXMatrixIdentity(&m_TextureMatrix);
}

void Map::UpdateTextureMatrix() {
  if (m_Textures.empty() || !m_bTransformAnimated) return;
  const float t = m_TransformClock.GetTime();
  const float* p = m_Animation;
  const float angle = p[0] * t;
  const D3DXVECTOR3 scaling(p[5], p[6], 0.0f);
  const D3DXVECTOR3 centre(p[1], p[2], 0.0f);
  const D3DXQUATERNION rotation(0.0f, 0.0f, std::sin(angle / 2.0f), std::cos(angle / 2.0f));
  const D3DXVECTOR3 translation(p[3] * t, p[4] * t, 0.0f);
  D3DXMatrixTransformation(&m_TextureMatrix, nullptr, nullptr, &scaling, &centre, &rotation, &translation);
  // Two-component texture coordinates (COUNT2) take their translation from
  // the third row.
  m_TextureMatrix._31 = m_TextureMatrix._41;
  m_TextureMatrix._32 = m_TextureMatrix._42;
}

uint32_t Map::CurrentFrameIndex() {
  if (m_FrameRate == 0 || m_Textures.empty()) return 0;
  const float frames = m_FrameClock.GetTime() * float(m_FrameRate);
  // Truncated to 64 bits and wrapped to 32: a clock set back before 0 counts
  // down from the top of the unsigned range.
  const int64_t whole = std::fabs(frames) < 9.0e18f ? int64_t(frames) : 0;
  return uint32_t(uint64_t(whole)) % uint32_t(m_Textures.size());
}

void Map::SetFrameRate(uint32_t framesPerSecond) {
  m_FrameClock.SetTime(0.0f);
  m_FrameRate = framesPerSecond;
}

void Map::SetFrameTime(float seconds) { m_FrameClock.SetTime(-seconds); }

void Map::SetTextureAnimation(float rotationSpeed, float centreU, float centreV, float scrollU, float scrollV,
                              float scaleU, float scaleV) {
  m_TransformClock.SetTime(0.0f);
  m_bTransformAnimated = true;
  const float parameters[7] = {rotationSpeed, centreU, centreV, scrollU, scrollV, scaleU, scaleV};
  for (int i = 0; i < 7; ++i) m_Animation[i] = parameters[i];
  D3DXMatrixIdentity(&m_TextureMatrix);
}

void Map::GetTextureAnimation(float parameters[7]) const {
  for (int i = 0; i < 7; ++i) parameters[i] = m_Animation[i];
}

void Map::AddTexture(IDirect3DBaseTexture8* texture) { m_Textures.push_back(texture); }

uint32_t Map::TexCoordIndex() const { return m_TexCoordIndex; }

uint32_t Map::TextureTransformFlags() const {
  return !m_Textures.empty() && m_bTransformAnimated ? D3DTTFF_COUNT2 : D3DTTFF_DISABLE;
}

IDirect3DBaseTexture8* Map::CurrentTexture() {
  const uint32_t index = CurrentFrameIndex();
  return index < m_Textures.size() ? m_Textures[index] : nullptr;
}

EnvironmentMap::EnvironmentMap(const EnvironmentMap& other) : Map(other), m_pCubeTexture(other.m_pCubeTexture) {
  if (m_pCubeTexture) m_pCubeTexture->AddRef();
}

EnvironmentMap& EnvironmentMap::operator=(const EnvironmentMap& other) {
  Map::operator=(other);
  SetCubeTexture(other.m_pCubeTexture);
  return *this;
}

EnvironmentMap::~EnvironmentMap() { SetCubeTexture(nullptr); }

void EnvironmentMap::SetCubeTexture(IDirect3DCubeTexture8* cube) {
  if (cube == m_pCubeTexture) return;
  if (cube) cube->AddRef();
  if (m_pCubeTexture) ReleaseCubeMap(m_pCubeTexture);
  m_pCubeTexture = cube;
}

void EnvironmentMap::UpdateTextureMatrix() {
  Map::UpdateTextureMatrix();
  if (!m_pCubeTexture) {
    // Sphere map: camera-space normal x and y into 0..1 texture space.
    m_TextureMatrix = D3DXMATRIX(0.5f, 0.0f, 0.0f, 0.0f,   //
                                 0.0f, -0.5f, 0.0f, 0.0f,  //
                                 0.0f, 0.0f, 1.0f, 0.0f,   //
                                 0.5f, 0.5f, 0.0f, 1.0f);
    return;
  }
  const D3DMATRIX* view = GetCurrentCameraView();
  if (!view) return;
  D3DXMATRIX inverse;
  const D3DXMATRIX viewMatrix(*view);
  // A singular view (a degenerate camera) keeps the last matrix.
  if (!D3DXMatrixInverse(&inverse, nullptr, &viewMatrix)) return;
  inverse._41 = inverse._42 = inverse._43 = 0.0f;
  m_TextureMatrix = inverse * CubeFromCamera();
}

uint32_t EnvironmentMap::TexCoordIndex() const {
  return m_pCubeTexture ? D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR : D3DTSS_TCI_CAMERASPACENORMAL;
}

uint32_t EnvironmentMap::TextureTransformFlags() const {
  return m_pCubeTexture ? D3DTTFF_COUNT3 : D3DTTFF_COUNT2;
}

IDirect3DBaseTexture8* EnvironmentMap::CurrentTexture() {
  if (m_pCubeTexture) return m_pCubeTexture;
  return m_Textures.empty() ? nullptr : m_Textures.front();
}
