#include <gtest/gtest.h>

#include <string>

#include "platform_utf8.h"

namespace {
std::string Encoded(char32_t codePoint) {
  std::string out;
  platform::AppendUtf8(out, codePoint);
  return out;
}
}  // namespace

TEST(PlatformUtf8Test, EncodesEveryLengthAndWritesNoCharacterAsTheReplacement) {
  const struct {
    const char* name;
    char32_t codePoint;
    std::string expected;
  } cases[] = {
      {"zero", 0, std::string(1, '\0')},
      {"ASCII", 'A', "A"},
      {"last of one byte", 0x7F, "\x7F"},
      {"first of two bytes", 0x80, "\xC2\x80"},
      {"Latin", 0xE9, "\xC3\xA9"},
      {"Cyrillic", 0x41F, "\xD0\x9F"},
      {"first of three bytes", 0x800, "\xE0\xA0\x80"},
      {"euro sign", 0x20AC, "\xE2\x82\xAC"},
      {"last before the surrogates", 0xD7FF, "\xED\x9F\xBF"},
      {"first after the surrogates", 0xE000, "\xEE\x80\x80"},
      {"first of four bytes", 0x10000, "\xF0\x90\x80\x80"},
      {"emoji", 0x1F3B5, "\xF0\x9F\x8E\xB5"},
      {"last code point", 0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {"a high surrogate", 0xD800, "\xEF\xBF\xBD"},
      {"a low surrogate", 0xDCE9, "\xEF\xBF\xBD"},
      {"past the last code point", 0x110000, "\xEF\xBF\xBD"},
      {"far past it", 0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encoded(c.codePoint), c.expected) << c.name;
}

// What one writes the other reads back, for every character; no surrogate
// decodes.
TEST(PlatformUtf8Test, DecodesWhatItEncodesForEveryCharacter) {
  for (char32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
    const std::string text = Encoded(codePoint);
    char32_t decoded = 0xFFFFFFFF;
    const size_t length = platform::DecodeUtf8(text.data(), text.size(), &decoded);
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
      ASSERT_EQ(text, "\xEF\xBF\xBD") << std::hex << codePoint;
      continue;
    }
    ASSERT_EQ(length, text.size()) << std::hex << codePoint;
    ASSERT_EQ(decoded, codePoint) << std::hex << codePoint;
  }
}

TEST(PlatformUtf8Test, DecodesOnlyWellFormedSequences) {
  const struct {
    const char* name;
    std::string text;
    size_t length;  // 0: no sequence starts the text
    char32_t codePoint;
  } cases[] = {
      {"nothing", "", 0, 0},
      {"a zero byte", std::string(1, '\0'), 1, 0},
      {"ASCII, then more", "ab", 1, 'a'},
      {"two bytes, then more", "\xC3\xA9x", 2, 0xE9},
      {"four bytes", "\xF0\x9F\x8E\xB5", 4, 0x1F3B5},
      {"cut short", "\xE2\x82", 0, 0},
      {"a lead byte alone", "\xC3", 0, 0},
      {"no continuation", "\xC3" "A", 0, 0},
      {"a continuation byte alone", "\x80", 0, 0},
      {"overlong, two bytes", "\xC0\xAF", 0, 0},
      {"overlong, three bytes", "\xE0\x80\xAF", 0, 0},
      {"overlong, four bytes", "\xF0\x80\x80\xAF", 0, 0},
      {"a surrogate", "\xED\xA0\x80", 0, 0},
      {"past the last code point", "\xF4\x90\x80\x80", 0, 0},
      {"a lead byte of five", "\xF8\x88\x80\x80\x80", 0, 0},
      {"Latin-1", "\xE9t\xE9", 0, 0},
  };
  for (const auto& c : cases) {
    char32_t decoded = 0xFFFFFFFF;
    EXPECT_EQ(platform::DecodeUtf8(c.text.data(), c.text.size(), &decoded), c.length) << c.name;
    if (c.length) {
      EXPECT_EQ(decoded, c.codePoint) << c.name;
    }
  }
  // The size given bounds the sequence, whatever follows in memory.
  EXPECT_EQ(platform::DecodeUtf8("\xC3\xA9", 1), 0u);
}

// A text cut at a byte count ends with whole characters: a long Cyrillic
// name cut in its middle left half a character before the line feed.
TEST(PlatformUtf8Test, AWholePrefixEndsWithNoPartOfACharacter) {
  const struct {
    const char* name;
    std::string text;
    size_t kept;
  } cases[] = {
      {"nothing", "", 0},
      {"ASCII", "abc", 3},
      {"two bytes whole", "a\xD0\x9F", 3},
      {"two bytes, one kept", "a\xD0", 1},
      {"three bytes whole", "a\xE2\x82\xAC", 4},
      {"three bytes, two kept", "a\xE2\x82", 1},
      {"three bytes, one kept", "a\xE2", 1},
      {"four bytes whole", "a\xF0\x9F\x8E\xB5", 5},
      {"four bytes, three kept", "a\xF0\x9F\x8E", 1},
      {"four bytes, two kept", "a\xF0\x9F", 1},
      {"only a cut character", "\xF0\x9F\x8E", 0},
      {"continuation bytes with no lead are kept", "a\x80\x80\x80\x80", 5},
      {"a stray continuation byte after a whole character", "\xC3\xA9\x80", 3},
      {"a lead byte of five is none", "a\xF8\x88", 3},
      // A lead byte at the very end cannot be told from a cut character.
      {"Latin-1 at the end", "caf\xE9", 3},
      {"Latin-1 before the end", "\xE9t\xE9s", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::Utf8WholePrefix(c.text.data(), c.text.size()), c.kept) << c.name;
}
