// Corrupt and truncated image files: each must be refused with a log line, or
// decoded within its bounds; none may read outside the data (run these under
// the SANITIZE build to see overreads).
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>

#include "ImageFixtures.h"
#include "Implementation/ImageFile.h"
#include "platform_log.h"

using namespace quillomer::d3dx;
using fixtures::Bytes;

namespace {

std::string g_log;
void Capture(const char* text) { g_log += text; }

class ImageCorruptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    platform::SetLogSink(Capture);
  }
  void TearDown() override { platform::SetLogSink(nullptr); }
};

std::vector<uint8_t> Indices(uint32_t w, uint32_t h, uint32_t count) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < w * h; ++i) out.push_back(uint8_t(i * 5 % count));
  return out;
}

std::vector<uint32_t> Grey(uint32_t count) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(0xFF000000u | i * 0x010101u);
  return out;
}

Bytes PngRgba(uint32_t w, uint32_t h) {
  Bytes rows;
  for (uint32_t c : fixtures::Pattern(w, h, true).argb) {
    rows.push_back(uint8_t(c >> 16));
    rows.push_back(uint8_t(c >> 8));
    rows.push_back(uint8_t(c));
    rows.push_back(uint8_t(c >> 24));
  }
  return fixtures::WritePng(w, h, PNG_COLOR_TYPE_RGBA, 8, rows, false);
}

Bytes DdsChain(uint32_t levels, bool cube, uint32_t fourCC) {
  size_t bytes = 0;
  for (uint32_t l = 0; l < levels; ++l) {
    const uint32_t s = std::max(1u, 8u >> l);
    bytes += fourCC ? size_t(std::max(1u, s / 4)) * std::max(1u, s / 4) * 8 : size_t(s) * s * 4;
  }
  const fixtures::DdsPixelFormat format =
      fourCC ? fixtures::DdsPixelFormat{fixtures::kDdsFourCC, fourCC, 0, 0, 0, 0, 0}
             : fixtures::DdsPixelFormat{fixtures::kDdsRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
  return fixtures::WriteDds(8, 8, levels, cube, format, Bytes(bytes * (cube ? 6 : 1), 0x5C));
}

struct Sample {
  const char* name;
  Bytes file;
};

std::vector<Sample> Samples() {
  const fixtures::Pixels p = fixtures::Pattern(6, 4, true);
  return {
      {"bmp 24", fixtures::WriteBmp(p, 24, false)},
      {"bmp 16 bit fields", fixtures::WriteBmp16(p, true)},
      {"bmp 8 palette", fixtures::WriteBmpIndexed(6, 4, Indices(6, 4, 40), Grey(40), 8, false)},
      {"bmp rle8", fixtures::WriteBmpIndexed(6, 4, Indices(6, 4, 3), Grey(3), 8, true)},
      {"bmp rle4", fixtures::WriteBmpIndexed(6, 4, Indices(6, 4, 3), Grey(3), 4, true)},
      {"tga 32 rle", fixtures::WriteTga(p, 32, false, true, true, 8)},
      {"tga mapped", fixtures::WriteTgaMapped(6, 4, Indices(6, 4, 7), Grey(7), 24)},
      {"png rgba", PngRgba(6, 4)},
      {"jpeg", fixtures::WriteJpeg(p, false, 90)},
      {"dds mips", DdsChain(4, false, 0)},
      {"dds cube", DdsChain(2, true, 0)},
      {"dds dxt1", DdsChain(4, false, kFmtDXT1)},
  };
}

}  // namespace

// Every strict prefix of a valid file is refused with a log line; the whole
// file still decodes. Copies are exact-size heap blocks, so the sanitizer sees
// any read past the end.
TEST_F(ImageCorruptionTest, EveryTruncationIsRefusedWithALogLine) {
  for (const Sample& s : Samples()) {
    ImageFile image;
    {
      std::vector<uint8_t> whole(s.file);
      ASSERT_TRUE(DecodeImageFile(whole.data(), whole.size(), false, s.name, &image)) << s.name << g_log;
    }
    for (size_t length = 0; length < s.file.size(); ++length) {
      std::vector<uint8_t> cut(s.file.begin(), s.file.begin() + length);
      g_log.clear();
      EXPECT_FALSE(DecodeImageFile(cut.data(), cut.size(), false, s.name, &image)) << s.name << " cut at " << length;
      EXPECT_NE(g_log.find("D3DX: "), std::string::npos) << s.name << " cut at " << length;
    }
  }
}

