// Truevision TGA: colour-mapped, true-colour and grey images, raw or run-length
// encoded, in any of the four origins.
#include <algorithm>
#include <cstring>

#include "Implementation/ImageFile.h"
#include "platform_log.h"

namespace quillomer::d3dx {
namespace {

bool Fail(const char* what, const char* why) {
  platform::Log("D3DX: %s: corrupt TGA: %s\n", what, why);
  return false;
}

// Copies `count` pixels of `bytes` bytes each from the file, run-length decoding
// when asked; never reads past the data nor writes past `count` pixels.
bool ReadPixels(const ByteReader& file, size_t offset, bool rle, size_t bytes, size_t count,
                std::vector<uint8_t>* out, const char* what) {
  // Check what the data can hold before allocating for the header's size: a
  // run packet covers at most 128 pixels.
  if (!rle && !file.Has(offset, count * bytes)) return Fail(what, "pixel data cut short");
  if (rle && !file.Has(offset, (count + 127) / 128 * (1 + bytes))) return Fail(what, "run-length data cut short");
  out->resize(count * bytes);
  if (!rle) {
    std::memcpy(out->data(), file.At(offset), count * bytes);
    return true;
  }
  size_t done = 0, p = offset;
  while (done < count) {
    if (!file.Has(p, 1)) return Fail(what, "run-length data cut short");
    const uint8_t header = file.U8(p++);
    const size_t n = std::min<size_t>((header & 127) + 1, count - done);
    if (header & 128) {
      if (!file.Has(p, bytes)) return Fail(what, "run-length data cut short");
      for (size_t i = 0; i < n; ++i) std::memcpy(out->data() + (done + i) * bytes, file.At(p), bytes);
      p += bytes;
    } else {
      if (!file.Has(p, n * bytes)) return Fail(what, "run-length data cut short");
      std::memcpy(out->data() + done * bytes, file.At(p), n * bytes);
      p += ((header & 127) + 1) * bytes;
    }
    done += n;
  }
  return true;
}

}  // namespace

bool DecodeTga(const uint8_t* data, size_t size, bool headerOnly, const char* what, ImageFile* out) {
  const ByteReader file(data, size);
  if (!file.Has(0, 18)) return Fail(what, "header cut short");
  const uint8_t idLength = file.U8(0), mapType = file.U8(1), type = file.U8(2);
  const uint16_t mapFirst = file.U16(3), mapLength = file.U16(5);
  const uint8_t mapEntryBits = file.U8(7);
  const uint32_t w = file.U16(12), h = file.U16(14);
  const uint8_t depth = file.U8(16), descriptor = file.U8(17);
  const uint8_t alphaBits = descriptor & 15;
  const bool rightToLeft = descriptor & 0x10, topDown = descriptor & 0x20;
  const uint8_t kind = type & 7;
  const bool rle = type & 8;
  if (mapType > 1 || (kind != 1 && kind != 2 && kind != 3) || (type & ~0xB) != 0)
    return Fail(what, "unknown image type");
  if (!CheckImageSize(w, h, "TGA", what)) return false;

  FormatInfo layout{};
  Format format;
  bool mapped = false;
  if (kind == 1) {
    if (mapType != 1 || depth != 8) return Fail(what, "colour-mapped image needs a map and 8-bit indices");
    if (mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 && mapEntryBits != 32)
      return Fail(what, "unsupported colour-map entry size");
    mapped = true;
    format = kFmtP8;
  } else if (kind == 2) {
    if (depth == 15 || depth == 16) {
      layout = *FindFormat(kFmtA1R5G5B5);
      format = alphaBits ? kFmtA1R5G5B5 : kFmtX1R5G5B5;
    } else if (depth == 24) {
      layout = *FindFormat(kFmtR8G8B8);
      format = kFmtR8G8B8;
    } else if (depth == 32) {
      layout = *FindFormat(kFmtA8R8G8B8);
      // The fourth byte is alpha even when the attribute-bit count says 0, as
      // the reference reads it: writers often leave that count unset.
      format = kFmtA8R8G8B8;
    } else {
      return Fail(what, "unsupported true-colour depth");
    }
  } else {
    if (depth == 8) {
      layout = *FindFormat(kFmtL8);
      format = kFmtL8;
    } else if (depth == 16) {
      layout = *FindFormat(kFmtA8L8);
      format = kFmtA8L8;
    } else {
      return Fail(what, "unsupported grey depth");
    }
  }
  out->fileFormat = FileFormat::Tga;
  out->format = format;
  out->width = w;
  out->height = h;
  out->mipLevels = 1;
  out->cube = false;
  if (headerOnly) return true;

  size_t offset = 18 + size_t(idLength);
  const size_t mapEntryBytes = (mapEntryBits + 7u) / 8u;
  uint32_t colours[256] = {};
  bool mapAlpha = false;
  if (mapType == 1) {
    if (!file.Has(offset, size_t(mapLength) * mapEntryBytes)) return Fail(what, "colour map cut short");
    if (mapped) {
      mapAlpha = mapEntryBits == 32 || (mapEntryBits == 16 && alphaBits);
      for (uint32_t i = 0; i < 256; ++i) {
        // Indices outside the map's range read as opaque black.
        colours[i] = 0xFF000000u;
        if (i < mapFirst || i - mapFirst >= mapLength) continue;
        const uint8_t* e = file.At(offset + (i - mapFirst) * mapEntryBytes);
        if (mapEntryBytes == 2) {
          colours[i] = EncodePixel(*FindFormat(kFmtA8R8G8B8),
                                   DecodePixel(*FindFormat(kFmtA1R5G5B5), uint32_t(e[0] | e[1] << 8)));
          if (!mapAlpha) colours[i] |= 0xFF000000u;
        } else {
          colours[i] = uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0] |
                       (mapEntryBytes == 4 ? uint32_t(e[3]) << 24 : 0xFF000000u);
        }
      }
    }
    offset += size_t(mapLength) * mapEntryBytes;
  }

  const size_t bytes = mapped ? 1 : (depth + 7u) / 8u;
  std::vector<uint8_t> pixels;
  if (!ReadPixels(file, offset, rle, bytes, size_t(w) * h, &pixels, what)) return false;
  if (rightToLeft)
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w / 2; ++x)
        std::swap_ranges(pixels.data() + (size_t(y) * w + x) * bytes, pixels.data() + (size_t(y) * w + x + 1) * bytes,
                         pixels.data() + (size_t(y) * w + (w - 1 - x)) * bytes);
  out->images.clear();
  if (!mapped) {
    out->images.push_back(FromMaskedRows(pixels.data(), uint32_t(w * bytes), !topDown, w, h, layout, format));
    return true;
  }
  Image image = Image::Make(mapAlpha ? kFmtA8R8G8B8 : kFmtX8R8G8B8, w, h);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* in = pixels.data() + size_t(topDown ? y : h - 1 - y) * w;
    for (uint32_t x = 0; x < w; ++x) std::memcpy(image.Row(y) + 4 * x, &colours[in[x]], 4);
  }
  out->images.push_back(std::move(image));
  return true;
}

}  // namespace quillomer::d3dx
