// Texture creation and loading on the in-memory device: sizes, levels and
// formats chosen from the device's limits, pixels written at the locked pitch,
// default-pool textures filled through a system-memory copy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ImageFixtures.h"
#include "Implementation/PixelFormat.h"
#include "MemoryDevice.h"
#include "d3dx8.h"
#include "platform_log.h"

using fixtures::Bytes;
using memory_device::CubeTexture;
using memory_device::Device;
using memory_device::Texture;

namespace {

std::string g_log;
void Capture(const char* text) { g_log += text; }

class D3DXTextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    platform::SetLogSink(Capture);
  }
  void TearDown() override { platform::SetLogSink(nullptr); }

  // D3DXCreateTextureFromFileInMemoryEx with the arguments most cases share.
  HRESULT Load(const Bytes& file, Texture** out, UINT width = D3DX_DEFAULT, UINT height = D3DX_DEFAULT,
               UINT levels = D3DX_DEFAULT, D3DFORMAT format = D3DFMT_UNKNOWN, D3DPOOL pool = D3DPOOL_MANAGED,
               DWORD filter = D3DX_FILTER_NONE, DWORD mipFilter = D3DX_DEFAULT, D3DCOLOR key = 0,
               D3DXIMAGE_INFO* info = nullptr) {
    IDirect3DTexture8* texture = nullptr;
    const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(&device, file.data(), UINT(file.size()), width, height,
                                                           levels, 0, format, pool, filter, mipFilter, key, info,
                                                           nullptr, &texture);
    *out = static_cast<Texture*>(texture);
    return hr;
  }

  Device device;
};

const fixtures::Pixels kPattern = fixtures::Pattern(5, 3, true);

Bytes Tga32(const fixtures::Pixels& p) { return fixtures::WriteTga(p, 32, true, false, false, 8); }

}  // namespace

TEST_F(D3DXTextureTest, DefaultsTakeTheImageSizeAFullChainAndTheClosestFormat) {
  Texture* texture = nullptr;
  D3DXIMAGE_INFO info{};
  const Bytes bmp = fixtures::WriteBmp(fixtures::Pattern(5, 3, false), 24, false);
  ASSERT_EQ(Load(bmp, &texture, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                 D3DX_DEFAULT, D3DX_DEFAULT, 0, &info),
            D3D_OK)
      << g_log;
  EXPECT_EQ(info.Width, 5u);
  EXPECT_EQ(info.Height, 3u);
  EXPECT_EQ(info.Format, D3DFMT_R8G8B8);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_BMP);
  EXPECT_EQ(info.ResourceType, D3DRTYPE_TEXTURE);
  // The device has no R8G8B8 textures: X8R8G8B8 holds the same channels.
  EXPECT_EQ(texture->format, D3DFMT_X8R8G8B8);
  ASSERT_EQ(texture->GetLevelCount(), 3u);  // 5x3, 2x1, 1x1
  EXPECT_EQ(texture->data[1].width, 2u);
  for (UINT y = 0; y < 3; ++y)
    for (UINT x = 0; x < 5; ++x)
      EXPECT_EQ(texture->At(0, x, y), fixtures::Pattern(5, 3, false).at(x, y) & 0x00FFFFFFu) << "padding stays zero";
  // Level 1 is the 2x2 box mean of level 0 (the odd last column dropped).
  for (int shift = 0; shift < 24; shift += 8) {
    int sum = 0;
    for (UINT y = 0; y < 2; ++y)
      for (UINT x = 0; x < 2; ++x) sum += int(texture->At(0, x, y) >> shift & 0xFF);
    EXPECT_NEAR(int(texture->At(1, 0, 0) >> shift & 0xFF), sum / 4.0, 1.0) << shift;  // the mean's high bits
  }
  EXPECT_EQ(texture->Release(), 0u);
}

