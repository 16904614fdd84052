// libFuzzer entry: every image decoder over arbitrary bytes. Decoded images
// must hold one image per face and level, each of its stated size.
#include <cstdint>
#include <cstdlib>

#include "Implementation/ImageFile.h"
#include "platform_log.h"

namespace {
void Quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillomer::d3dx;
  platform::SetLogSink(Quiet);
  ImageFile image;
  if (!DecodeImageFile(data, size, false, "fuzz", &image)) return 0;
  if (image.images.size() != size_t(image.FaceCount()) * image.mipLevels) abort();
  for (const Image& level : image.images)
    if (level.bytes.size() != size_t(level.pitch) * RowCount(level.format, level.height)) abort();
  // The decoded pixels convert without reading outside them.
  const RgbaImage rgba = ToRgba(image.At(0, 0));
  return rgba.pixels.size() == size_t(rgba.width) * rgba.height ? 0 : 1;
}
