#include "utils/FormatString.h"

#include <cstdarg>
#include <cstdio>

std::string FormatString(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return written < 0 ? std::string() : std::string(buffer);
}
