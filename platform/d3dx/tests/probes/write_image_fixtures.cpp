// Writes the image fixtures that image_info_probe.cpp reads into /tmp/imgs.
// Build: g++ -std=c++17 -I.. -I../../../../tools/imagewriter/include write_image_fixtures.cpp ../ImageFixtures.cpp
//          ../../../../tools/imagewriter/src/Jpeg.cpp -lpng -ljpeg
#include <png.h>
#include <cstdio>
#include "ImageFixtures.h"
using namespace fixtures;
static void Save(const char* name, const Bytes& b) {
  std::string path = std::string("/tmp/imgs/") + name;
  FILE* f = fopen(path.c_str(), "wb"); fwrite(b.data(), 1, b.size(), f); fclose(f);
}
int main() {
  Pixels o = Pattern(5, 3, false), a = Pattern(5, 3, true);
  std::vector<uint8_t> idx(15); for (int i = 0; i < 15; ++i) idx[i] = i % 4;
  std::vector<uint32_t> pal = {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  Save("bmp24.bmp", WriteBmp(o, 24, false));
  Save("bmp32.bmp", WriteBmp(o, 32, false));
  Save("bmp16.bmp", WriteBmp16(o, false));
  Save("bmp565.bmp", WriteBmp16(o, true));
  Save("bmpalpha.bmp", WriteBmpAlpha(a));
  Save("bmp8.bmp", WriteBmpIndexed(5, 3, idx, pal, 8, false));
  Save("bmp4.bmp", WriteBmpIndexed(5, 3, idx, pal, 4, false));
  Save("bmprle8.bmp", WriteBmpIndexed(5, 3, idx, pal, 8, true));
  Save("tga24.tga", WriteTga(o, 24, false, false, false, 0));
  Save("tga32.tga", WriteTga(a, 32, true, false, false, 8));
  Save("tga32noalpha.tga", WriteTga(a, 32, true, false, false, 0));
  Save("tga16.tga", WriteTga(a, 16, true, false, false, 1));
  Save("tga16noalpha.tga", WriteTga(a, 16, true, false, false, 0));
  std::vector<uint8_t> grey(15, 77);
  Save("tgagrey.tga", WriteTgaGrey(5, 3, grey, true));
  Save("tgamapped.tga", WriteTgaMapped(5, 3, idx, pal, 24));
  Bytes rgb, rgba, g, ga;
  for (uint32_t c : a.argb) { rgb.insert(rgb.end(), {uint8_t(c>>16), uint8_t(c>>8), uint8_t(c)}); rgba.insert(rgba.end(), {uint8_t(c>>16), uint8_t(c>>8), uint8_t(c), uint8_t(c>>24)}); g.push_back(uint8_t(c)); ga.insert(ga.end(), {uint8_t(c), uint8_t(c>>24)}); }
  Save("rgb.png", WritePng(5, 3, PNG_COLOR_TYPE_RGB, 8, rgb, false));
  Save("rgba.png", WritePng(5, 3, PNG_COLOR_TYPE_RGBA, 8, rgba, false));
  Save("grey.png", WritePng(5, 3, PNG_COLOR_TYPE_GRAY, 8, g, false));
  Save("greyalpha.png", WritePng(5, 3, PNG_COLOR_TYPE_GRAY_ALPHA, 8, ga, false));
  Save("palette.png", WritePng(5, 3, PNG_COLOR_TYPE_PALETTE, 8, Bytes(idx.begin(), idx.end()), false, pal));
  Save("palettetrns.png", WritePng(5, 3, PNG_COLOR_TYPE_PALETTE, 8, Bytes(idx.begin(), idx.end()), false, pal, Bytes{0x80, 0xFF}));
  Save("colour.jpg", WriteJpeg(o, false, 90));
  Save("grey.jpg", WriteJpeg(o, true, 90));
  Save("a8r8g8b8.dds", WriteDds(4, 4, 3, false, {kDdsRgb | kDdsAlphaPixels, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, Bytes((16+4+1)*4, 0x40)));
  Save("x8r8g8b8.dds", WriteDds(4, 4, 1, false, {kDdsRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0}, Bytes(64, 0x40)));
  Save("r5g6b5.dds", WriteDds(4, 4, 1, false, {kDdsRgb, 0, 16, 0xF800, 0x7E0, 0x1F, 0}, Bytes(32, 0x40)));
  Save("l8.dds", WriteDds(4, 4, 1, false, {kDdsLuminance, 0, 8, 0xFF, 0, 0, 0}, Bytes(16, 0x40)));
  Save("v8u8.dds", WriteDds(4, 4, 1, false, {kDdsBumpDuDv, 0, 16, 0xFF, 0xFF00, 0, 0}, Bytes(32, 0x40)));
  Save("dxt1.dds", WriteDds(8, 8, 4, false, {kDdsFourCC, 0x31545844, 0, 0, 0, 0, 0}, Bytes(8*(4+1+1+1), 0x40)));
  Save("dxt5cube.dds", WriteDds(4, 4, 1, true, {kDdsFourCC, 0x35545844, 0, 0, 0, 0, 0}, Bytes(16*6, 0x40)));
  Save("abgr.dds", WriteDds(4, 4, 1, false, {kDdsRgb | kDdsAlphaPixels, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}, Bytes(64, 0x40)));
}
