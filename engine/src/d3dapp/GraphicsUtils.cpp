#include "d3dapp/GraphicsUtils.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "d3dapp/RenderDevice.h"
#include "d3dx8.h"
#include "utils/Storage.h"

// ---------------------------------------------------------------------------
// gamma

uint16_t GammaPowerCurve(uint16_t entry, double g) {
  return static_cast<uint16_t>(static_cast<int32_t>(65535.0 * std::pow(entry / 65535.0, 1.0 / g)));
}

uint16_t GammaLinearScale(uint16_t entry, double g) {
  return static_cast<uint16_t>(static_cast<int32_t>((entry / 65535.0 * 65535.0) * g));
}

namespace {
D3DGAMMARAMP g_SavedRamp;
bool g_bRampNotSaved = true;
}  // namespace

void ApplyGammaRamp(IDirect3DDevice8* device, GammaCurve curve, double g) {
  if (!device || !curve) return;
  if (g_bRampNotSaved) {
    device->GetGammaRamp(&g_SavedRamp);
    g_bRampNotSaved = false;
    // The saved entries move up by a byte: an identity ramp of i x 257
    // becomes i x 256, which the curves then treat as the base.
    for (int i = 0; i < 256; ++i) {
      g_SavedRamp.red[i] = static_cast<WORD>(g_SavedRamp.red[i] * 256);
      g_SavedRamp.green[i] = static_cast<WORD>(g_SavedRamp.green[i] * 256);
      g_SavedRamp.blue[i] = static_cast<WORD>(g_SavedRamp.blue[i] * 256);
    }
  }
  D3DGAMMARAMP ramp = g_SavedRamp;
  for (int i = 2; i < 256; ++i) {
    ramp.red[i] = curve(g_SavedRamp.red[i], g);
    ramp.blue[i] = curve(g_SavedRamp.blue[i], g);
    ramp.green[i] = curve(g_SavedRamp.green[i], g);
  }
  device->SetGammaRamp(D3DSGR_NO_CALIBRATION, &ramp);
}

// ---------------------------------------------------------------------------
// projection and error texts

D3DXVECTOR3* ProjectToViewport(D3DXVECTOR3* out, const D3DXVECTOR3* point) {
  CRenderDevice* rd = CRenderDevice::Instance();
  D3DVIEWPORT8 viewport = {};
  if (rd->GetDevice()) rd->GetDevice()->GetViewport(&viewport);
  D3DXMATRIX viewProjection;
  D3DXMatrixMultiply(&viewProjection, reinterpret_cast<const D3DXMATRIX*>(rd->GetTransform(D3DTS_VIEW)),
                     reinterpret_cast<const D3DXMATRIX*>(rd->GetTransform(D3DTS_PROJECTION)));
  D3DXVECTOR4 p;
  D3DXVec3Transform(&p, point, &viewProjection);
  out->x = (p.x / p.w * 0.5f + 0.5f) * static_cast<float>(viewport.Width);
  out->y = (0.5f - p.y / p.w * 0.5f) * static_cast<float>(viewport.Height);
  out->z = p.z / p.w;
  return out;
}

bool BoxBeyondASide(const D3DXVECTOR3 (&corners)[8], const D3DXMATRIX& transform) {
  // Counts of corners beyond each side: x < -w, x > w, y < -w, y > w.
  int beyond[4] = {0, 0, 0, 0};
  for (const D3DXVECTOR3& corner : corners) {
    D3DXVECTOR4 clip;
    D3DXVec3Transform(&clip, &corner, &transform);
    beyond[0] += clip.x < -clip.w;
    beyond[1] += clip.x > clip.w;
    beyond[2] += clip.y < -clip.w;
    beyond[3] += clip.y > clip.w;
  }
  return beyond[0] == 8 || beyond[1] == 8 || beyond[2] == 8 || beyond[3] == 8;
}

std::string DXErrorText(HRESULT result) {
  char text[200] = {};
  D3DXGetErrorStringA(result, text, sizeof text);
  return text;
}

std::string DXErrorTextLong(HRESULT result) {
  char text[1023] = {};
  D3DXGetErrorStringA(result, text, sizeof text);
  return text;
}

// ---------------------------------------------------------------------------
// screen quad

namespace {
struct QuadVertex {
  float x, y, z, rhw, u, v;
};
constexpr DWORD kQuadFVF = D3DFVF_XYZRHW | D3DFVF_TEX1;

// Made on the caller's device on first use and kept until the frame lets go
// of its device objects.
IDirect3DVertexBuffer8* g_pQuadVertices = nullptr;
IDirect3DIndexBuffer8* g_pQuadIndices = nullptr;
}  // namespace

