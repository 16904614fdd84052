// quillomer_fontgen: renders the glyphs of one 8-bit code page from a TrueType
// font with FreeType into a "fnt00" bitmap font (white glyphs whose coverage is
// the alpha channel, in a TGA atlas) with the font's kerning pairs.
//
//   quillomer_fontgen FONT.ttf CODEPAGE PIXELSIZE LINEHEIGHT ATLAS OUT.fnt
//
// CODEPAGE is an iconv name (CP1252, CP1251). Codes 32 to 255 that the code
// page defines and the font has a glyph for are included. The output depends
// only on the inputs and the FreeType version: nothing is timed or random.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fontwriter/FontWriter.h"

namespace {

// Free space around every cell, so that a filtering sampler never reaches
// into the neighbouring glyph.
constexpr int kCellGap = 2;

struct Rendered {
  uint8_t code;
  FT_UInt index;
  int left, top, width, rows, advance;
  std::vector<uint8_t> coverage;  // width x rows
};

int Fail(const char* what) {
  std::fprintf(stderr, "quillomer_fontgen: %s\n", what);
  return 1;
}

// The Unicode character of one byte of the code page, 0 when it defines none.
uint32_t ToUnicode(iconv_t cd, uint8_t byte) {
  char in[1] = {static_cast<char>(byte)};
  uint32_t out = 0;
  char* inp = in;
  char* outp = reinterpret_cast<char*>(&out);
  size_t inLeft = 1, outLeft = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1) || outLeft != 0) return 0;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7)
    return Fail("usage: quillomer_fontgen FONT.ttf CODEPAGE PIXELSIZE LINEHEIGHT ATLAS OUT.fnt");
  const char* fontPath = argv[1];
  const char* codePage = argv[2];
  const int pixelSize = std::atoi(argv[3]);
  const int lineHeight = std::atoi(argv[4]);
  const int atlas = std::atoi(argv[5]);
  const char* outPath = argv[6];
  if (pixelSize <= 0 || lineHeight <= 0 || atlas <= 0) return Fail("sizes must be positive");

  iconv_t cd = iconv_open("UTF-32LE", codePage);
  if (cd == reinterpret_cast<iconv_t>(-1)) return Fail("iconv does not know the code page");

  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library)) return Fail("FreeType did not start");
  if (FT_New_Face(library, fontPath, 0, &face)) return Fail("cannot open the font");
  if (FT_Set_Pixel_Sizes(face, 0, pixelSize)) return Fail("the font has no such size");

  std::vector<Rendered> glyphs;
  for (int code = 32; code < 256; ++code) {
    const uint32_t ch = ToUnicode(cd, static_cast<uint8_t>(code));
    if (ch == 0) continue;
    const FT_UInt index = FT_Get_Char_Index(face, ch);
    if (index == 0) continue;
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL)) return Fail("a glyph did not render");
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.rows > 0) return Fail("unexpected bitmap mode");
    Rendered r{static_cast<uint8_t>(code), index, slot->bitmap_left, slot->bitmap_top,
               static_cast<int>(bitmap.width), static_cast<int>(bitmap.rows),
               static_cast<int>((slot->advance.x + 32) >> 6), {}};
    r.coverage.resize(static_cast<size_t>(r.width) * r.rows);
    for (int y = 0; y < r.rows; ++y)
      std::memcpy(&r.coverage[static_cast<size_t>(y) * r.width], bitmap.buffer + y * bitmap.pitch, r.width);
    glyphs.push_back(std::move(r));
  }
  iconv_close(cd);

  // One baseline for the whole font: the highest glyph top touches the cell's
  // top after the free rows that centre the tallest extent in the line.
  int ascent = 0, descent = 0;
  for (const Rendered& r : glyphs) {
    if (r.rows == 0) continue;
    ascent = std::max(ascent, r.top);
    descent = std::max(descent, r.rows - r.top);
  }
  if (ascent + descent > lineHeight) return Fail("the glyphs are taller than the line: lower the pixel size");
  const int baseline = (lineHeight - ascent - descent) / 2 + ascent;

  fontwriter::Font font;
  font.lineHeight = lineHeight;
  font.atlasWidth = atlas;
  font.atlasHeight = atlas;
  std::vector<uint8_t> pixels(static_cast<size_t>(atlas) * atlas * 4, 0);
  for (size_t i = 0; i < pixels.size(); i += 4) pixels[i] = pixels[i + 1] = pixels[i + 2] = 255;
  int penX = kCellGap, penY = kCellGap;
  for (const Rendered& r : glyphs) {
    if (penX + r.width + kCellGap > atlas) {
      penX = kCellGap;
      penY += lineHeight + kCellGap;
    }
    if (penY + lineHeight + kCellGap > atlas) return Fail("the glyphs do not fit the atlas");
    const int top = baseline - r.top;
    for (int y = 0; y < r.rows; ++y)
      for (int x = 0; x < r.width; ++x)
        pixels[(static_cast<size_t>(penY + top + y) * atlas + penX + x) * 4 + 3] =
            r.coverage[static_cast<size_t>(y) * r.width + x];
    fontwriter::Glyph g;
    g.code = r.code;
    g.xOffset = r.left;
    g.yOffset = 0;
    g.x = penX;
    g.y = penY;
    g.width = r.width;
    g.height = lineHeight;
    g.advance = r.advance;
    font.glyphs.push_back(g);
    penX += r.width + kCellGap;
  }
  font.image = fontwriter::WriteTga32(atlas, atlas, pixels);

  if (FT_HAS_KERNING(face)) {
    for (const Rendered& a : glyphs)
      for (const Rendered& b : glyphs) {
        FT_Vector delta;
        if (FT_Get_Kerning(face, a.index, b.index, FT_KERNING_DEFAULT, &delta)) continue;
        const int amount = static_cast<int>(delta.x >= 0 ? (delta.x + 32) >> 6 : -((-delta.x + 32) >> 6));
        if (amount != 0) font.kerning.push_back({a.code, b.code, amount});
      }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  const std::vector<uint8_t> block = fontwriter::WriteFnt00(font);
  const std::string temp = std::string(outPath) + ".tmp";
  FILE* file = std::fopen(temp.c_str(), "wb");
  if (!file) return Fail("cannot create the output");
  const bool written = std::fwrite(block.data(), 1, block.size(), file) == block.size();
  if (std::fclose(file) != 0 || !written || std::rename(temp.c_str(), outPath) != 0) {
    std::remove(temp.c_str());
    return Fail("cannot write the output");
  }
  std::printf("quillomer_fontgen: %s: %zu glyphs, %zu kerning pairs\n", outPath, font.glyphs.size(),
              font.kerning.size());
  return 0;
}
