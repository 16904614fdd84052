#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform_log.h"
#include "test_support/Files.h"
#include "test_support/LogText.h"
#include "utils/Log.h"

namespace {
SYSTEMTIME At(WORD h, WORD m, WORD s, WORD ms) {
  SYSTEMTIME t{};
  t.wHour = h;
  t.wMinute = m;
  t.wSecond = s;
  t.wMilliseconds = ms;
  return t;
}

using test_support::ReadFile;

std::string TempPath(const char* name) {
  return std::string(::testing::TempDir()) + name + std::to_string(getpid());
}
}  // namespace

TEST(LogStampTest, LinesAreStampedAsDocumented) {
  const SYSTEMTIME t = At(9, 5, 7, 42);
  const struct {
    const char* name;
    bool lineStart;
    const char* text;
    const char* expected;
    bool expectedLineStart;
  } cases[] = {
      {"two lines", true, "A\nB\n", "09:05:07:0042 - A\n09:05:07:0042 - B\n", true},
      {"continues an open line", false, "B\n", "B\n", true},
      {"open line stays open", true, "A", "09:05:07:0042 - A", false},
      {"lone newline", true, "\n", "09:05:07:0042 - \n", true},
      {"empty text at line start", true, "", "09:05:07:0042 - ", false},
      {"inner newline of an open line", false, "x\ny", "x\n09:05:07:0042 - y", false},
      {"blank lines in between", true, "a\n\nb\n", "09:05:07:0042 - a\n09:05:07:0042 - \n09:05:07:0042 - b\n", true},
  };
  for (const auto& c : cases) {
    bool flag = c.lineStart;
    EXPECT_EQ(CLog::StampLines(c.text, flag, t), c.expected) << c.name;
    EXPECT_EQ(flag, c.expectedLineStart) << c.name;
  }
  bool flag = true;
  EXPECT_EQ(CLog::StampLines("x\n", flag, At(23, 59, 59, 999)), "23:59:59:0999 - x\n");
}

TEST(LogFileTest, PrintfStampsWritesThroughAndKeepsEverythingInMemory) {
  CLogFile log;
  log.Printf("before %d\n", 1);  // memory only: no file yet
  EXPECT_TRUE(log.Close()) << "closing without a file changes nothing";

  const std::string path = TempPath("logfile");
  FILE* f = fopen(path.c_str(), "w+");
  ASSERT_NE(f, nullptr);
  log.AttachFile(f, path.c_str());
  EXPECT_EQ(log.GetName(), path);
  log.Printf("A");
  log.Printf("B\n");
  EXPECT_TRUE(log.Write("raw"));

  // Flushed at each write: readable before the log closes. What was logged
  // before the file came is in it too, first.
  const std::string file = ReadFile(path);
  ASSERT_EQ(file.size(), 16u + 9u + 16u + 3u + 3u);
  EXPECT_EQ(file.substr(16, 9), "before 1\n");
  EXPECT_EQ(file.substr(25 + 2, 1), ":");
  EXPECT_EQ(file.substr(25 + 13, 3), " - ");
  EXPECT_EQ(file.substr(25 + 16), "AB\nraw");
  EXPECT_EQ(file, log.GetText());

  log.Close();
  log.Printf("after\n");
  EXPECT_EQ(ReadFile(path).find("after"), std::string::npos);
  EXPECT_NE(log.GetText().find("after"), std::string::npos);

  CLogFile other;
  other.AttachFile(nullptr, "/nowhere");
  EXPECT_EQ(other.GetName(), "") << "a null stream leaves the name unchanged";
  unlink(path.c_str());
}

namespace {
std::string Repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}
}  // namespace

