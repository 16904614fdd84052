#include "product/Caustic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "d3dapp/GraphicsUtils.h"
#include "d3dapp/RenderDevice.h"
#include "d3dx8.h"
#include "graphics/effects/Material.h"
#include "product/Water.h"
#include "scene/Camera.h"
#include "scene/GeomObject.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "utils/Log.h"
#include "utils/TuningControl.h"

namespace {

const char kShaderName[] = "Caustic.vsh";


// The water grid's 36-byte vertex: position, normal, texture coordinate and
// the one-component coordinate.
const DWORD kDeclaration[] = {
    D3DVSD_STREAM(0),
    D3DVSD_REG(0, D3DVSDT_FLOAT3),
    D3DVSD_REG(1, D3DVSDT_FLOAT3),
    D3DVSD_REG(2, D3DVSDT_FLOAT2),
    D3DVSD_REG(3, D3DVSDT_FLOAT1),
    D3DVSD_END(),
};

uint8_t Byte(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 1.0f) return 255;
  return uint8_t(value * 255.0f);
}

void SetTransposed(IDirect3DDevice8* device, DWORD reg, const D3DXMATRIX& matrix) {
  D3DXMATRIX transposed;
  D3DXMatrixTranspose(&transposed, &matrix);
  device->SetVertexShaderConstant(reg, &transposed, 4);
}

// Three columns of the view matrix: the direction the camera looks along.
D3DXVECTOR3 ViewDirection(const Camera& camera) {
  D3DXVECTOR3 d(camera.m_View._13, camera.m_View._23, camera.m_View._33);
  if (camera.m_SwizzleYZ) std::swap(d.y, d.z);
  return d;
}

float Read(TuningControl::CControl& tuning, const std::string& name) { return *tuning.GetValuePtr(name); }

}  // namespace

HRESULT WriteSurfaceColors(IDirect3DSurface8* surface, const std::vector<float>& image, uint32_t rows,
                           uint32_t columns) {
  if (!surface) return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC desc{};
  HRESULT hr = surface->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  if (desc.Width != columns || desc.Height != rows || image.size() != size_t(rows) * columns * 3)
    return D3DERR_INVALIDCALL;
  uint32_t bytes;
  switch (desc.Format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: bytes = 4; break;
    case D3DFMT_R8G8B8: bytes = 3; break;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: bytes = 2; break;
    default: return D3DERR_INVALIDCALL;
  }
  D3DLOCKED_RECT locked{};
  hr = surface->LockRect(&locked, nullptr, 0);
  if (FAILED(hr)) return hr;
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* row = static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch);
    for (uint32_t x = 0; x < columns; ++x) {
      const float* c = &image[(size_t(y) * columns + x) * 3];
      const uint8_t r = Byte(c[0]), g = Byte(c[1]), b = Byte(c[2]);
      const uint8_t a = Byte((c[0] + c[1] + c[2]) / 3.0f);
      uint8_t* texel = row + size_t(x) * bytes;
      uint32_t packed;
      switch (desc.Format) {
        case D3DFMT_A8R8G8B8:
        // The unused byte of X8R8G8B8 gets the same value: nothing reads it.
        case D3DFMT_X8R8G8B8:
          packed = uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
          std::memcpy(texel, &packed, 4);
          break;
        case D3DFMT_R8G8B8:
          texel[0] = b;
          texel[1] = g;
          texel[2] = r;
          break;
        case D3DFMT_R5G6B5: {
          const uint16_t v = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
          std::memcpy(texel, &v, 2);
          break;
        }
        default: {
          const uint16_t v = uint16_t((a >= 128 ? 0x8000 : 0) | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
          std::memcpy(texel, &v, 2);
          break;
        }
      }
    }
  }
  return surface->UnlockRect();
}

uint8_t CausticClearGrey(float value) {
  if (value >= 1.0f) return 255;
  if (value <= 0.0f) return 0;
  return uint8_t(value * 255.0f + 0.5f);
}

Caustic::Caustic() {
  D3DXMatrixIdentity(&m_PartOfTarget);
  D3DXMatrixIdentity(&m_ProjectorView);
  D3DXMatrixIdentity(&m_ProjectionScale);
  D3DXMatrixIdentity(&m_Translation);
  D3DXMatrixIdentity(&m_ShaderProjection);
}

Caustic::~Caustic() { ReleaseDeviceObjects(); }

