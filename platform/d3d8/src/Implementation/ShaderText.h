// Text helpers of the shader reader and translator.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace d3d8::shader {

// printf into a string (messages and GLSL lines are short).
inline std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

}  // namespace d3d8::shader