// A long text is cut to 2045 bytes; one that ended its line still does, so
// that the next line keeps its own stamp. The cut falls before a character
// that would not fit whole: half a character before the line feed is not
// UTF-8. Through the platform layer's log too, which cuts at 2047 before it
// forwards a line here.
TEST(LogFileTest, LongTextIsCutTo2045BytesOfWholeCharactersAndKeepsItsLineEnd) {
  const std::string x(3000, 'x');
  const std::string cyrillic = Repeated("\xD0\xAF", 1500), euros = Repeated("\xE2\x82\xAC", 1000);
  const struct {
    const char* name;
    std::string text;
    std::string kept;  // after the stamp
  } cases[] = {
      {"a part line", x, std::string(CLog::kMaxFormatted, 'x')},
      {"a whole line", x + "\n", std::string(CLog::kMaxFormatted - 1, 'x') + "\n"},
      {"just longer, a whole line", std::string(CLog::kMaxFormatted, 'y') + "\n",
       std::string(CLog::kMaxFormatted - 1, 'y') + "\n"},
      {"just as long, a whole line", std::string(CLog::kMaxFormatted - 1, 'z') + "\n",
       std::string(CLog::kMaxFormatted - 1, 'z') + "\n"},
      {"lines, the last cut", "first\n" + x + "\n", "first\n" + std::string(16, '.') +
                                                     std::string(CLog::kMaxFormatted - 7, 'x') + "\n"},
      // 2045 bytes would end with the lead byte of the 1023rd letter.
      {"two-byte letters, a part line", cyrillic, Repeated("\xD0\xAF", 1022)},
      {"two-byte letters, a whole line", "x" + cyrillic + "\n", "x" + Repeated("\xD0\xAF", 1021) + "\n"},
      {"three-byte signs, a part line", euros, Repeated("\xE2\x82\xAC", 681)},
      {"three-byte signs, a whole line", "xx" + euros + "\n", "xx" + Repeated("\xE2\x82\xAC", 680) + "\n"},
  };
  for (const bool throughPlatform : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (throughPlatform ? ", through the platform layer" : ""));
      CLogFile log;
      if (throughPlatform) {
        static CLogFile* s_Log = nullptr;
        s_Log = &log;
        platform::SetLogSink([](const char* text) { s_Log->Printf("%s", text); });
        platform::Log("%s", c.text.c_str());
        platform::SetLogSink(nullptr);
      } else {
        log.Printf("%s", c.text.c_str());
      }
      log.Printf("next\n");
      const std::string text = log.GetText();
      ASSERT_GT(text.size(), 16u);
      // The stamps are times; the middle line's is not compared.
      std::string kept = text.substr(16, c.kept.size());
      if (c.kept.compare(0, 6, "first\n") == 0 && kept.size() > 22) kept.replace(6, 16, std::string(16, '.'));
      EXPECT_EQ(kept, c.kept);
      const std::string last = text.substr(16 + c.kept.size());
      if (c.kept.back() != '\n') {
        EXPECT_EQ(last, "next\n") << "a part line goes on where it was cut";
        continue;
      }
      ASSERT_EQ(last.size(), 16u + 5u) << "the next line is glued on: ..." << text.substr(16 + c.kept.size() - 20);
      EXPECT_EQ(last.substr(2, 1), ":") << "the next line has no stamp: " << last;
      EXPECT_EQ(last.substr(16), "next\n");
    }
  }
}