HRESULT Caustic::Create(int width, int height, float brightStart, float brightStep) {
  m_pDevice = CRenderDevice::Instance()->GetDevice();
  if (!m_pDevice) return E_FAIL;
  // A negative size from the tuning values counts as the screen's size.
  // Ten bits a channel where the device draws into them: the frame takes
  // twice the caustic, so that a step of an 8-bit caustic is a step of two
  // grey levels on the clock, its edges stair-stepped along the texels the
  // texture is magnified from, several pixels each in a close view.
  const HRESULT hr = m_Target.Create(m_pDevice, false, UINT(std::max(width, 0)), UINT(std::max(height, 0)),
                                     kFineFormat);
  if (FAILED(hr)) return hr;
  if (FAILED(CreateShader())) return hr;
  const HRESULT filled = SetBrightness(brightStart, brightStep);
  if (FAILED(filled)) {
    g_Log.Printf("FAILED to create caustic texture: %s\n", DXErrorText(filled).c_str());
    return filled;
  }
  m_bCreated = true;
  return hr;
}

HRESULT Caustic::CreateShader() {
  LPD3DXBUFFER code = nullptr;
  LPD3DXBUFFER errors = nullptr;
  HRESULT hr = D3DXAssembleShaderFromFileA(kShaderName, 0, nullptr, &code, &errors);
  if (FAILED(hr)) {
    if (errors) errors->Release();
    errors = nullptr;
    if (code) code->Release();
    code = nullptr;
    hr = D3DXAssembleShaderFromResourceA(nullptr, kShaderName, 0, nullptr, &code, &errors);
  }
  if (FAILED(hr)) {
    g_Log.Printf("FAILED to load caustic vertex shader %s\n", kShaderName);
    if (errors && errors->GetBufferSize() > 0)
      g_Log.Printf("%s\n",
                   std::string(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize()).c_str());
  } else if (code) {
    if (m_VertexShader) m_pDevice->DeleteVertexShader(m_VertexShader);
    m_VertexShader = 0;
    hr = m_pDevice->CreateVertexShader(kDeclaration, static_cast<const DWORD*>(code->GetBufferPointer()),
                                       &m_VertexShader, 0);
    if (FAILED(hr)) m_VertexShader = 0;
  }
  if (errors) errors->Release();
  if (code) code->Release();
  return m_VertexShader ? S_OK : (FAILED(hr) ? hr : E_FAIL);
}

void Caustic::ReleaseDeviceObjects() {
  if (m_VertexShader && m_pDevice) m_pDevice->DeleteVertexShader(m_VertexShader);
  m_VertexShader = 0;
  if (m_pBrightTexture) m_pBrightTexture->Release();
  m_pBrightTexture = nullptr;
}

void Caustic::InvalidateDeviceObjects() {
  m_bRestoreWanted = m_bRestoreWanted || m_bCreated;
  ReleaseDeviceObjects();
  m_bCreated = false;
  m_pDevice = nullptr;
}

HRESULT Caustic::RestoreDeviceObjects(IDirect3DDevice8* device) {
  if (!m_bRestoreWanted) return S_OK;
  m_bRestoreWanted = false;
  m_pDevice = device;
  HRESULT hr = CreateShader();
  if (SUCCEEDED(hr)) hr = SetBrightness(m_BrightStart, m_BrightStep);
  m_bCreated = SUCCEEDED(hr);
  return hr;
}

HRESULT Caustic::SetBrightness(float start, float step) {
  m_BrightStart = start;
  m_BrightStep = step;
  m_BrightWidth = m_BrightHeight = kBrightSize;
  if (!m_pDevice) return E_FAIL;
  HRESULT hr;
  if (!m_pBrightTexture) {
    hr = D3DXCreateTexture(m_pDevice, kBrightSize, kBrightSize, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                           &m_pBrightTexture);
    if (FAILED(hr)) {
      m_pBrightTexture = nullptr;
      g_Log.Printf("Caustic: FAILED to create bright texture: %s\n", DXErrorText(hr).c_str());
      return hr;
    }
  }
  const DWORD levels = m_pBrightTexture->GetLevelCount();
  for (DWORD i = 0; i < levels; ++i) {
    IDirect3DSurface8* surface = nullptr;
    hr = m_pBrightTexture->GetSurfaceLevel(i, &surface);
    if (SUCCEEDED(hr)) {
      D3DSURFACE_DESC desc{};
      surface->GetDesc(&desc);
      const float b = start + float(i) * step;
      const std::vector<float> image(size_t(desc.Width) * desc.Height * 3, b);
      hr = WriteSurfaceColors(surface, image, desc.Height, desc.Width);
      surface->Release();
    }
    if (FAILED(hr)) {
      g_Log.Printf("Caustic: FAILED to fill bright texture: %s\n", DXErrorText(hr).c_str());
      return hr;
    }
  }
  return S_OK;
}

