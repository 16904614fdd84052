// The engine's crash callback behind the real crash filter, in a child
// process that faults inside malloc while a second thread logs and
// allocates; the program it starts again is a script that writes down how it
// was started. And the date rule that allows one report a day.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "CrashChildWait.h"
#include "CrashTestSupport.h"
#include "EngineCrash.h"
#include "ErrorReport.h"
#include "test_support/Files.h"
#include "utils/CrashFilter.h"
#include "utils/Log.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"

namespace {
using test_support::ReadFile;

std::string DateOf(int64_t utcSeconds, long offset) {
  char text[7];
  ReportDateOf(utcSeconds, offset, text);
  return text;
}

long LocalOffsetNow() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return local.tm_gmtoff;
}
}  // namespace

TEST(ReportDateTest, DaysAreTheLocalCalendarsAsSixDigits) {
  char text[7];
  FormatReportDate(5, 3, 2010, text);
  EXPECT_STREQ(text, "050310");

  // 2010-03-05 12:00:00 UTC and moments around midnights, years and a leap day.
  const int64_t noon = 1267790400;
  const struct {
    int64_t utc;
    long offset;
    const char* date;
  } cases[] = {
      {noon, 0, "050310"},
      {noon + 11 * 3600 + 59 * 60 + 59, 0, "050310"},  // 23:59:59
      {noon + 12 * 3600, 0, "060310"},                 // midnight
      {noon + 11 * 3600, 3600, "060310"},              // 23:00 UTC is the next day an hour east
      {noon - 12 * 3600, -1, "040310"},                // midnight UTC is the day before just west
      {951782400, 0, "290200"},                        // 2000-02-29
      {946684799, 0, "311299"},                        // 1999-12-31 23:59:59
      {0, -3600, "311269"},                            // before 1970
      {4107542400, 0, "010300"},                       // 2100-03-01 (2100 has no 29 February)
  };
  for (const auto& c : cases) EXPECT_EQ(DateOf(c.utc, c.offset), c.date) << c.utc << " " << c.offset;

  // Against the C library over many days and zones.
  for (int64_t t = 0; t < 4102444800; t += 86400 * 37 + 3607) {
    for (long offset : {-36000L, -3600L, 0L, 19800L, 46800L}) {
      const time_t shifted = time_t(t + offset);
      tm civil{};
      gmtime_r(&shifted, &civil);
      char expected[32];
      snprintf(expected, sizeof(expected), "%02d%02d%02d", civil.tm_mday, civil.tm_mon + 1, civil.tm_year % 100);
      ASSERT_EQ(DateOf(t, offset), expected) << t << " " << offset;
    }
  }
  EXPECT_EQ(DateOf(time(nullptr), LocalOffsetNow()), error_report::TodayReportDate());

  const struct {
    const char* stored;
    bool madeToday;
  } stored[] = {{"050310", true}, {"", false}, {"040310", false}, {"05031", false}, {"0503100", false},
                {"050310 ", false}};
  for (const auto& s : stored) EXPECT_EQ(ReportMadeToday(s.stored, "050310"), s.madeToday) << s.stored;
}

namespace {
// A stand-in for the engine: it writes its arguments, the files it holds
// open and its blocked signals, then ends. Bash keeps the signal mask it was
// started with (dash clears it), and reads it itself: a shell blocks every
// signal while it forks, so a child's read of the mask may catch that.
const char* const kRecorder =
    "#!/bin/bash\n"
    "out=\"$(dirname \"$0\")/started\"\n"
    "{ for a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done\n"
    "  ls -l /proc/$$/fd\n"
    "  while read -r key value; do [ \"$key\" = SigBlk: ] && printf 'SigBlk:\\t%s\\n' \"$value\"; done \\\n"
    "    < /proc/$$/status; } > \"$out.part\"\n"
    "mv \"$out.part\" \"$out\"\n";

// Waits for the stand-in's file. One that is to come is waited for as long
// as a hang would take: a loaded machine starts it late. One that must not
// come is looked for the seconds a start takes on an idle machine, and
// more: a wrong start that a busy machine makes later still fails the next
// run on an idle one.
void WaitForTheStandIn(const std::string& started, bool comes) {
  win32_testing::WaitUntil([&] { return access(started.c_str(), F_OK) == 0; }, comes ? 600 : 5, 20);
}

struct CrashOutcome {
  bool ended = false;  // false: the crash path hung and the child was killed
  int status = 0;
  std::string log;
  std::string started;  // what the stand-in wrote; empty when it never ran
};

CrashOutcome CrashWithStoredDate(const win32_testing::TempFolder& folder, const std::string& stored, bool relaunched) {
  const std::string recorder = folder / "engine";
  {
    std::ofstream script(recorder);
    script << kRecorder;
  }
  chmod(recorder.c_str(), 0755);
  const std::string logPath = folder / "Quillomer ZR.log";
  CrashOutcome outcome;
  const pid_t child = fork();
  if (child == 0) {
    FILE* file = fopen(logPath.c_str(), "w+");
    if (!file) _exit(3);
    g_Log.AttachFile(file, logPath.c_str());
    g_Log.Printf("child started\n");
    PrepareCrashRelaunch(recorder, stored, LocalOffsetNow());
    crash_testing::StartBusyThread();
    SetUnhandledExceptionFilter(CrashExceptionFilter);
    g_CrashCallback = RelaunchForErrorReport;
    // The fault that leaves malloc's lock taken needs the C library's heap;
    // under AddressSanitizer a plain fault stands in.
    if (crash_testing::kAddressSanitizer)
      crash_testing::FaultOnProtectedPage();
    else
      crash_testing::FaultInsideMalloc();
    _exit(4);
  }
  if (child < 0) return outcome;
  outcome.ended = crash_testing::WaitForChild(child, &outcome.status);
  // The relaunch was made before the crashed process ended; the stand-in
  // takes a moment to run.
  WaitForTheStandIn(folder / "started", relaunched);
  outcome.log = ReadFile(logPath);
  outcome.started = ReadFile(folder / "started");
  return outcome;
}
}  // namespace