TEST_F(ImageCorruptionTest, DamagedHeadersAndDataGiveAClearError) {
  const fixtures::Pixels p = fixtures::Pattern(6, 4, false);
  auto patch32 = [](Bytes b, size_t at, uint32_t v) {
    if (at + 4 <= b.size()) std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  auto patch8 = [](Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  const Bytes bmp = fixtures::WriteBmp(p, 24, false);
  const Bytes tga = fixtures::WriteTga(p, 24, false, false, false, 0);
  const Bytes png = PngRgba(6, 4);
  const Bytes dds = DdsChain(4, false, 0);
  const struct {
    const char* name;
    Bytes file;
    const char* logged;  // part of the expected log line
  } cases[] = {
      {"bmp width out of range", patch32(bmp, 18, 0x7FFFFFFF), "out of range"},
      {"bmp negative width", patch32(bmp, 18, 0xFFFFFFFA), "out of range"},
      {"bmp zero height", patch32(bmp, 22, 0), "out of range"},
      {"bmp unknown header size", patch32(bmp, 14, 200), "unknown info header size"},
      {"bmp odd bit count", patch8(bmp, 28, 7), "unsupported bit count"},
      {"bmp pixel offset past the end", patch32(bmp, 10, 0x7FFFFFF0), "pixel data cut short"},
      {"bmp embedded jpeg", patch32(bmp, 30, 4), "compression 4 is not supported"},
      {"bmp rle8 at 24 bits", patch32(bmp, 30, 1), "RLE8 needs 8 bits"},
      {"tga zero width", patch8(patch8(tga, 12, 0), 13, 0), "out of range"},
      {"tga colour map cut short",
       patch8(patch8(patch8(tga, 1, 1), 5, 0xFF), 7, 24), "colour map cut short"},
      {"tga mapped without 8-bit indices", patch8(patch8(patch8(tga, 1, 1), 2, 1), 7, 24), "colour-mapped image"},
      {"tga odd depth", patch8(tga, 16, 12), "unsupported true-colour depth"},
      // A big header over a few bytes is refused before anything is allocated for it.
      {"tga big header, tiny data", patch8(patch8(tga, 13, 0x0F), 15, 0x0F), "pixel data cut short"},
      {"bmp beyond the pixel budget", patch32(patch32(bmp, 18, 5000), 22, 5000), "out of range"},
      {"png bad crc", patch8(png, 29, uint8_t(png[29] ^ 0xFF)), "corrupt PNG"},
      {"png huge width", patch32(png, 16, 0xFFFFFF7F), "corrupt PNG"},
      {"jpeg garbage after marker", Bytes{0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, "corrupt JPEG"},
      {"dds wrong header size", patch32(dds, 4, 100), "wrong header size"},
      {"dds volume", patch32(dds, 112, 0x200000), "volume"},
      {"dds cube missing a face", patch32(DdsChain(2, true, 0), 112, 0x200 | 0x7C00), "six square faces"},
      {"dds unknown fourcc", patch32(DdsChain(4, false, kFmtDXT1), 84, 0x31545846), "not supported"},
      {"dds huge size", patch32(dds, 16, 0x10000000), "out of range"},
      {"unknown signature", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "not an image file"},
      {"empty", Bytes{}, "no image data"},
  };
  for (const auto& c : cases) {
    g_log.clear();
    ImageFile image;
    EXPECT_FALSE(DecodeImageFile(c.file.data(), c.file.size(), false, c.name, &image)) << c.name;
    EXPECT_NE(g_log.find(c.logged), std::string::npos) << c.name << ": " << g_log;
    EXPECT_NE(g_log.find(c.name), std::string::npos) << "the log line names the data: " << g_log;
  }
}

// Damage a decoder survives: values out of range are clamped or read as black.
TEST_F(ImageCorruptionTest, RecoverableDamageDecodesWithinBounds) {
  const struct {
    const char* name;
    Bytes file;
    uint32_t levels;
  } cases[] = {
      // Palette of 2 entries, indices up to 39: the extra indices read as black.
      {"bmp index past the palette", fixtures::WriteBmpIndexed(6, 4, Indices(6, 4, 40), Grey(2), 8, false), 1},
      // A level count far beyond the chain is clamped to the chain (8x8: 4 levels).
      {"dds level count beyond the chain", [] {
         Bytes b = DdsChain(4, false, 0);
         for (int i = 0; i < 4; ++i) b[28 + i] = 0xFF;
         return b;
       }(), 4},
  };
  for (const auto& c : cases) {
    ImageFile image;
    ASSERT_TRUE(DecodeImageFile(c.file.data(), c.file.size(), false, c.name, &image)) << c.name << g_log;
    EXPECT_EQ(image.mipLevels, c.levels) << c.name;
  }
  // An RLE8 delta and an absolute run that leave the image are cut off.
  Bytes rle = fixtures::WriteBmpIndexed(4, 2, Indices(4, 2, 3), Grey(3), 8, true);
  const size_t data = rle[10];
  const uint8_t stream[] = {0, 2, 200, 0, 0, 8, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1};
  rle.resize(data);
  rle.insert(rle.end(), stream, stream + sizeof(stream));
  ImageFile image;
  EXPECT_TRUE(DecodeImageFile(rle.data(), rle.size(), false, "rle", &image)) << g_log;
}

// A 64-byte RLE8 file that claims 4096 x 4096 pixels and ends its data at
// once would cost a gigabyte on its way to a texture.
TEST_F(ImageCorruptionTest, RunLengthBitmapLargerThanItsDataCanDescribeIsRefused) {
  std::ifstream in(QUILLOMER_D3DX_FIXTURES "/bmp-rle8-claims-4096.bmp", std::ios::binary);
  const Bytes tiny((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(tiny.size(), 64u);
  for (bool headerOnly : {true, false}) {
    ImageFile image;
    g_log.clear();
    EXPECT_FALSE(DecodeImageFile(tiny.data(), tiny.size(), headerOnly, "tiny", &image));
    EXPECT_NE(g_log.find("RLE data too short for the image size"), std::string::npos) << g_log;
    EXPECT_TRUE(image.images.empty());
  }
  // A small image whose data only ends it still loads, as index 0 throughout.
  Bytes empty = fixtures::WriteBmpIndexed(200, 100, Indices(200, 100, 3), Grey(3), 8, true);
  empty.resize(empty[10]);
  empty.push_back(0);
  empty.push_back(1);
  ImageFile image;
  ASSERT_TRUE(DecodeImageFile(empty.data(), empty.size(), false, "empty", &image)) << g_log;
  EXPECT_EQ(image.width, 200u);
  // Rows ended one by one: each code may finish a row of any width.
  Bytes rows = fixtures::WriteBmpIndexed(2048, 512, Indices(2048, 512, 3), Grey(3), 8, true);
  rows.resize(rows[10] | size_t(rows[11]) << 8);
  for (int y = 0; y < 512; ++y) {
    rows.push_back(4);
    rows.push_back(2);
    rows.push_back(0);
    rows.push_back(0);
  }
  rows.push_back(0);
  rows.push_back(1);
  ASSERT_TRUE(DecodeImageFile(rows.data(), rows.size(), false, "rows", &image)) << g_log;
  EXPECT_EQ(image.height, 512u);
}

// Bytes flipped all over each sample: whatever the decoders answer, they stay
// inside the data and inside their own buffers.
TEST_F(ImageCorruptionTest, FlippedBytesNeverReadOutOfBounds) {
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (const Sample& s : Samples())
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> file(s.file);
      for (int flips = 1 + int(next() % 3); flips > 0; --flips) file[next() % file.size()] ^= uint8_t(1 + next() % 255);
      ImageFile image;
      if (DecodeImageFile(file.data(), file.size(), false, s.name, &image)) {
        ASSERT_EQ(image.images.size(), size_t(image.FaceCount()) * image.mipLevels) << s.name;
      }
    }
}