void Caustic::UpdateParameters(TuningControl::CControl& tuning, const std::string& prefix) {
  SetBrightness(Read(tuning, prefix + "BrightStart"), Read(tuning, prefix + "BrightStep"));
  m_ProjectionWidth = Read(tuning, prefix + "ProjectionWidth");
  m_ProjectionHeight = Read(tuning, prefix + "ProjectionHeight");
  m_NormalScale = Read(tuning, prefix + "NormalScale");
  m_Refraction = Read(tuning, prefix + "Refraction");
  m_BottomHeight = Read(tuning, prefix + "BottomHeight");
}

void Caustic::PrepareRender() {
  if (!m_pDevice) return;
  m_pDevice->SetVertexShader(m_VertexShader);
  D3DXMatrixTranslation(&m_Translation, m_Position.x, m_Position.y, m_Position.z);
  D3DXMatrixScaling(&m_ProjectionScale, m_ProjectionWidth, m_ProjectionHeight, 0.0f);
  // Without a projector the view stays what it was (identity at first).
  if (m_pProjector) m_ProjectorView = m_pProjector->m_View;
  SetTransposed(m_pDevice, 0, m_Translation);
  const D3DXMATRIX projection = m_Translation * m_ProjectorView * m_ProjectionScale * m_PartOfTarget;
  m_ShaderProjection = projection;
  SetTransposed(m_pDevice, 4, projection);
  if (m_bPart) m_pDevice->SetViewport(&m_PartViewport);
  const float c8[4] = {m_BottomHeight, m_Refraction, 0.0f, 0.0f};
  m_pDevice->SetVertexShaderConstant(8, c8, 1);
  D3DXVECTOR3 direction(0, 0, 1);
  if (m_pProjector) {
    m_pProjector->BuildView();
    direction = ViewDirection(*m_pProjector);
  }
  m_LightDirection = direction;
  const float c9[4] = {direction.x, direction.y, direction.z, 0.0f};
  m_pDevice->SetVertexShaderConstant(9, c9, 1);
  D3DXMATRIX inverse;
  D3DXMatrixInverse(&inverse, nullptr, &m_Translation);
  m_pDevice->SetVertexShaderConstant(10, &inverse, 4);
  const float c15[4] = {m_NormalScale, m_NormalScale, 1.0f, 1.0f};
  m_pDevice->SetVertexShaderConstant(15, c15, 1);
  const float c14[4] = {0.5f, 0.0f, 0.0f, 0.0f};
  m_pDevice->SetVertexShaderConstant(14, c14, 1);
  m_pDevice->SetTexture(0, m_pBrightTexture);
  // The materials' caustic stage may still hold the texture this draws into.
  for (DWORD stage = 1; stage < 8; ++stage) m_pDevice->SetTexture(stage, nullptr);
}

void Caustic::GridVerticesClip(const std::vector<D3DXVECTOR3>& positions, const std::vector<D3DXVECTOR3>& normals,
                               std::vector<D3DXVECTOR4>& clip) const {
  // The steps of CAUSTIC.VSH in its order, with what is the same for every
  // vertex worked out once; rsq reads the magnitude.
  const float tx = m_Translation._41, ty = m_Translation._42, tz = m_Translation._43;
  const D3DXVECTOR3& light = m_LightDirection;
  const float el = 1.0f / std::sqrt(std::fabs(light.x * light.x + light.y * light.y + light.z * light.z));
  const float ex = light.x * el, ey = light.y * el, ez = light.z * el;
  const float a = m_Refraction, halfA2 = a * a * 0.5f, scale = m_NormalScale, bottom = m_BottomHeight;
  const D3DXMATRIX& m = m_ShaderProjection;
  const size_t count = std::min(positions.size(), normals.size());
  clip.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const D3DXVECTOR3& v = positions[i];
    const D3DXVECTOR3& w = normals[i];
    const float px = v.x + tx, py = v.y + ty, pz = v.z + tz;
    float nx = w.x * scale + tx, ny = w.y * scale + ty, nz = w.z + tz;
    const float nl = 1.0f / std::sqrt(std::fabs(nx * nx + ny * ny + nz * nz));
    nx *= nl, ny *= nl, nz *= nl;
    const float d = ex * nx + ey * ny + ez * nz;
    const float s = std::sqrt(std::fabs(0.5f - d - halfA2));
    const float k = (d - s * a) * a;
    float rx = nx * k + ex, ry = ny * k + ey, rz = nz * k + ez;
    const float rl = 1.0f / std::sqrt(std::fabs(rx * rx + ry * ry + rz * rz));
    rx *= rl, ry *= rl, rz *= rl;
    const float along = (bottom - pz) * (1.0f / rz);
    const float hx = rx * along + px, hy = ry * along + py, hz = rz * along + pz;
    // (hx, hy, hz, hz) through the projection.
    clip[i] = D3DXVECTOR4(hx * m._11 + hy * m._21 + hz * (m._31 + m._41), hx * m._12 + hy * m._22 + hz * (m._32 + m._42),
                          hx * m._13 + hy * m._23 + hz * (m._33 + m._43), hx * m._14 + hy * m._24 + hz * (m._34 + m._44));
  }
}

