#include "d3dapp/BitmapFont.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "d3dapp/RenderDevice.h"
#include "d3dx8.h"
#include "platform_utf8.h"
#include "utils/Log.h"
#include "win32/resource.h"

namespace {

constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kGlyphSize = 32;
constexpr uint32_t kPairSize = 8;
// Offsets, advances and kerning amounts are pixels of a glyph cell; real
// fonts stay within a few hundred. The bound keeps sums of them in range.
constexpr int32_t kMaxMetric = 1 << 16;

int32_t ReadInt32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

uint16_t ReadUInt16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct Header {
  int32_t lineHeight, atlasWidth, atlasHeight, imageSize, glyphCount, pairCount;
};

Header ReadHeader(const uint8_t* p) {
  return {ReadInt32(p + 8), ReadInt32(p + 12), ReadInt32(p + 16), ReadInt32(p + 20), ReadInt32(p + 24),
          ReadInt32(p + 28)};
}

bool Refuse(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

bool IsMetric(int32_t value) { return value >= -kMaxMetric && value <= kMaxMetric; }

// The checks that need the 32-byte header only; blockSize gets the size of
// the whole block that the header describes.
bool CheckHeader(const uint8_t* p, uint64_t* blockSize, std::string* why) {
  // Only the first five bytes are the magic; the three after it are padding.
  if (std::memcmp(p, "fnt00", 5) != 0) return Refuse(why, "no \"fnt00\" magic");
  const Header h = ReadHeader(p);
  if (h.lineHeight < 0) return Refuse(why, "negative line height");
  if (h.atlasWidth <= 0 || h.atlasHeight <= 0) return Refuse(why, "atlas size not positive");
  if (h.glyphCount < 0 || h.pairCount < 0 || h.imageSize < 0) return Refuse(why, "negative count or image size");
  if (h.imageSize == 0) return Refuse(why, "no atlas image");
  // 64-bit sums: counts near 2^31 must not wrap around to a small total.
  *blockSize = kHeaderSize + uint64_t(kGlyphSize) * uint32_t(h.glyphCount) +
               uint64_t(kPairSize) * uint32_t(h.pairCount) + uint32_t(h.imageSize);
  return true;
}

}  // namespace

bool CBitmapFont::Validate(const void* data, uint32_t size, std::string* why) {
  if (!data) return Refuse(why, "no data");
  if (size < kHeaderSize) return Refuse(why, "shorter than the 32-byte header");
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t blockSize = 0;
  if (!CheckHeader(p, &blockSize, why)) return false;
  const Header h = ReadHeader(p);
  const uint64_t glyphsEnd = kHeaderSize + uint64_t(kGlyphSize) * uint32_t(h.glyphCount);
  const uint64_t pairsEnd = glyphsEnd + uint64_t(kPairSize) * uint32_t(h.pairCount);
  const uint64_t imageEnd = blockSize;
  if (glyphsEnd > size) return Refuse(why, "glyph records run past the end of the block");
  if (pairsEnd > size) return Refuse(why, "kerning pairs run past the end of the block");
  if (imageEnd > size) return Refuse(why, "atlas image runs past the end of the block");
  for (int32_t i = 0; i < h.glyphCount; ++i) {
    const uint8_t* g = p + kHeaderSize + uint64_t(kGlyphSize) * i;
    const int64_t x = ReadInt32(g + 12), y = ReadInt32(g + 16), w = ReadInt32(g + 20), hgt = ReadInt32(g + 24);
    if (x < 0 || y < 0 || w < 0 || hgt < 0 || x + w > h.atlasWidth || y + hgt > h.atlasHeight)
      return Refuse(why, "glyph " + std::to_string(g[0]) + " has a cell outside the atlas");
    if (!IsMetric(ReadInt32(g + 4)) || !IsMetric(ReadInt32(g + 8)) || !IsMetric(ReadInt32(g + 28)))
      return Refuse(why, "glyph " + std::to_string(g[0]) + " has an offset or advance beyond " +
                             std::to_string(kMaxMetric) + " pixels");
  }
  for (int32_t i = 0; i < h.pairCount; ++i) {
    const uint8_t* k = p + glyphsEnd + uint64_t(kPairSize) * i;
    if (ReadUInt16(k) > 255) return Refuse(why, "kerning pair " + std::to_string(i) + " has a first code above 255");
    if (!IsMetric(ReadInt32(k + 4)))
      return Refuse(why, "kerning pair " + std::to_string(i) + " has an amount beyond " + std::to_string(kMaxMetric) +
                             " pixels");
  }
  return true;
}

CBitmapFont::CBitmapFont() : m_pTexture(nullptr), m_LineHeight(0) {}

CBitmapFont::~CBitmapFont() {
  if (m_pTexture) m_pTexture->Release();
}

void CBitmapFont::ReleaseTexture() {
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = nullptr;
}

HRESULT CBitmapFont::CreateAtlasTexture(IDirect3DDevice8* device, const void* image, uint32_t size,
                                        IDirect3DTexture8** texture) const {
  return D3DXCreateTextureFromFileInMemoryEx(device, image, size, D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN,
                                             D3DPOOL_DEFAULT, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER,
                                             D3DX_FILTER_BOX, 0, nullptr, nullptr, texture);
}

HRESULT CBitmapFont::RestoreDeviceObjects(IDirect3DDevice8* device) {
  if (m_pTexture || m_AtlasImage.empty()) return S_OK;
  const HRESULT hr =
      CreateAtlasTexture(device, m_AtlasImage.data(), static_cast<uint32_t>(m_AtlasImage.size()), &m_pTexture);
  if (FAILED(hr)) {
    m_pTexture = nullptr;
    g_Log.Printf("Bitmap font: the atlas texture could not be made again (0x%08X)\n", static_cast<unsigned>(hr));
  }
  return hr;
}

bool CBitmapFont::LoadFromMemory(const void* data, uint32_t size, const char* source) {
  std::string why;
  if (!Validate(data, size, &why)) {
    g_Log.Printf("Bitmap font \"%s\" refused: %s\n", source, why.c_str());
    return false;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const Header h = ReadHeader(p);
  m_LineHeight = h.lineHeight;

  // A reload starts from a clean table, so that glyphs of an earlier font
  // never mix with the new one.
  m_Glyphs.assign(256, Glyph());
  const double atlasWidth = h.atlasWidth, atlasHeight = h.atlasHeight;
  for (int32_t i = 0; i < h.glyphCount; ++i) {
    const uint8_t* r = p + kHeaderSize + kGlyphSize * static_cast<uint32_t>(i);
    Glyph& glyph = m_Glyphs[r[0]];
    const int32_t x = ReadInt32(r + 12), y = ReadInt32(r + 16), w = ReadInt32(r + 20), hgt = ReadInt32(r + 24);
    // The half texel moves each sample point to the texel's centre.
    const float u = static_cast<float>((x + 0.5) / atlasWidth);
    const float v = static_cast<float>((y + 0.5) / atlasHeight);
    glyph.textureWidth = static_cast<float>(w) / static_cast<float>(h.atlasWidth);
    glyph.textureHeight = static_cast<float>(hgt) / static_cast<float>(h.atlasHeight);
    glyph.width = static_cast<float>(w);
    glyph.height = static_cast<float>(hgt);
    glyph.corners.emplace_back(u, v);
    glyph.corners.emplace_back(u + glyph.textureWidth, v);
    glyph.corners.emplace_back(u + glyph.textureWidth, v + glyph.textureHeight);
    glyph.corners.emplace_back(u, v + glyph.textureHeight);
    glyph.xOffset = static_cast<float>(ReadInt32(r + 4));
    glyph.yOffset = static_cast<float>(ReadInt32(r + 8));
    glyph.advance = static_cast<float>(ReadInt32(r + 28));
    glyph.defined = true;
  }

  const uint32_t pairsAt = kHeaderSize + kGlyphSize * static_cast<uint32_t>(h.glyphCount);
  m_Kerning.clear();
  for (int32_t i = 0; i < h.pairCount; ++i) {
    const uint8_t* k = p + pairsAt + kPairSize * static_cast<uint32_t>(i);
    const KerningRecord record{ReadUInt16(k), ReadUInt16(k + 2), ReadInt32(k + 4)};
    m_Kerning.push_back(record);
    m_Glyphs[record.first].kerning[static_cast<char>(record.second & 0xFF)] = record.amount;
  }

  const uint32_t imageAt = pairsAt + kPairSize * static_cast<uint32_t>(h.pairCount);
  IDirect3DTexture8* texture = nullptr;
  m_AtlasImage.assign(p + imageAt, p + imageAt + h.imageSize);
  const HRESULT hr = CreateAtlasTexture(CRenderDevice::Instance()->GetDevice(), m_AtlasImage.data(),
                                        static_cast<uint32_t>(m_AtlasImage.size()), &texture);
  if (FAILED(hr) || !texture) {
    g_Log.Printf("Bitmap font \"%s\": the atlas texture could not be created (0x%08X)\n", source,
                 static_cast<unsigned>(hr));
    return false;
  }
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = texture;
  return true;
}

bool CBitmapFont::LoadFromFile(FILE* file, const char* source) {
  if (!file) return false;
  // The header first: a file that is no font is refused after 32 bytes, and
  // the rest is read only as far as the header says the block goes.
  std::vector<uint8_t> bytes(kHeaderSize);
  std::string why;
  uint64_t blockSize = 0;
  bool ok = std::fread(bytes.data(), 1, kHeaderSize, file) == kHeaderSize
                ? CheckHeader(bytes.data(), &blockSize, &why)
                : Refuse(&why, "shorter than the 32-byte header");
  if (ok && blockSize > UINT32_MAX) ok = Refuse(&why, "larger than 4 GB");
  // Grown chunk by chunk with what arrives, so that memory follows what the
  // file holds, never what its header claims.
  while (ok && bytes.size() < blockSize) {
    const size_t at = bytes.size();
    const size_t want = size_t(std::min<uint64_t>(blockSize - at, 1 << 20));
    bytes.resize(at + want);
    const size_t n = std::fread(bytes.data() + at, 1, want, file);
    bytes.resize(at + n);
    if (n < want) break;  // Validate names what is missing
  }
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError) {
    g_Log.Printf("Bitmap font \"%s\" could not be read\n", source);
    return false;
  }
  if (!ok) {
    g_Log.Printf("Bitmap font \"%s\" refused: %s\n", source, why.c_str());
    return false;
  }
  return LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), source);
}

