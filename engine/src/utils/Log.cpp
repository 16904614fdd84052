#include "utils/Log.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "platform_log.h"
#include "platform_utf8.h"

// The two log objects are built before main() in this order and destroyed in
// the reverse order; the platform layer's own lines go to the main log.
CLogFile g_Log __attribute__((init_priority(200)));
CExternLog g_ExternLog __attribute__((init_priority(201))){&g_Log};

namespace {
void ForwardPlatformLine(const char* text) { g_Log.Printf("%s", text); }

struct PlatformSinkInstaller {
  PlatformSinkInstaller() { platform::SetLogSink(ForwardPlatformLine); }
  ~PlatformSinkInstaller() { platform::SetLogSink(nullptr); }
} g_PlatformSinkInstaller __attribute__((init_priority(202)));

class LockGuard {
 public:
  explicit LockGuard(CRITICAL_SECTION& cs) : m_Cs(cs) { EnterCriticalSection(&m_Cs); }
  ~LockGuard() { LeaveCriticalSection(&m_Cs); }

 private:
  CRITICAL_SECTION& m_Cs;
};

// The local zone's offset from UTC, for stamps made where localtime_r must
// not be called (it takes a lock). Taken again at most once a minute, so a
// change to or from summer time shows within a minute.
std::atomic<long> g_UtcOffset{0};
std::atomic<int64_t> g_UtcOffsetTakenAt{INT64_MIN};

void RememberUtcOffset() {
  const time_t now = time(nullptr);
  const int64_t takenAt = g_UtcOffsetTakenAt.load(std::memory_order_relaxed);
  if (takenAt != INT64_MIN && now >= takenAt && now - takenAt < 60) return;
  tm local;
  if (!localtime_r(&now, &local)) return;
  g_UtcOffset.store(local.tm_gmtoff, std::memory_order_relaxed);
  g_UtcOffsetTakenAt.store(now, std::memory_order_relaxed);
}

// Printf's stamp "hh:mm:ss:mmmm - " without the C library's time functions;
// out has room for kSignalSafeStamp characters.
constexpr size_t kSignalSafeStamp = 16;
void SignalSafeStamp(char* out) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t local = int64_t(now.tv_sec) + g_UtcOffset.load(std::memory_order_relaxed);
  const int64_t second = (local % 86400 + 86400) % 86400;
  const unsigned fields[4] = {unsigned(second / 3600), unsigned(second / 60 % 60), unsigned(second % 60),
                              unsigned(now.tv_nsec / 1000000)};
  const int widths[4] = {2, 2, 2, 4};
  char* p = out;
  for (int f = 0; f < 4; ++f) {
    unsigned value = fields[f];
    for (int d = widths[f] - 1; d >= 0; --d) {
      p[d] = char('0' + value % 10);
      value /= 10;
    }
    p += widths[f];
    *p++ = f < 3 ? ':' : ' ';
  }
  *p++ = '-';
  *p++ = ' ';
}

void WriteWhole(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= size_t(n);
  }
}

std::string Stamp(const SYSTEMTIME& t) {
  char buffer[32];
  snprintf(buffer, sizeof(buffer), "%02u:%02u:%02u:%04u - ", unsigned(t.wHour), unsigned(t.wMinute),
           unsigned(t.wSecond), unsigned(t.wMilliseconds));
  return buffer;
}
}  // namespace

CLog::CLog() : m_bLineStart(true), m_bFileOpen(false) { InitializeCriticalSection(&m_Lock); }

CLog::~CLog() { DeleteCriticalSection(&m_Lock); }

bool CLog::Close() { return true; }

std::string CLog::GetText() { return std::string(); }

std::string CLog::GetName() { return m_Name; }