void Caustic::DrawOnly(const RECT* texels) {
  D3DXMatrixIdentity(&m_PartOfTarget);
  m_bPart = false;
  const float width = float(m_Target.width), height = float(m_Target.height);
  if (!texels || texels->left < 0 || texels->top < 0 || texels->right <= texels->left ||
      texels->bottom <= texels->top || float(texels->right) > width || float(texels->bottom) > height)
    return;
  const float x0 = float(texels->left), y0 = float(texels->top);
  const float w = float(texels->right - texels->left), h = float(texels->bottom - texels->top);
  // A point at x in the whole target's clip space (pixel (x + 1) / 2 x
  // width) lands on the same pixel of the viewport at x0 of width w: scaled
  // by width / w and moved, with y running the other way from the top.
  m_PartOfTarget._11 = width / w;
  m_PartOfTarget._22 = height / h;
  m_PartOfTarget._41 = (width - 2.0f * x0) / w - 1.0f;
  m_PartOfTarget._42 = 1.0f - (height - 2.0f * y0) / h;
  m_PartViewport = D3DVIEWPORT8{DWORD(texels->left), DWORD(texels->top), DWORD(w), DWORD(h), 0.0f, 1.0f};
  m_bPart = true;
}

HRESULT Caustic::Begin() {
  if (!m_bCreated) return E_FAIL;
  const HRESULT hr = m_Target.Begin();
  if (SUCCEEDED(hr)) PrepareRender();
  return hr;
}

void Caustic::End() { m_Target.End(); }

D3DXMATRIX Caustic::WorldToTexture() const {
  const D3DXMATRIX bias(0.5f, 0.0f, 0.0f, 0.0f,  //
                        0.0f, -0.5f, 0.0f, 0.0f,  //
                        0.0f, 0.0f, 1.0f, 0.0f,   //
                        0.5f, 0.5f, 0.0f, 1.0f);
  return m_ProjectorView * m_ProjectionScale * bias;
}

void Caustic::Apply(Camera* camera, Material* material) {
  if (!m_bCreated || !m_pDevice) return;
  CRenderDevice& rd = *CRenderDevice::Instance();
  D3DXMATRIX inverseView;
  D3DXMatrixIdentity(&inverseView);
  if (camera) D3DXMatrixInverse(&inverseView, nullptr, &camera->m_View);
  const D3DXMATRIX texture = inverseView * WorldToTexture();
  rd.SetTransform(D3DTS_TEXTURE0, &texture);

  rd.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  rd.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  rd.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  rd.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  rd.SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
  rd.SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
  rd.SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
  rd.SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  m_pDevice->SetTexture(0, m_Target.texture);

  Map* cutOut = nullptr;
  if (material) {
    Map* diffuseAlpha = material->effect.GetMap(MaterialEffect::kDiffuseAlpha);
    Map* alpha = material->effect.GetMap(MaterialEffect::kAlpha);
    if (diffuseAlpha && !diffuseAlpha->m_Textures.empty()) cutOut = diffuseAlpha;
    else if (alpha && !alpha->m_Textures.empty()) cutOut = alpha;
  }
  DWORD next = 1;
  if (cutOut) {
    rd.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rd.SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    rd.SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rd.SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rd.SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, cutOut->TexCoordIndex());
    rd.SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, cutOut->TextureTransformFlags());
    rd.SetTextureStageState(1, D3DTSS_ADDRESSU, cutOut->m_AddressU);
    rd.SetTextureStageState(1, D3DTSS_ADDRESSV, cutOut->m_AddressV);
    m_pDevice->SetTexture(1, cutOut->CurrentTexture());
    rd.SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    rd.SetRenderState(D3DRS_ALPHAREF, material->alphaReference);
    next = 2;
  } else {
    rd.SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  }
  rd.SetTextureStageState(next, D3DTSS_COLOROP, D3DTOP_DISABLE);
  rd.SetTextureStageState(next, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  m_pDevice->SetPixelShader(0);
  rd.SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  rd.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
  rd.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
  rd.SetRenderState(D3DRS_FOGENABLE, FALSE);
}

