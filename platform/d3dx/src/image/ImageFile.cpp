#include "Implementation/ImageFile.h"

#include <cstring>

#include "platform_log.h"

namespace quillomer::d3dx {

bool CheckImageSize(uint64_t width, uint64_t height, const char* type, const char* what) {
  if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide ||
      width * height > kMaxImagePixels) {
    platform::Log("D3DX: %s: corrupt %s: image size %llu x %llu is out of range\n", what, type,
                  static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
    return false;
  }
  return true;
}

bool DecodeImageFile(const void* data, size_t size, bool headerOnly, const char* what, ImageFile* out) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (!bytes || size == 0) {
    platform::Log("D3DX: %s: no image data\n", what);
    return false;
  }
  *out = ImageFile();
  auto starts = [&](const char* magic, size_t length) { return size >= length && std::memcmp(bytes, magic, length) == 0; };
  if (starts("DDS ", 4)) return DecodeDds(bytes, size, headerOnly, what, out);
  if (starts("\x89PNG\r\n\x1a\n", 8)) return DecodePng(bytes, size, headerOnly, what, out);
  if (starts("\xFF\xD8\xFF", 3)) return DecodeJpeg(bytes, size, headerOnly, what, out);
  if (starts("BM", 2)) return DecodeBmp(bytes, size, headerOnly, what, out);
  // TGA has no signature: accept a header whose type fields are plausible.
  if (size >= 18 && bytes[1] <= 1 && (bytes[2] == 1 || bytes[2] == 2 || bytes[2] == 3 || bytes[2] == 9 ||
                                      bytes[2] == 10 || bytes[2] == 11))
    return DecodeTga(bytes, size, headerOnly, what, out);
  platform::Log("D3DX: %s: not an image file of a known type\n", what);
  return false;
}

}  // namespace quillomer::d3dx
