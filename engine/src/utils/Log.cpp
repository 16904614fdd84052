#include "utils/Log.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "platform_log.h"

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
  int n = vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (n < 0) buffer[0] = '\0';

  LockGuard guard(m_Lock);
  SYSTEMTIME now;
  GetLocalTime(&now);
  const std::string stamped = StampLines(buffer, m_bLineStart, now);
  Write(stamped.c_str());
}

CLogFile::CLogFile() : m_pFile(nullptr) {}

CLogFile::~CLogFile() {
  if (m_bFileOpen && m_pFile) fclose(m_pFile);
  m_pFile = nullptr;
  m_bFileOpen = false;
}

bool CLogFile::Write(const char* text) {
  LockGuard guard(m_Lock);
  const size_t length = strlen(text);
  m_Text.append(text, length);
  if (m_Text.size() > kMaxText) TrimText();
  if (m_bFileOpen && m_pFile) {
    // Write errors are ignored: logging goes on in memory.
    fwrite(text, 1, length, m_pFile);
    fflush(m_pFile);
  }
  return true;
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
  m_GapEnd = m_HeadEnd + gap.size();
}

bool CLogFile::Close() {
  LockGuard guard(m_Lock);
  if (m_bFileOpen && m_pFile) fclose(m_pFile);
  m_pFile = nullptr;
  m_bFileOpen = false;
  return true;
}

std::string CLogFile::GetText() {
  LockGuard guard(m_Lock);
  return m_Text;
}

void CLogFile::AttachFile(FILE* file, const char* path) {
  LockGuard guard(m_Lock);
  m_pFile = file;
  if (file) {
    m_bFileOpen = true;
    m_Name = path ? path : "";
  }
}

int CLogFile::GetFileDescriptor() {
  LockGuard guard(m_Lock);
  return (m_bFileOpen && m_pFile) ? fileno(m_pFile) : -1;
}