// The font atlas case: a 32-bit TGA into a one-level default-pool texture.
TEST_F(D3DXTextureTest, DefaultPoolTexturesAreFilledThroughASystemMemoryCopy) {
  Texture* texture = nullptr;
  ASSERT_EQ(Load(Tga32(kPattern), &texture, D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DFMT_UNKNOWN, D3DPOOL_DEFAULT,
                 D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, D3DX_FILTER_BOX),
            D3D_OK)
      << g_log;
  EXPECT_EQ(device.texturesCreated, 2);
  EXPECT_EQ(device.updates, 1);
  EXPECT_EQ(texture->pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(texture->format, D3DFMT_A8R8G8B8);
  ASSERT_EQ(texture->GetLevelCount(), 1u);
  for (UINT y = 0; y < 3; ++y)
    for (UINT x = 0; x < 5; ++x) EXPECT_EQ(texture->At(0, x, y), kPattern.at(x, y));
  texture->Release();
}

// Texels land at the locked pitch in the format's own encoding (the
// conversions themselves are pinned against the reference in PixelFormatTest).
TEST_F(D3DXTextureTest, ConvertsIntoTheRequestedFormat) {
  using namespace quillomer::d3dx;
  const struct {
    const char* name;
    D3DFORMAT format;
    DWORD filter;
    D3DFORMAT expected;
  } cases[] = {
      {"565", D3DFMT_R5G6B5, D3DX_FILTER_NONE, D3DFMT_R5G6B5},
      {"565 dithered", D3DFMT_R5G6B5, D3DX_FILTER_NONE | D3DX_FILTER_DITHER, D3DFMT_R5G6B5},
      {"4444 keeps alpha", D3DFMT_A4R4G4B4, D3DX_FILTER_NONE, D3DFMT_A4R4G4B4},
      {"luminance", D3DFMT_L8, D3DX_FILTER_NONE, D3DFMT_L8},
      // No A8R3G3B2 on this device: the closest it has keeps every bit.
      {"fallback for an unsupported format", D3DFMT_A8R3G3B2, D3DX_FILTER_NONE, D3DFMT_A8R8G8B8},
  };
  Image source = Image::Make(kFmtA8R8G8B8, 5, 3);
  std::memcpy(source.bytes.data(), kPattern.argb.data(), source.bytes.size());
  for (const auto& c : cases) {
    Texture* texture = nullptr;
    ASSERT_EQ(Load(Tga32(kPattern), &texture, D3DX_DEFAULT, D3DX_DEFAULT, 1, c.format, D3DPOOL_MANAGED, c.filter),
              D3D_OK)
        << c.name << g_log;
    EXPECT_EQ(texture->format, c.expected) << c.name;
    const Image plain = Convert(source, Format(c.expected));
    const Image wanted = FromRgba(ToRgba(source), Format(c.expected),
                                  c.filter & D3DX_FILTER_DITHER ? Quantise::Dither : Quantise::HighBits);
    const FormatInfo& info = *FindFormat(Format(c.expected));
    for (UINT y = 0; y < 3; ++y)
      for (UINT x = 0; x < 5; ++x) {
        DWORD want = 0, undithered = 0;
        std::memcpy(&want, wanted.Row(y) + x * info.bytesPerPixel, info.bytesPerPixel);
        std::memcpy(&undithered, plain.Row(y) + x * info.bytesPerPixel, info.bytesPerPixel);
        EXPECT_EQ(texture->At(0, x, y), want) << c.name << " at " << x << "," << y;
        // Dithering moves a channel by at most one step from its high bits.
        const Rgba a = DecodePixel(info, texture->At(0, x, y)), b = DecodePixel(info, undithered);
        EXPECT_NEAR(a.r, b.r, 1.0f / 31 + 1e-4f) << c.name;
        EXPECT_NEAR(a.b, b.b, 1.0f / 31 + 1e-4f) << c.name;
      }
    texture->Release();
  }
}

TEST_F(D3DXTextureTest, RequestedSizesScaleWithTheFilter) {
  fixtures::Pixels checker{2, 2, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}};
  Texture* texture = nullptr;
  ASSERT_EQ(Load(Tga32(checker), &texture, 4, 4, 1, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_POINT), D3D_OK);
  EXPECT_EQ(texture->At(0, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(texture->At(0, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(texture->At(0, 3, 0), 0xFF00FF00u);
  EXPECT_EQ(texture->At(0, 0, 3), 0xFF0000FFu);
  EXPECT_EQ(texture->At(0, 3, 3), 0xFFFFFFFFu);
  texture->Release();
  // Invalid filter words are refused before anything is created.
  EXPECT_EQ(Load(Tga32(checker), &texture, 4, 4, 1, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, 9), D3DERR_INVALIDCALL);
  EXPECT_EQ(device.texturesCreated, 1);
}

TEST_F(D3DXTextureTest, ColorKeyBecomesTransparentBlack) {
  fixtures::Pixels p = fixtures::Pattern(5, 3, false);
  p.argb[7] = 0xFFFF00FFu;
  Texture* texture = nullptr;
  ASSERT_EQ(Load(fixtures::WriteBmp(p, 24, false), &texture, D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DFMT_A8R8G8B8,
                 D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0xFFFF00FFu),
            D3D_OK);
  EXPECT_EQ(texture->At(0, 2, 1), 0x00000000u);
  EXPECT_EQ(texture->At(0, 1, 1), p.at(1, 1));
  texture->Release();
}

TEST_F(D3DXTextureTest, DdsLevelsAreTakenAsTheyAre) {
  // A DXT1 chain of 8x8, 4x4, 2x2, 1x1 with recognisable block bytes.
  Bytes payload;
  for (int l = 0; l < 4; ++l)
    for (int b = 0; b < (l == 0 ? 4 : 1); ++b)
      payload.insert(payload.end(), {uint8_t(0x10 * l + b), 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4});
  const Bytes dds = fixtures::WriteDds(8, 8, 4, false, {fixtures::kDdsFourCC, D3DFMT_DXT1, 0, 0, 0, 0, 0}, payload);
  Texture* texture = nullptr;
  ASSERT_EQ(Load(dds, &texture), D3D_OK) << g_log;
  EXPECT_EQ(texture->format, D3DFMT_DXT1);
  ASSERT_EQ(texture->GetLevelCount(), 4u);
  EXPECT_EQ(texture->data[0].bytes[0], 0x00);
  EXPECT_EQ(texture->data[0].bytes[8], 0x01);
  EXPECT_EQ(texture->data[2].bytes[0], 0x20);
  EXPECT_EQ(std::memcmp(texture->data[3].bytes.data(), payload.data() + 48, 8), 0) << "blocks are not recompressed";
  texture->Release();
  // A device without DXT gets the blocks decoded into 32-bit colour.
  device.d3d.textureFormats.erase(D3DFMT_DXT1);
  ASSERT_EQ(Load(dds, &texture), D3D_OK) << g_log;
  EXPECT_EQ(texture->format, D3DFMT_A8R8G8B8);
  texture->Release();
}

TEST_F(D3DXTextureTest, DeviceLimitsShapeTheTexture) {
  Texture* texture = nullptr;
  device.caps.TextureCaps |= D3DPTEXTURECAPS_POW2;
  ASSERT_EQ(Load(Tga32(kPattern), &texture), D3D_OK);
  EXPECT_EQ(texture->data[0].width, 8u);
  EXPECT_EQ(texture->data[0].height, 4u);
  EXPECT_EQ(texture->GetLevelCount(), 4u);
  texture->Release();
  device.caps.TextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
  device.caps.MaxTextureWidth = device.caps.MaxTextureHeight = 4;
  ASSERT_EQ(Load(Tga32(kPattern), &texture), D3D_OK);
  EXPECT_EQ(texture->data[0].width, 4u);
  EXPECT_EQ(texture->data[0].height, 4u);
  texture->Release();
  device.caps.TextureCaps &= ~DWORD(D3DPTEXTURECAPS_MIPMAP);
  ASSERT_EQ(Load(Tga32(kPattern), &texture), D3D_OK);
  EXPECT_EQ(texture->GetLevelCount(), 1u);
  texture->Release();

  UINT width = 0, height = 0, levels = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  Device plain;
  ASSERT_EQ(D3DXCheckTextureRequirements(&plain, &width, &height, &levels, 0, &format, D3DPOOL_MANAGED), D3D_OK);
  EXPECT_EQ(width, 256u);
  EXPECT_EQ(height, 256u);
  EXPECT_EQ(levels, 9u);
  EXPECT_EQ(format, D3DFMT_A8R8G8B8);
}

TEST_F(D3DXTextureTest, CreateTextureForRenderTargetsAndMipChains) {
  IDirect3DTexture8* created = nullptr;
  ASSERT_EQ(D3DXCreateTexture(&device, 320, 240, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &created),
            D3D_OK);
  auto* target = static_cast<Texture*>(created);
  EXPECT_EQ(target->format, D3DFMT_R5G6B5);
  EXPECT_EQ(target->usage, DWORD(D3DUSAGE_RENDERTARGET));
  target->Release();
  // Render targets of a format the device cannot draw into get the closest one it can.
  ASSERT_EQ(D3DXCreateTexture(&device, 64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A4R4G4B4, D3DPOOL_DEFAULT, &created),
            D3D_OK);
  EXPECT_EQ(static_cast<Texture*>(created)->format, D3DFMT_A8R8G8B8);
  created->Release();
  ASSERT_EQ(D3DXCreateTexture(&device, 256, 256, 9, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &created), D3D_OK);
  EXPECT_EQ(created->GetLevelCount(), 9u);
  created->Release();
  device.d3d.textureFormats.clear();
  EXPECT_EQ(D3DXCreateTexture(&device, 16, 16, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &created),
            D3DERR_NOTAVAILABLE);
  EXPECT_NE(g_log.find("D3DXCreateTexture"), std::string::npos);
}

TEST_F(D3DXTextureTest, CubeTexturesComeFromCubeMapFiles) {
  Bytes payload;
  for (uint32_t face = 0; face < 6; ++face)
    for (uint32_t l = 0; l < 3; ++l)
      for (uint32_t i = 0; i < (16u >> (2 * l)); ++i)
        for (uint8_t byte : {uint8_t(face * 40), uint8_t(l * 80), uint8_t(i), uint8_t(0xFF)}) payload.push_back(byte);
  const Bytes dds = fixtures::WriteDds(4, 4, 3, true, {fixtures::kDdsRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0}, payload);
  IDirect3DCubeTexture8* created = nullptr;
  ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemory(&device, dds.data(), UINT(dds.size()), &created), D3D_OK) << g_log;
  auto* cube = static_cast<CubeTexture*>(created);
  EXPECT_EQ(cube->format, D3DFMT_X8R8G8B8);
  ASSERT_EQ(cube->GetLevelCount(), 3u);
  for (UINT face = 0; face < 6; ++face) {
    // File bytes B, G, R, X = face * 40, level * 80, texel index, 0xFF.
    EXPECT_EQ(cube->At(face, 0, 1, 0), 0xFF010000u | face * 40u) << face;
    EXPECT_EQ(cube->At(face, 1, 1, 1), 0xFF035000u | face * 40u) << face;
  }
  cube->Release();
  // Through the default pool as well.
  ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(&device, dds.data(), UINT(dds.size()), D3DX_DEFAULT, 1, 0,
                                                    D3DFMT_UNKNOWN, D3DPOOL_DEFAULT, D3DX_FILTER_NONE,
                                                    D3DX_FILTER_NONE, 0, nullptr, nullptr, &created),
            D3D_OK);
  EXPECT_EQ(static_cast<CubeTexture*>(created)->At(5, 0, 2, 0), 0xFF020000u | 200u);
  created->Release();
  // A flat image is not a cube map.
  const Bytes flat = Tga32(kPattern);
  EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemory(&device, flat.data(), UINT(flat.size()), &created),
            D3DXERR_INVALIDDATA);
  EXPECT_NE(g_log.find("not a cube map"), std::string::npos);
  // An empty cube of a given edge and format.
  ASSERT_EQ(D3DXCreateCubeTexture(&device, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &created), D3D_OK);
  EXPECT_EQ(static_cast<CubeTexture*>(created)->faces[0][0].width, 32u);
  created->Release();
}

TEST_F(D3DXTextureTest, CorruptImagesCreateNothing) {
  Bytes png = fixtures::WritePng(2, 1, 2, 8, Bytes{1, 2, 3, 4, 5, 6}, false);
  png.resize(png.size() - 20);
  Texture* texture = nullptr;
  EXPECT_EQ(Load(png, &texture), D3DXERR_INVALIDDATA);
  EXPECT_EQ(device.texturesCreated, 0);
  EXPECT_NE(g_log.find("corrupt PNG"), std::string::npos) << g_log;
  EXPECT_NE(g_log.find("image in memory"), std::string::npos) << g_log;
  IDirect3DTexture8* out = nullptr;
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(&device, nullptr, 10, &out), D3DERR_INVALIDCALL);
  D3DXIMAGE_INFO info{};
  // The header alone is enough for the image's description; without it there is none.
  EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(png.data(), UINT(png.size()), &info), D3D_OK);
  EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(png.data(), 20, &info), D3DXERR_INVALIDDATA);
}

