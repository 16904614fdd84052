// The platform layer's own log line: one sink, set by the program (the engine
// points it at its main log); stderr until then. Used for unsupported calls,
// non-interactive message boxes and failures inside the layer.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace platform {
using LogSink = void (*)(const char* text);
void SetLogSink(LogSink sink);
// printf-style; the text should end with a newline.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Logs the text the first time a given key is seen (unsupported calls).
void LogOnce(const char* key, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats a log text into the buffer (size bytes, the terminating zero
// included), as vsnprintf does. A text too long for it is cut before the
// first character that does not fit whole, and still ends its line when the
// whole text did. The engine's log formats its lines through it too.
void FormatLogText(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
}  // namespace platform
