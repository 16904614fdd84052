/*
 * Makes, filters and encodes float pictures. Hash feeds the value noise and the cell grid, and
 * both wrap their lattice coordinates so that patterns meet at the tile's edges. Rendered text
 * arrives as a one-channel coverage image, which Stamp turns and lays onto a mask by inverse
 * mapping through SampleGrey. Pixels stay floats until an encoder passes them through ToBytes, the
 * one place where they are clamped and rounded. The encoders return whole files in memory, ready
 * for WriteFile. Failures show as an empty result, a 1 x 1 image or false rather than as
 * exceptions.
 */
#include "Raster.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "imagewriter/Jpeg.h"

namespace scenegen {

// t is not clamped: values outside 0..1 extrapolate past a or b.
Colour Mix(const Colour& a, const Colour& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A grey image keeps the red component alone, not a luminance, so callers should pass equal
// components. The coordinates are not checked or wrapped here, and must lie inside the image.
void Image::Set(int x, int y, const Colour& c) {
  float* p = At(x, y);
  if (channels == 1) {
    p[0] = c.r;
  } else {
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
}

Colour Image::Get(int x, int y) const {
  const float* p = At(x, y);
  return channels == 1 ? Colour{p[0], p[0], p[0]} : Colour{p[0], p[1], p[2]};
}

// Whole coordinates fall exactly on texels, with no half-texel shift; Stamp subtracts 0.5 for that
// reason. At x = -0.25 the floor is -1 and tx is 0.75, so the last column weighs 0.25 and column 0
// weighs 0.75.
float Image::SampleGrey(float x, float y) const {
  const float fx = std::floor(x), fy = std::floor(y);
  const float tx = x - fx, ty = y - fy;
  // C++'s remainder keeps the sign of v, hence the second step: for v = -1 and n = 4 it gives -1,
  // then 3.
  auto wrap = [](int v, int n) { return ((v % n) + n) % n; };
  const int x0 = wrap(int(fx), width), x1 = wrap(int(fx) + 1, width);
  const int y0 = wrap(int(fy), height), y1 = wrap(int(fy) + 1, height);
  const float a = At(x0, y0)[0], b = At(x1, y0)[0], c = At(x0, y1)[0], d = At(x1, y1)[0];
  return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
}

// The constants added to b and c keep these arguments in play when they are left at 0. The shifts
// and multiplications then spread each input bit over the word. Changing any constant changes
// every pattern built on it.
uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Keeps 24 bits because a float holds integers of that size exactly; both 0 and 1 can come out.
float HashUnit(uint32_t a, uint32_t b, uint32_t c) { return float(Hash(a, b, c) & 0xFFFFFF) / float(0xFFFFFF); }

// Blends the values at the four lattice corners round the point. The period must be positive,
// since the corners are taken modulo it.
float Noise(float x, float y, int period, uint32_t seed) {
  const float fx = std::floor(x), fy = std::floor(y);
  const float tx = x - fx, ty = y - fy;
  // Smoothstep weights have zero slope at both ends, so no creases show along the lattice lines.
  const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  auto lattice = [&](int i, int j) {
    i = ((i % period) + period) % period;
    j = ((j % period) + period) % period;
    return HashUnit(uint32_t(i), uint32_t(j), seed) * 2 - 1;
  };
  const int i = int(fx), j = int(fy);
  const float a = lattice(i, j), b = lattice(i + 1, j), c = lattice(i, j + 1), d = lattice(i + 1, j + 1);
  return (a * (1 - sx) + b * sx) * (1 - sy) + (c * (1 - sx) + d * sx) * sy;
}

// Sums octaves of doubling frequency and halving weight. At least one octave is needed, or the
// final division is 0 / 0.
float Fbm(float x, float y, int period, int octaves, uint32_t seed) {
  float sum = 0, amplitude = 0.5f, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    // Each octave gets its own seed, so that the layers do not repeat one lattice at different
    // sizes.
    sum += amplitude * Noise(x, y, period, seed + uint32_t(o) * 131u);
    norm += amplitude;
    x *= 2;
    y *= 2;
    // The period doubles along with the coordinates, so every octave still repeats over the same
    // span of the caller's x and y.
    period *= 2;
    amplitude *= 0.5f;
  }
  // Dividing by the sum of the weights (0.5 + 0.25 + 0.125 = 0.875 for three octaves) keeps the
  // result within Noise's range.
  return sum / norm;
}

// Each cell holds one feature point, and the cell under (x, y) and its eight neighbours are
// searched.
Cells Worley(float x, float y, int period, uint32_t seed) {
  const int cx = int(std::floor(x)), cy = int(std::floor(y));
  Cells out{1e9f, 1e9f, 0};
  for (int j = -1; j <= 1; ++j) {
    for (int i = -1; i <= 1; ++i) {
      const int gx = cx + i, gy = cy + j;
      // The wrapped cell picks the random values, while the unwrapped gx and gy place the point.
      // Distances thus stay right across the tile's edge, where cell -1 looks like cell period - 1
      // but lies just beside cell 0.
      const uint32_t wx = uint32_t(((gx % period) + period) % period);
      const uint32_t wy = uint32_t(((gy % period) + period) % period);
      // Holds the point between 0.15 and 0.85 of its cell, so that points of adjacent cells cannot
      // coincide.
      const float px = float(gx) + 0.15f + 0.7f * HashUnit(wx, wy, seed);
      const float py = float(gy) + 0.15f + 0.7f * HashUnit(wx, wy, seed + 1);
      const float d = std::sqrt((px - x) * (px - x) + (py - y) * (py - y));
      if (d < out.d1) {
        // The former nearest becomes the second nearest; this must happen before d1 is
        // overwritten.
        out.d2 = out.d1;
        out.d1 = d;
        out.id = Hash(wx, wy, seed + 2);
      } else if (d < out.d2) {
        out.d2 = d;
      }
    }
  }
  return out;
}

// Takes the slope from the neighbours on either side, wrapping at the edges so that the map tiles
// like its height field. Flat ground gives (0.5, 0.5, 1). With l = 0.2, r = 0.6 and strength 2, nx
// is -0.8 before normalising: the normal leans away from the rise.
Image NormalMap(const Image& height, float strength) {
  Image out(height.width, height.height, 3);
  const int w = height.width, h = height.height;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float l = height.At((x + w - 1) % w, y)[0], r = height.At((x + 1) % w, y)[0];
      const float u = height.At(x, (y + h - 1) % h)[0], d = height.At(x, (y + 1) % h)[0];
      // Image rows run down while the texture's v runs down too: the normal's
      // y follows the picture's up direction.
      float nx = (l - r) * strength, ny = (d - u) * strength, nz = 1.0f;
      const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
      nx /= len;
      ny /= len;
      nz /= len;
      out.Set(x, y, {nx * 0.5f + 0.5f, ny * 0.5f + 0.5f, nz * 0.5f + 0.5f});
    }
  }
  return out;
}

