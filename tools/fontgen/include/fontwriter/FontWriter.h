// Writes bitmap fonts in the engine's "fnt00" block format: a 32-byte header,
// 32-byte glyph records, 8-byte kerning pairs and the atlas as an image file.
// Used by the font generator and by the tests that need good and bad fonts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fontwriter {

struct Glyph {
  uint8_t code = 0;
  int32_t xOffset = 0, yOffset = 0;  // added to the pen and to the line's top
  int32_t x = 0, y = 0;              // cell in the atlas, pixels
  int32_t width = 0, height = 0;     // cell size, pixels
  int32_t advance = 0;               // pen movement after the glyph
};

struct KerningPair {
  uint16_t first = 0, second = 0;
  int32_t amount = 0;  // pixels added between the two characters
};

struct Font {
  int32_t lineHeight = 0;
  int32_t atlasWidth = 0, atlasHeight = 0;
  std::vector<Glyph> glyphs;
  std::vector<KerningPair> kerning;
  std::vector<uint8_t> image;  // an image file (TGA from the generator)
};

// The whole block; the header's image size is image.size().
std::vector<uint8_t> WriteFnt00(const Font& font);

// Byte offsets inside a block, for tests that damage one field.
constexpr size_t kHeaderSize = 32;
constexpr size_t kGlyphRecordSize = 32;
constexpr size_t kKerningRecordSize = 8;
constexpr size_t kOffsetLineHeight = 8, kOffsetAtlasWidth = 12, kOffsetAtlasHeight = 16, kOffsetImageSize = 20,
                 kOffsetGlyphCount = 24, kOffsetKerningCount = 28;

// An uncompressed 32-bit TGA with top-left origin and 8 alpha bits;
// pixels are width x height B, G, R, A quadruples, top row first.
std::vector<uint8_t> WriteTga32(int width, int height, const std::vector<uint8_t>& bgra);

// Puts a little-endian 32-bit value at offset (for the tests).
void PutInt32(std::vector<uint8_t>* block, size_t offset, int32_t value);

}  // namespace fontwriter
