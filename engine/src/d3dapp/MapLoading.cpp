// Filling texture maps from the map records of the scene package: texture
// creation per map kind with the format the device takes, alpha from
// luminance, a colour map combined with a separate alpha image, and the cube
// texture of environment maps.
#include <map>
#include <string>

#include "Implementation/CubeMapCache.h"
#include "Implementation/ErrorLine.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/TexMap.h"
#include "d3dapp/TexelAccess.h"
#include "d3dapp/TextureCache.h"
#include "utils/FileStorage.h"

namespace {

// ---- Format choice ----

struct DisplayFormatCache {
  IDirect3DDevice8* device = nullptr;
  D3DFORMAT format = D3DFMT_UNKNOWN;
};
DisplayFormatCache g_DisplayFormat;

bool IsSixteenBitDisplay(IDirect3DDevice8* device) {
  D3DDISPLAYMODE mode{};
  return SUCCEEDED(device->GetDisplayMode(&mode)) && mode.Format == D3DFMT_R5G6B5;
}

struct Candidate {
  D3DFORMAT format;
  bool refresh;  // this check reads the display format again
};

template <size_t N16, size_t N>
D3DFORMAT ChooseFormat(IDirect3DDevice8* device, const Candidate (&sixteenBit)[N16], const Candidate (&other)[N]) {
  // No device (none made yet, or released already): no format, and so no
  // texture.
  if (!device) return D3DFMT_UNKNOWN;
  const bool sixteen = IsSixteenBitDisplay(device);
  const Candidate* list = sixteen ? sixteenBit : other;
  const size_t count = sixteen ? N16 : N;
  for (size_t i = 0; i < count; ++i)
    if (IsTextureFormatSupported(device, list[i].format, list[i].refresh)) return list[i].format;
  return D3DFMT_UNKNOWN;
}

// ---- Texture creation ----

// On the render device's device, which is the scene's.
IDirect3DTexture8* CreateFromImage(const void* image, uint32_t size, uint32_t width, uint32_t height,
                                   D3DFORMAT format, uint32_t mipLevels) {
  IDirect3DTexture8* texture = nullptr;
  const HRESULT hr = CRenderDevice::Instance()->CreateTextureFromFileInMemoryEx(
      image, size, width, height, mipLevels, format, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, nullptr,
      &texture);
  if (FAILED(hr)) {
    D3DAPP_LOG_ERROR_HERE();
    char text[100] = "";
    D3DXGetErrorStringA(hr, text, sizeof(text));
    g_Log.Printf("Error: %s\n", text);
    return nullptr;
  }
  return texture;
}

IDirect3DTexture8* AsTexture(IDirect3DBaseTexture8* texture) {
  return texture && texture->GetType() == D3DRTYPE_TEXTURE ? static_cast<IDirect3DTexture8*>(texture) : nullptr;
}

}  // namespace

bool IsTextureFormatSupported(IDirect3DDevice8* device, D3DFORMAT format, bool refresh) {
  IDirect3D8* d3d = nullptr;
  if (!device || FAILED(device->GetDirect3D(&d3d)) || !d3d) return false;
  // A device other than the one the display format was read for (a new
  // device after a restart) reads it again.
  if (refresh || g_DisplayFormat.device != device) {
    D3DDISPLAYMODE mode{};
    g_DisplayFormat.format = SUCCEEDED(d3d->GetAdapterDisplayMode(0, &mode)) ? mode.Format : D3DFMT_UNKNOWN;
    g_DisplayFormat.device = device;
  }
  const bool supported =
      SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, g_DisplayFormat.format, 0, D3DRTYPE_TEXTURE, format));
  d3d->Release();
  return supported;
}

D3DFORMAT ChooseColorFormat(IDirect3DDevice8* device) {
  static const Candidate sixteen[] = {{D3DFMT_A8R8G8B8, true},
                                      {D3DFMT_A4R4G4B4, false},
                                      {D3DFMT_R5G6B5, false},
                                      {D3DFMT_X1R5G5B5, false},
                                      {D3DFMT_R3G3B2, false}};
  static const Candidate other[] = {{D3DFMT_A8R8G8B8, false}, {D3DFMT_X8R8G8B8, false}, {D3DFMT_R8G8B8, false},
                                    {D3DFMT_R5G6B5, false},   {D3DFMT_X1R5G5B5, false}, {D3DFMT_R3G3B2, false}};
  return ChooseFormat(device, sixteen, other);
}