// Each pass averages along the rows from a into b, then along the columns from b back into a, so
// the result always ends in a. Three box passes come close to a Gaussian. The radius must not
// exceed the width or height, because only one image size is added before the remainder.
Image Blur(const Image& image, int radius) {
  Image a = image;
  Image b = image;
  const int w = image.width, h = image.height, c = image.channels;
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < c; ++k) {
          float s = 0;
          for (int i = -radius; i <= radius; ++i) s += a.At((x + i + w) % w, y)[k];
          b.At(x, y)[k] = s / float(2 * radius + 1);
        }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < c; ++k) {
          float s = 0;
          for (int i = -radius; i <= radius; ++i) s += b.At(x, (y + i + h) % h)[k];
          a.At(x, y)[k] = s / float(2 * radius + 1);
        }
  }
  return a;
}

Typesetter::Typesetter(const std::string& fontPath) {
  FT_Library library;
  if (FT_Init_FreeType(&library)) return;
  // Stored before the face is opened, so that the destructor releases the library even when the
  // font fails to load.
  m_Library = library;
  FT_Face face;
  if (FT_New_Face(library, fontPath.c_str(), 0, &face)) return;
  m_Face = face;
  m_Ok = true;
}

Typesetter::~Typesetter() {
  // The face goes first, because closing the library also destroys the faces that belong to it.
  if (m_Face) FT_Done_Face(static_cast<FT_Face>(m_Face));
  if (m_Library) FT_Done_FreeType(static_cast<FT_Library>(m_Library));
}

