/*
 * Checks the base of the Win32 layer in a program without resources: message boxes, clocks,
 * critical sections, per-user folders, rectangles and the opening of log files. Much of it is
 * steered by environment variables, which the tests set before the call under test, and so depends
 * on process-wide state. The message box tests read their result in two places, the returned
 * button and the log text that a sink gathers in a global string. The folder and log tests build
 * the situation on disk inside a temporary folder, then compare both the returned path and what
 * lstat or stat reports.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform_log.h"
#include "test_support/Environment.h"
#include "win32_testing/TempFolder.h"
#include "windows.h"

namespace {
// Gathers the log across calls, since one message may arrive in several pieces; cleared before
// each case so that an earlier box's text can't satisfy a later check.
std::string g_captured;
// The sink receives just the text, with no pointer to a test's own data, which is why the string
// is global.
void Capture(const char* text) { g_captured += text; }

// The destructor takes the sink away but leaves the variable set, so a test that wants the
// interactive path has to unset it itself.
struct NonInteractiveScope {
  NonInteractiveScope() { setenv("QUILLOMER_NONINTERACTIVE", "1", 1); }
  ~NonInteractiveScope() { platform::SetLogSink(nullptr); }
};
}  // namespace

TEST(Win32MessageBoxTest, NonInteractiveLogsAndReturnsDefaultButton) {
  NonInteractiveScope scope;
  const struct {
    const char* name;
    // The button flags give an ordered row and MB_DEFBUTTONn picks the nth: Yes, No, Cancel with
    // MB_DEFBUTTON3 gives IDCANCEL. MB_OK has one button, so a third default falls back to IDOK.
    UINT type;
    int expected;
  } cases[] = {
      {"ok", MB_OK | MB_ICONERROR, IDOK},
      {"okcancel default 2", MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {"yesno", MB_YESNO, IDYES},
      {"yesno default 2", MB_YESNO | MB_DEFBUTTON2, IDNO},
      {"yesnocancel default 3", MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {"retrycancel", MB_RETRYCANCEL, IDRETRY},
      {"default beyond buttons falls back to first", MB_OK | MB_DEFBUTTON3, IDOK},
  };
  for (const auto& c : cases) {
    g_captured.clear();
    platform::SetLogSink(Capture);
    EXPECT_EQ(MessageBoxA(nullptr, "Device lost", "Quillomer", c.type), c.expected) << c.name;
    EXPECT_NE(g_captured.find("Device lost"), std::string::npos) << c.name;
    EXPECT_NE(g_captured.find("Quillomer"), std::string::npos) << c.name;
  }
}

// A box asked for where no display can be opened is answered by its
// default, and the log says that there is no display, naming DISPLAY.
TEST(Win32MessageBoxTest, WithoutADisplayTheLogSaysThereIsNone) {
  const struct {
    const char* name;
    const char* display;  // nullptr: unset
    const char* why;
  } cases[] = {
      {"DISPLAY unset", nullptr, "no display is named (DISPLAY is not set)"},
      {"a display without a server", ":987", "the display \":987\" named by DISPLAY cannot be opened"},
  };
  // SDL2's other way to show a box, a program on the PATH: a stand-in that
  // ends as when none is installed (an exit code of 128 or more, which SDL2
  // takes for a program it could not run).
  win32_testing::TempFolder folder("nobox");
  // The temporary stream closes at the end of this statement, so the script is fully written
  // before it can be run.
  std::ofstream(folder / "zenity") << "#!/bin/sh\nexit 255\n";
  chmod((folder / "zenity").c_str(), 0755);
  // The folder goes in front of the old PATH so that its zenity is found before an installed one.
  // The check on getenv matters because adding a null pointer to a std::string is undefined.
  test_support::ScopedVariable path("PATH", folder.Path() + ":" + (getenv("PATH") ? getenv("PATH") : "")),
      interactive("QUILLOMER_NONINTERACTIVE", nullptr), display("DISPLAY");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display.Set(c.display);
    g_captured.clear();
    platform::SetLogSink(Capture);
    // The default is the second button, so a box that merely answered IDOK would fail here.
    EXPECT_EQ(MessageBoxA(nullptr, "Can't find it", "Error!", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    platform::SetLogSink(nullptr);
    EXPECT_NE(g_captured.find(std::string("MessageBox could not be shown (there is no display to show it on: ") +
                              c.why + "); taking its default\n"),
              std::string::npos)
        << g_captured;
    EXPECT_EQ(g_captured.find("fonts"), std::string::npos) << g_captured;
  }
}

TEST(Win32TimeTest, CountersAdvanceAndAgree) {
  LARGE_INTEGER frequency, a, b;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_GT(frequency.QuadPart, 1000);
  ASSERT_TRUE(QueryPerformanceCounter(&a));
  // Both clocks are read before and after the same Sleep. Only lower bounds are checked, as a busy
  // machine may sleep much longer, and 19 leaves a millisecond for rounding.
  DWORD ms0 = timeGetTime();
  Sleep(20);
  ASSERT_TRUE(QueryPerformanceCounter(&b));
  DWORD ms1 = timeGetTime();
  double seconds = double(b.QuadPart - a.QuadPart) / double(frequency.QuadPart);
  EXPECT_GE(seconds, 0.019);
  // Unsigned subtraction holds across the counter's wrap: from 0xFFFFFFFA to 14 still gives 20.
  EXPECT_GE(ms1 - ms0, 19u);

  SYSTEMTIME t;
  GetLocalTime(&t);
  EXPECT_GE(t.wYear, 2020);
  EXPECT_GE(t.wMonth, 1);
  EXPECT_LE(t.wMonth, 12);
  EXPECT_LE(t.wHour, 23);
  EXPECT_LE(t.wMilliseconds, 999);
}

TEST(Win32SyncTest, CriticalSectionIsReentrantAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // the owner may enter again
  // Starts as true, so the check fails unless the other thread really was refused. The attempt
  // needs a second thread, since the owner would be let in again.
  bool otherGotIn = true;
  std::thread other([&] { otherGotIn = TryEnterCriticalSection(&cs); });
  other.join();
  EXPECT_FALSE(otherGotIn);
  // Two leaves for two enters; with one missing, the threads below would wait forever.
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);

  // A plain long on purpose of the check: without exclusion, increments from the 4 threads could
  // be lost and the sum fall short of 4 * 10000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&cs);
}

TEST(Win32SystemTest, SystemDirectoryFollowsOverrideAndIsCreated) {
  win32_testing::TempFolder tmp("sysdir");
  ASSERT_FALSE(tmp.Path().empty());
  // Two levels that don't exist yet, so the parent has to be created as well.
  const std::string wanted = tmp / "nested/state";
  test_support::ScopedVariable systemFolder("QUILLOMER_SYSTEM_DIR", wanted);
  char buffer[MAX_PATH];
  UINT n = GetSystemDirectoryA(buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer, n), wanted);
  struct stat st;
  EXPECT_EQ(stat(wanted.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  char tiny[4];
  // On success the returned length leaves out the closing zero; here it counts it. A path of 20
  // characters gives 20 in a large buffer and 21 for this one.
  EXPECT_EQ(GetSystemDirectoryA(tiny, sizeof(tiny)), wanted.size() + 1) << "too small a buffer asks for more";
  systemFolder.Unset();

  char module[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, module, sizeof(module)), 0u);
  // Tied to the test program's file name, so renaming the program means changing this text.
  EXPECT_NE(std::string(module).find("platform_win32_tests"), std::string::npos);
}

TEST(Win32RectTest, IntersectAndContain) {
  RECT a, b, out;
  SetRect(&a, 0, 0, 100, 50);
  SetRect(&b, 50, 25, 200, 200);
  // The overlap takes the larger left and top and the smaller right and bottom: max(0, 50), max(0,
  // 25), min(100, 200), min(50, 200).
  ASSERT_TRUE(IntersectRect(&out, &a, &b));
  EXPECT_EQ(out.left, 50);
  EXPECT_EQ(out.top, 25);
  EXPECT_EQ(out.right, 100);
  EXPECT_EQ(out.bottom, 50);
  SetRect(&b, 100, 0, 150, 50);  // touching edges do not overlap
  EXPECT_FALSE(IntersectRect(&out, &a, &b));
  EXPECT_TRUE(IsRectEmpty(&out));
  EXPECT_TRUE(PtInRect(&a, POINT{0, 0}));
  // Right and bottom edges lie outside a RECT, left and top inside: x = 0 is in, x = 100 is out.
  EXPECT_FALSE(PtInRect(&a, POINT{100, 10}));
}

// This program links no resource table: every lookup fails cleanly.
TEST(Win32ResourceTest, ProgramWithoutResourcesFindsNothing) {
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCE(101), RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
  // The callback returns TRUE, so the FALSE can't come from a stop it asked for. The error also
  // differs from that of a find.
  EXPECT_FALSE(EnumResourceTypesA(nullptr, [](HMODULE, LPSTR, LONG_PTR) -> BOOL { return TRUE; }, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_DATA_NOT_FOUND));
}

// Without HOME the folders come from the password database, never from a
// name under /tmp that another user may have made first.
TEST(Win32SystemTest, WithoutHomeTheFoldersComeFromThePasswordDatabase) {
  const struct passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  // Copied at once, because getpwuid returns static storage that a later call may overwrite.
  const std::string home = entry->pw_dir;
  // None of the variables that name the per-user folders.
  test_support::ScopedVariable noHome("HOME", nullptr), noConfig("XDG_CONFIG_HOME", nullptr),
      noState("XDG_STATE_HOME", nullptr), noRegistry("QUILLOMER_REGISTRY_DIR", nullptr),
      noSystem("QUILLOMER_SYSTEM_DIR", nullptr);
  EXPECT_EQ(win32::HomeDirectory(), home);
  EXPECT_EQ(win32::RegistryDirectory(), home + "/.config/quillomer");
  noHome.Set("relative/home");
  EXPECT_EQ(win32::HomeDirectory(), home) << "only an absolute HOME counts";
  noHome.Set("/home/elsewhere");
  EXPECT_EQ(win32::HomeDirectory(), "/home/elsewhere");
  // The answers follow HOME as it changes, so a value worked out once and kept would fail here.
  EXPECT_EQ(win32::RegistryDirectory(), "/home/elsewhere/.config/quillomer");
}

// The folder used in place of a home folder is ours alone: a name that
// another user made first, a link, or a folder others may enter is passed
// over for the next name, which every program of the user then finds.
TEST(Win32SystemTest, FallbackFolderIsCreatedByUsAndPrivate) {
  win32_testing::TempFolder tmp("fallback");
  const struct {
    const char* name;
    // Puts the name into the state under test. A plain function pointer can't carry captures, so
    // both paths are passed in.
    void (*prepare)(const std::string& base, const std::string& elsewhere);
    bool accepted;
  } cases[] = {
      {"missing", [](const std::string&, const std::string&) {}, true},
      {"ours already", [](const std::string& base, const std::string&) { mkdir(base.c_str(), 0700); }, true},
      {"a link to a folder", [](const std::string& base, const std::string& elsewhere) {
         symlink(elsewhere.c_str(), base.c_str());
       }, false},
      {"open to others",
       [](const std::string& base, const std::string&) {
         mkdir(base.c_str(), 0700);
         // mkdir's mode is cut down by the umask; chmod sets the open mode whatever the umask is.
         chmod(base.c_str(), 0777);
       },
       false},
      {"a file", [](const std::string& base, const std::string&) { std::ofstream(base) << "x"; }, false},
      {"another user's",
       [](const std::string& base, const std::string&) {
         mkdir(base.c_str(), 0700);
         // Without root the chown fails and the folder is removed, which turns the row into the
         // missing case; that is why its accepted field depends on geteuid().
         if (chown(base.c_str(), 65534, 65534) != 0) rmdir(base.c_str());  // only root can give it away
       },
       geteuid() != 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new number for each row keeps leftovers apart: row 0 uses quillomer-0, with quillomer-0-1
    // as its next name.
    const std::string base = tmp / ("quillomer-" + std::to_string(n++));
    const std::string elsewhere = base + "-theirs";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    c.prepare(base, elsewhere);
    const std::string folder = win32::FallbackFolderAt(base);
    ASSERT_FALSE(folder.empty());
    if (c.accepted) {
      EXPECT_EQ(folder, base);
    } else {
      EXPECT_EQ(folder, base + "-1");
    }
    // The second call meets the folder the first one made and has to take it as its own instead of
    // moving on to the next name.
    EXPECT_EQ(win32::FallbackFolderAt(base), folder) << "the next program finds the same folder";
    struct stat st;
    // lstat, not stat, so that a link to a folder wouldn't pass as a folder.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
  }
}

TEST(Win32SystemTest, FallbackFolderIsNoneWhenEveryNameIsTaken) {
  win32_testing::TempFolder tmp("fallback");
  const std::string base = tmp / "quillomer-0";
  // The base name and its suffixes up to -7 are occupied by plain files. If more names were tried,
  // they would have to be added here.
  for (const std::string& name : {base, base + "-1", base + "-2", base + "-3", base + "-4", base + "-5",
                                  base + "-6", base + "-7"})
    std::ofstream(name) << "x";
  EXPECT_EQ(win32::FallbackFolderAt(base), "");
}

// The log is opened without following a link placed where it goes: the
// file the link points at is left alone.
TEST(Win32SystemTest, OpenFileNoFollowRefusesALinkAndCreatesPrivateFiles) {
  win32_testing::TempFolder tmp("nofollow");
  const std::string victim = tmp / "victim.txt";
  std::ofstream(victim) << "precious";
  const std::string link = tmp / "engine.log";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  for (const char* mode : {"w+", "w", "a", "ab"}) {
    // Cleared so that ELOOP must come from this call and not from the mode before.
    errno = 0;
    EXPECT_EQ(win32::OpenFileNoFollow(link, mode), nullptr) << mode;
    EXPECT_EQ(errno, ELOOP) << mode;
  }
  std::stringstream kept;
  kept << std::ifstream(victim).rdbuf();
  // The "w" modes would have emptied the file had the link been followed.
  EXPECT_EQ(kept.str(), "precious");

  const std::string log = tmp / "new.log";
  FILE* file = win32::OpenFileNoFollow(log, "w+");
  ASSERT_NE(file, nullptr);
  fputs("line\n", file);
  fclose(file);
  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Opening the program's own earlier log must still work, and "a" has to keep the first line.
  file = win32::OpenFileNoFollow(log, "a");
  fputs("more\n", file);
  fclose(file);
  std::stringstream text;
  text << std::ifstream(log).rdbuf();
  EXPECT_EQ(text.str(), "line\nmore\n");
  EXPECT_EQ(win32::OpenFileNoFollow(log, "r"), nullptr) << "only for writing";
}
