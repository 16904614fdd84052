#include "test_support/LogText.h"

#include <cctype>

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
    if (stampedAt(at)) at += kStamp.size();
    const size_t end = text.find('\n', at);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    unstamped.append(text, at, next - at);
    at = next;
  }
  return unstamped;
}

}  // namespace test_support