// The crash path's writer cuts a long line as Printf does, before a
// character that would not fit whole, and goes on with the next line.
TEST(LogFileTest, TheCrashPathCutsALongLineBeforeACharacterThatDoesNotFit) {
  static_assert(CLog::kMaxSignalSafeLine == 480, "the cases are measured for lines of 480 bytes");
  const struct {
    const char* name;
    std::string line;
    std::string kept;
  } cases[] = {
      {"ASCII", std::string(600, 'x'), std::string(480, 'x')},
      {"two-byte letters", "x" + Repeated("\xD0\xAF", 400), "x" + Repeated("\xD0\xAF", 239)},
      {"three-byte signs", "x" + Repeated("\xE2\x82\xAC", 200), "x" + Repeated("\xE2\x82\xAC", 159)},
      {"four-byte signs, the last just fits", Repeated("\xF0\x9F\x8E\xB5", 200),
       Repeated("\xF0\x9F\x8E\xB5", 120)},
      {"four-byte signs, three bytes of the last fit", "x" + Repeated("\xF0\x9F\x8E\xB5", 200),
       "x" + Repeated("\xF0\x9F\x8E\xB5", 119)},
  };
  for (const auto& c : cases) {
    const std::string path = TempPath("crashpath");
    FILE* f = fopen(path.c_str(), "w+");
    ASSERT_NE(f, nullptr) << c.name;
    CLogFile log;
    log.WriteFromSignalHandler((c.line + "\nnext\n").c_str(), fileno(f));
    fclose(f);
    EXPECT_EQ(test_support::WithoutLogStamps(ReadFile(path)), c.kept + "\nnext\n") << c.name;
    unlink(path.c_str());
  }
}