TEST_F(D3DXTextureTest, FilesAndResources) {
  const std::string path = testing::TempDir() + "d3dx_texture_test_" + std::to_string(getpid()) + ".tga";
  const Bytes tga = Tga32(kPattern);
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(tga.data(), 1, tga.size(), f);
  fclose(f);
  IDirect3DTexture8* texture = nullptr;
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXCreateTextureFromFileExA(&device, path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN,
                                         D3DPOOL_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &texture),
            D3D_OK);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_TGA);
  EXPECT_EQ(static_cast<Texture*>(texture)->At(0, 4, 2), kPattern.at(4, 2));
  texture->Release();
  ASSERT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), D3D_OK);
  EXPECT_EQ(info.Width, 5u);
  std::remove(path.c_str());
  EXPECT_EQ(D3DXCreateTextureFromFileA(&device, path.c_str(), &texture), D3DERR_INVALIDCALL);
  EXPECT_NE(g_log.find("cannot read image file"), std::string::npos);

  // The logo: a JPEG data resource by number, as the application loads it.
  ASSERT_EQ(D3DXCreateTextureFromResourceExA(&device, nullptr, MAKEINTRESOURCEA(104), D3DX_DEFAULT, D3DX_DEFAULT, 1,
                                             0, D3DFMT_UNKNOWN, D3DPOOL_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info,
                                             nullptr, &texture),
            D3D_OK)
      << g_log;
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
  EXPECT_EQ(info.Width, 8u);
  const DWORD topLeft = static_cast<Texture*>(texture)->At(0, 1, 1);
  EXPECT_NEAR(int(topLeft >> 16 & 0xFF), 0xC0, 12);
  EXPECT_NEAR(int(topLeft & 0xFF), 0x10, 12);
  texture->Release();
  // A bitmap resource holds a DIB without its file header.
  ASSERT_EQ(D3DXCreateTextureFromResourceA(&device, nullptr, "TESTBITMAP", &texture), D3D_OK) << g_log;
  EXPECT_EQ(static_cast<Texture*>(texture)->At(0, 2, 1), fixtures::Pattern(3, 2, false).at(2, 1) & 0x00FFFFFFu);
  texture->Release();
  EXPECT_EQ(D3DXCreateTextureFromResourceA(&device, nullptr, "NOSUCHIMAGE", &texture), D3DXERR_INVALIDDATA);
  ASSERT_EQ(D3DXGetImageInfoFromResourceA(nullptr, MAKEINTRESOURCEA(104), &info), D3D_OK);
  EXPECT_EQ(info.Height, 8u);
}

