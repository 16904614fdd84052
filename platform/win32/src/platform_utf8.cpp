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

}  // namespace platform
