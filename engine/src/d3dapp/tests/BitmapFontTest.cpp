#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "TextTestSupport.h"
#include "d3dapp/BitmapFont.h"
#include "windows.h"

using namespace d3dapp_test;
using fontwriter::PutInt32;

namespace {

std::vector<uint8_t> SmallFontBlock() { return fontwriter::WriteFnt00(SmallFont()); }

std::vector<uint8_t> ResourceBytes(const char* name) {
  const BYTE* data = nullptr;
  DWORD size = 0;
  EXPECT_TRUE(win32::GetResourceBytes(name, RT_RCDATA, &data, &size)) << name;
  return std::vector<uint8_t>(data, data + size);
}

// A stream that tells whether it was closed.
FILE* WatchedStream(const std::vector<uint8_t>& bytes, bool* closed) {
  struct Cookie {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    bool* closed;
  };
  cookie_io_functions_t io = {};
  io.read = [](void* c, char* buffer, size_t size) -> ssize_t {
    auto* cookie = static_cast<Cookie*>(c);
    const size_t n = std::min(size, cookie->bytes.size() - cookie->at);
    std::memcpy(buffer, cookie->bytes.data() + cookie->at, n);
    cookie->at += n;
    return static_cast<ssize_t>(n);
  };
  io.close = [](void* c) -> int {
    auto* cookie = static_cast<Cookie*>(c);
    *cookie->closed = true;
    delete cookie;
    return 0;
  };
  *closed = false;
  return fopencookie(new Cookie{bytes, 0, closed}, "rb", io);
}

}  // namespace

// ---------------------------------------------------------------------------
// validation

