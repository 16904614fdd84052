// printf-style formatting into a std::string through a buffer of 2048 bytes:
// a longer result is cut to its first 2047 characters.
#pragma once

#include <string>

std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