bool CBitmapFont::LoadFromResource(const std::string& name) {
  HRSRC info = FindResourceA(nullptr, name.c_str(), RT_RCDATA);
  if (!info) return false;
  const DWORD size = SizeofResource(nullptr, info);
  HGLOBAL loaded = LoadResource(nullptr, info);
  if (!loaded) return false;
  const bool ok = LoadFromMemory(LockResource(loaded), size, name.c_str());
  FreeResource(loaded);
  return ok;
}

bool CBitmapFont::LoadOverrideFile(const char* fileName) {
  const std::string path = win32::FindOverrideFile(fileName);
  if (path.empty()) return false;
  const std::string shown = platform::EscapedText(path);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    g_Log.Printf("Bitmap font \"%s\" could not be opened\n", shown.c_str());
    return false;
  }
  return LoadFromFile(file, shown.c_str());
}

bool CBitmapFont::LoadOverrideOrResource(const char* fileName, const char* resourceName) {
  if (LoadOverrideFile(fileName)) return true;
  return LoadFromResource(resourceName);
}

int CBitmapFont::GetTextWidth(const char* text, float scale) const {
  if (!text || m_Glyphs.empty()) return 0;
  // Summed in double and saturated: a long text of wide glyphs must not
  // overflow the conversion to int.
  double width = 0.0;
  for (size_t i = 0; text[i]; ++i) {
    const Glyph& glyph = m_Glyphs[static_cast<unsigned char>(text[i])];
    if (!glyph.defined) continue;
    int32_t kern = 0;
    // The next character counts for kerning even when it has no glyph.
    if (text[i + 1]) {
      auto found = glyph.kerning.find(text[i + 1]);
      if (found != glyph.kerning.end()) kern = found->second;
    }
    width += double((glyph.advance + static_cast<float>(kern)) * scale);
  }
  if (!(width > double(INT32_MIN))) return width != width ? 0 : INT32_MIN;
  return width < double(INT32_MAX) ? static_cast<int>(width) : INT32_MAX;
}

const CBitmapFont::Glyph* CBitmapFont::GetGlyph(char code) const {
  if (m_Glyphs.empty()) return nullptr;
  return &m_Glyphs[static_cast<unsigned char>(code)];
}
