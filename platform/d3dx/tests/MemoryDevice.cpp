#include "MemoryDevice.h"

#include <algorithm>
#include <cmath>

#include "Implementation/PixelFormat.h"

namespace memory_device {

using quillomer::d3dx::Format;

std::vector<LevelData> MakeLevels(UINT width, UINT height, UINT levels, D3DFORMAT format) {
  std::vector<LevelData> out;
  for (UINT l = 0; l < levels; ++l) {
    LevelData level;
    level.width = std::max(1u, width >> l);
    level.height = std::max(1u, height >> l);
    level.pitch = quillomer::d3dx::RowPitch(Format(format), level.width) + kRowPadding;
    level.rows = quillomer::d3dx::RowCount(Format(format), level.height);
    level.bytes.assign(size_t(level.pitch) * level.rows, 0xCD);  // not zero: unwritten texels show
    out.push_back(std::move(level));
  }
  return out;
}

namespace {
HRESULT Lock(std::vector<LevelData>& levels, UINT level, D3DPOOL pool, D3DLOCKED_RECT* locked) {
  // Direct3D 8 cannot lock default-pool textures.
  if (level >= levels.size() || pool == D3DPOOL_DEFAULT || !locked) return D3DERR_INVALIDCALL;
  locked->Pitch = INT(levels[level].pitch);
  locked->pBits = levels[level].bytes.data();
  return D3D_OK;
}

DWORD Word(const LevelData& level, D3DFORMAT format, UINT x, UINT y) {
  const UINT bytes = quillomer::d3dx::FindFormat(Format(format))->bytesPerPixel;
  DWORD word = 0;
  std::memcpy(&word, level.bytes.data() + size_t(y) * level.pitch + size_t(x) * bytes, bytes);
  return word;
}

void Describe(const LevelData& level, D3DFORMAT format, DWORD usage, D3DPOOL pool, D3DSURFACE_DESC* desc) {
  *desc = D3DSURFACE_DESC{};
  desc->Format = format;
  desc->Type = D3DRTYPE_SURFACE;
  desc->Usage = usage;
  desc->Pool = pool;
  desc->Size = UINT(level.bytes.size());
  desc->Width = level.width;
  desc->Height = level.height;
}
}  // namespace

Device::Device() {
  caps.TextureCaps = D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
  caps.MaxTextureWidth = caps.MaxTextureHeight = 4096;
  for (D3DFORMAT f : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
                      D3DFMT_A4R4G4B4, D3DFMT_A8, D3DFMT_L8, D3DFMT_A8L8, D3DFMT_V8U8, D3DFMT_Q8W8V8U8, D3DFMT_DXT1,
                      D3DFMT_DXT3, D3DFMT_DXT5})
    d3d.textureFormats.insert(f);
}

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture8** texture) {
  if (!width || !height || !texture || !quillomer::d3dx::FindFormat(Format(format))) return D3DERR_INVALIDCALL;
  if (levels == 0) levels = 1 + UINT(std::log2(std::max(width, height)));
  ++texturesCreated;
  *texture = new Texture(width, height, levels, usage, format, pool);
  return D3D_OK;
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture8** cube) {
  if (!edge || !cube || !quillomer::d3dx::FindFormat(Format(format))) return D3DERR_INVALIDCALL;
  if (levels == 0) levels = 1 + UINT(std::log2(edge));
  ++cubesCreated;
  *cube = new CubeTexture(edge, levels, usage, format, pool);
  return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer8** buffer) {
  if (!length || !buffer) return D3DERR_INVALIDCALL;
  *buffer = new VertexBuffer(length, usage, pool, fvf);
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer8** buffer) {
  if (!length || !buffer || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32)) return D3DERR_INVALIDCALL;
  *buffer = new IndexBuffer(length, usage, pool, format);
  return D3D_OK;
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture8* source, IDirect3DBaseTexture8* dest) {
  if (!source || !dest || source->GetType() != dest->GetType()) return D3DERR_INVALIDCALL;
  ++updates;
  if (source->GetType() == D3DRTYPE_TEXTURE) {
    auto* from = static_cast<Texture*>(source);
    auto* to = static_cast<Texture*>(dest);
    if (from->pool != D3DPOOL_SYSTEMMEM || from->data.size() != to->data.size()) return D3DERR_INVALIDCALL;
    to->data = from->data;
  } else {
    auto* from = static_cast<CubeTexture*>(source);
    auto* to = static_cast<CubeTexture*>(dest);
    if (from->pool != D3DPOOL_SYSTEMMEM || from->faces[0].size() != to->faces[0].size()) return D3DERR_INVALIDCALL;
    for (int f = 0; f < 6; ++f) to->faces[f] = from->faces[f];
  }
  return D3D_OK;
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (level >= data.size() || !desc) return D3DERR_INVALIDCALL;
  Describe(data[level], format, usage, pool, desc);
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT*, DWORD) {
  return Lock(data, level, pool, locked);
}

DWORD Texture::At(UINT level, UINT x, UINT y) const { return Word(data[level], format, x, y); }

CubeTexture::CubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : format(format), usage(usage), pool(pool) {
  for (auto& face : faces) face = MakeLevels(edge, edge, levels, format);
}

HRESULT CubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (level >= faces[0].size() || !desc) return D3DERR_INVALIDCALL;
  Describe(faces[0][level], format, usage, pool, desc);
  return D3D_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT*, DWORD) {
  if (UINT(face) >= 6) return D3DERR_INVALIDCALL;
  return Lock(faces[face], level, pool, locked);
}

DWORD CubeTexture::At(UINT face, UINT level, UINT x, UINT y) const { return Word(faces[face][level], format, x, y); }

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  Describe(level, format, 0, D3DPOOL_SYSTEMMEM, desc);
  return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD) {
  if (!locked || rect) return D3DERR_INVALIDCALL;  // D3DX locks whole surfaces
  locked->Pitch = INT(level.pitch);
  locked->pBits = level.bytes.data();
  return D3D_OK;
}

DWORD Surface::At(UINT x, UINT y) const { return Word(level, format, x, y); }

}  // namespace memory_device