D3DFORMAT ChooseOpaqueFormat(IDirect3DDevice8* device) {
  static const Candidate sixteen[] = {
      {D3DFMT_X8R8G8B8, true}, {D3DFMT_R5G6B5, false}, {D3DFMT_X1R5G5B5, false}, {D3DFMT_R3G3B2, false}};
  static const Candidate other[] = {{D3DFMT_X8R8G8B8, false},
                                    {D3DFMT_R8G8B8, false},
                                    {D3DFMT_R5G6B5, false},
                                    {D3DFMT_X1R5G5B5, false},
                                    {D3DFMT_R3G3B2, false}};
  return ChooseFormat(device, sixteen, other);
}

D3DFORMAT ChooseDiffuseAlphaFormat(IDirect3DDevice8* device) {
  static const Candidate sixteen[] = {{D3DFMT_A4R4G4B4, false}, {D3DFMT_A8R3G3B2, false}};
  static const Candidate other[] = {{D3DFMT_A8R8G8B8, false}, {D3DFMT_A4R4G4B4, false}, {D3DFMT_A8R3G3B2, false}};
  return ChooseFormat(device, sixteen, other);
}

D3DFORMAT ChooseAlphaFormat(IDirect3DDevice8* device) {
  static const Candidate sixteen[] = {{D3DFMT_A4R4G4B4, false}, {D3DFMT_A8R3G3B2, false}};
  static const Candidate other[] = {{D3DFMT_A8R8G8B8, false}, {D3DFMT_A8R3G3B2, false}, {D3DFMT_A4R4G4B4, false}};
  return ChooseFormat(device, sixteen, other);
}

// ---- The kinds' textures ----

namespace {
// The format is chosen before the image is looked at: without one there is
// nothing to create.
IDirect3DTexture8* CreateKindTexture(IDirect3DDevice8* device, const void* image, uint32_t size, uint32_t width,
                                     uint32_t height, D3DFORMAT format, uint32_t mipLevels) {
  if (format == D3DFMT_UNKNOWN) {
    D3DAPP_LOG_ERROR_HERE();
    return nullptr;
  }
  if (!image || size == 0) return nullptr;
  return CreateFromImage(image, size, width, height, format, mipLevels);
}
}  // namespace

IDirect3DTexture8* DiffuseMap::CreateTexture(IDirect3DDevice8* device, const void* image, uint32_t size,
                                             uint32_t width, uint32_t height) {
  return CreateKindTexture(device, image, size, width, height, ChooseOpaqueFormat(device), g_TextureMipLevels);
}

IDirect3DTexture8* LightMap::CreateTexture(IDirect3DDevice8* device, const void* image, uint32_t size,
                                           uint32_t width, uint32_t height) {
  return CreateKindTexture(device, image, size, width, height, ChooseColorFormat(device), 1);
}

IDirect3DTexture8* EnvironmentMap::CreateTexture(IDirect3DDevice8* device, const void* image, uint32_t size,
                                                 uint32_t width, uint32_t height) {
  return CreateKindTexture(device, image, size, width, height, ChooseOpaqueFormat(device), 1);
}

IDirect3DTexture8* AlphaMap::CreateTexture(IDirect3DDevice8* device, const void* image, uint32_t size,
                                           uint32_t width, uint32_t height) {
  IDirect3DTexture8* texture =
      CreateKindTexture(device, image, size, width, height, ChooseAlphaFormat(device), g_TextureMipLevels);
  LuminanceToAlpha(texture, false);
  return texture;
}

IDirect3DTexture8* DiffuseAlphaMap::CreateTexture(IDirect3DDevice8* device, const void* image, uint32_t size,
                                                  uint32_t width, uint32_t height) {
  IDirect3DTexture8* texture =
      CreateKindTexture(device, image, size, width, height, ChooseDiffuseAlphaFormat(device), g_TextureMipLevels);
  LuminanceToAlpha(texture, (m_Flags & kMapFlagTwoLevelAlpha) != 0);
  return texture;
}

// ---- Alpha and colour ----