TEST_F(D3DXTextureTest, FilterAndFillTextures) {
  IDirect3DTexture8* created = nullptr;
  ASSERT_EQ(D3DXCreateTexture(&device, 4, 2, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &created), D3D_OK);
  auto* texture = static_cast<Texture*>(created);
  ASSERT_EQ(texture->GetLevelCount(), 3u);
  // Level 0 gets each texel's centre as (u, v) in red and green.
  auto fill = [](D3DXVECTOR4* out, const D3DXVECTOR2* coord, const D3DXVECTOR2* size, LPVOID) {
    *out = D3DXVECTOR4(coord->x, coord->y, size->x, 1.0f);
  };
  ASSERT_EQ(D3DXFillTexture(created, fill, nullptr), D3D_OK);
  EXPECT_EQ(texture->At(0, 0, 0), 0xFF204040u);  // (0.125, 0.25, 0.25) -> 32, 64, 64 rounded
  EXPECT_EQ(texture->At(0, 3, 1), 0xFFDFBF40u);  // (0.875, 0.75, 0.25): computed values round
  // Refilter levels 1 and 2 from level 0 with the box filter.
  ASSERT_EQ(D3DXFilterTexture(created, nullptr, 0, D3DX_DEFAULT), D3D_OK);
  auto expectNear = [](DWORD got, DWORD want) {
    for (int shift = 0; shift < 32; shift += 8)
      EXPECT_NEAR(int(got >> shift & 0xFF), int(want >> shift & 0xFF), 1) << std::hex << got << " " << want;
  };
  expectNear(texture->At(1, 0, 0), 0xFF408040u);  // mean of u 0.125 and 0.375, v 0.25 and 0.75
  expectNear(texture->At(2, 0, 0), 0xFF808040u);
  EXPECT_EQ(D3DXFilterTexture(created, nullptr, 5, D3DX_DEFAULT), D3DERR_INVALIDCALL);
  created->Release();
}

