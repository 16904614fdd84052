// Registration with the benchmark framework: the file's exact content and
// place, the folders made on the way, removal, and the registry form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/BenchroveRegistration.h"
#include "test_support/Files.h"
#include "win32_testing/TempFolder.h"
#include "windows.h"

namespace {
using test_support::ReadFile;

// 2026-06-14 12:34:56 in UTC.
constexpr time_t kRegistrationTime = 1781440496;

// Gives each test a registration root of its own, chosen through BENCHROVE_DIR, and a fixed time
// zone. Both are process-wide environment settings, so TearDown has to take them back before
// another test runs.
class BenchroveRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept because a test may point HOME at a temporary folder; TearDown puts it back even when an
    // ASSERT leaves the test early.
    if (const char* home = getenv("HOME")) m_Home = home;
    // The expected texts hold a clock time, so the zone must not depend on the machine. tzset
    // makes the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    // None of these three folders exists yet, so a registration succeeds only if it makes the
    // whole chain itself.
    setenv("BENCHROVE_DIR", (m_Folder / "not/yet/there").c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", m_Home.c_str(), 1);
    unsetenv("BENCHROVE_DIR");
    unsetenv("TZ");
    tzset();
  }
  // Where location 1 puts the file: below BENCHROVE_DIR, then one folder each for the company and
  // the application, with the version as the file's name.
  std::string RegistrationFile() const {
    return m_Folder / "not/yet/there/Benchrove/RegisteredApps/KORVIMANE/Quillomer 3D Screensaver/1.0.0";
  }

  win32_testing::TempFolder m_Folder{"benchrove"};
  std::string m_Home;
};

