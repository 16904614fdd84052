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
  vsnprintf(buffer, sizeof(buffer), format, args);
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