HRESULT InitCausticFromScene(Caustic& caustic, TuningControl::CControl& tuning, Scene& scene, bool enabled) {
  HRESULT hr = S_OK;
  if (enabled) {
    hr = caustic.Create(int(Read(tuning, "Caustic.TextureWidth")), int(Read(tuning, "Caustic.TextureHeight")),
                        Read(tuning, "Caustic.BrightStart"), Read(tuning, "Caustic.BrightStep"));
    if (SUCCEEDED(hr)) caustic.UpdateParameters(tuning, "Caustic.");
  }
  if (caustic.IsCreated()) {
    Camera* projector = scene.FindCamera("Camera_projection01");
    caustic.SetProjectorCamera(projector);
    // Without the projector the caustic keeps an identity view: it is drawn,
    // but projected from the origin.
    if (projector) projector->SetTarget(scene.FindObject("Axis05"));
    else g_Log.Printf("Caustic: no camera \"Camera_projection01\" in the scene\n");
  }
  return hr;
}

HRESULT RenderCausticTexture(Caustic& caustic, CMultiCameraClockWater& water, TuningControl::CControl& tuning,
                             const std::string& waterPrefix, const std::vector<UnderWaterObject>& underWater,
                             const RECT* texels) {
  if (!caustic.IsCreated()) return E_FAIL;
  caustic.SetPosition(Read(tuning, waterPrefix + "Position.x"), Read(tuning, waterPrefix + "Position.y"),
                      Read(tuning, waterPrefix + "Position.z"));
  CRenderDevice& rd = *CRenderDevice::Instance();
  IDirect3DDevice8* device = rd.GetDevice();
  rd.PushStates();
  // The target's own clear would reach texels outside the viewport.
  const HRESULT hr = caustic.GetTarget().Begin(false);
  if (FAILED(hr)) {
    rd.PopStates();
    return hr;
  }
  caustic.DrawOnly(texels);
  // The clear covers the viewport only.
  caustic.PrepareRender();
  const uint8_t g = CausticClearGrey(Read(tuning, "Caustic.BrightBase"));
  device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(g, g, g), 1.0f, 0);

  if (Read(tuning, "Caustic.RenderScene") != 0.0f) {
    // The frame's own view and projection come back afterwards.
    const D3DXMATRIX view(*rd.GetTransform(D3DTS_VIEW)), projection(*rd.GetTransform(D3DTS_PROJECTION));
    const D3DXMATRIX partProjection = caustic.GetProjectionScale() * caustic.PartOfTarget();
    rd.SetTransform(D3DTS_VIEW, &caustic.GetProjectorView());
    rd.SetTransform(D3DTS_PROJECTION, &partProjection);
    for (const UnderWaterObject& entry : underWater)
      for (uint32_t i = 0; i < entry.object->GetMeshCount(); ++i) entry.object->Draw(device, i);
    rd.SetTransform(D3DTS_VIEW, &view);
    rd.SetTransform(D3DTS_PROJECTION, &projection);
    caustic.PrepareRender();
  }
  const float bias = Read(tuning, "Caustic.MipMapLodBias");
  DWORD biasBits;
  std::memcpy(&biasBits, &bias, sizeof biasBits);
  rd.SetTextureStageState(0, D3DTSS_MIPMAPLODBIAS, biasBits);
  rd.SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
  // Each level of the bright texture is one grey: a point sample in a level
  // reads the grey a bilinear one would blend from four texels.
  rd.SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
  rd.SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
  rd.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  rd.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  rd.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  rd.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  rd.SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  rd.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  rd.SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  rd.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  rd.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  rd.SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  rd.SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  rd.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  rd.SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
  device->SetPixelShader(0);
  // Only the cells that can land on the texels drawn: the shader's own
  // placement of each vertex, worked out here.
  const CMultiCameraClockWater::GridPlacement placement = [&caustic](const std::vector<D3DXVECTOR3>& positions,
                                                                     const std::vector<D3DXVECTOR3>& normals,
                                                                     std::vector<D3DXVECTOR4>& clip) {
    caustic.GridVerticesClip(positions, normals, clip);
  };
  water.DrawGrid(&placement);
  caustic.DrawOnly(nullptr);
  caustic.GetTarget().End();
  rd.PopStates();
  return hr;
}

