// The engine's log: every module writes time-stamped lines through
// g_Log.Printf. The text stays in memory for the whole run; once the
// application attaches a file, what was kept before goes to it, then every
// write too, flushed at once, so the file is complete up to the last entry
// even when the process dies right after it.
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

  // Formats (at most 2045 bytes are kept, cut before a character that does
  // not fit whole; a text cut short still ends its line when the whole text
  // did: platform::FormatLogText), stamps each new line with
  // "%02u:%02u:%02u:%04u - " of the local time and writes the result. One
  // call is one unit: other threads' lines never land inside it.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Stamps the text as Printf does. Returns the stamped text; atLineStart
  // becomes true when the text ended with a newline, else false.
  static std::string StampLines(const std::string& text, bool& atLineStart, const SYSTEMTIME& now);

  // Longest formatted text, in bytes, one Printf call keeps.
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

  // Attaches a stream opened by the caller and writes to it what the memory
  // kept so far that no stream received yet: a later run in the same process
  // (the benchmark's second) appends each line once. A stream attached before
  // is closed. A null stream leaves the log unattached and the name
  // unchanged. A stream the log shares with others (the standard error
  // stream) is not capped: its earlier part is not the log's alone.
  void AttachFile(FILE* file, const char* path, bool capped = true);
  // The attached stream's descriptor, or -1: the crash handler writes to it
  // without going through stdio.
  int GetFileDescriptor();

  // The crash path's last word, safe inside a signal handler: the record
  // (stamped as WriteFromSignalHandler stamps) becomes the file's last line.
  // A write under way on another thread is waited for, a bounded while and
  // without blocking; from then on other threads' lines reach neither the
  // file nor the memory. The lock is never given back: the process ends.
  void EndWithRecord(const char* record);
  // How long EndWithRecord waits for another thread's write to finish.
  static constexpr int kEndWaitMilliseconds = 500;

  // The in-memory text is kept below this size: past it, the oldest lines
  // after the first kKeptHead bytes give way to one line that counts them,
  // so the start-up lines and the latest ones stay for an error report. The
  // attached file is then written again from the memory: a run left going
  // for days leaves no file larger than this either.
  static constexpr size_t kMaxText = 1u << 20;
  static constexpr size_t kKeptHead = 1u << 16;

 protected:
  FILE* m_pFile;
  std::string m_Text;

 private:
  void TrimText();
  // Cuts the file back to where this run began and writes the file's part of
  // the memory's text there; false when the stream cannot be cut.
  bool RewriteFile();
  // Keeps a position in the text on the same line when TrimText leaves out
  // lines before it; one inside what was left out moves to the gap line.
  size_t AfterTrim(size_t position, size_t cut, size_t gapSize) const;
  long m_FileStart = -1;
  // Set by EndWithRecord: nothing more is written.
  std::atomic<bool> m_bEnded{false};
  size_t m_HeadEnd = 0;  // where the gap line starts, 0 while nothing was left out
  size_t m_GapEnd = 0;   // where the text after the gap line starts
  unsigned long long m_LeftOut = 0;
  size_t m_Filed = 0;      // the text before this reached a stream
  size_t m_FilePart = 0;   // where the attached stream's part of the text begins
};

// Points at the main log; nothing writes to it.
class CExternLog : public CLogFile {
 public:
  explicit CExternLog(CLogFile* main) : m_pMain(main) {}
  CLogFile* m_pMain;
};

extern CLogFile g_Log;
extern CExternLog g_ExternLog;
