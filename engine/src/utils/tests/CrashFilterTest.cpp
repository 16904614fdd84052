#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CrashChildWait.h"
#include "CrashTestSupport.h"
#include "test_support/Files.h"
#include "utils/CrashFilter.h"
#include "utils/Log.h"

namespace {
using test_support::ReadFile;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Rows of the stack dump: the lines between "Stack:" and the blank line.
std::vector<std::string> DumpRows(const std::string& text) {
  std::vector<std::string> rows;
  bool inDump = false;
  for (const std::string& line : Lines(text)) {
    if (line.find("Stack:") != std::string::npos) {
      inDump = true;
      continue;
    }
    if (!inDump) continue;
    if (line.size() <= 16) break;  // the stamped blank line ends it
    rows.push_back(line);
  }
  return rows;
}

int CountWords(const std::string& row) {
  int n = 0;
  for (size_t pos = row.find("0x"); pos != std::string::npos; pos = row.find("0x", pos + 2)) ++n;
  return n;
}

// Milliseconds of the day in a line's stamp "hh:mm:ss:mmmm - ", or -1.
long StampMilliseconds(const std::string& line) {
  unsigned h, m, s, ms;
  char dash;
  if (sscanf(line.c_str(), "%2u:%2u:%2u:%4u %c", &h, &m, &s, &ms, &dash) != 5 || dash != '-') return -1;
  return ((long(h) * 60 + m) * 60 + s) * 1000 + ms;
}

std::string LineWith(const std::string& text, const std::string& part) {
  for (const std::string& line : Lines(text))
    if (line.find(part) != std::string::npos) return line;
  return std::string();
}

bool g_called = false;
void MarkCalled() { g_called = true; }

// The main log writes to a file of its own during each test.
class CrashFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Path = std::string(::testing::TempDir()) + "crashfilter" + std::to_string(getpid()) + ".log";
    FILE* file = fopen(m_Path.c_str(), "w+");
    ASSERT_NE(file, nullptr);
    g_Log.AttachFile(file, m_Path.c_str());
  }
  void TearDown() override {
    g_Log.Close();
    unlink(m_Path.c_str());
  }
  std::string Written() const { return ReadFile(m_Path); }

  std::string m_Path;
};
}  // namespace

TEST_F(CrashFilterTest, WritesFortyRowsAndRegistersAndReturnsExecuteHandler) {
  std::vector<uint32_t> fakeStack(400);
  for (size_t i = 0; i < fakeStack.size(); ++i) fakeStack[i] = 0xA0000000u + uint32_t(i);
  EXCEPTION_RECORD record{};
  record.ExceptionAddress = reinterpret_cast<PVOID>(0x1234);
  CONTEXT context{};
  context.Esp = ULONG_PTR(fakeStack.data());
  context.Eax = 0xEA;
  context.EFlags = 0x10246;
  EXCEPTION_POINTERS pointers{&record, &context};

  g_Log.Printf("before the fault\n");
  g_CrashCallback = nullptr;
  EXPECT_EQ(CrashExceptionFilter(&pointers), EXCEPTION_EXECUTE_HANDLER);
  const std::string text = Written();
  EXPECT_NE(text.find("Exception Address: <0x1234>\n"), std::string::npos) << text;
  const auto rows = DumpRows(text);
  ASSERT_EQ(rows.size(), 40u);
  for (const auto& row : rows) EXPECT_EQ(CountWords(row), 10) << row;
  EXPECT_NE(rows[0].find("0xa0000000 0xa0000001 "), std::string::npos) << "lowest address first";
  EXPECT_NE(rows[39].find("0xa000018f "), std::string::npos);
  EXPECT_NE(text.find("Registers: \n"), std::string::npos);
  EXPECT_NE(text.find("EAX: 0xea\tEBX: 0x0\tECX: 0x0\tEDX: 0x0\n"), std::string::npos);
  EXPECT_NE(text.find("ESP: 0x" + [&] {
    char hex[32];
    snprintf(hex, sizeof(hex), "%lx", (unsigned long)context.Esp);
    return std::string(hex);
  }() + "\n"), std::string::npos);
  EXPECT_NE(text.find("SegCS: 0x0\tSegDS: 0x0\tFlags: 0x10246\n"), std::string::npos);

  // Every line is stamped with the local time, as Printf stamps them.
  const long before = StampMilliseconds(LineWith(text, "before the fault"));
  const long fault = StampMilliseconds(LineWith(text, "Exception Address"));
  ASSERT_GE(before, 0);
  ASSERT_GE(fault, 0) << LineWith(text, "Exception Address");
  const long apart = (fault - before + 86400000) % 86400000;
  EXPECT_LT(apart, 5000) << "the crash lines' stamps are in the local zone";
  for (const auto& row : rows) EXPECT_GE(StampMilliseconds(row), 0) << row;

  g_CrashCallback = MarkCalled;
  CrashExceptionFilter(&pointers);
  EXPECT_TRUE(g_called);
  g_CrashCallback = nullptr;
}