namespace {

// A point of a polygon being clipped: where it lies in the world and in the
// view's clip space (a linear function of the world position, so that both
// are cut at the same fraction of an edge).
struct ClipPoint {
  D3DXVECTOR3 world;
  D3DXVECTOR4 clip;
};

// Keeps the part of a convex polygon on the inner side of one side of the
// view: x >= -w, x <= w, y >= -w or y <= w for side 0..3.
void ClipToSide(std::vector<ClipPoint>& polygon, int side) {
  auto inside = [side](const D3DXVECTOR4& c) {
    switch (side) {
      case 0: return c.w + c.x;
      case 1: return c.w - c.x;
      case 2: return c.w + c.y;
      default: return c.w - c.y;
    }
  };
  std::vector<ClipPoint> kept;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const ClipPoint& a = polygon[i];
    const ClipPoint& b = polygon[(i + 1) % polygon.size()];
    const float da = inside(a.clip), db = inside(b.clip);
    if (da >= 0.0f) kept.push_back(a);
    if ((da >= 0.0f) != (db >= 0.0f)) {
      const float t = da / (da - db);
      kept.push_back({a.world + (b.world - a.world) * t, a.clip + (b.clip - a.clip) * t});
    }
  }
  polygon.swap(kept);
}

// Whether the point lies inside the box; a flat box holds no eye (seen
// edge-on from a point in its plane it covers no pixel).
bool InsideBox(const WorldBoxCorners& box, const D3DXVECTOR3& point) {
  const D3DXVECTOR3& o = box.corner[0];
  const D3DXVECTOR3 ex = box.corner[1] - o, ey = box.corner[2] - o, ez = box.corner[4] - o;
  D3DXMATRIX edges(ex.x, ex.y, ex.z, 0.0f, ey.x, ey.y, ey.z, 0.0f, ez.x, ez.y, ez.z, 0.0f, o.x, o.y, o.z, 1.0f);
  D3DXMATRIX toBox;
  if (!D3DXMatrixInverse(&toBox, nullptr, &edges)) return false;
  D3DXVECTOR3 local;
  D3DXVec3TransformCoord(&local, &point, &toBox);
  return local.x >= 0.0f && local.x <= 1.0f && local.y >= 0.0f && local.y <= 1.0f && local.z >= 0.0f &&
         local.z <= 1.0f;
}

}  // namespace

bool TexelsReadInView(const std::vector<WorldBoxCorners>& boxes, const D3DXMATRIX& viewProjection,
                      const D3DXMATRIX& toTexture, uint32_t width, uint32_t height, RECT& texels) {
  // The view between its four sides is a pyramid from the eye; its part
  // inside a box has as corners the corners of the box's faces cut to the
  // view, and the eye where the eye lies inside the box.
  D3DXMATRIX inverse;
  const bool eyeKnown = D3DXMatrixInverse(&inverse, nullptr, &viewProjection) != nullptr;
  // The eye: the point that clip space takes to (0, 0, z, 0) for any z.
  D3DXVECTOR4 eye4(0.0f, 0.0f, 0.0f, 0.0f);
  if (eyeKnown) {
    const D3DXVECTOR4 direction(0.0f, 0.0f, 1.0f, 0.0f);
    D3DXVec4Transform(&eye4, &direction, &inverse);
  }
  const bool eyeFinite = eyeKnown && std::fabs(eye4.w) > 1e-20f;
  const D3DXVECTOR3 eye = eyeFinite ? D3DXVECTOR3(eye4.x / eye4.w, eye4.y / eye4.w, eye4.z / eye4.w) : D3DXVECTOR3();
  float low[2] = {1.0f, 1.0f}, high[2] = {0.0f, 0.0f};
  bool seen = false, finite = true;
  auto take = [&](const D3DXVECTOR3& world) {
    D3DXVECTOR3 uv;
    D3DXVec3TransformCoord(&uv, &world, &toTexture);
    if (!std::isfinite(uv.x) || !std::isfinite(uv.y)) finite = false;
    const float u = std::min(std::max(uv.x, 0.0f), 1.0f), v = std::min(std::max(uv.y, 0.0f), 1.0f);
    low[0] = std::min(low[0], u), high[0] = std::max(high[0], u);
    low[1] = std::min(low[1], v), high[1] = std::max(high[1], v);
    seen = true;
  };
  // Each face: the corners whose bit 'axis' is 0 or 1, in order round it.
  static const int kRound[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const WorldBoxCorners& box : boxes) {
    for (int axis = 0; axis < 3; ++axis)
      for (int face = 0; face < 2; ++face) {
        const int u = 1 << ((axis + 1) % 3), v = 1 << ((axis + 2) % 3);
        std::vector<ClipPoint> polygon;
        for (const auto& r : kRound) {
          const D3DXVECTOR3& world = box.corner[(face << axis) | (r[0] ? u : 0) | (r[1] ? v : 0)];
          D3DXVECTOR4 clip;
          D3DXVec3Transform(&clip, &world, &viewProjection);
          polygon.push_back({world, clip});
        }
        for (int side = 0; side < 4 && !polygon.empty(); ++side) ClipToSide(polygon, side);
        for (const ClipPoint& point : polygon) take(point.world);
      }
    if (eyeFinite && InsideBox(box, eye)) take(eye);
  }
  if (!seen) return false;
  if (!finite) {
    texels = RECT{0, 0, LONG(width), LONG(height)};
    return true;
  }
  // A look-up at texture coordinate u reads the texels either side of
  // u x width - 0.5: one more each side covers that and rounding.
  auto range = [](float from, float to, uint32_t size, LONG& first, LONG& end) {
    const float s = float(size);
    first = std::max(LONG(0), LONG(std::floor(from * s)) - 2);
    end = std::min(LONG(size), LONG(std::ceil(to * s)) + 2);
    first = std::min(first, LONG(size) - 1);
    end = std::max(end, first + 1);
  };
  range(low[0], high[0], width, texels.left, texels.right);
  range(low[1], high[1], height, texels.top, texels.bottom);
  return true;
}

