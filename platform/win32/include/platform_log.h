// The platform layer's own log line: one sink, set by the program (the engine
// points it at its main log); stderr until then. Used for unsupported calls,
// non-interactive message boxes and failures inside the layer.
#pragma once

namespace platform {
using LogSink = void (*)(const char* text);
void SetLogSink(LogSink sink);
// printf-style; the text should end with a newline.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Logs the text the first time a given key is seen (unsupported calls).
void LogOnce(const char* key, const char* format, ...) __attribute__((format(printf, 2, 3)));
}  // namespace platform
