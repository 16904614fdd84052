#include "platform_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "platform_utf8.h"

namespace platform {
namespace {
std::atomic<LogSink> g_sink{nullptr};

void Emit(const char* format, va_list args) {
  char buffer[2048];
  FormatLogText(buffer, sizeof(buffer), format, args);
  if (LogSink sink = g_sink.load()) {
    sink(buffer);
  } else {
    fputs(buffer, stderr);
  }
}
}  // namespace

void FormatLogText(char* buffer, size_t size, const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int n = vsnprintf(buffer, size, format, args);
  if (n < 0) {
    buffer[0] = '\0';
  } else if (size_t(n) >= size) {
    // A text cut short keeps its line's end: else the next line would be
    // glued on. Only the whole text tells whether it ended one.
    std::string whole(size_t(n) + 1, '\0');
    vsnprintf(&whole[0], whole.size(), format, again);
    const size_t lineEnd = whole[size_t(n) - 1] == '\n' ? 1 : 0;
    // Half a character before the line's end would leave the log no UTF-8.
    const size_t kept = Utf8WholePrefix(buffer, size - 1 - lineEnd);
    if (lineEnd) buffer[kept] = '\n';
    buffer[kept + lineEnd] = '\0';
  }
  va_end(again);
}

void SetLogSink(LogSink sink) { g_sink.store(sink); }

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(format, args);
  va_end(args);
}

void LogOnce(const char* key, const char* format, ...) {
  static std::mutex mutex;
  static std::set<std::string> seen;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!seen.insert(key).second) return;
  }
  va_list args;
  va_start(args, format);
  Emit(format, args);
  va_end(args);
}
}  // namespace platform
