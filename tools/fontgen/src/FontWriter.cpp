#include "fontwriter/FontWriter.h"

#include <cstring>
#include <stdexcept>

namespace fontwriter {
namespace {

void Append32(std::vector<uint8_t>* out, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Append16(std::vector<uint8_t>* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

void PutInt32(std::vector<uint8_t>* block, size_t offset, int32_t value) {
  if (offset + 4 > block->size()) throw std::out_of_range("PutInt32: offset beyond the block");
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) (*block)[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> WriteFnt00(const Font& font) {
  std::vector<uint8_t> out = {'f', 'n', 't', '0', '0', 0, 0, 0};
  out.reserve(kHeaderSize + kGlyphRecordSize * font.glyphs.size() + kKerningRecordSize * font.kerning.size() +
              font.image.size());
  Append32(&out, font.lineHeight);
  Append32(&out, font.atlasWidth);
  Append32(&out, font.atlasHeight);
  Append32(&out, static_cast<int32_t>(font.image.size()));
  Append32(&out, static_cast<int32_t>(font.glyphs.size()));
  Append32(&out, static_cast<int32_t>(font.kerning.size()));
  for (const Glyph& g : font.glyphs) {
    out.push_back(g.code);
    out.insert(out.end(), 3, 0);
    for (int32_t v : {g.xOffset, g.yOffset, g.x, g.y, g.width, g.height, g.advance}) Append32(&out, v);
  }
  for (const KerningPair& k : font.kerning) {
    Append16(&out, k.first);
    Append16(&out, k.second);
    Append32(&out, k.amount);
  }
  out.insert(out.end(), font.image.begin(), font.image.end());
  return out;
}

std::vector<uint8_t> WriteTga32(int width, int height, const std::vector<uint8_t>& bgra) {
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF ||
      bgra.size() != static_cast<size_t>(width) * height * 4)
    throw std::invalid_argument("WriteTga32: size and pixels disagree");
  std::vector<uint8_t> out;
  out.reserve(18 + bgra.size());
  out.push_back(0);  // no image id
  out.push_back(0);  // no colour map
  out.push_back(2);  // uncompressed true colour
  out.insert(out.end(), 5, 0);  // colour-map specification
  Append16(&out, 0);  // x origin
  Append16(&out, 0);  // y origin
  Append16(&out, static_cast<uint16_t>(width));
  Append16(&out, static_cast<uint16_t>(height));
  out.push_back(32);
  out.push_back(0x28);  // 8 alpha bits, rows stored top first
  out.insert(out.end(), bgra.begin(), bgra.end());
  return out;
}

}  // namespace fontwriter