// A package that fails to open logs a line per attempt; a screensaver left
// running for days must not hold every such line in memory, nor leave them
// all on disk. The file is capped as the memory is, in both ways the engine
// opens it: new, and appended to earlier runs (the benchmark's), whose part
// stays as it was.
TEST(LogFileTest, MemoryTextAndFileStayBoundedAndKeepFirstAndLatestLines) {
  const struct {
    const char* mode;
    const char* earlier;
  } cases[] = {{"w+", ""}, {"ab", "an earlier run's line\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string path = TempPath("logcap");
    std::ofstream(path, std::ios::binary) << c.earlier;
    FILE* f = fopen(path.c_str(), c.mode);
    ASSERT_NE(f, nullptr);
    CLogFile log;
    log.AttachFile(f, path.c_str());
    log.Printf("first line\n");
    const int attempts = 100000;  // about 12 MB of lines
    for (int i = 0; i < attempts; ++i)
      log.Printf("Can't open package \"/home/user/scenes/clock-%06d.sss\": No such file or directory (%d)\n", i, i);
    log.Printf("last line\n");

    const std::string text = log.GetText();
    EXPECT_LE(text.size(), CLogFile::kMaxText);
    EXPECT_EQ(text.find("first line\n"), 16u);
    EXPECT_NE(text.find("clock-000000.sss"), std::string::npos) << "the first lines are kept";
    EXPECT_NE(text.find("clock-099999.sss"), std::string::npos) << "the latest lines are kept";
    EXPECT_NE(text.find(" bytes of log left out here]\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 10), "last line\n");
    // Every kept line is whole: stamped, or the one line that counts the gap.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
      ASSERT_TRUE((line.size() > 16 && line.substr(13, 3) == " - ") || line.find("left out here]") != std::string::npos)
          << line;
    log.Printf("after the cut\n");
    const std::string file = ReadFile(path);
    EXPECT_EQ(file, c.earlier + log.GetText()) << "the file holds the earlier runs and what the memory holds";
    log.Close();
    unlink(path.c_str());
  }
}

// Two benchmark runs in one process append to one file, each attaching it
// anew: every line reaches it once, in order, whether or not the first run
// closed its stream, and when more was logged between them than the memory
// keeps.
TEST(LogFileTest, AttachingASecondFileWritesEachLineOnce) {
  const struct {
    const char* name;
    bool closeFirst;
    int linesBetween;
  } cases[] = {{"still open", false, 1}, {"closed before", true, 1}, {"closed, then much more", true, 20000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath("logruns");
    unlink(path.c_str());
    CLogFile log;
    log.Printf("before the first file\n");
    FILE* first = fopen(path.c_str(), "ab");
    ASSERT_NE(first, nullptr);
    log.AttachFile(first, path.c_str());
    log.Printf("first run\n");
    if (c.closeFirst) log.Close();
    for (int i = 0; i < c.linesBetween; ++i) log.Printf("between the runs %06d %s\n", i, std::string(60, '-').c_str());
    FILE* second = fopen(path.c_str(), "ab");
    ASSERT_NE(second, nullptr);
    log.AttachFile(second, path.c_str());
    log.Printf("second run\n");

    const std::string file = ReadFile(path);
    std::vector<std::string> lines;
    std::istringstream in(file);
    for (std::string line; std::getline(in, line);)
      if (line.find(" bytes of log left out here]") == std::string::npos) lines.push_back(line.substr(16, 16));
    ASSERT_GE(lines.size(), 4u) << file;
    EXPECT_EQ(lines[0], "before the first") << file;
    EXPECT_EQ(lines[1], "first run") << file;
    EXPECT_EQ(lines.back(), "second run") << file;
    for (size_t i = 2; i + 1 < lines.size(); ++i) ASSERT_EQ(lines[i], "between the runs") << i << ": " << file;
    if (c.linesBetween == 1) {
      EXPECT_EQ(lines.size(), 4u) << file;
    }
    const std::string text = log.GetText();
    EXPECT_LE(text.size(), CLogFile::kMaxText);
    EXPECT_EQ(file, text) << "the file holds what the memory holds";
    log.Close();
    unlink(path.c_str());
  }
}

TEST(LogFileTest, ConcurrentPrintfNeverTearsLines) {
  CLogFile log;
  const int threads = 8, lines = 500;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&log, t] {
      for (int i = 0; i < lines; ++i) log.Printf("thread %d line %d %s\n", t, i, "payload-payload-payload");
    });
  for (auto& w : workers) w.join();

  std::istringstream in(log.GetText());
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    ASSERT_EQ(line.size() > 16 ? line.substr(13, 3) : "", " - ") << line;
    int t = -1, i = -1;
    char payload[64] = {};
    ASSERT_EQ(sscanf(line.c_str() + 16, "thread %d line %d %63s", &t, &i, payload), 3) << line;
    EXPECT_STREQ(payload, "payload-payload-payload");
  }
  EXPECT_EQ(count, threads * lines);
}

TEST(LogGlobalTest, MainLogExistsBeforeMainAndCollectsPlatformLines) {
  const size_t before = g_Log.GetText().size();
  g_Log.Printf("global %s\n", "line");
  EXPECT_GT(g_Log.GetText().size(), before);
  EXPECT_EQ(g_ExternLog.m_pMain, &g_Log);
}

namespace {
// A log whose lock a test can hold, as a thread inside a write holds it.
class HeldLog : public CLogFile {
 public:
  void Hold() { EnterCriticalSection(&m_Lock); }
  void Release() { LeaveCriticalSection(&m_Lock); }
};
}  // namespace

// The crash path's record is the file's last line: it waits for the thread
// inside a write to let go, and neither that thread's line nor a later one
// comes after it.
TEST(LogFileTest, NothingReachesTheFileAfterTheFinalRecord) {
  const std::string path = TempPath("logend");
  FILE* f = fopen(path.c_str(), "w+");
  ASSERT_NE(f, nullptr);
  HeldLog log;
  log.AttachFile(f, path.c_str());
  log.Printf("before the fault\n");
  std::atomic<bool> holding{false};
  std::thread writer([&] {
    log.Hold();
    holding = true;
    // Still inside its write when the record is made.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    log.Write("a line under way\n");
    log.Release();
  });
  while (!holding) std::this_thread::yield();
  log.EndWithRecord("The engine ends after the failure above\n");
  log.Printf("a line after the record\n");
  writer.join();
  // The record keeps the lock for the process's end; the test gives it back.
  log.Release();
  const std::string file = ReadFile(path);
  const std::string last = " - The engine ends after the failure above\n";
  ASSERT_GE(file.size(), last.size()) << file;
  EXPECT_EQ(file.substr(file.size() - last.size()), last) << file;
  EXPECT_EQ(file.find("a line after the record"), std::string::npos) << file;
  unlink(path.c_str());
}
