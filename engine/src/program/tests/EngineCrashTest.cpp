// The engine's crash callback behind the real crash filter, in a child
// process that faults while a second thread logs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "CrashTestSupport.h"
#include "EngineCrash.h"
#include "utils/CrashFilter.h"
#include "utils/Log.h"

TEST(EngineCrashTest, AFaultEndsTheEngineWithExitCodeOneAndALoggedReason) {
  const std::string path = std::string(::testing::TempDir()) + "enginecrash" + std::to_string(getpid()) + ".log";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FILE* file = fopen(path.c_str(), "w+");
    if (!file) _exit(3);
    g_Log.AttachFile(file, path.c_str());
    crash_testing::StartBusyThread();
    SetUnhandledExceptionFilter(CrashExceptionFilter);
    g_CrashCallback = EndEngineAfterFailure;
    // The fault that leaves malloc's lock taken needs the C library's heap;
    // under AddressSanitizer a plain fault stands in.
    if (crash_testing::kAddressSanitizer)
      crash_testing::FaultOnProtectedPage();
    else
      crash_testing::FaultInsideMalloc();
    _exit(4);
  }
  int status = 0;
  const bool ended = crash_testing::WaitForChild(child, &status);
  std::ifstream in(path);
  std::stringstream log;
  log << in.rdbuf();
  unlink(path.c_str());

  ASSERT_TRUE(ended) << "the engine hung in its crash path";
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(log.str().find("Registers: \n"), std::string::npos);
  EXPECT_NE(log.str().find(" - The engine ends after the failure above\n"), std::string::npos);
}