TEST_F(BenchroveRegistrationTest, TheFileNamesTheProgramByItsFullPath) {
  // A folder far longer than the old 260-byte limit, with a blank in it.
  const std::string folder = "/opt/long " + std::string(300, 'd') + "/";
  // The program's path is split after its last slash, so the install root keeps that slash: folder
  // itself, not folder without its end.
  const BenchroveRegistrationValues values = EngineRegistrationValues(folder + "engine", kRegistrationTime);
  ASSERT_EQ(brRegisterApplication(1, EngineBenchroveIdentity(), values), 1);
  // The whole file is compared, so the padding before each colon, the blank second line and the
  // order of the keys are all part of the format held here.
  EXPECT_EQ(ReadFile(RegistrationFile()),
            "BRREG 1.0\n"
            "\n"
            "INSTALL_ROOT_PATH : " + folder + "\n"
            "ENTRY_EXE         : " + folder + "engine\n"
            "INSTALL_DATETIME  : 2026-06-14 12:34:56\n"
            "REGION            : en_EN\n");
  // No temporary file may stay behind next to the finished one.
  EXPECT_FALSE(std::filesystem::exists(RegistrationFile() + ".tmp"));

  // A second registration replaces the file with its own time.
  ASSERT_EQ(brRegisterApplication(1, EngineBenchroveIdentity(),
                                  EngineRegistrationValues(folder + "engine", kRegistrationTime + 61)),
            1);
  // 61 seconds after 12:34:56 is 12:35:57, which changes both minutes and seconds, so a file left
  // from the first call cannot pass.
  EXPECT_NE(ReadFile(RegistrationFile()).find("INSTALL_DATETIME  : 2026-06-14 12:35:57\n"), std::string::npos);

  // "-install" registers the program that runs, by its real path.
  ASSERT_EQ(RegisterBenchroveApplication(), 1);
  // The link is read here independently, so the expected path does not come from the code under
  // test.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string text = ReadFile(RegistrationFile());
  EXPECT_NE(text.find("ENTRY_EXE         : " + self + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("INSTALL_ROOT_PATH : " + self.substr(0, self.rfind('/') + 1) + "\n"), std::string::npos);
}

TEST_F(BenchroveRegistrationTest, RemovalTakesTheFileAndLeavesTheFolders) {
  // Removing what is not there counts as success, so an uninstall can be repeated. At this point
  // not even the root folder exists.
  EXPECT_EQ(UnregisterBenchroveApplication(), 1) << "nothing registered yet";
  ASSERT_EQ(RegisterBenchroveApplication(), 1);
  EXPECT_EQ(UnregisterBenchroveApplication(), 1);
  EXPECT_FALSE(std::filesystem::exists(RegistrationFile()));
  // Only the version's file goes. The company's folder stays, as it may hold registrations of
  // other applications.
  EXPECT_TRUE(std::filesystem::is_directory(m_Folder / "not/yet/there/Benchrove/RegisteredApps/KORVIMANE"));
}

TEST_F(BenchroveRegistrationTest, WhereRegistrationFails) {
  const BenchroveRegistrationValues values = EngineRegistrationValues("/opt/engine", kRegistrationTime);
  const BenchroveIdentity identity = EngineBenchroveIdentity();

  // A file standing where a folder of the path should be.
  std::filesystem::create_directories(m_Folder / "blocked/Benchrove/RegisteredApps");
  // A regular file takes the place of the company's folder, so the folders below it cannot be made
  // and registration must answer 0.
  std::ofstream(m_Folder / "blocked/Benchrove/RegisteredApps/KORVIMANE") << "x";
  setenv("BENCHROVE_DIR", (m_Folder / "blocked").c_str(), 1);
  EXPECT_EQ(brRegisterApplication(1, identity, values), 0);

  // A location whose variable is unset, and codes that name no location.
  unsetenv("BENCHROVE_DIR");
  EXPECT_EQ(brRegisterApplication(1, identity, values), 0);
  EXPECT_EQ(brUnregisterApplication(1, identity), 0);
  // The code must name a single location. 3 is refused although 1 and 2 are each valid, because it
  // is their sum and not a place of its own.
  for (int code : {0, 3, 16, -1}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(brRegisterApplication(code, identity, values), 0);
  }
  // Location 2 lies in the home folder and does not depend on BENCHROVE_DIR, which is unset here.
  EXPECT_EQ(BenchroveLocationFolder(2), std::string(getenv("HOME")) + "/.Benchrove/RegisteredApps");
}

TEST_F(BenchroveRegistrationTest, AbsoluteAndRelativeFoldersAreMadeAsGiven) {
  // The doubled slash and the one at the end give empty path parts, which must be skipped and not
  // taken as folders to make.
  EXPECT_TRUE(brMakeDirectories(m_Folder / "a//b/c/"));
  EXPECT_TRUE(std::filesystem::is_directory(m_Folder / "a/b/c"));
  // A relative path is made below the current folder.
  const std::filesystem::path before = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is set back before anything is checked;
  // the checks use paths below m_Folder.
  std::filesystem::current_path(m_Folder.Path());
  EXPECT_TRUE(brMakeDirectories("rel/x"));
  std::filesystem::current_path(before);
  EXPECT_TRUE(std::filesystem::is_directory(m_Folder / "rel/x"));
}

TEST_F(BenchroveRegistrationTest, TheRegistryFormHoldsTheSameFourValues) {
  win32_testing::TempRegistry registry;
  const BenchroveIdentity identity = EngineBenchroveIdentity();
  const BenchroveRegistrationValues values = EngineRegistrationValues("/opt/engine", kRegistrationTime);
  const char key[] = "SOFTWARE\\Benchrove\\RegisteredApps\\KORVIMANE\\Quillomer 3D Screensaver\\1.0.0";
  for (int location : {8, 15}) {
    SCOPED_TRACE(location);
    // Location 8 is the current user's hive and 15 the machine's; the key below them is the same.
    const HKEY root = location == 8 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    EXPECT_EQ(brUnregisterApplication(location, identity), 1) << "nothing registered yet";
    ASSERT_EQ(brRegisterApplication(location, identity, values), 1);
    HKEY opened;
    ASSERT_EQ(RegOpenKeyExA(root, key, 0, KEY_READ, &opened), ERROR_SUCCESS);
    const std::pair<const char*, std::string> expected[] = {{"INSTALL_ROOT_PATH", "/opt/"},
                                                            {"ENTRY_EXE", "/opt/engine"},
                                                            {"INSTALL_DATETIME", "2026-06-14 12:34:56"},
                                                            {"REGION", "en_EN"}};
    for (const auto& [name, text] : expected) {
      char data[256] = {};
      // RegQueryValueExA overwrites size with the length it read, so it is set anew for each
      // value. Left at the 12 bytes of "/opt/engine" with its terminator, it would be too small
      // for the 20 of the date.
      DWORD size = sizeof(data), type = 0;
      ASSERT_EQ(RegQueryValueExA(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
      EXPECT_EQ(type, DWORD(REG_SZ));
      EXPECT_EQ(std::string(data), text) << name;
    }
    RegCloseKey(opened);
    EXPECT_EQ(brUnregisterApplication(location, identity), 1);
    // The key itself must be gone, not just its four values.
    EXPECT_NE(RegOpenKeyExA(root, key, 0, KEY_READ, &opened), ERROR_SUCCESS);
  }
}
}  // namespace

TEST_F(BenchroveRegistrationTest, TheFrameworkReadsRegistrationsBack) {
  const struct {
    const char* name;
    std::string text;
    bool ok;
    const char* region;
    // The exact text expected on stderr. It is empty for the refused texts too: the parser reports
    // those by its result alone, and only an unknown name draws a warning while reading goes on.
    const char* warnings;
  } cases[] = {
      {"the header alone", "BRREG 1.0\n", true, "", ""},
      {"another minor version", "BRREG 1.7\n\nREGION : de_DE\n", true, "de_DE", ""},
      {"blanks, tabs and CR LF trimmed", "  BRREG 1.0 \r\n\r\n\tREGION\t:  en_EN \r\n", true, "en_EN", ""},
      {"a name outside the four keys", "BRREG 1.0\nCOLOUR : red\nREGION : x\n", true, "x",
       "Warning: Unknown name 'COLOUR'\n"},
      {"another major version", "BRREG 2.0\nREGION : x\n", false, "", ""},
      {"a header too short", "BRREG 1\n", false, "", ""},
      {"not a registration", "INSTALL_ROOT_PATH : /\n", false, "", ""},
      {"a line without a colon", "BRREG 1.0\nREGION x\n", false, "", ""},
      {"nothing", "", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BenchroveRegistrationValues values;
    testing::internal::CaptureStderr();
    EXPECT_EQ(brParseRegistrationText(c.text, values), c.ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings);
    // After a refusal the values are not looked at, so nothing is promised about what they hold.
    if (c.ok) {
      EXPECT_EQ(values.region, c.region);
    }
  }

  // What "-install" writes reads back whole, and a registration found in
  // two locations is listed once with both codes.
  win32_testing::TempFolder home("home");
  // Location 2 writes below HOME, so the test moves it to a temporary folder to keep the user's
  // real registrations out of the way.
  setenv("HOME", home.Path().c_str(), 1);
  // The folder's name holds a colon and a blank, much like the separator after a key. It reads
  // back whole only if a line is split at its first colon.
  const BenchroveRegistrationValues values = EngineRegistrationValues("/opt/a: b/engine", kRegistrationTime);
  ASSERT_EQ(brRegisterApplication(1, EngineBenchroveIdentity(), values), 1);
  ASSERT_EQ(brRegisterApplication(2, EngineBenchroveIdentity(), values), 1);
  std::vector<BenchroveRegisteredApplication> found;
  // Both searches fill the same list. The second finds the same application and version again and
  // must add its code to the existing entry instead of appending another.
  brFindRegistrations(1, found);
  brFindRegistrations(2, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].identity.application, "Quillomer 3D Screensaver");
  EXPECT_EQ(found[0].identity.version, "1.0.0");
  // The codes combine as bits: 1 for the first location and 2 for the second give 3.
  EXPECT_EQ(found[0].locations, 3);
  EXPECT_EQ(found[0].values.installRootPath, "/opt/a: b/");
  EXPECT_EQ(found[0].values.entryExe, "/opt/a: b/engine");
  EXPECT_EQ(found[0].values.installDateTime, "2026-06-14 12:34:56");
  EXPECT_EQ(found[0].values.region, "en_EN");

  testing::internal::CaptureStderr();
  BenchroveRegistrationValues none;
  // Unlike a text that does not parse, a file that cannot be opened is reported on stderr as well
  // as by the result.
  EXPECT_FALSE(brReadRegistrationFile(m_Folder / "missing", none));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't open '" + (m_Folder / "missing") + "' for read.\n");
}