TEST(BitmapFontTest, DamagedBlocksAreRefusedAndChangeNothing) {
  const size_t glyphs = SmallFont().glyphs.size();
  const size_t pairsAt = fontwriter::kHeaderSize + fontwriter::kGlyphRecordSize * glyphs;
  const struct {
    const char* name;
    void (*damage)(std::vector<uint8_t>* block, size_t pairsAt);
    const char* why;  // part of the log line
  } cases[] = {
      {"31 bytes", [](std::vector<uint8_t>* b, size_t) { b->resize(31); }, "shorter than"},
      {"digit 1 as fifth byte", [](std::vector<uint8_t>* b, size_t) { (*b)[4] = '1'; }, "magic"},
      {"glyph count past the end",
       [](std::vector<uint8_t>* b, size_t) { PutInt32(b, fontwriter::kOffsetGlyphCount, 40000); }, "glyph records"},
      {"glyph count that wraps 32 bits",
       [](std::vector<uint8_t>* b, size_t) { PutInt32(b, fontwriter::kOffsetGlyphCount, 0x7FFFFFFF); },
       "glyph records"},
      {"negative glyph count", [](std::vector<uint8_t>* b, size_t) { PutInt32(b, fontwriter::kOffsetGlyphCount, -1); },
       "negative"},
      {"kerning count past the end",
       [](std::vector<uint8_t>* b, size_t) { PutInt32(b, fontwriter::kOffsetKerningCount, 200000); }, "kerning pairs"},
      {"negative kerning count",
       [](std::vector<uint8_t>* b, size_t) { PutInt32(b, fontwriter::kOffsetKerningCount, -3); }, "negative"},
      {"image size past the end",
       [](std::vector<uint8_t>* b, size_t) { PutInt32(b, fontwriter::kOffsetImageSize, 1 << 30); }, "atlas image"},
      {"image cut short", [](std::vector<uint8_t>* b, size_t) { b->resize(b->size() - 1); }, "atlas image"},
      {"no image", [](std::vector<uint8_t>* b, size_t) { PutInt32(b, fontwriter::kOffsetImageSize, 0); }, "no atlas"},
      {"zero atlas width", [](std::vector<uint8_t>* b, size_t) { PutInt32(b, fontwriter::kOffsetAtlasWidth, 0); },
       "atlas size"},
      {"cell beyond the atlas",
       [](std::vector<uint8_t>* b, size_t) { PutInt32(b, fontwriter::kHeaderSize + 12, 60); }, "outside the atlas"},
      {"negative cell width",
       [](std::vector<uint8_t>* b, size_t) { PutInt32(b, fontwriter::kHeaderSize + 20, -5); }, "outside the atlas"},
      {"kerning first code 256",
       [](std::vector<uint8_t>* b, size_t at) {
         (*b)[at] = 0;
         (*b)[at + 1] = 1;
       },
       "first code above 255"},
      {"advance beyond 65536",
       [](std::vector<uint8_t>* b, size_t) { PutInt32(b, fontwriter::kHeaderSize + 28, 65537); }, "advance beyond"},
      {"negative x offset beyond 65536",
       [](std::vector<uint8_t>* b, size_t) { PutInt32(b, fontwriter::kHeaderSize + 4, -70000); }, "advance beyond"},
      {"kerning amount beyond 65536", [](std::vector<uint8_t>* b, size_t at) { PutInt32(b, at + 4, 1 << 30); },
       "amount beyond"},
  };
  CBitmapFont font;
  const std::vector<uint8_t> good = SmallFontBlock();
  font.LoadFromMemory(good.data(), uint32_t(good.size()));
  ASSERT_EQ(font.GetLineHeight(), 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> block = good;
    PutInt32(&block, fontwriter::kOffsetLineHeight, 99);
    c.damage(&block, pairsAt);
    std::string why;
    EXPECT_FALSE(CBitmapFont::Validate(block.data(), uint32_t(block.size()), &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    LogWatch log;
    EXPECT_FALSE(font.LoadFromMemory(block.data(), uint32_t(block.size()), "damaged.fnt"));
    EXPECT_NE(log.Text().find("Bitmap font \"damaged.fnt\" refused"), std::string::npos) << log.Text();
    EXPECT_EQ(font.GetLineHeight(), 20) << "a refused block changes nothing";
    EXPECT_EQ(font.GetTextWidth("AV", 1.0f), 22);
  }
  EXPECT_FALSE(CBitmapFont::Validate(nullptr, 100, nullptr));
}

// A font whose glyph advances add up past the int range once a few of them
// are measured together.
TEST(BitmapFontTest, FontWithHugeAdvancesIsRefused) {
  std::ifstream in(QUILLOMER_TEXT_TEST_DATA "/font-huge-advance.fnt", std::ios::binary);
  const std::vector<uint8_t> block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(block.empty());
  std::string why;
  EXPECT_FALSE(CBitmapFont::Validate(block.data(), uint32_t(block.size()), &why));
  EXPECT_NE(why.find("advance beyond"), std::string::npos) << why;
  CBitmapFont font;
  EXPECT_FALSE(font.LoadFromMemory(block.data(), uint32_t(block.size()), "huge.fnt"));
  EXPECT_EQ(font.GetTextWidth(" !\"#$%", 1.0f), 0);
}

TEST(BitmapFontTest, WidthOfALongTextSaturates) {
  std::vector<uint8_t> block = SmallFontBlock();
  PutInt32(&block, fontwriter::kHeaderSize + 28, 65536);  // 'A', the first glyph
  CBitmapFont font;
  font.LoadFromMemory(block.data(), uint32_t(block.size()));
  const std::string text(40000, 'A');  // 2.6e9 pixels
  EXPECT_EQ(font.GetTextWidth(text.c_str(), 1.0f), INT32_MAX);
  EXPECT_EQ(font.GetTextWidth(text.c_str(), -1.0f), INT32_MIN);
  EXPECT_EQ(font.GetTextWidth("A", 1.0f), 65536);
}

// The header is checked before the rest is read, and the rest is read only
// as far as the file goes, whatever sizes the header claims.
TEST(BitmapFontTest, FileIsReadOnlyAsFarAsItsHeaderAllows) {
  struct Counted {
    std::vector<uint8_t> bytes;
    size_t at = 0;
  };
  auto open = [](Counted* counted) {
    cookie_io_functions_t io = {};
    io.read = [](void* c, char* buffer, size_t size) -> ssize_t {
      auto* cookie = static_cast<Counted*>(c);
      const size_t n = std::min(size, cookie->bytes.size() - cookie->at);
      std::memcpy(buffer, cookie->bytes.data() + cookie->at, n);
      cookie->at += n;
      return static_cast<ssize_t>(n);
    };
    FILE* stream = fopencookie(counted, "rb", io);
    setvbuf(stream, nullptr, _IONBF, 0);  // count what the loader asks for, not stdio's read-ahead
    return stream;
  };
  const std::vector<uint8_t> good = SmallFontBlock();
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t maxRead;
    const char* why;
  } cases[] = {
      {"not a font, 8 MB long", [] { std::vector<uint8_t> b(8 << 20, 'x'); return b; }(), 32, "magic"},
      {"a font followed by 8 MB",
       [&good] {
         std::vector<uint8_t> b = good;
         b.resize(b.size() + (8 << 20), 0);
         return b;
       }(),
       good.size(), nullptr},
      {"an image of 1 GB claimed, 100 bytes there",
       [&good] {
         std::vector<uint8_t> b = good;
         PutInt32(&b, fontwriter::kOffsetImageSize, 1 << 30);
         return b;
       }(),
       good.size(), "atlas image runs past"},
  };
  for (const auto& c : cases) {
    Counted counted{c.bytes};
    LogWatch log;
    CBitmapFont font;
    font.LoadFromFile(open(&counted), c.name);
    EXPECT_LE(counted.at, c.maxRead) << c.name;
    if (c.why) {
      EXPECT_NE(log.Text().find(c.why), std::string::npos) << c.name << ": " << log.Text();
    }
    EXPECT_EQ(font.GetTextWidth("AV", 1.0f), c.why ? 0 : 22) << c.name;
  }
}

TEST(BitmapFontTest, MagicIsFiveBytesAndWhateverFollows) {
  std::vector<uint8_t> block = SmallFontBlock();
  block[5] = 0xCC, block[6] = 'x', block[7] = 0x01;
  EXPECT_TRUE(CBitmapFont::Validate(block.data(), uint32_t(block.size()), nullptr));
}

TEST(BitmapFontTest, BuiltInFontsAreWholeAndCoverTheirCodePages) {
  const struct {
    const char* resource;
    unsigned char letter;  // a letter only this code page has
  } fonts[] = {{"NEWFONT.FNT", 0xC4 /* A with diaeresis */}, {"RUSFONT.FNT", 0xC6 /* Cyrillic Zhe */}};
  for (const auto& f : fonts) {
    SCOPED_TRACE(f.resource);
    const std::vector<uint8_t> block = ResourceBytes(f.resource);
    std::string why;
    ASSERT_TRUE(CBitmapFont::Validate(block.data(), uint32_t(block.size()), &why)) << why;
    CBitmapFont font;
    font.LoadFromMemory(block.data(), uint32_t(block.size()));  // no device: metrics only
    EXPECT_EQ(font.GetLineHeight(), 43);
    for (int code = 0; code < 32; ++code) EXPECT_FALSE(font.GetGlyph(char(code))->defined) << code;
    for (const char* text : {"A", "0", "%", ".", "z"}) EXPECT_TRUE(font.GetGlyph(text[0])->defined) << text;
    EXPECT_TRUE(font.GetGlyph(char(f.letter))->defined);
    EXPECT_GT(font.GetKerningRecords().size(), 100u);
    EXPECT_LT(font.GetTextWidth("AV", 1.0f), font.GetTextWidth("A", 1.0f) + font.GetTextWidth("V", 1.0f))
        << "the pair AV is kerned";
  }
}

// ---------------------------------------------------------------------------
// metrics and widths

TEST(BitmapFontTest, TextWidthsWithKerning) {
  CBitmapFont font;
  const std::vector<uint8_t> block = SmallFontBlock();
  font.LoadFromMemory(block.data(), uint32_t(block.size()));
  const struct {
    const char* text;
    float scale;
    int width;
  } cases[] = {
      {"", 1.0f, 0},
      {"xyz", 1.0f, 0},       // no glyphs
      {"A", 0.5f, 5},         // 5.5 truncated
      {"AV", 1.0f, 22},       // 11 + 12 - 1
      {"To", 1.0f, 17},       // 10 + 9 - 2
      {"VA", 1.0f, 23},       // no pair this way round
      {"T?", 1.0f, 13},       // kerned against a character without glyph
      {"Tx", 1.0f, 10},       // an unkerned character without glyph adds nothing
      {"A.V", 2.0f, 54},      // (11 + 4 + 12) x 2
      {"AV", 0.75f, 16},      // 16.5 truncated
  };
  for (const auto& c : cases) EXPECT_EQ(font.GetTextWidth(c.text, c.scale), c.width) << c.text << " x" << c.scale;
}

TEST(BitmapFontTest, GlyphCornersSampleTexelCentres) {
  fontwriter::Font source = SmallFont();
  source.atlasWidth = source.atlasHeight = 512;
  source.image = fontwriter::WriteTga32(512, 512, std::vector<uint8_t>(512 * 512 * 4, 255));
  const std::vector<uint8_t> block = fontwriter::WriteFnt00(source);
  CBitmapFont font;
  font.LoadFromMemory(block.data(), uint32_t(block.size()));
  const CBitmapFont::Glyph* a = font.GetGlyph('A');
  ASSERT_EQ(a->corners.size(), 4u);
  const float left = 0.5f / 512, right = 0.5f / 512 + 11.0f / 512, top = 0.5f / 512, bottom = top + 20.0f / 512;
  EXPECT_FLOAT_EQ(a->corners[0].first, left);
  EXPECT_FLOAT_EQ(a->corners[1].first, right);
  EXPECT_FLOAT_EQ(a->corners[2].first, right);
  EXPECT_FLOAT_EQ(a->corners[3].first, left);
  EXPECT_FLOAT_EQ(a->corners[0].second, top);
  EXPECT_FLOAT_EQ(a->corners[2].second, bottom);
  EXPECT_FLOAT_EQ(a->width, 11.0f);
  EXPECT_FLOAT_EQ(a->xOffset, 0.0f);
  EXPECT_FLOAT_EQ(font.GetGlyph('V')->xOffset, 1.0f);
}

TEST(BitmapFontTest, ReloadReplacesTheGlyphTable) {
  CBitmapFont font;
  std::vector<uint8_t> block = SmallFontBlock();
  font.LoadFromMemory(block.data(), uint32_t(block.size()));
  fontwriter::Font other = SmallFont();
  other.glyphs.resize(1);  // only 'A'
  other.kerning.clear();
  block = fontwriter::WriteFnt00(other);
  font.LoadFromMemory(block.data(), uint32_t(block.size()));
  EXPECT_TRUE(font.GetGlyph('A')->defined);
  EXPECT_EQ(font.GetGlyph('A')->corners.size(), 4u);
  EXPECT_FALSE(font.GetGlyph('V')->defined);
  EXPECT_EQ(font.GetTextWidth("AV", 1.0f), 11);
}

// ---------------------------------------------------------------------------
// loading

class BitmapFontDeviceTest : public DeviceTest {};

TEST_F(BitmapFontDeviceTest, AtlasTextureIsMadeOnTheRenderDevice) {
  CBitmapFont font;
  const std::vector<uint8_t> block = SmallFontBlock();
  ASSERT_TRUE(font.LoadFromMemory(block.data(), uint32_t(block.size())));
  ASSERT_NE(font.GetTexture(), nullptr);
  D3DSURFACE_DESC desc;
  font.GetTexture()->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 64u);
  EXPECT_EQ(desc.Height, 64u);
  EXPECT_EQ(font.GetTexture()->GetLevelCount(), 1u);
}

