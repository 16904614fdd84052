// Draws the engine's logo and program icon at build time:
//   - the logo: a JPEG of 256 x 64 pixels, a small clock emblem and the word
//     "Quillomer" in light blue over black (drawn with the logo blend, black
//     stays dark);
//   - the icon: an .ico file with the emblem at 48, 32 and 16 pixels, each a
//     32-bit image with alpha.
//
//   quillomer_make_logo <logo.jpg> <icon.ico> <font.ttf>
//
// Nothing depends on the time or on randomness: every build writes the same
// bytes for the same font file and libraries.
#include <ft2build.h>

#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imagewriter/Jpeg.h"

namespace {
constexpr double kTau = 6.28318530717958647692;

// Premultiplied-free RGBA in 0..1.
struct Colour {
  double r, g, b, a;
};

struct Canvas {
  int width, height;
  std::vector<Colour> pixels;
  Canvas(int w, int h, Colour fill) : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}
  // Paints colour over the pixel with the given coverage.
  void Blend(int x, int y, Colour colour, double coverage) {
    if (x < 0 || y < 0 || x >= width || y >= height || coverage <= 0.0) return;
    Colour& p = pixels[size_t(y) * size_t(width) + size_t(x)];
    const double a = colour.a * std::min(coverage, 1.0);
    const double outA = a + p.a * (1.0 - a);
    if (outA <= 0.0) return;
    p.r = (colour.r * a + p.r * p.a * (1.0 - a)) / outA;
    p.g = (colour.g * a + p.g * p.a * (1.0 - a)) / outA;
    p.b = (colour.b * a + p.b * p.a * (1.0 - a)) / outA;
    p.a = outA;
  }
};

// ---- The clock emblem ----------------------------------------------------------------------------------------------

// Which part of the emblem a point of the unit disk (radius 1 around 0, y
// down) lies in; -1 outside. Parts paint in increasing order.
enum Part { kRim = 0, kFace = 1, kMark = 2, kHand = 3, kHub = 4 };

// Inside a hand: a bar from the centre towards the angle (0 = twelve o'clock,
// clockwise), of the given length and half width.
bool InHand(double x, double y, double angle, double length, double halfWidth) {
  const double along = x * std::sin(angle) - y * std::cos(angle);
  const double across = x * std::cos(angle) + y * std::sin(angle);
  return along > -0.08 && along < length && std::fabs(across) < halfWidth;
}

int PartAt(double x, double y) {
  const double r = std::sqrt(x * x + y * y);
  if (r > 1.0) return -1;
  if (r < 0.09) return kHub;
  // Ten past ten: the hands every watch advertisement shows.
  if (InHand(x, y, kTau * (10.0 + 10.0 / 60.0) / 12.0, 0.5, 0.06)) return kHand;
  if (InHand(x, y, kTau * 10.0 / 60.0, 0.72, 0.045)) return kHand;
  if (r > 0.86) return kRim;
  const double turns = std::atan2(x, -y) / kTau * 12.0;
  const double offset = std::fabs(turns - std::round(turns));
  if (r > 0.66 && r < 0.8 && offset * r * kTau / 12.0 < 0.035) return kMark;
  return kFace;
}

const Colour kPartColours[] = {
    {0.55, 0.78, 0.95, 1.0},  // rim
    {0.07, 0.16, 0.28, 1.0},  // face
    {0.80, 0.90, 1.00, 1.0},  // marks
    {1.00, 1.00, 1.00, 1.0},  // hands
    {0.95, 0.55, 0.25, 1.0},  // hub
};

// The emblem in the square (left, top, size), supersampled 8 x 8 per pixel.
void DrawEmblem(Canvas& canvas, int left, int top, int size) {
  constexpr int kSamples = 8;
  for (int py = 0; py < size; ++py)
    for (int px = 0; px < size; ++px) {
      int counts[5] = {};
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = ((px + (sx + 0.5) / kSamples) / size) * 2.0 - 1.0;
          const double y = ((py + (sy + 0.5) / kSamples) / size) * 2.0 - 1.0;
          const int part = PartAt(x, y);
          if (part >= 0) ++counts[part];
        }
      for (int part = kRim; part <= kHub; ++part)
        canvas.Blend(left + px, top + py, kPartColours[part], double(counts[part]) / (kSamples * kSamples));
    }
}

// ---- The word ------------------------------------------------------------------------------------------------------

