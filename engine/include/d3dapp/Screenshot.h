// Screenshots: what the screen shows, as a 24-bit uncompressed BMP file in
// the user's pictures folder under the first free name "<title> Screenshot
// NN.bmp". Failures throw (std::invalid_argument for a null device,
// std::runtime_error otherwise) with texts that begin with
// "Function \"Screenshot\": ", and each is also written to the log.
//
// A picture is written to a temporary file beside its final name and moved
// there only when complete, so no half-written file is left; an existing file
// is never replaced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d3d8.h"

// Writes the picture; returns 0. fileName null: a name from
// MakeScreenshotName.
int Screenshot(IDirect3DDevice8* device, const char* fileName, const char* title);

// The first of "<folder>/<title> Screenshot 01.bmp" ... "... 999.bmp" that
// does not exist; empty when all 999 do.
std::string MakeScreenshotName(const std::string& title);

// The user's pictures folder: XDG_PICTURES_DIR from the environment, else
// from user-dirs.dirs of the XDG configuration folder, else ~/Pictures; the
// home folder when that folder does not exist.
std::string GetPicturesFolder();

[[noreturn]] void ThrowScreenshotWriteError(const std::string& fileName);

// The two BMP headers (54 bytes) of a 24-bit bottom-up picture.
std::vector<uint8_t> MakeBmpHeaders(uint32_t width, uint32_t height);
// Bytes of one stored row: three a pixel, padded to a multiple of four.
uint32_t BmpRowSize(uint32_t width);
// A8R8G8B8 rows (top first, `pitch` bytes apart) as BMP pixel rows (bottom
// first, blue, green, red, zero padding) into out (BmpRowSize x height).
void PackBmpRows(const uint8_t* bits, int32_t pitch, uint32_t width, uint32_t height, uint8_t* out);