TEST(BitmapFontTest, WithoutDeviceTheMetricsStayButLoadingFails) {
  CBitmapFont font;
  const std::vector<uint8_t> block = SmallFontBlock();
  LogWatch log;
  EXPECT_FALSE(font.LoadFromMemory(block.data(), uint32_t(block.size()), "small"));
  EXPECT_EQ(font.GetTexture(), nullptr);
  EXPECT_EQ(font.GetLineHeight(), 20);
  EXPECT_NE(log.Text().find("atlas texture could not be created"), std::string::npos);
}

TEST_F(BitmapFontDeviceTest, LoadFromFileClosesTheStreamEitherWay) {
  for (bool damaged : {false, true}) {
    std::vector<uint8_t> block = SmallFontBlock();
    if (damaged) block.resize(40);
    bool closed = false;
    FILE* stream = WatchedStream(block, &closed);
    CBitmapFont font;
    EXPECT_EQ(font.LoadFromFile(stream), !damaged);
    EXPECT_TRUE(closed) << (damaged ? "damaged" : "good");
  }
}

TEST_F(BitmapFontDeviceTest, BadUserFontGivesWayToTheBuiltInOne) {
  char dir[] = "/tmp/quillomer-fontXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  {
    std::ofstream bad("NEWFONT.fnt", std::ios::binary);
    bad << "fnt00 and then nothing that a font needs";
  }
  CBitmapFont font;
  LogWatch log;
  EXPECT_TRUE(font.LoadOverrideOrResource("newfont.fnt", "NEWFONT.FNT"));
  EXPECT_EQ(font.GetLineHeight(), 43) << "the built-in font";
  EXPECT_NE(log.Text().find("NEWFONT.fnt\" refused"), std::string::npos) << log.Text();

  // A good user file wins over the built-in font.
  {
    const std::vector<uint8_t> block = SmallFontBlock();
    std::ofstream good("NEWFONT.fnt", std::ios::binary | std::ios::trunc);
    good.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
  }
  EXPECT_TRUE(font.LoadOverrideOrResource("newfont.fnt", "NEWFONT.FNT"));
  EXPECT_EQ(font.GetLineHeight(), 20);
  std::remove("NEWFONT.fnt");
  ASSERT_EQ(chdir(previous), 0);
  rmdir(dir);
}
