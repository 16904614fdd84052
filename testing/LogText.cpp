/*
 * Two helpers for log text: one drops the time stamps that begin lines, the other looks for bytes
 * unfit for a log and describes the first it finds, with its line. The second decodes UTF-8 by
 * hand, one character at a time, and returns an empty string when the whole text passes.
 */
#include "test_support/LogText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace test_support {

std::string WithoutLogStamps(const std::string& text) {
  // '9' stands for any digit.
  static const std::string kStamp = "99:99:99:9999 - ";
  const auto stampedAt = [&](size_t at) {
    if (text.size() - at < kStamp.size()) return false;
    for (size_t i = 0; i < kStamp.size(); ++i) {
      const char c = text[at + i];
      if (kStamp[i] == '9' ? !isdigit(static_cast<unsigned char>(c)) : c != kStamp[i]) return false;
    }
    return true;
  };
  std::string unstamped;
  for (size_t at = 0; at < text.size();) {
    // One stamp at most goes from each line: "12:34:56:0789 - ready" becomes "ready", and a stamp
    // further along stays.
    if (stampedAt(at)) at += kStamp.size();
    const size_t end = text.find('\n', at);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    unstamped.append(text, at, next - at);
    at = next;
  }
  return unstamped;
}

std::string UnsafeLogText(const std::string& text) {
  const auto at = [&](size_t offset, const char* what) {
    char head[96];
    snprintf(head, sizeof(head), "%s at byte %zu of %zu, in the line: ", what, offset, text.size());
    const size_t lineStart = offset == 0 ? std::string::npos : text.rfind('\n', offset - 1);
    const size_t begin = lineStart == std::string::npos ? 0 : lineStart + 1;
    // On a last line without a newline, find gives npos, which min cuts to the text's size.
    const size_t end = std::min(text.find('\n', offset), text.size());
    std::string line;
    for (size_t i = begin; i < end; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      char shown[8];
      snprintf(shown, sizeof(shown), c >= 0x20 && c < 0x7F ? "%c" : "<%02X>", c);
      line += shown;
    }
    return head + line;
  };
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      if ((lead < 0x20 && lead != '\t' && lead != '\n') || lead == 0x7F) return at(i, "a C0 control or DEL");
      ++i;
      continue;
    }
    // 0xC0 and 0xC1 could only begin overlong forms and nothing above 0xF4 is valid, so they get
    // 0, as a stray continuation byte does.
    const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    if (length == 0 || i + length > text.size()) return at(i, "a byte that is not UTF-8");
    // Keeps the lead byte's payload bits: E2 80 AE gives 2, then 0x80, then 0x202E, refused below
    // as bidi formatting.
    char32_t c = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return at(i, "a byte that is not UTF-8");
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past 0x10FFFF: E0 80 80 decodes to 0 and ends here.
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
      return at(i, "a byte that is not UTF-8");
    // ASCII was dealt with above, so c is at least 0x80 here.
    if (c <= 0x9F) return at(i, "a C1 control");
    if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
      return at(i, "a bidi formatting character");
    i += length;
  }
  return std::string();
}

}  // namespace test_support
