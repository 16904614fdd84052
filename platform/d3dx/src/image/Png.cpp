// PNG through libpng: grey images decode to L8 (A8L8 with alpha), colour and
// palette images to X8R8G8B8 (A8R8G8B8 with alpha); 16-bit samples keep their
// high byte.
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "Implementation/ImageFile.h"
#include "platform_log.h"

namespace quillomer::d3dx {
namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t position;
  const char* what;
  char message[160];
};

void ReadData(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (count > source->size - source->position) png_error(png, "data ends before the image is complete");
  std::memcpy(out, source->data + source->position, count);
  source->position += count;
}

void OnError(png_structp png, png_const_charp message) {
  auto* source = static_cast<Source*>(png_get_error_ptr(png));
  snprintf(source->message, sizeof(source->message), "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Only plain data and the caller's objects live across setjmp here: the row
// pointers belong to the caller.
bool Decode(png_structp png, png_infop info, Source* source, bool headerOnly, ImageFile* out,
            std::vector<png_bytep>* rows) {
  if (setjmp(png_jmpbuf(png))) {
    platform::Log("D3DX: %s: corrupt PNG: %s\n", source->what, source->message);
    return false;
  }
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  png_set_read_fn(png, source, ReadData);
  png_read_info(png, info);
  const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (!CheckImageSize(w, h, "PNG", source->what)) return false;
  const int colourType = png_get_color_type(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS);
  const bool grey = !(colourType & PNG_COLOR_MASK_COLOR);
  const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) || transparency;
  Format pixelFormat = grey ? (alpha ? kFmtA8L8 : kFmtL8) : (alpha ? kFmtA8R8G8B8 : kFmtX8R8G8B8);
  out->fileFormat = FileFormat::Png;
  // As the reference reports them: RGB as R8G8B8 (decoded four bytes a
  // pixel), grey with alpha as A8R8G8B8 (decoded as A8L8).
  out->format = colourType == PNG_COLOR_TYPE_PALETTE ? kFmtP8
                : pixelFormat == kFmtX8R8G8B8       ? kFmtR8G8B8
                : pixelFormat == kFmtA8L8           ? kFmtA8R8G8B8
                                                    : pixelFormat;
  out->width = w;
  out->height = h;
  out->mipLevels = 1;
  out->cube = false;
  if (headerOnly) return true;

  png_set_strip_16(png);
  png_set_packing(png);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (grey) png_set_expand_gray_1_2_4_to_8(png);
  if (transparency) png_set_tRNS_to_alpha(png);
  if (!grey) {
    png_set_bgr(png);
    if (!alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out->images.assign(1, Image::Make(pixelFormat, w, h));
  Image& image = out->images[0];
  if (png_get_rowbytes(png, info) != image.pitch) png_error(png, "unexpected row size after conversion");
  rows->resize(h);
  for (uint32_t y = 0; y < h; ++y) (*rows)[y] = image.Row(y);
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, bool headerOnly, const char* what, ImageFile* out) {
  Source source{data, size, 0, what, "unknown error"};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, OnError, OnWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  std::vector<png_bytep> rows;
  const bool ok = Decode(png, info, &source, headerOnly, out, &rows);
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

}  // namespace quillomer::d3dx