void LuminanceToAlpha(IDirect3DTexture8* texture, bool twoLevel) {
  if (!texture) return;
  const DWORD levels = texture->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level) {
    D3DSURFACE_DESC desc{};
    if (FAILED(texture->GetLevelDesc(level, &desc))) {
      D3DAPP_LOG_ERROR_HERE();
      continue;
    }
    const PixelLayout l = GetPixelLayout(desc.Format);
    if (l.bitsPerPixel == 0) {
      D3DAPP_LOG_ERROR_HERE();
      return;
    }
    D3DLOCKED_RECT locked{};
    if (FAILED(texture->LockRect(level, &locked, nullptr, 0))) {
      D3DAPP_LOG_ERROR_HERE();
      continue;
    }
    const uint32_t fullAlpha = l.alphaMask >> l.alphaShift;
    auto convert = [&](uint32_t p) {
      // Raw channel values, not scaled to a common range.
      uint32_t luminance =
          (((p & l.blueMask) >> l.blueShift) + ((p & l.greenMask) >> l.greenShift) + ((p & l.redMask) >> l.redShift)) /
          3;
      if (twoLevel) luminance = luminance >= 5 ? fullAlpha : 0;
      return ((luminance << l.alphaShift) & l.alphaMask) | (p & ~l.alphaMask);
    };
    for (UINT y = 0; y < desc.Height; ++y) {
      uint8_t* row = static_cast<uint8_t*>(locked.pBits) + ptrdiff_t(locked.Pitch) * y;
      if (l.bitsPerPixel == 32) {
        auto* texel = reinterpret_cast<uint32_t*>(row);
        for (UINT x = 0; x < desc.Width; ++x) texel[x] = convert(texel[x]);
      } else if (l.bitsPerPixel == 16) {
        auto* texel = reinterpret_cast<uint16_t*>(row);
        for (UINT x = 0; x < desc.Width; ++x) texel[x] = uint16_t(convert(texel[x]));
      }
    }
    texture->UnlockRect(level);
  }
}

bool CopyTextureColor(IDirect3DTexture8* destination, IDirect3DTexture8* source) {
  const DWORD destinationLevels = destination->GetLevelCount();
  const DWORD sourceLevels = source->GetLevelCount();
  bool complete = destinationLevels == sourceLevels;
  const DWORD levels = destinationLevels < sourceLevels ? destinationLevels : sourceLevels;
  for (DWORD level = 0; level < levels; ++level) {
    IDirect3DSurface8* to = nullptr;
    IDirect3DSurface8* from = nullptr;
    if (SUCCEEDED(destination->GetSurfaceLevel(level, &to)) && SUCCEEDED(source->GetSurfaceLevel(level, &from))) {
      if (!TexelCopyConvert(to, from, kTexelColorChannels)) complete = false;
    } else {
      complete = false;
    }
    if (from) from->Release();
    if (to) to->Release();
  }
  return complete;
}

void CombineMaps(Map& map, Map* partner) {
  if (!partner || map.m_Textures.size() != partner->m_Textures.size()) return;
  for (size_t i = 0; i < map.m_Textures.size(); ++i) {
    IDirect3DTexture8* destination = AsTexture(map.m_Textures[i]);
    IDirect3DTexture8* source = AsTexture(partner->m_Textures[i]);
    if (destination && source && CopyTextureColor(destination, source)) continue;

    std::string line = "Can't combine two textures: '" + map.m_Name + "' and '" + partner->m_Name + "'. ";
    if (destination && source) {
      const DWORD levels = destination->GetLevelCount(), partnerLevels = source->GetLevelCount();
      D3DSURFACE_DESC a{}, b{};
      destination->GetLevelDesc(0, &a);
      source->GetLevelDesc(0, &b);
      char text[160];
      if (levels != partnerLevels) {
        snprintf(text, sizeof(text), "There are have different mipmap levels: %u and %u. ", unsigned(levels),
                 unsigned(partnerLevels));
        line += text;
      }
      if (a.Width != b.Width || a.Height != b.Height) {
        snprintf(text, sizeof(text), "There are have different sizes: (%u, %u) and (%u, %u).", a.Width, a.Height,
                 b.Width, b.Height);
        line += text;
      }
    }
    g_Log.Printf("%s\n", line.c_str());
  }
}

// ---- Map records ----