bool CausticTexelsRead(const std::vector<UnderWaterObject>& objects, Caustic& caustic,
                       const Material* surfaceMaterial, RECT& texels) {
  if (!caustic.IsCreated()) return false;
  const RenderToTexture& target = caustic.GetTarget();
  const RECT whole{0, 0, LONG(target.width), LONG(target.height)};
  std::vector<WorldBoxCorners> boxes;
  for (const UnderWaterObject& entry : objects) {
    if (!entry.caustic) continue;
    const GeomObject& object = *entry.object;
    for (uint32_t i = 0; i < object.GetMeshCount(); ++i) {
      // The meshes DrawUnderWaterObjects draws with the caustic.
      const Mesh* mesh = object.GetMesh(i);
      if (!object.IsVisible() || !mesh || OutsideView(object, i) ||
          (surfaceMaterial && mesh->material == surfaceMaterial))
        continue;
      // A mesh without a material draws with what the draws before it left
      // set, which may read the caustic texture anywhere.
      if (!mesh->material || !KeepsItsBox(object, *mesh)) {
        texels = whole;
        return true;
      }
      const D3DXVECTOR3& a = mesh->minCorner;
      const D3DXVECTOR3& b = mesh->maxCorner;
      WorldBoxCorners box;
      for (int k = 0; k < 8; ++k) {
        const D3DXVECTOR3 local(k & 1 ? b.x : a.x, k & 2 ? b.y : a.y, k & 4 ? b.z : a.z);
        D3DXVec3TransformCoord(&box.corner[k], &local, &object.m_World);
      }
      boxes.push_back(box);
    }
  }
  CRenderDevice& rd = *CRenderDevice::Instance();
  const D3DXMATRIX view(*rd.GetTransform(D3DTS_VIEW)), projection(*rd.GetTransform(D3DTS_PROJECTION));
  return TexelsReadInView(boxes, view * projection, caustic.WorldToTexture(), target.width, target.height, texels);
}

void PrepareCausticMaterials(std::vector<UnderWaterObject>& objects) {
  for (UnderWaterObject& entry : objects) {
    entry.causticMaterials.assign(entry.caustic ? entry.object->GetMeshCount() : 0, nullptr);
    for (size_t i = 0; i < entry.causticMaterials.size(); ++i) {
      const Material* material = entry.object->GetMesh(uint32_t(i))->material;
      if (!material) continue;
      bool offered = false;
      for (uint32_t t = 0; t < material->effect.GetTechniqueCount() && !offered; ++t)
        offered = material->effect.GetTechnique(t).UsesVariable("Caustic");
      if (!offered) continue;
      std::shared_ptr<Material> copy(Material::CopyWithName(*material, material->GetName()));
      copy->effect.causticTechniques = true;
      copy->effect.SelectTechnique();
      if (copy->effect.CurrentTechnique()) entry.causticMaterials[i] = copy;
    }
  }
}

