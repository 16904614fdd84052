// libFuzzer entry: any bytes as a bitmap font, from memory and from a file.
// A font that loads measures any text without overflowing; no device is
// made, so the atlas texture is never created.
#include <cstdint>
#include <cstdio>
#include <string>

#include "d3dapp/BitmapFont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += char(c);
  const std::string longText(100000, 'W');
  CBitmapFont font;
  font.LoadFromMemory(data, uint32_t(size), "fuzz");
  for (float scale : {1.0f, -3.0f, 1e30f}) {
    font.GetTextWidth(all.c_str(), scale);
    font.GetTextWidth(longText.c_str(), scale);
  }
  CBitmapFont fromFile;
  if (FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb")) fromFile.LoadFromFile(file, "fuzz");
  return 0;
}
