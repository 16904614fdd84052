// The engine's log: every module writes time-stamped lines through
// g_Log.Printf. The text stays in memory for the whole run; once the
// application attaches a file, every write also goes to that file and is
// flushed at once, so the file is complete up to the last entry even when the
// process dies right after it.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "windows.h"

class CLog {
 public:
  CLog();
  virtual ~CLog();

  virtual bool Write(const char* text) = 0;
  virtual bool Close();
  virtual std::string GetText();
  std::string GetName();

  // Formats (at most 2045 characters are kept), stamps each new line with
  // "%02u:%02u:%02u:%04u - " of the local time and writes the result. One
  // call is one unit: other threads' lines never land inside it.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Stamps the text as Printf does. Returns the stamped text; atLineStart
  // becomes true when the text ended with a newline, else false.
  static std::string StampLines(const std::string& text, bool& atLineStart, const SYSTEMTIME& now);

  // Longest formatted text one Printf call keeps.
  static constexpr size_t kMaxFormatted = 2045;

  // The crash path's writer, safe inside a signal handler: each line of the
  // text gets Printf's stamp (the local time, by the zone offset that Printf
  // last saw) and goes out in one write(2) to the attached file, or to the
  // standard error stream when none is attached. It takes no lock and uses
  // neither the heap nor stdio, so a fault inside malloc, stdio or a log call,
  // on this thread or another, cannot stop it. These lines stay out of the
  // in-memory text; a line longer than kMaxSignalSafeLine is cut there.
  // A descriptor of 0 or more writes to that one instead.
  void WriteFromSignalHandler(const char* text, int descriptor = -1);
  static constexpr size_t kMaxSignalSafeLine = 480;
  // The attached file's descriptor as WriteFromSignalHandler sees it, -1
  // without one; safe inside a signal handler.
  int SignalSafeDescriptor() const { return m_SignalSafeDescriptor.load(); }

 protected:
  // One re-entrant lock over each whole Printf and each direct Write: the
  // crash handler logs on a thread that may already be inside a log call.
  CRITICAL_SECTION m_Lock;
  bool m_bLineStart;
  bool m_bFileOpen;
  std::string m_Name;
  // The attached file's descriptor for WriteFromSignalHandler, -1 without one.
  std::atomic<int> m_SignalSafeDescriptor{-1};
};

class CLogFile : public CLog {
 public:
  CLogFile();
  ~CLogFile() override;

  bool Write(const char* text) override;
  bool Close() override;
  std::string GetText() override;

  // Attaches a stream opened by the caller. A null stream leaves the log
  // unattached and the name unchanged.
  void AttachFile(FILE* file, const char* path);
  // The attached stream's descriptor, or -1: the crash handler writes to it
  // without going through stdio.
  int GetFileDescriptor();

  // The in-memory text is kept below this size: past it, the oldest lines
  // after the first kKeptHead bytes give way to one line that counts them,
  // so the start-up lines and the latest ones stay for an error report.
  static constexpr size_t kMaxText = 1u << 20;
  static constexpr size_t kKeptHead = 1u << 16;

 protected:
  FILE* m_pFile;
  std::string m_Text;

 private:
  void TrimText();
  size_t m_HeadEnd = 0;  // where the gap line starts, 0 while nothing was left out
  size_t m_GapEnd = 0;   // where the text after the gap line starts
  unsigned long long m_LeftOut = 0;
};

// Points at the main log; nothing writes to it.
class CExternLog : public CLogFile {
 public:
  explicit CExternLog(CLogFile* main) : m_pMain(main) {}
  CLogFile* m_pMain;
};

extern CLogFile g_Log;
extern CExternLog g_ExternLog;