namespace {

// The technique variables of a caustic copy: the caustic texture and its
// placement, and the named constants the scene sets on the material itself
// (the metals' factors, which the tuning changes), taken over from it. The
// stage of the caustic texture filters it as stage 0 filters it for the
// caustic's own pass.
void PrepareCausticCopy(Material& copy, const Material& own, Caustic& caustic) {
  EffectTechnique* technique = copy.effect.CurrentTechnique();
  if (!technique) return;
  technique->SetTexture("Caustic", caustic.GetTarget().texture);
  D3DXMATRIX transposed;
  const D3DXMATRIX toTexture = caustic.WorldToTexture();
  D3DXMatrixTranspose(&transposed, &toTexture);
  technique->SetMatrix("CausticMatrix", &transposed._11);
  const EffectTechnique* ownTechnique = own.effect.CurrentTechnique();
  CRenderDevice& rd = *CRenderDevice::Instance();
  for (uint32_t p = 0; p < technique->GetPassCount(); ++p) {
    const EffectPass& pass = technique->GetPass(p);
    for (const auto* constants : {&pass.vertexShaderConstants, &pass.pixelShaderConstants})
      for (const EffectPass::ShaderConstant& constant : *constants) {
        if (!constant.variable || constant.variable->effectName.empty() || !ownTechnique) continue;
        const EffectVariable* source = ownTechnique->FindVariable(constant.variable->name);
        if (!source || source->type == EffectVariable::kUnset || constant.variable->name == "CausticMatrix") continue;
        std::copy(source->vectorValue, source->vectorValue + 4, constant.variable->vectorValue);
        constant.variable->matrixValue = source->matrixValue;
        constant.variable->dwordValue = source->dwordValue;
        constant.variable->type = source->type;
      }
    for (const EffectPass::Texture& texture : pass.textures) {
      if (!texture.variable || texture.variable->name != "Caustic") continue;
      for (D3DTEXTURESTAGESTATETYPE state : {D3DTSS_MAGFILTER, D3DTSS_MINFILTER, D3DTSS_MIPFILTER, D3DTSS_MIPMAPLODBIAS})
        rd.SetTextureStageState(texture.stage, state, rd.GetTextureStageState(0, state));
    }
  }
}

}  // namespace

void DrawUnderWaterObjects(const std::vector<UnderWaterObject>& objects, Caustic& caustic, Camera* camera,
                           const Material* surfaceMaterial) {
  CRenderDevice& rd = *CRenderDevice::Instance();
  IDirect3DDevice8* device = rd.GetDevice();
  // The copies' pass lights two lights at most; excluded lights only lessen
  // the count.
  const bool copiesLight = rd.GetEnabledLightCount() <= 2;
  for (const UnderWaterObject& entry : objects) {
    GeomObject* object = entry.object;
    for (uint32_t i = 0; i < object->GetMeshCount(); ++i) {
      // The target sees what the screen sees: the same view, other pixels.
      if (OutsideView(*object, i)) continue;
      if (surfaceMaterial && object->GetMesh(i)->material == surfaceMaterial) continue;
      rd.SetRenderState(D3DRS_ZBIAS, 0);
      const bool withCaustic = caustic.IsCreated() && entry.caustic;
      Mesh* mesh = object->GetMesh(i);
      Material* copy = withCaustic && copiesLight && i < entry.causticMaterials.size()
                           ? entry.causticMaterials[i].get()
                           : nullptr;
      if (copy) {
        rd.PushStates();
        Material* own = mesh->material;
        PrepareCausticCopy(*copy, *own, caustic);
        mesh->material = copy;
        object->Draw(device, i);
        mesh->material = own;
        rd.PopStates();
        continue;
      }
      object->Draw(device, i);
      if (!withCaustic) continue;
      mesh->SetUseMaterial(false);
      rd.PushStates();
      rd.SetRenderState(D3DRS_ZBIAS, 1);
      // Over a surface whose shaders placed it the depth bias alone may not
      // win the depth test: the projection is pulled in as for the added
      // passes of per-light drawing.
      rd.SetProjectionNearBias(MaterialEffect::kPerLightDepthBias);
      caustic.Apply(camera, mesh->material);
      object->Draw(device, i);
      rd.SetProjectionNearBias(0.0f);
      rd.PopStates();
      mesh->SetUseMaterial(true);
    }
  }
}