TEST_F(D3DXTextureTest, SurfacesLoadRectanglesFromMemorySurfacesAndFiles) {
  using memory_device::Surface;
  auto* dest = new Surface(4, 4, D3DFMT_A8R8G8B8);
  // The 2x2 block at (1, 1) of a 3x3 source goes to the destination's (2, 0)-(4, 2).
  const DWORD source[9] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005,
                           0xFF000006, 0xFF000007, 0xFF000008, 0xFF000009};
  const RECT from = {1, 1, 3, 3}, to = {2, 0, 4, 2};
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(dest, nullptr, &to, source, D3DFMT_A8R8G8B8, 12, nullptr, &from,
                                      D3DX_FILTER_NONE, 0),
            D3D_OK);
  EXPECT_EQ(dest->At(2, 0), 0xFF000005u);
  EXPECT_EQ(dest->At(3, 1), 0xFF000009u);
  EXPECT_EQ(dest->At(0, 0), 0xCDCDCDCDu) << "texels outside the rectangle are kept";
  EXPECT_EQ(D3DXLoadSurfaceFromMemory(dest, nullptr, nullptr, source, D3DFMT_A8R8G8B8, 12, nullptr, nullptr,
                                      D3DX_FILTER_NONE, 0),
            D3DERR_INVALIDCALL)
      << "the source rectangle is required";

  // Surface to surface, scaled down by the box filter into 565.
  auto* small = new Surface(2, 2, D3DFMT_R5G6B5);
  ASSERT_EQ(D3DXLoadSurfaceFromSurface(small, nullptr, nullptr, dest, nullptr, nullptr, D3DX_FILTER_BOX, 0), D3D_OK);
  EXPECT_EQ(small->At(1, 0) & 0x1F, 1u) << "the mean of blue 5, 6, 8 and 9 (7 of 255) rounds to one 5-bit step";
  EXPECT_EQ(small->At(0, 0), 0xCE79u) << "padding bytes 0xCD average to themselves";

  // A file with a colour key, converted into the destination's format.
  fixtures::Pixels p = fixtures::Pattern(4, 4, false);
  p.argb[0] = 0xFF00FF00u;
  const Bytes bmp = fixtures::WriteBmp(p, 24, true);
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(dest, nullptr, nullptr, bmp.data(), UINT(bmp.size()), nullptr,
                                            D3DX_FILTER_NONE, 0xFF00FF00u, &info),
            D3D_OK);
  EXPECT_EQ(info.Format, D3DFMT_R8G8B8);
  EXPECT_EQ(dest->At(0, 0), 0u);
  EXPECT_EQ(dest->At(3, 3), p.at(3, 3));
  const RECT outside = {0, 0, 5, 5};
  EXPECT_EQ(D3DXLoadSurfaceFromFileInMemory(dest, nullptr, &outside, bmp.data(), UINT(bmp.size()), nullptr,
                                            D3DX_FILTER_NONE, 0, nullptr),
            D3DERR_INVALIDCALL);
  small->Release();
  dest->Release();
}
