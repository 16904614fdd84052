#include "platform_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace platform {
namespace {
std::atomic<LogSink> g_sink{nullptr};

void Emit(const char* format, va_list args) {
  char buffer[2048];
  va_list again;
  va_copy(again, args);
  const int n = vsnprintf(buffer, sizeof(buffer), format, args);
  if (n >= int(sizeof(buffer))) {
    // A text cut short keeps its line's end: else the next line would be
    // glued on. Only the whole text tells whether it ended one.
    std::string whole(size_t(n) + 1, '\0');
    vsnprintf(&whole[0], whole.size(), format, again);
    if (whole[size_t(n) - 1] == '\n') buffer[sizeof(buffer) - 2] = '\n';
  }
  va_end(again);
  if (LogSink sink = g_sink.load()) {
    sink(buffer);
  } else {
    fputs(buffer, stderr);
  }
}
}  // namespace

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