void ReleaseScreenQuadBuffers() {
  if (g_pQuadVertices) g_pQuadVertices->Release();
  if (g_pQuadIndices) g_pQuadIndices->Release();
  g_pQuadVertices = nullptr;
  g_pQuadIndices = nullptr;
}

void DrawScreenQuad(IDirect3DDevice8* device, int width, int height, IDirect3DTexture8* texture) {
  if (!device) return;
  if (!g_pQuadVertices &&
      FAILED(device->CreateVertexBuffer(4 * sizeof(QuadVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kQuadFVF,
                                        D3DPOOL_DEFAULT, &g_pQuadVertices)))
    g_pQuadVertices = nullptr;
  BYTE* data = nullptr;
  if (g_pQuadVertices && SUCCEEDED(g_pQuadVertices->Lock(0, 4 * sizeof(QuadVertex), &data, D3DLOCK_DISCARD)) &&
      data) {
    // Minus half a pixel puts texel centres on pixel centres.
    const float w = static_cast<float>(width) - 0.5f, h = static_cast<float>(height) - 0.5f;
    const QuadVertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0}, {w, -0.5f, 0, 1, 1, 0}, {-0.5f, h, 0, 1, 0, 1},
                                {w, h, 0, 1, 1, 1}};
    std::memcpy(data, quad, sizeof quad);
    g_pQuadVertices->Unlock();
  }
  if (!g_pQuadIndices) {
    if (FAILED(device->CreateIndexBuffer(6 * sizeof(uint16_t), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                         &g_pQuadIndices))) {
      g_pQuadIndices = nullptr;
    } else if (SUCCEEDED(g_pQuadIndices->Lock(0, 0, &data, 0)) && data) {
      const uint16_t order[6] = {0, 1, 2, 1, 3, 2};
      std::memcpy(data, order, sizeof order);
      g_pQuadIndices->Unlock();
    }
  }
  if (!g_pQuadVertices || !g_pQuadIndices) return;

  device->SetStreamSource(0, g_pQuadVertices, sizeof(QuadVertex));
  device->SetIndices(g_pQuadIndices, 0);
  device->SetVertexShader(kQuadFVF);
  device->SetTexture(0, texture);
  device->SetTexture(1, nullptr);
  device->SetTexture(2, nullptr);
  CRenderDevice* rd = CRenderDevice::Instance();
  rd->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  rd->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  rd->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  rd->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  rd->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  for (DWORD stage = 1; stage <= 2; ++stage) {
    rd->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rd->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  rd->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  rd->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  rd->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  rd->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  rd->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  rd->SetRenderState(D3DRS_ZENABLE, FALSE);
  rd->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  rd->SetRenderState(D3DRS_FOGENABLE, FALSE);
  rd->SetRenderState(D3DRS_COLORVERTEX, FALSE);
  rd->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2);
}

// ---------------------------------------------------------------------------
// textures from the storage

namespace {
// The whole file, or false when the storage has no such file.
bool ReadStorageFile(const char* name, std::vector<uint8_t>* bytes) {
  Storage::IStorage* storage = Storage::CMainStorage::Instance();
  Storage::IStorageFile* file = storage->OpenFile(name);
  if (!file) return false;
  bytes->resize(file->GetSize());
  const uint32_t read = bytes->empty() ? 0 : file->Read(bytes->data(), static_cast<uint32_t>(bytes->size()));
  storage->CloseFile(file);
  return read == bytes->size();
}
}  // namespace

IDirect3DCubeTexture8* LoadCubeTextureFromStorage(const char* name) {
  std::vector<uint8_t> bytes;
  if (!name || !ReadStorageFile(name, &bytes)) return nullptr;
  IDirect3DCubeTexture8* texture = nullptr;
  if (FAILED(D3DXCreateCubeTextureFromFileInMemory(CRenderDevice::Instance()->GetDevice(), bytes.data(),
                                                    static_cast<UINT>(bytes.size()), &texture)))
    return nullptr;
  return texture;
}

IDirect3DTexture8* LoadGreyTexture() {
  std::vector<uint8_t> bytes;
  if (!ReadStorageFile("Grey.bmp", &bytes)) return nullptr;
  IDirect3DTexture8* texture = nullptr;
  if (FAILED(D3DXCreateTextureFromFileInMemory(CRenderDevice::Instance()->GetDevice(), bytes.data(),
                                                static_cast<UINT>(bytes.size()), &texture)))
    return nullptr;
  return texture;
}
