// Image files the texture loader reads (BMP, TGA, JPEG, PNG, DDS), decoded into
// the neutral Image of the pixel-format core. Every decoder checks each size and
// offset against the bytes it was given: a corrupt or truncated file is a false
// return and one log line naming the fault, never a read past the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Implementation/PixelFormat.h"

namespace quillomer::d3dx {

// Values of D3DXIMAGE_FILEFORMAT.
enum class FileFormat : uint32_t { Bmp = 0, Jpg = 1, Tga = 2, Png = 3, Dds = 4 };

struct ImageFile {
  FileFormat fileFormat = FileFormat::Bmp;
  // The file's own pixel format as D3DXIMAGE_INFO reports it; P8 for palette images.
  Format format = kFmtUnknown;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mipLevels = 1;
  bool cube = false;
  // faces x mipLevels images, face-major (a cube's +X levels, then -X, ...). Their
  // format is `format` or a wider one that holds the same pixels: palette images
  // expand to X8R8G8B8 or A8R8G8B8, R8G8B8 JPEG and PNG rows decode to X8R8G8B8,
  // grey-with-alpha PNG to A8L8, layouts without a table entry to A8R8G8B8.
  std::vector<Image> images;

  uint32_t FaceCount() const { return cube ? 6 : 1; }
  const Image& At(uint32_t face, uint32_t level) const { return images[size_t(face) * mipLevels + level]; }
};

// Largest image side and pixel count accepted: bigger headers are treated as
// corrupt rather than allocated. 16384 is beyond any texture the device makes;
// 2^24 pixels (4096 x 4096) keep the float working copy of an image at 256 MB.
constexpr uint32_t kMaxImageSide = 16384;
constexpr uint64_t kMaxImagePixels = uint64_t(1) << 24;

// Decodes a whole file. `headerOnly` stops after the header (sizes, formats,
// levels) for D3DXGetImageInfo*. `what` names the data in log lines.
bool DecodeImageFile(const void* data, size_t size, bool headerOnly, const char* what, ImageFile* out);

// One decoder per file type; each assumes its signature was recognised.
bool DecodeBmp(const uint8_t* data, size_t size, bool headerOnly, const char* what, ImageFile* out);
bool DecodeTga(const uint8_t* data, size_t size, bool headerOnly, const char* what, ImageFile* out);
bool DecodeJpeg(const uint8_t* data, size_t size, bool headerOnly, const char* what, ImageFile* out);
bool DecodePng(const uint8_t* data, size_t size, bool headerOnly, const char* what, ImageFile* out);
bool DecodeDds(const uint8_t* data, size_t size, bool headerOnly, const char* what, ImageFile* out);

// Shared by the decoders: a size check with the log line of a rejected header.
bool CheckImageSize(uint64_t width, uint64_t height, const char* type, const char* what);

// Bounds-checked little-endian reads over the file's bytes.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Has(size_t offset, size_t count) const { return offset <= size_ && count <= size_ - offset; }
  uint8_t U8(size_t offset) const { return data_[offset]; }
  uint16_t U16(size_t offset) const { return uint16_t(data_[offset] | data_[offset + 1] << 8); }
  uint32_t U32(size_t offset) const {
    return uint32_t(data_[offset]) | uint32_t(data_[offset + 1]) << 8 | uint32_t(data_[offset + 2]) << 16 |
           uint32_t(data_[offset + 3]) << 24;
  }
  const uint8_t* At(size_t offset) const { return data_ + offset; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace quillomer::d3dx