// The word in the largest size up to maxPixelSize that fits the width, with
// its baseline placed so the letters sit in the middle of the height.
bool DrawWord(Canvas& canvas, const char* fontPath, const std::string& word, int left, int width, int maxPixelSize) {
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library)) return false;
  if (FT_New_Face(library, fontPath, 0, &face)) {
    FT_Done_FreeType(library);
    return false;
  }
  int pixelSize = maxPixelSize;
  for (; pixelSize > 8; --pixelSize) {
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize))) continue;
    long advance = 0;
    for (char c : word)
      if (!FT_Load_Char(face, FT_ULong(static_cast<unsigned char>(c)), FT_LOAD_DEFAULT)) advance += face->glyph->advance.x;
    if ((advance >> 6) <= width) break;
  }
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize));
  const int ascent = int(face->size->metrics.ascender >> 6), descent = int(-face->size->metrics.descender >> 6);
  const int baseline = (canvas.height + ascent - descent) / 2;
  int penX = left;
  for (size_t i = 0; i < word.size(); ++i) {
    if (FT_Load_Char(face, FT_ULong(static_cast<unsigned char>(word[i])), FT_LOAD_RENDER)) continue;
    const FT_GlyphSlot glyph = face->glyph;
    const FT_Bitmap& bitmap = glyph->bitmap;
    for (unsigned row = 0; row < bitmap.rows; ++row)
      for (unsigned column = 0; column < bitmap.width; ++column) {
        const double coverage = bitmap.buffer[row * unsigned(bitmap.pitch) + column] / 255.0;
        const int y = baseline - glyph->bitmap_top + int(row);
        // Light blue at the top of the letters to white at the baseline.
        const double t = std::clamp(double(y - (baseline - pixelSize)) / pixelSize, 0.0, 1.0);
        const Colour colour{0.55 + 0.45 * t, 0.78 + 0.22 * t, 0.95 + 0.05 * t, 1.0};
        canvas.Blend(penX + glyph->bitmap_left + int(column), y, colour, coverage);
      }
    penX += int(glyph->advance.x >> 6);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return true;
}

// ---- Files ---------------------------------------------------------------------------------------------------------

uint8_t Byte(double value) { return uint8_t(std::lround(std::clamp(value, 0.0, 1.0) * 255.0)); }

bool WriteJpeg(const Canvas& canvas, const char* path) {
  // Drawn over black: what is not covered stays black.
  std::vector<uint8_t> rgb(size_t(canvas.width) * size_t(canvas.height) * 3);
  for (size_t i = 0; i < canvas.pixels.size(); ++i) {
    const Colour& p = canvas.pixels[i];
    rgb[i * 3 + 0] = Byte(p.r * p.a);
    rgb[i * 3 + 1] = Byte(p.g * p.a);
    rgb[i * 3 + 2] = Byte(p.b * p.a);
  }
  return imagewriter::WriteFileBytes(path, imagewriter::EncodeJpeg(canvas.width, canvas.height, 3, rgb.data(), 92));
}

void Put16(std::vector<uint8_t>& out, unsigned value) {
  out.push_back(uint8_t(value));
  out.push_back(uint8_t(value >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// One icon image: a BITMAPINFOHEADER of twice the height, BGRA rows bottom
// first, then the 1-bit AND mask (set where the image is transparent).
std::vector<uint8_t> IconImage(const Canvas& canvas) {
  std::vector<uint8_t> out;
  const int w = canvas.width, h = canvas.height;
  Put32(out, 40);
  Put32(out, uint32_t(w));
  Put32(out, uint32_t(h * 2));
  Put16(out, 1);
  Put16(out, 32);
  for (int i = 0; i < 6; ++i) Put32(out, 0);
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x) {
      const Colour& p = canvas.pixels[size_t(y) * size_t(w) + size_t(x)];
      out.push_back(Byte(p.b));
      out.push_back(Byte(p.g));
      out.push_back(Byte(p.r));
      out.push_back(Byte(p.a));
    }
  const size_t maskRow = size_t((w + 31) / 32) * 4;
  for (int y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> row(maskRow, 0);
    for (int x = 0; x < w; ++x)
      if (canvas.pixels[size_t(y) * size_t(w) + size_t(x)].a < 0.5) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

bool WriteIcon(const char* path) {
  const int sizes[] = {48, 32, 16};
  std::vector<std::vector<uint8_t>> images;
  for (int size : sizes) {
    Canvas canvas(size, size, Colour{0, 0, 0, 0});
    DrawEmblem(canvas, 0, 0, size);
    images.push_back(IconImage(canvas));
  }
  std::vector<uint8_t> out;
  Put16(out, 0);
  Put16(out, 1);  // an icon
  Put16(out, unsigned(images.size()));
  uint32_t offset = uint32_t(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    out.push_back(uint8_t(sizes[i]));
    out.push_back(uint8_t(sizes[i]));
    out.push_back(0);  // no palette
    out.push_back(0);
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, uint32_t(images[i].size()));
    Put32(out, offset);
    offset += uint32_t(images[i].size());
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  FILE* file = fopen(path, "wb");
  if (!file) return false;
  const bool written = fwrite(out.data(), 1, out.size(), file) == out.size();
  return fclose(file) == 0 && written;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <logo.jpg> <icon.ico> <font.ttf>\n", argv[0]);
    return 2;
  }
  Canvas logo(256, 64, Colour{0, 0, 0, 1});
  DrawEmblem(logo, 6, 6, 52);
  if (!DrawWord(logo, argv[3], "Quillomer", 66, 256 - 66 - 6, 36)) {
    fprintf(stderr, "%s: cannot draw with the font %s\n", argv[0], argv[3]);
    return 1;
  }
  if (!WriteJpeg(logo, argv[1])) {
    fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  if (!WriteIcon(argv[2])) {
    fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
