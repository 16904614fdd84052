#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform_log.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace {
void Discard(const char*) {}
}  // namespace

TEST(Win32CommandLineTest, QuotedArgumentsSplitBackUnchanged) {
  const std::vector<std::string> cases[] = {
      {"/usr/bin/Quillomer ZR 3D Screensaver.scr", "/s"},
      {"prog", "", "a b", "tab\there", "quote\"inside", "\"", "trailing\\", "two\\\\", "\\\\server\\share\\"},
      {"prog", "back\\\"slash quote", "x\\\\\"y", "-p:0x3e00007", "new\nline"},
      {"prog"},
  };
  for (const auto& arguments : cases) {
    const std::string line = win32::BuildCommandLine(arguments);
    EXPECT_EQ(win32::SplitCommandLine(line), arguments) << line;
  }
  // The program name is always quoted, so a blank in it never looks like the
  // start of the switches.
  EXPECT_EQ(win32::BuildCommandLine({"/opt/a b/x.scr", "/s"}), "\"/opt/a b/x.scr\" /s");
  EXPECT_EQ(win32::BuildCommandLine({"/tmp/odd\"name", "/c"}), "\"/tmp/oddname\" /c");
}

TEST(Win32CommandLineTest, SplitsAsTheCRuntimeDoes) {
  const struct {
    const char* line;
    std::vector<std::string> expected;
  } cases[] = {
      {"prog \"a b c\" d e", {"prog", "a b c", "d", "e"}},
      {"prog \"ab\\\"c\" \"\\\\\" d", {"prog", "ab\"c", "\\", "d"}},
      {"prog a\\\\\\d \"de fg\" h", {"prog", "a\\\\\\d", "de fg", "h"}},
      {"prog a\\\\\\\"b c d", {"prog", "a\\\"b", "c", "d"}},
      {"prog a\\\\\\\\\"b c\" d e", {"prog", "a\\\\b c", "d", "e"}},
      {"\"C:\\Program Files\\x.scr\" /p 1234", {"C:\\Program Files\\x.scr", "/p", "1234"}},
      {"\"unterminated name", {"unterminated name"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(win32::SplitCommandLine(c.line), c.expected) << c.line;
}

TEST(Win32CommandLineTest, OwnCommandLineStartsWithTheQuotedProgram) {
  const std::string line = GetCommandLineA();
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line[0], '"');
  EXPECT_NE(line.find("platform_win32_tests"), std::string::npos) << line;
}

TEST(Win32ProcessTest, StartsInTheGivenFolderAndWaits) {
  win32_testing::TempFolder folder;
  PROCESS_INFORMATION info{};
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  std::string line = "/bin/sh -c \"pwd > where.txt; exit 7\"";
  ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder.Path().c_str(), &startup,
                             &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(info.hThread));
  EXPECT_TRUE(CloseHandle(info.hProcess));
  EXPECT_FALSE(CloseHandle(info.hProcess));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_FAILED);

  std::ifstream where(folder.Path() + "/where.txt");
  std::string text;
  std::getline(where, text);
  EXPECT_EQ(fs::canonical(text), fs::canonical(folder.Path()));
}

TEST(Win32ProcessTest, TimedWaitAndSignalExitCode) {
  PROCESS_INFORMATION info{};
  std::string line = "sleep 30";  // searched on PATH
  ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 20), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  kill(pid_t(info.dwProcessId), SIGTERM);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 128u + SIGTERM);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

namespace {
// Starts `sleep 30` through an intermediate process that ends as the case
// says once its child runs; the sleeper's id, or -1. This process adopts the
// orphan, so that it can see how the sleeper ends.
pid_t StartSleeperUnder(bool parentKilled, int parentDeathSignal, pid_t* parent) {
  int ends[2];
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || pipe(ends) != 0) return -1;
  *parent = fork();
  if (*parent == 0) {
    close(ends[0]);
    PROCESS_INFORMATION info{};
    pid_t child = -1;
    if (win32::SpawnProcess("sleep", {"sleep", "30"}, nullptr, nullptr, &info, parentDeathSignal))
      child = pid_t(info.dwProcessId);
    if (write(ends[1], &child, sizeof(child)) != ssize_t(sizeof(child))) _exit(2);
    // Killed, or alive until the test ends it.
    if (!parentKilled) pause();
    pause();
    _exit(0);
  }
  close(ends[1]);
  pid_t child = -1;
  if (read(ends[0], &child, sizeof(child)) != ssize_t(sizeof(child))) child = -1;
  close(ends[0]);
  if (parentKilled) {
    kill(*parent, SIGKILL);
    waitpid(*parent, nullptr, 0);
    *parent = -1;
  }
  return child;
}
}  // namespace

// The module's engine is to end with the module, however the module ends:
// the parent-death signal reaches the child when its parent is killed, and
// only then, and a child started without one runs on.
TEST(Win32ProcessTest, TheParentDeathSignalComesWhenTheParentIsKilled) {
  const struct {
    const char* name;
    bool parentKilled;
    int parentDeathSignal;
    int exitCode;  // the sleeper's within 10 s, -1 for still running
  } cases[] = {
      {"parent killed", true, SIGTERM, 128 + SIGTERM},
      {"parent alive", false, SIGTERM, -1},
      {"parent killed, no signal asked for", true, 0, -1},
  };
  for (const auto& c : cases) {
    pid_t parent = -1;
    const pid_t sleeper = StartSleeperUnder(c.parentKilled, c.parentDeathSignal, &parent);
    ASSERT_GT(sleeper, 0) << c.name;
    int exitCode = -1;
    // The signal comes at once; a loaded machine may take a while to run
    // the sleeper's end. One that is not due would come within the 2 s.
    win32_testing::WaitUntil([&] { return (exitCode = win32_testing::ExitCode(sleeper)) >= 0; },
                             c.exitCode < 0 ? 2 : 10);
    EXPECT_EQ(exitCode, c.exitCode) << c.name;
    if (exitCode < 0) {
      kill(sleeper, SIGKILL);
      waitpid(sleeper, nullptr, 0);
    }
    if (parent > 0) {
      kill(parent, SIGKILL);
      waitpid(parent, nullptr, 0);
    }
  }
}