std::string CLog::StampLines(const std::string& text, bool& atLineStart, const SYSTEMTIME& now) {
  const std::string stamp = Stamp(now);
  std::string out;
  out.reserve(text.size() + stamp.size() * 2);
  if (atLineStart) out += stamp;
  size_t begin = 0;
  bool endsWithNewline = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (i + 1 == text.size()) {
      endsWithNewline = true;
      break;
    }
    out.append(text, begin, i - begin);
    out += '\n';
    out += stamp;
    begin = i + 1;
  }
  out.append(text, begin, std::string::npos);
  atLineStart = endsWithNewline;
  return out;
}

void CLog::Printf(const char* format, ...) {
  // Each call formats into its own buffer; the lock still makes format, stamp
  // and write one unit, since the line-start flag is shared.
  char buffer[kMaxFormatted + 1];
  va_list args;
  va_start(args, format);
  // A text cut short keeps its line's end: else the next line is glued on
  // without its stamp.
  platform::FormatLogText(buffer, sizeof(buffer), format, args);
  va_end(args);

  LockGuard guard(m_Lock);
  SYSTEMTIME now;
  GetLocalTime(&now);
  RememberUtcOffset();
  const std::string stamped = StampLines(buffer, m_bLineStart, now);
  Write(stamped.c_str());
}

void CLog::WriteFromSignalHandler(const char* text, int descriptor) {
  const int savedErrno = errno;
  int fd = descriptor >= 0 ? descriptor : m_SignalSafeDescriptor.load();
  if (fd < 0) fd = STDERR_FILENO;
  while (*text) {
    char line[kSignalSafeStamp + kMaxSignalSafeLine + 1];
    SignalSafeStamp(line);
    size_t size = kSignalSafeStamp;
    while (*text && *text != '\n' && size < kSignalSafeStamp + kMaxSignalSafeLine) line[size++] = *text++;
    if (*text && *text != '\n') {
      // A long line is cut, as Printf cuts one, before the character the
      // cut would split.
      size = kSignalSafeStamp + platform::Utf8WholePrefix(line + kSignalSafeStamp, size - kSignalSafeStamp);
      while (*text && *text != '\n') ++text;
    }
    if (*text == '\n') {
      line[size++] = '\n';
      ++text;
    }
    WriteWhole(fd, line, size);
  }
  errno = savedErrno;
}

CLogFile::CLogFile() : m_pFile(nullptr) {}

CLogFile::~CLogFile() {
  m_SignalSafeDescriptor.store(-1);
  if (m_bFileOpen && m_pFile) fclose(m_pFile);
  m_pFile = nullptr;
  m_bFileOpen = false;
}

bool CLogFile::Write(const char* text) {
  LockGuard guard(m_Lock);
  if (m_bEnded.load()) return true;
  const size_t length = strlen(text);
  m_Text.append(text, length);
  const bool trimmed = m_Text.size() > kMaxText;
  if (trimmed) TrimText();
  if (m_bFileOpen && m_pFile) {
    // The file is capped as the memory is: once lines were left out there,
    // the file's part of this run is written again from the memory. A stream
    // that cannot be cut (a pipe, a terminal) only grows.
    if (!trimmed || !RewriteFile()) fwrite(text, 1, length, m_pFile);
    // Write errors are ignored: logging goes on in memory.
    fflush(m_pFile);
    m_Filed = m_Text.size();
  }
  return true;
}

bool CLogFile::RewriteFile() {
  if (m_FileStart < 0 || fflush(m_pFile) != 0) return false;
  const int fd = fileno(m_pFile);
  if (ftruncate(fd, off_t(m_FileStart)) != 0 || fseek(m_pFile, m_FileStart, SEEK_SET) != 0) return false;
  fwrite(m_Text.data() + m_FilePart, 1, m_Text.size() - m_FilePart, m_pFile);
  return true;
}

size_t CLogFile::AfterTrim(size_t position, size_t cut, size_t gapSize) const {
  if (position >= cut) return position - (cut - m_HeadEnd) + gapSize;
  return std::min(position, m_HeadEnd);
}