Image Typesetter::Render(const std::string& text, int pixelSize, int pad) {
  FT_Face face = static_cast<FT_Face>(m_Face);
  // A font that did not open, or a refused size, yields a single empty pixel, which callers can
  // still stamp without effect.
  if (!m_Ok || FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize))) return Image(1, 1, 1);
  // First the advance and the extent, then the glyphs into one line.
  const int ascender = int(face->size->metrics.ascender >> 6);
  // FreeType's metrics are in 1/64 pixel and the descender is negative; shifting before negating
  // rounds the depth up, so -200 becomes -4 and then 4.
  const int descender = int(-(face->size->metrics.descender >> 6));
  int width = 0;
  for (char ch : text) {
    // The cast through uint8_t keeps a negative char from becoming a huge code. Characters that
    // fail to load are skipped here and in the drawing loop alike, so the width matches what is
    // drawn.
    if (FT_Load_Char(face, FT_ULong(uint8_t(ch)), FT_LOAD_DEFAULT)) continue;
    width += int(face->glyph->advance.x >> 6);
  }
  Image out(width + 2 * pad, ascender + descender + 2 * pad, 1);
  int penX = pad;
  for (char ch : text) {
    if (FT_Load_Char(face, FT_ULong(uint8_t(ch)), FT_LOAD_RENDER)) continue;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    for (unsigned row = 0; row < bitmap.rows; ++row)
      for (unsigned col = 0; col < bitmap.width; ++col) {
        const int x = penX + slot->bitmap_left + int(col);
        const int y = pad + ascender - slot->bitmap_top + int(row);
        // A glyph's bitmap may reach beyond its advance or the line's height, so it is clipped to
        // the image.
        if (x < 0 || y < 0 || x >= out.width || y >= out.height) continue;
        float& p = out.At(x, y)[0];
        // The larger value wins, so that overlapping neighbours do not erase each other; the
        // bitmap's rows lie pitch bytes apart, which can be more than its width.
        p = std::max(p, bitmap.buffer[row * bitmap.pitch + col] / 255.0f);
      }
    penX += int(slot->advance.x >> 6);
  }
  return out;
}

void Stamp(Image& mask, const Image& coverage, float cx, float cy, float angle, float scale) {
  const float c = std::cos(angle), s = std::sin(angle);
  const float hw = coverage.width * 0.5f * scale, hh = coverage.height * 0.5f * scale;
  // Half the diagonal covers the coverage at any angle, with two pixels to spare.
  const float reach = std::sqrt(hw * hw + hh * hh) + 2;
  const int x0 = std::max(0, int(cx - reach)), x1 = std::min(mask.width - 1, int(cx + reach));
  const int y0 = std::max(0, int(cy - reach)), y1 = std::min(mask.height - 1, int(cy + reach));
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      // Into the coverage's frame: undo the clockwise turn (image y runs down).
      const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
      // With a quarter turn (c = 0, s = 1) a pixel 10 below the centre reads 10 / scale to the
      // right of the coverage's middle: the text's right end points down.
      const float u = (dx * c + dy * s) / scale + coverage.width * 0.5f;
      const float v = (-dx * s + dy * c) / scale + coverage.height * 0.5f;
      // Without this test SampleGrey would wrap and repeat the picture outside its frame.
      if (u < 0 || v < 0 || u >= coverage.width - 1 || v >= coverage.height - 1) continue;
      const float value = coverage.SampleGrey(u - 0.5f, v - 0.5f);
      float& p = mask.At(x, y)[0];
      p = std::max(p, value);
    }
  }
}

std::vector<uint8_t> ToBytes(const Image& image) {
  std::vector<uint8_t> out(image.pixels.size());
  // Clamping comes first, since a value above 1 would wrap round in the byte. 0.5 gives 127.5,
  // which rounds to 128.
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(std::lround(Clamp01(image.pixels[i]) * 255.0f));
  return out;
}

