// JPEG through libjpeg: grey images are L8, colour (and CMYK) images R8G8B8,
// decoded into X8R8G8B8.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "Implementation/ImageFile.h"
#include "platform_log.h"

namespace quillomer::d3dx {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return: it
// jumps back to Decode. A truncated file is only a warning to libjpeg (it pads
// with grey); the loader treats it as an error.
struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
  bool truncated;
  char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  errors->base.format_message(cinfo, errors->message);
  longjmp(errors->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level < 0 && errors->base.msg_code == JWRN_JPEG_EOF) errors->truncated = true;
}

// Only plain data and the caller's objects live across setjmp here.
// (A local with a destructor between setjmp and longjmp would be skipped, so the
// scratch row belongs to the caller.)
bool Decode(jpeg_decompress_struct* cinfo, ErrorManager* errors, const uint8_t* data, size_t size, bool headerOnly,
            const char* what, ImageFile* out, std::vector<uint8_t>* scratchRow) {
  if (setjmp(errors->jump)) {
    platform::Log("D3DX: %s: corrupt JPEG: %s\n", what, errors->message);
    return false;
  }
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(cinfo, TRUE);
  if (!CheckImageSize(cinfo->image_width, cinfo->image_height, "JPEG", what)) return false;
  const bool grey = cinfo->jpeg_color_space == JCS_GRAYSCALE;
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  out->fileFormat = FileFormat::Jpg;
  out->format = grey ? kFmtL8 : kFmtR8G8B8;
  out->width = cinfo->image_width;
  out->height = cinfo->image_height;
  out->mipLevels = 1;
  out->cube = false;
  if (headerOnly) return true;

  cinfo->out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGRX;
  jpeg_start_decompress(cinfo);
  // Colour rows are read four bytes a pixel, as X8R8G8B8.
  out->images.assign(1, Image::Make(grey ? kFmtL8 : kFmtX8R8G8B8, out->width, out->height));
  Image& image = out->images[0];
  std::vector<uint8_t>& scratch = *scratchRow;
  scratch.resize(cmyk ? size_t(image.width) * 4 : 0);
  while (cinfo->output_scanline < cinfo->output_height) {
    uint8_t* row = image.Row(cinfo->output_scanline);
    JSAMPROW rows[1] = {cmyk ? scratch.data() : row};
    jpeg_read_scanlines(cinfo, rows, 1);
    if (cmyk) {
      // Adobe writes CMYK inverted: the samples are already 255 - ink.
      for (uint32_t x = 0; x < image.width; ++x) {
        const uint8_t* s = scratch.data() + 4 * x;
        const uint32_t k = s[3];
        row[4 * x + 0] = uint8_t(s[2] * k / 255);
        row[4 * x + 1] = uint8_t(s[1] * k / 255);
        row[4 * x + 2] = uint8_t(s[0] * k / 255);
        row[4 * x + 3] = 0xFF;
      }
    }
  }
  jpeg_finish_decompress(cinfo);
  if (errors->truncated) {
    platform::Log("D3DX: %s: corrupt JPEG: data ends before the image is complete\n", what);
    return false;
  }
  return true;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, bool headerOnly, const char* what, ImageFile* out) {
  jpeg_decompress_struct cinfo;
  ErrorManager errors;
  std::memset(&cinfo, 0, sizeof(cinfo));
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = OnError;
  errors.base.emit_message = OnMessage;
  errors.truncated = false;
  errors.message[0] = '\0';
  std::vector<uint8_t> scratchRow;
  const bool ok = Decode(&cinfo, &errors, data, size, headerOnly, what, out, &scratchRow);
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

}  // namespace quillomer::d3dx