void CLogFile::TrimText() {
  if (m_HeadEnd == 0) {
    // The head ends with a whole line where one ends within its size.
    const size_t newline = m_Text.rfind('\n', kKeptHead - 1);
    m_HeadEnd = m_GapEnd = newline == std::string::npos ? kKeptHead : newline + 1;
  }
  // Leave out a quarter of the limit at once, so that trimming costs a copy
  // per that many bytes written rather than one per line.
  size_t cut = m_GapEnd + (m_Text.size() - kMaxText) + kMaxText / 4;
  const size_t newline = m_Text.find('\n', cut);
  if (newline != std::string::npos && newline + 1 < m_Text.size()) cut = newline + 1;
  cut = std::min(cut, m_Text.size());
  m_LeftOut += cut - m_GapEnd;
  const std::string gap = "[" + std::to_string(m_LeftOut) + " bytes of log left out here]\n";
  m_Text.replace(m_HeadEnd, cut - m_HeadEnd, gap);
  m_Filed = AfterTrim(m_Filed, cut, gap.size());
  m_FilePart = AfterTrim(m_FilePart, cut, gap.size());
  m_GapEnd = m_HeadEnd + gap.size();
}

bool CLogFile::Close() {
  LockGuard guard(m_Lock);
  if (m_bFileOpen && m_pFile) fclose(m_pFile);
  m_pFile = nullptr;
  m_bFileOpen = false;
  m_SignalSafeDescriptor.store(-1);
  return true;
}

std::string CLogFile::GetText() {
  LockGuard guard(m_Lock);
  return m_Text;
}

void CLogFile::AttachFile(FILE* file, const char* path, bool capped) {
  LockGuard guard(m_Lock);
  if (file && m_bFileOpen && m_pFile && m_pFile != file) {
    // The stream of an earlier run in this process: it has all of that run.
    m_SignalSafeDescriptor.store(-1);
    fclose(m_pFile);
  }
  m_pFile = file;
  if (file) {
    m_bFileOpen = true;
    m_Name = path ? path : "";
    // Where this run's part of the file begins (a benchmark run appends to
    // earlier runs); -1 for a stream without positions.
    m_FileStart = capped ? ftell(file) : -1;
    RememberUtcOffset();
    // What was logged before the file came (a damaged settings file, lines
    // skipped while reading them) belongs in it too, unless an earlier
    // run's stream received it: the file then holds each line once.
    m_FilePart = m_Filed;
    if (m_Text.size() > m_FilePart) {
      fwrite(m_Text.data() + m_FilePart, 1, m_Text.size() - m_FilePart, m_pFile);
      fflush(m_pFile);
    }
    m_Filed = m_Text.size();
    m_SignalSafeDescriptor.store(fileno(file));
  }
}

void CLogFile::EndWithRecord(const char* record) {
  m_bEnded.store(true);
  // A thread inside Write holds the lock until its line is out: once it is
  // ours, no line is under way, and later ones see the flag. A thread that
  // never lets go (stuck on a lock the fault left taken) writes nothing
  // either; its descriptor is turned away below all the same.
  bool held = false;
  for (int waited = 0; waited < kEndWaitMilliseconds && !(held = TryEnterCriticalSection(&m_Lock)); ++waited) {
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  (void)held;
  const int fd = m_SignalSafeDescriptor.load();
  if (fd < 0) {
    WriteFromSignalHandler(record);
    return;
  }
  // Lines that other threads still write straight to the descriptor go
  // nowhere; the record goes through a descriptor of its own.
  const int last = dup(fd);
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (last >= 0 && nowhere >= 0) dup2(nowhere, fd);
  if (nowhere >= 0) close(nowhere);
  WriteFromSignalHandler(record, last >= 0 ? last : fd);
  if (last >= 0) close(last);
}

int CLogFile::GetFileDescriptor() {
  LockGuard guard(m_Lock);
  return (m_bFileOpen && m_pFile) ? fileno(m_pFile) : -1;
}
