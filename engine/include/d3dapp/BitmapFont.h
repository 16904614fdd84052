// Bitmap fonts: a texture atlas with per-glyph metrics and kerning pairs, read
// from one "fnt00" block (header, glyph records, kerning pairs, atlas image
// file). The block is checked against its own size before anything is taken
// from it: a bad font is refused with one log line and leaves the object as
// it was, so the caller can fall back to the built-in font.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "d3d8.h"
#include "d3dapp/DeviceObjects.h"

// The atlas texture lives in the default pool: a device reset releases it and
// makes it again from the atlas image, which the font keeps.
class CBitmapFont : public CDeviceObjectOwner {
 public:
  struct Glyph {
    std::map<char, int32_t> kerning;  // amount before the next character
    bool defined = false;
    // Four (u, v) per glyph record read: top-left, top-right, bottom-right,
    // bottom-left; the first four are drawn.
    std::vector<std::pair<float, float>> corners;
    float width = 0.0f, height = 0.0f;               // cell, pixels
    float textureWidth = 0.0f, textureHeight = 0.0f;  // cell, texture units
    float xOffset = 0.0f, yOffset = 0.0f;
    float advance = 0.0f;
  };

  struct KerningRecord {
    uint16_t first, second;
    int32_t amount;
  };

  CBitmapFont();
  ~CBitmapFont() override;
  CBitmapFont(const CBitmapFont&) = delete;
  CBitmapFont& operator=(const CBitmapFont&) = delete;

  // Parses a block and creates the atlas texture on the render device. True
  // when the texture was made. A block that fails the checks changes
  // nothing; when only the texture fails, the metrics just read stay.
  // `source` names the block in the log line.
  bool LoadFromMemory(const void* data, uint32_t size, const char* source = "memory");
  // Reads an open "rb" stream to its end and parses it; closes the stream in
  // every case.
  bool LoadFromFile(FILE* file, const char* source = "file");
  // The program's RCDATA resource of that name (case does not matter).
  bool LoadFromResource(const std::string& name);
  // A user's font file in the working directory, its name matched without
  // regard to case; false when there is none or it does not load.
  bool LoadOverrideFile(const char* fileName);
  // The user's file when there is one that loads, else the built-in
  // resource. True when either loaded.
  bool LoadOverrideOrResource(const char* fileName, const char* resourceName);

  // Drawn width in pixels: advances plus kerning, scaled, truncated.
  int GetTextWidth(const char* text, float scale) const;
  int GetLineHeight() const { return m_LineHeight; }
  IDirect3DTexture8* GetTexture() const { return m_pTexture; }
  // Lets go of the atlas texture (before its device goes); the metrics stay.
  void ReleaseTexture();
  void InvalidateDeviceObjects() override { ReleaseTexture(); }
  // The atlas texture again, when the font has one loaded.
  HRESULT RestoreDeviceObjects(IDirect3DDevice8* device) override;
  // Null before the first load.
  const Glyph* GetGlyph(char code) const;
  const std::vector<KerningRecord>& GetKerningRecords() const { return m_Kerning; }

  // Checks that a block is a "fnt00" font whose counts, offsets, cells and
  // kerning codes all lie inside the block and its atlas. On failure `why`
  // says what is wrong.
  static bool Validate(const void* data, uint32_t size, std::string* why);

 private:
  HRESULT CreateAtlasTexture(IDirect3DDevice8* device, const void* image, uint32_t size,
                             IDirect3DTexture8** texture) const;

  IDirect3DTexture8* m_pTexture;
  std::vector<uint8_t> m_AtlasImage;  // the image file of the atlas, for a reset
  std::vector<Glyph> m_Glyphs;  // 256 once loaded, indexed by unsigned code
  std::vector<KerningRecord> m_Kerning;
  int32_t m_LineHeight;
};