void Map::Load(Map& map, FileStorage::CMemoryReader& reader, FileStorage::CPackage& package, ITextureCache& scene,
               const std::string& keyPrefix) {
  map.m_Name = "Unloaded";
  const uint32_t kind = map.MapKind();
  map.m_Flags = reader.ReadU16();
  map.m_AddressU = ((map.m_Flags >> 2) & 3) + 1;
  map.m_AddressV = ((map.m_Flags >> 4) & 3) + 1;
  map.m_TexCoordIndex = reader.ReadU16();
  const uint16_t count = reader.ReadU16();

  IDirect3DDevice8* device = scene.GetDevice();
  for (uint16_t entry = 0; entry < count; ++entry) {
    const std::string fileName = reader.ReadString();
    uint32_t width = reader.ReadU32();
    uint32_t height = reader.ReadU32();
    // A record that ends early stops here; the reader has logged where.
    if (reader.Failed()) break;
    if (CTextureSizeModifier* modifier = GetTextureSizeModifier()) modifier->ModifyTextureSize(fileName, width, height);

    const std::string key = keyPrefix + fileName;
    IDirect3DBaseTexture8* texture = scene.FindTexture(kind, key);
    if (texture) {
      map.m_bCreatedFromFile = false;
    } else {
      if (FileStorage::CMemoryReader* image = package.GetFile(fileName, "BMP"))
        texture = map.CreateTexture(device, image->GetData(), image->GetSize(), width, height);
      if (texture) scene.AddTexture(kind, key, texture);
      map.m_bCreatedFromFile = true;
    }
    if (!texture) continue;
    map.AddTexture(texture);
    if (entry == 0) map.m_Name = fileName;
  }
  map.OnLoaded(device);
}

void Map::LoadCombined(Map& map, Map* partner, FileStorage::CMemoryReader& reader, FileStorage::CPackage& package,
                       ITextureCache& scene) {
  Load(map, reader, package, scene, partner ? partner->m_Name : std::string());
  if (map.m_bCreatedFromFile) CombineMaps(map, partner);
}

// ---- Environment cube ----

namespace {
std::map<IDirect3DBaseTexture8*, IDirect3DCubeTexture8*>& CubeMaps() {
  static std::map<IDirect3DBaseTexture8*, IDirect3DCubeTexture8*> cubes;
  return cubes;
}
}  // namespace

IDirect3DCubeTexture8* FindCubeMap(IDirect3DBaseTexture8* face) {
  const auto it = CubeMaps().find(face);
  return it == CubeMaps().end() ? nullptr : it->second;
}

void StoreCubeMap(IDirect3DBaseTexture8* face, IDirect3DCubeTexture8* cube) { CubeMaps()[face] = cube; }

void ReleaseCubeMap(IDirect3DCubeTexture8* cube) {
  if (cube->Release() != 0) return;
  auto& cubes = CubeMaps();
  for (auto it = cubes.begin(); it != cubes.end();) it = it->second == cube ? cubes.erase(it) : std::next(it);
}

void EnvironmentMap::OnLoaded(IDirect3DDevice8* device) {
  if (m_Textures.size() < 2) return;
  IDirect3DBaseTexture8* key = m_Textures[1];
  if (IDirect3DCubeTexture8* cached = FindCubeMap(key)) {
    SetCubeTexture(cached);
    return;
  }
  if (m_Textures.size() < 6) return;

  D3DSURFACE_DESC desc{};
  IDirect3DCubeTexture8* cube = nullptr;
  IDirect3DTexture8* keyTexture = AsTexture(key);
  if (!keyTexture || FAILED(keyTexture->GetLevelDesc(0, &desc)) ||
      FAILED(D3DXCreateCubeTexture(device, desc.Width, 1, 0, desc.Format, D3DPOOL_MANAGED, &cube))) {
    g_Log.Printf("Warning: Can't create cube environment map!\n");
    return;
  }
  StoreCubeMap(key, cube);
  SetCubeTexture(cube);
  cube->Release();  // the map's reference is the only one

  // Six faces are the whole list; with more, the first texture (the sphere
  // map) is skipped.
  const size_t first = m_Textures.size() == 6 ? 0 : 1;
  for (UINT face = 0; face < 6; ++face) {
    IDirect3DTexture8* texture = AsTexture(m_Textures[first + face]);
    IDirect3DSurface8* from = nullptr;
    IDirect3DSurface8* to = nullptr;
    const bool copied = texture && SUCCEEDED(texture->GetSurfaceLevel(0, &from)) &&
                        SUCCEEDED(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &to)) &&
                        SUCCEEDED(device->CopyRects(from, nullptr, 0, to, nullptr));
    if (!copied) g_Log.Printf("Warning: Can't load cube environment map!\n");
    if (to) to->Release();
    if (from) from->Release();
  }
}
