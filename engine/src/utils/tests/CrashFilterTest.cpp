#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "utils/CrashFilter.h"
#include "utils/Log.h"

namespace {
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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

bool g_called = false;
void MarkCalled() { g_called = true; }
}  // namespace

TEST(CrashFilterTest, WritesFortyRowsAndRegistersAndReturnsExecuteHandler) {
  std::vector<uint32_t> fakeStack(400);
  for (size_t i = 0; i < fakeStack.size(); ++i) fakeStack[i] = 0xA0000000u + uint32_t(i);
  EXCEPTION_RECORD record{};
  record.ExceptionAddress = reinterpret_cast<PVOID>(0x1234);
  CONTEXT context{};
  context.Esp = ULONG_PTR(fakeStack.data());
  context.Eax = 0xEA;
  EXCEPTION_POINTERS pointers{&record, &context};

  g_CrashCallback = nullptr;
  const size_t before = g_Log.GetText().size();
  EXPECT_EQ(CrashExceptionFilter(&pointers), EXCEPTION_EXECUTE_HANDLER);
  const std::string text = g_Log.GetText().substr(before);
  EXPECT_NE(text.find("Exception Address: <0x1234>\n"), std::string::npos);
  const auto rows = DumpRows(text);
  ASSERT_EQ(rows.size(), 40u);
  for (const auto& row : rows) EXPECT_EQ(CountWords(row), 10) << row;
  EXPECT_NE(rows[0].find("0xa0000000 0xa0000001 "), std::string::npos) << "lowest address first";
  EXPECT_NE(rows[39].find("0xa000018f "), std::string::npos);
  EXPECT_NE(text.find("Registers: \n"), std::string::npos);
  EXPECT_NE(text.find("EAX: 0xea\tEBX: 0x0"), std::string::npos);
  EXPECT_NE(text.find("SegCS: 0x0\tSegDS: 0x0\tFlags: 0x0\n"), std::string::npos);

  g_CrashCallback = MarkCalled;
  CrashExceptionFilter(&pointers);
  EXPECT_TRUE(g_called);
  g_CrashCallback = nullptr;
}

TEST(CrashFilterTest, DumpStopsAtUnmappedMemory) {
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
  const size_t before = g_Log.GetText().size();
  EXPECT_EQ(CrashExceptionFilter(&pointers), EXCEPTION_EXECUTE_HANDLER);
  const auto rows = DumpRows(g_Log.GetText().substr(before));
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(CountWords(rows[9]), 10);
  EXPECT_NE(rows[10].find("unreadable"), std::string::npos);
  munmap(region, size_t(page));
}

TEST(CrashFilterTest, RealCrashLeavesDumpInLogFileAndRunsCallback) {
  const std::string path = std::string(::testing::TempDir()) + "crash" + std::to_string(getpid()) + ".log";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FILE* f = fopen(path.c_str(), "w+");
    if (!f) _exit(3);
    g_Log.AttachFile(f, path.c_str());
    g_Log.Printf("child started\n");
    g_CrashCallback = [] { g_Log.Printf("crash callback ran\n"); };
    SetUnhandledExceptionFilter(CrashExceptionFilter);
    volatile int* nowhere = nullptr;
    *nowhere = 42;
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("child started"), std::string::npos);
  EXPECT_NE(text.find("Exception Address: <0x"), std::string::npos);
  const auto rows = DumpRows(text);
  EXPECT_GE(rows.size(), 1u);
  EXPECT_LE(rows.size(), 41u);
  EXPECT_EQ(CountWords(rows[0]), 10);
  EXPECT_NE(text.find("EIP: 0x"), std::string::npos);
  EXPECT_NE(text.find("crash callback ran"), std::string::npos);
  unlink(path.c_str());
}
