#include "platform_utf8.h"

namespace platform {
namespace {
bool IsCharacter(char32_t codePoint) { return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF); }

// The sequence length a lead byte announces, 0 for a byte that leads none.
size_t Announced(unsigned char lead) {
  if (lead >= 0xC0 && lead < 0xE0) return 2;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  return 0;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Characters a terminal or an editor takes for commands rather than text: the
// C1 controls (U+009B is a terminal's CSI) and the bidi formatting
// characters, which reorder what follows them.
bool IsInvisibleControl(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}
}  // namespace

void AppendUtf8(std::string& out, char32_t codePoint) {
  if (!IsCharacter(codePoint)) codePoint = 0xFFFD;
  if (codePoint < 0x80) {
    out += char(codePoint);
  } else if (codePoint < 0x800) {
    out += char(0xC0 | (codePoint >> 6));
    out += char(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += char(0xE0 | (codePoint >> 12));
    out += char(0x80 | ((codePoint >> 6) & 0x3F));
    out += char(0x80 | (codePoint & 0x3F));
  } else {
    out += char(0xF0 | (codePoint >> 18));
    out += char(0x80 | ((codePoint >> 12) & 0x3F));
    out += char(0x80 | ((codePoint >> 6) & 0x3F));
    out += char(0x80 | (codePoint & 0x3F));
  }
}

size_t DecodeUtf8(const char* text, size_t size, char32_t* codePoint) {
  if (size == 0) return 0;
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) {
    if (codePoint) *codePoint = lead;
    return 1;
  }
  const size_t length = Announced(lead);
  if (length == 0 || length > size) return 0;
  char32_t value = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[i]);
    if (!IsContinuation(next)) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || !IsCharacter(value)) return 0;
  if (codePoint) *codePoint = value;
  return length;
}

size_t Utf8WholePrefix(const char* text, size_t length) {
  // A sequence is at most four bytes: its lead is among the last four.
  size_t lead = length;
  while (lead > 0 && length - lead < 3 && IsContinuation(static_cast<unsigned char>(text[lead - 1]))) --lead;
  if (lead == 0) return length;
  --lead;
  const size_t announced = Announced(static_cast<unsigned char>(text[lead]));
  return announced > length - lead ? lead : length;
}

std::string EscapedText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t length = DecodeUtf8(text.data() + i, text.size() - i, &c);
    if (length == 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      AppendHex(out, "\\x", unsigned(c), 2);
    } else if (IsInvisibleControl(c)) {
      AppendHex(out, "\\u", unsigned(c), 4);
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

}  // namespace platform
