#include "EngineCrash.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "settings/RegistryTree.h"
#include "utils/Log.h"
#include "windows.h"

extern char** environ;

namespace {
// Filled by PrepareCrashRelaunch, read by the callback. Fixed buffers: the
// callback may not allocate.
constexpr size_t kPathSize = 4096;
char g_Program[kPathSize] = "";
char g_LastReportDate[64] = "";
long g_UtcOffset = 0;
char g_LogPath[kPathSize] = "";

void CopyText(char* to, size_t size, const char* from) {
  size_t n = 0;
  while (from[n] && n + 1 < size) {
    to[n] = from[n];
    ++n;
  }
  to[n] = '\0';
}

// The path the log's descriptor names: "/proc/self/fd/<n>" read back.
bool LogFilePath(int fd, char* out, size_t size) {
  char link[32] = "/proc/self/fd/";
  char digits[12];
  int n = 0;
  do {
    digits[n++] = char('0' + fd % 10);
    fd /= 10;
  } while (fd > 0 && n < 11);
  size_t at = strlen(link);
  while (n) link[at++] = digits[--n];
  link[at] = '\0';
  const ssize_t length = readlink(link, out, size - 1);
  if (length <= 0) return false;
  out[length] = '\0';
  return out[0] == '/';
}

// The child side of the relaunch: nothing of the crashed process goes along
// (its display connection, sound device and log stay with it), the signals
// the handler blocked are let through again, and the program starts anew.
[[noreturn]] void StartReportInstance(char* const* argv) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
  {
    const long limit = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) close(int(fd));
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(argv[0], argv, environ);
  _exit(127);
}
}  // namespace

void FormatReportDate(int day, int month, int year, char out[7]) {
  const int fields[3] = {day, month, ((year % 100) + 100) % 100};
  for (int i = 0; i < 3; ++i) {
    out[i * 2] = char('0' + fields[i] / 10 % 10);
    out[i * 2 + 1] = char('0' + fields[i] % 10);
  }
  out[6] = '\0';
}

void ReportDateOf(int64_t utcSeconds, long utcOffsetSeconds, char out[7]) {
  int64_t local = utcSeconds + utcOffsetSeconds;
  int64_t days = local / 86400;
  if (local % 86400 < 0) --days;
  // Days since 1970-01-01 to the civil date (proleptic Gregorian calendar).
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  const int year = int(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  FormatReportDate(day, month, year, out);
}

bool ReportMadeToday(const char* stored, const char* today) { return strcmp(stored, today) == 0; }

void PrepareCrashRelaunch(const std::string& program, const std::string& lastReportDate, long utcOffsetSeconds) {
  CopyText(g_Program, sizeof(g_Program), program.c_str());
  CopyText(g_LastReportDate, sizeof(g_LastReportDate), lastReportDate.c_str());
  g_UtcOffset = utcOffsetSeconds;
}

void PrepareCrashRelaunch(const std::string& settingsKey) {
  char program[kPathSize] = "";
  GetModuleFileNameA(nullptr, program, sizeof(program));
  std::string date;
  ReadRegistryString(HKEY_LOCAL_MACHINE, settingsKey, "LastErrorReportTime", date, true);
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  PrepareCrashRelaunch(program, date, local.tm_gmtoff);
}

void RelaunchForErrorReport() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char today[7];
  ReportDateOf(int64_t(now.tv_sec), g_UtcOffset, today);
  if (ReportMadeToday(g_LastReportDate, today)) {
    g_Log.WriteFromSignalHandler("The engine ends after the failure above\n");
    g_Log.WriteFromSignalHandler("An error report was made today already\n");
    _exit(1);
  }
  const int logFile = g_Log.SignalSafeDescriptor();
  if (!g_Program[0] || logFile < 0 || !LogFilePath(logFile, g_LogPath, sizeof(g_LogPath))) {
    g_Log.WriteFromSignalHandler("The engine ends after the failure above\n");
    g_Log.WriteFromSignalHandler("No log file to offer as an error report\n");
    _exit(1);
  }
  // The log file ends with this crash: nothing that other threads log from
  // now on reaches it.
  g_Log.EndWithRecord("The engine ends after the failure above\n");

  static char showException[] = "/SHOWEXCEPTION";
  char* argv[] = {g_Program, showException, g_LogPath, nullptr};
  // The system call itself: the C library's fork runs its fork handlers and
  // takes malloc's locks first.
  const long child = syscall(SYS_clone, long(SIGCHLD), 0L, 0L, 0L, 0L);
  if (child == 0) StartReportInstance(argv);
  _exit(1);
}