namespace {
// The signals of a "Sig..." line of /proc/<pid>/status (a mask in hex).
bool StatusHasSignal(pid_t pid, const char* field, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(std::string(field) + ":", 0) == 0)
      return (std::stoull(line.substr(strlen(field) + 1), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}
}  // namespace

// The engine is started with its requests to end held until its main takes
// them: one that comes while it still loads its libraries (passed on by the
// module, or the parent-death signal) waits for it, where the default
// action would end it. A child started without the hold ends at once.
TEST(Win32ProcessTest, AChildStartedWithItsRequestsHeldKeepsThemPending) {
  const struct {
    const char* name;
    int parentDeathSignal;  // 0: the posix_spawn start
    bool held;
  } cases[] = {
      {"held, with a parent-death signal", SIGTERM, true},
      {"held, without", 0, true},
      {"not held", SIGTERM, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(win32::SpawnProcess("sleep", {"sleep", "30"}, nullptr, nullptr, &info, c.parentDeathSignal, c.held));
    const pid_t child = pid_t(info.dwProcessId);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
      EXPECT_EQ(StatusHasSignal(child, "SigBlk", signal), c.held) << strsignal(signal);
    kill(child, SIGTERM);
    // A signal that is let in ends the sleeper at once; one held would have
    // done so within the second.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 1000), c.held ? WAIT_TIMEOUT : WAIT_OBJECT_0);
    if (c.held) {
      EXPECT_TRUE(StatusHasSignal(child, "ShdPnd", SIGTERM)) << "the request waits";
      kill(child, SIGKILL);
      WaitForSingleObject(info.hProcess, INFINITE);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
}

TEST(Win32ProcessTest, FailuresSetTheLastError) {
  platform::SetLogSink(Discard);
  win32_testing::TempFolder folder;
  const std::string plain = folder.Path() + "/not executable";
  std::ofstream(plain) << "data";
  const struct {
    const char* name;
    std::string line;
    const char* directory;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"missing program", "\"" + folder.Path() + "/missing\"", nullptr, 0, ERROR_FILE_NOT_FOUND},
      {"not executable", "\"" + plain + "\"", nullptr, 0, ERROR_ACCESS_DENIED},
      {"missing folder", "/bin/true", "/nonexistent/folder", 0, ERROR_FILE_NOT_FOUND},
      {"suspended", "/bin/true", nullptr, CREATE_SUSPENDED, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    PROCESS_INFORMATION info{};
    std::string line = c.line;
    SetLastError(0);
    EXPECT_FALSE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, c.flags, nullptr, c.directory, nullptr,
                                &info))
        << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
    // The same failures through the start that asks for a parent-death
    // signal, whose child reports a failed exec back.
    if (c.flags) continue;
    const std::vector<std::string> arguments = win32::SplitCommandLine(c.line);
    SetLastError(0);
    EXPECT_FALSE(win32::SpawnProcess(arguments[0], arguments, c.directory, nullptr, &info, SIGTERM)) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name << ", with a parent-death signal";
  }
  platform::SetLogSink(nullptr);
}

TEST(Win32FileTest, AttributesOfFilesFoldersAndMissingPaths) {
  win32_testing::TempFolder folder;
  const std::string file = folder.Path() + "/engine";
  std::ofstream(file) << "x";
  EXPECT_EQ(GetFileAttributesA(folder.Path().c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesA((folder.Path() + "/missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA(""), INVALID_FILE_ATTRIBUTES);
}

// The named mutex as a lock file: a second holder (another process, as two
// engines started together) finds it taken until the first handle closes,
// and a holder that dies drops it with its descriptors.
TEST(Win32MutexTest, ASecondHolderFindsTheNameTakenUntilTheFirstLetsGo) {
  win32_testing::TempFolder runtime("mutex-runtime");
  const char* previous = getenv("XDG_RUNTIME_DIR");
  const std::string saved = previous ? previous : "";
  setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);

  HANDLE first = CreateMutexA(nullptr, FALSE, "Test mutex");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  EXPECT_TRUE(fs::exists(runtime / "Test mutex.lock"));

  // Another process asks for the same name.
  auto otherProcessFindsItTaken = [] {
    const pid_t child = fork();
    if (child == 0) {
      HANDLE second = CreateMutexA(nullptr, FALSE, "Test mutex");
      _exit(second && GetLastError() == DWORD(ERROR_ALREADY_EXISTS) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
  };
  EXPECT_TRUE(otherProcessFindsItTaken());
  ASSERT_TRUE(CloseHandle(first));
  EXPECT_FALSE(otherProcessFindsItTaken());

  // A child that holds it and is killed leaves it free.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    CreateMutexA(nullptr, FALSE, "Test mutex");
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_TRUE(otherProcessFindsItTaken());
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  HANDLE again = CreateMutexA(nullptr, FALSE, "Test mutex");
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  CloseHandle(again);
  close(ready[0]);
  close(ready[1]);

  // A name that would leave the folder is refused.
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "../escape"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));

  if (previous) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}