// A fault ends the engine with exit code 1 and, unless a report was made
// today, starts the program again with "/SHOWEXCEPTION" and the log's path:
// within the time limit although the fault struck inside malloc while
// another thread was allocating (a crash path that needs the heap hangs
// there).
TEST(EngineCrashTest, AFaultInsideMallocRelaunchesForTheReportOnceADay) {
  const std::string today = error_report::TodayReportDate();
  const struct {
    const char* what;
    std::string stored;
    bool relaunched;
  } cases[] = {
      {"no report made yet", "", true},
      {"a report made on another day", today == "010100" ? "020100" : "010100", true},
      {"a report made today", today, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    win32_testing::TempFolder folder("enginecrash");
    const CrashOutcome outcome = CrashWithStoredDate(folder, c.stored, c.relaunched);
    ASSERT_TRUE(outcome.ended) << "the engine hung in its crash path\n" << outcome.log;
    ASSERT_TRUE(WIFEXITED(outcome.status)) << "signal " << WTERMSIG(outcome.status);
    EXPECT_EQ(WEXITSTATUS(outcome.status), 1);
    EXPECT_NE(outcome.log.find("Exception Address: <0x"), std::string::npos) << outcome.log;
    EXPECT_NE(outcome.log.find("Registers: \n"), std::string::npos);
    EXPECT_NE(outcome.log.find(" - The engine ends after the failure above\n"), std::string::npos);
    if (!c.relaunched) {
      EXPECT_EQ(outcome.started, "") << "no second start on the day of a report";
      EXPECT_NE(outcome.log.find("An error report was made today already"), std::string::npos);
      continue;
    }
    ASSERT_NE(outcome.started, "") << "the program was not started again\n" << outcome.log;
    // The file ends with the crash: the second thread's later lines never
    // reach it, and the new instance reads this very file.
    const std::string last = " - The engine ends after the failure above\n";
    ASSERT_GE(outcome.log.size(), last.size());
    EXPECT_EQ(outcome.log.substr(outcome.log.size() - last.size()), last);
    EXPECT_EQ(outcome.started.find("arg:/SHOWEXCEPTION\narg:" + folder / "Quillomer ZR.log" + "\nt"), 0u)
        << outcome.started;
    // Nothing of the crashed process goes along: not its log, not the
    // signals its handler blocked.
    EXPECT_EQ(outcome.started.find("Quillomer ZR.log", outcome.started.find("\nt")), std::string::npos)
        << outcome.started;
    EXPECT_NE(outcome.started.find("SigBlk:\t0000000000000000"), std::string::npos) << outcome.started;
  }
}

// A failure in ordinary code (the frame's fatal start-up errors) takes the
// same way out.
TEST(EngineCrashTest, AFailureOutsideASignalHandlerRelaunchesToo) {
  win32_testing::TempFolder folder("enginefailure");
  const std::string recorder = folder / "engine";
  {
    std::ofstream script(recorder);
    script << kRecorder;
  }
  chmod(recorder.c_str(), 0755);
  const std::string logPath = folder / "engine.log";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FILE* file = fopen(logPath.c_str(), "w+");
    if (!file) _exit(3);
    g_Log.AttachFile(file, logPath.c_str());
    PrepareCrashRelaunch(recorder, "", 0);
    RelaunchForErrorReport();
  }
  int status = 0;
  ASSERT_TRUE(crash_testing::WaitForChild(child, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  WaitForTheStandIn(folder / "started", true);
  EXPECT_EQ(ReadFile(folder / "started").find("arg:/SHOWEXCEPTION\narg:" + logPath + "\n"), 0u);
}