TEST_F(CrashFilterTest, DumpStopsAtUnmappedMemory) {
  const long page = sysconf(_SC_PAGESIZE);
  char* region = static_cast<char*>(mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(region, MAP_FAILED);
  munmap(region + page, size_t(page));
  // 100 readable words (10 rows), then the gap.
  EXCEPTION_RECORD record{};
  CONTEXT context{};
  context.Esp = ULONG_PTR(region + page - 400);
  EXCEPTION_POINTERS pointers{&record, &context};
  EXPECT_EQ(CrashExceptionFilter(&pointers), EXCEPTION_EXECUTE_HANDLER);
  const auto rows = DumpRows(Written());
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(CountWords(rows[9]), 10);
  EXPECT_NE(rows[10].find("unreadable"), std::string::npos);
  munmap(region, size_t(page));
}

// Real faults in a child process, each with the filter installed the way the
// engine installs it. The parent waits a bounded time: a crash path that
// hangs fails the test instead of stalling the run.
namespace {
struct CrashRun {
  bool ended = false;  // false: it hung and was killed
  int status = 0;
  std::string log;
};

CrashRun RunCrashingChild(void (*callback)(), void (*fault)(), bool secondThread) {
  const std::string path =
      std::string(::testing::TempDir()) + "crashchild" + std::to_string(getpid()) + ".log";
  CrashRun run;
  const pid_t child = fork();
  if (child == 0) {
    FILE* f = fopen(path.c_str(), "w+");
    if (!f) _exit(3);
    g_Log.AttachFile(f, path.c_str());
    g_Log.Printf("child started\n");
    if (secondThread) crash_testing::StartBusyThread();
    g_CrashCallback = callback;
    SetUnhandledExceptionFilter(CrashExceptionFilter);
    fault();
    _exit(4);
  }
  if (child < 0) return run;
  run.ended = crash_testing::WaitForChild(child, &run.status);
  run.log = ReadFile(path);
  unlink(path.c_str());
  return run;
}

void LogCallback() { g_Log.WriteFromSignalHandler("crash callback ran\n"); }
void LogAndEndCallback() {
  g_Log.WriteFromSignalHandler("crash callback ran\n");
  _exit(7);
}

// The busy thread's lines may land between the post-mortem's; each line
// stays whole.
// A second thread that faults once the first fault's callback lets it.
std::atomic<bool> g_SecondMayFault{false};
void FaultHereAndOnASecondThread() {
  pthread_t thread;
  pthread_create(
      &thread, nullptr,
      [](void*) -> void* {
        while (!g_SecondMayFault) usleep(1000);
        crash_testing::FaultOnProtectedPage();
        return nullptr;
      },
      nullptr);
  crash_testing::FaultOnProtectedPage();
}
void LetTheSecondFaultThenEnd() {
  g_SecondMayFault = true;
  timespec pause{0, 300 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  g_Log.WriteFromSignalHandler("crash callback ran\n");
  _exit(7);
}

void ExpectPostMortem(const std::string& written) {
  std::string log;
  for (const std::string& line : Lines(written))
    if (line.find("second thread") == std::string::npos) log += line + "\n";
  EXPECT_NE(log.find("child started"), std::string::npos);
  EXPECT_NE(log.find("Exception Address: <0x"), std::string::npos) << log;
  const auto rows = DumpRows(log);
  ASSERT_GE(rows.size(), 1u);
  EXPECT_LE(rows.size(), 41u);
  EXPECT_EQ(CountWords(rows[0]), 10);
  EXPECT_NE(log.find("EIP: 0x"), std::string::npos);
  EXPECT_NE(log.find("SegCS: 0x"), std::string::npos);
  EXPECT_NE(log.find("crash callback ran\n"), std::string::npos);
}
}  // namespace

TEST(CrashFilterProcessTest, RealCrashLeavesDumpInLogFileAndRunsCallback) {
  const CrashRun run = RunCrashingChild(LogCallback, crash_testing::FaultOnProtectedPage, false);
  ASSERT_TRUE(run.ended) << "the crash path hung";
  // The callback returned: the fault's own signal ends the process.
  ASSERT_TRUE(WIFSIGNALED(run.status)) << "exit status " << WEXITSTATUS(run.status);
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  ExpectPostMortem(run.log);
}

// A fault on another thread while the first is being written down waits for
// the first one's end instead of ending the process halfway.
TEST(CrashFilterProcessTest, ASecondFaultLeavesTheFirstPostMortemWhole) {
  const CrashRun run = RunCrashingChild(LetTheSecondFaultThenEnd, FaultHereAndOnASecondThread, false);
  ASSERT_TRUE(run.ended) << "the crash path hung; it wrote:\n" << run.log;
  ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << WTERMSIG(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), 7);
  ExpectPostMortem(run.log);
}

TEST(CrashFilterProcessTest, FaultInsideMallocWhileAnotherThreadLogs) {
  if (crash_testing::kAddressSanitizer) GTEST_SKIP() << "the fault needs the C library's own heap";
  const CrashRun run = RunCrashingChild(LogAndEndCallback, crash_testing::FaultInsideMalloc, true);
  ASSERT_TRUE(run.ended) << "the crash path hung; it wrote:\n" << run.log;
  ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << WTERMSIG(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), 7);
  ExpectPostMortem(run.log);
}
