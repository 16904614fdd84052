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

// Names from outside reach logs and messages escaped: a playlist line holding
// a terminal's control sequence (ESC, or the C1 CSI U+009B) cleared and
// recoloured the terminal behind the module's standard error, a bidi override
// turned the rest of the line around, and a name in another encoding left the
// log no UTF-8.
TEST(PlatformUtf8Test, EscapedTextKeepsUtf8AndShowsEveryOtherByte) {
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"nothing", "", ""},
      {"plain", "/music/a b.mp3", "/music/a b.mp3"},
      {"UTF-8 stays", "/m/caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xE2\x82\xAC \xF0\x9F\x8E\xB5",
       "/m/caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
      {"a backslash is doubled", "a\\n", "a\\\\n"},
      {"breaks and tabs", "a\nb\rc\td", "a\\nb\\rc\\td"},
      {"terminal sequences", "\x1B[2J\x1B[31mgone.wav", "\\x1B[2J\\x1B[31mgone.wav"},
      {"other C0 controls and DEL", std::string("a\0b\x01" "c\x1F" "d\x7F", 8), "a\\x00b\\x01c\\x1Fd\\x7F"},
      {"C1 CSI", "x\xC2\x9B" "2Jy", "x\\u009B2Jy"},
      {"C1 next line", "x\xC2\x85y", "x\\u0085y"},
      {"first and last C1", "\xC2\x80\xC2\x9F", "\\u0080\\u009F"},
      {"the first character past C1 stays", "\xC2\xA0", "\xC2\xA0"},
      {"right-to-left override", "evil\xE2\x80\xAEvaw.exe", "evil\\u202Evaw.exe"},
      {"left-to-right isolate", "a\xE2\x81\xA6" "b", "a\\u2066b"},
      {"every other bidi control",
       "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x81\xA7\xE2\x81\xA8"
       "\xE2\x81\xA9",
       "\\u061C\\u200E\\u200F\\u202A\\u202B\\u202C\\u202D\\u2067\\u2068\\u2069"},
      {"their neighbours stay", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      {"CP1252", "Caf\xE9.wav", "Caf\\xE9.wav"},
      {"a lone continuation byte", "a\x80" "b", "a\\x80b"},
      {"a cut sequence", "caf\xC3", "caf\\xC3"},
      {"an overlong form", "\xC0\xAF", "\\xC0\\xAF"},
      {"an overlong form of ESC", "\xC0\x9B", "\\xC0\\x9B"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"past the last code point", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::EscapedText(c.text), c.shown) << c.name;
}