std::vector<uint8_t> EncodeJpeg(const Image& image, int quality) {
  const std::vector<uint8_t> bytes = ToBytes(image);
  return imagewriter::EncodeJpeg(image.width, image.height, image.channels, bytes.data(), quality);
}

namespace {
// Writes the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
}  // namespace

// Needs at least one face, and every face must be a three-channel square of the first one's size,
// because that width drives the header and the pixel loop.
std::vector<uint8_t> EncodeCubeDds(const std::vector<Image>& faces) {
  const uint32_t size = uint32_t(faces.front().width);
  std::vector<uint8_t> out = {'D', 'D', 'S', ' '};
  Put32(out, 124);                              // header size
  Put32(out, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000);   // caps, height, width, pitch, pixel format
  Put32(out, size);                             // height
  Put32(out, size);                             // width
  Put32(out, size * 4);                         // pitch
  Put32(out, 0);                                // depth
  Put32(out, 0);                                // mip-map count
  for (int i = 0; i < 11; ++i) Put32(out, 0);   // reserved
  Put32(out, 32);                               // pixel format size
  Put32(out, 0x40 | 0x1);                       // RGB with alpha
  Put32(out, 0);                                // no FourCC
  Put32(out, 32);                               // bits per pixel
  // Red, green, blue and alpha masks. Read as a little-endian word they put blue in the first
  // byte, which is why the loop below pushes blue, green, red, alpha.
  Put32(out, 0x00FF0000);
  Put32(out, 0x0000FF00);
  Put32(out, 0x000000FF);
  Put32(out, 0xFF000000);
  Put32(out, 0x1000 | 0x8);                     // texture, complex
  Put32(out, 0x200 | 0xFC00);                   // cube map with all six faces
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  for (const Image& face : faces) {
    const std::vector<uint8_t> rgb = ToBytes(face);
    for (size_t i = 0; i < size_t(size) * size; ++i) {
      out.push_back(rgb[i * 3 + 2]);
      out.push_back(rgb[i * 3 + 1]);
      out.push_back(rgb[i * 3 + 0]);
      out.push_back(0xFF);
    }
  }
  return out;
}

std::vector<uint8_t> EncodeBmp24(const Image& image) {
  // Rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, rounded up to 16.
  const uint32_t rowBytes = (uint32_t(image.width) * 3 + 3) & ~3u;
  const uint32_t dataSize = rowBytes * uint32_t(image.height);
  std::vector<uint8_t> out = {'B', 'M'};
  Put32(out, 54 + dataSize);
  Put32(out, 0);
  // The pixels start after the 14-byte file header and the 40-byte info header.
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, uint32_t(image.width));
  Put32(out, uint32_t(image.height));  // bottom-up rows
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);
  Put32(out, dataSize);
  Put32(out, 2835);  // 72 dpi
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  const std::vector<uint8_t> bytes = ToBytes(image);
  for (int y = image.height - 1; y >= 0; --y) {
    for (int x = 0; x < image.width; ++x) {
      const size_t at = (size_t(y) * image.width + x) * image.channels;
      // A grey image repeats its one channel in all three colours.
      const uint8_t r = bytes[at], g = bytes[at + (image.channels == 3 ? 1 : 0)],
                    b = bytes[at + (image.channels == 3 ? 2 : 0)];
      out.push_back(b);
      out.push_back(g);
      out.push_back(r);
    }
    for (uint32_t p = uint32_t(image.width) * 3; p < rowBytes; ++p) out.push_back(0);
  }
  return out;
}

std::vector<uint8_t> EncodePng(const Image& image) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Testing info first keeps a null png away from png_jmpbuf.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t size) {
        // libpng hands back the pointer registered with the callback, here the output vector, and
        // each chunk is appended to it.
        auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + size);
      },
      nullptr);
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8,
               image.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> bytes = ToBytes(image);
  for (int y = 0; y < image.height; ++y) png_write_row(png, &bytes[size_t(y) * image.width * image.channels]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Writes beside the target and renames at the end, so that a failed write does not leave a
// half-written file under the final name.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temporary = path + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The file is closed even after a short write, and the close's own result counts, since buffered
  // data may fail only then.
  ok = std::fclose(file) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace scenegen
