/*
 * Tests a registry kept in text files that answers the Windows Reg* calls on a POSIX system. The
 * format tests turn Key trees into text and back in memory with Serialize and Parse. The fixture
 * tests go through the Reg* calls and then check the hive file, its folder or the captured log.
 * Where a test needs a damaged, unreadable or left-over file, it writes that file by hand before
 * its first registry call, so that the call has to cope with it. Some tests fork children, which
 * report back through their exit codes.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "detail/registry_store.h"
#include "platform_log.h"
#include "win32_testing/TempFolder.h"
#include "windows.h"

namespace fs = std::filesystem;
using win32::registry::Key;
using win32::registry::Parse;
using win32::registry::Serialize;
using win32::registry::Value;

namespace {
// Lives at file scope because CaptureLog is handed only the text and has no fixture to reach.
std::string g_log;
void CaptureLog(const char* text) { g_log += text; }

// A private registry folder per test.
class RegistryTest : public ::testing::Test {
 protected:
  // Clearing comes first, so a search in g_log finds only what the current test caused.
  void SetUp() override {
    g_log.clear();
    platform::SetLogSink(CaptureLog);
  }
  void TearDown() override { platform::SetLogSink(nullptr); }
  std::string HivePath() const { return m_Registry.Path() + "/local-machine.registry"; }
  // Returns bare file names in whatever order the directory yields them, so callers search the
  // list and do not rely on positions.
  std::vector<std::string> FilesInDir() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_Registry.Path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  win32_testing::TempRegistry m_Registry;
};

const char kKey[] = "Software\\Korvimane\\Quillomer ZR 3D Screensaver";

// Stores exactly text.size() bytes, without a terminating zero: "3: de" takes 5 bytes, which the
// size checks rely on. A failed ASSERT here leaves only this helper; the calling test runs on.
void SetText(HKEY key, const char* name, const std::string& text) {
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()), DWORD(text.size())),
            ERROR_SUCCESS)
      << name;
}

// Opens and closes its own handle, so the answer does not depend on handles the test holds. The
// two markers tell a missing key from a failed query. When given, status holds the result of the
// open, replaced by that of the query if the open succeeded.
std::string QueryText(HKEY root, const char* path, const char* name, LONG* status = nullptr) {
  HKEY key;
  LONG result = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
  if (status) *status = result;
  if (result != ERROR_SUCCESS) return "<no key>";
  char buffer[4096];
  DWORD size = sizeof(buffer), type = 0;
  result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status) *status = result;
  // Building the string from the size keeps zero bytes: a REG_DWORD of 1 comes back as the four
  // bytes 1, 0, 0, 0.
  return result == ERROR_SUCCESS ? std::string(buffer, size) : "<no value>";
}
}  // namespace

TEST(RegistryFileFormatTest, AnyBytesRoundTripInNamesAndData) {
  // Each sample holds something the text format could trip over: its own quotes, percent signs and
  // brackets, line breaks, bytes above 0x7F, zeros. Samples with zeros need an explicit length,
  // since a plain literal would end at the first one.
  const std::string samples[] = {
      "",
      "3: de",
      std::string("ddMMyy\0", 7),
      "quote \" percent % brackets [x] backslash C:\\Games",
      "line\nfeed\r\ttab",
      "\x01\x7F\x80\xFF utf-8 \xC3\xA9",
      std::string("\0\0\0", 3),
  };
  Key hive;
  // The map is indexed by the lower-case name, while the name field keeps the spelling. Both have
  // to be set when a tree is built by hand.
  Key& settings = hive.subkeys["software"];
  settings.name = "Software";
  int n = 0;
  for (const std::string& bytes : samples) {
    // The counter rises twice per round, giving v0, b1, v2, b3 and so on, so no two names clash.
    // Only the "v" names carry the sample bytes, which tests escaping in names as well as in data.
    settings.values.push_back(Value{"v" + std::to_string(n++) + bytes, REG_SZ, bytes});
    settings.values.push_back(Value{"b" + std::to_string(n++), REG_BINARY, bytes});
  }
  const DWORD number = 0xDEADBEEF;
  settings.values.push_back(Value{"dword", REG_DWORD, std::string(reinterpret_cast<const char*>(&number), 4)});
  // One byte instead of four: written as an ordinary eight-digit number it would come back longer,
  // so the format must keep the true length along with the type.
  settings.values.push_back(Value{"short dword", REG_DWORD, "\x01"});
  Key& odd = settings.subkeys["odd [key] % \"name\" \\ here"];
  odd.name = "Odd [Key] % \"Name\" \\ here";
  hive.values.push_back(Value{"", REG_SZ, "the hive's own default value"});

  const std::string text = Serialize(hive);
  Key back;
  std::string error;
  ASSERT_TRUE(Parse(text, back, error)) << error << "\n" << text;
  // Equal texts cover the whole tree at once. The field checks below are still needed, because
  // something Serialize left out would be missing from both texts.
  EXPECT_EQ(Serialize(back), text);
  const Key* again = back.Find({"SOFTWARE"});
  ASSERT_NE(again, nullptr);
  // Must stop the test on a mismatch, as the loop indexes both lists with the same i.
  ASSERT_EQ(again->values.size(), settings.values.size());
  for (size_t i = 0; i < settings.values.size(); ++i) {
    EXPECT_EQ(again->values[i].name, settings.values[i].name) << i;
    EXPECT_EQ(again->values[i].type, settings.values[i].type) << i;
    EXPECT_EQ(again->values[i].data, settings.values[i].data) << i;
  }
  ASSERT_NE(again->Find({"ODD [KEY] % \"NAME\" \\ HERE"}), nullptr);
  EXPECT_EQ(again->Find({"odd [key] % \"name\" \\ here"})->name, odd.name);
  // One line per value: no raw line break may end up inside one.
  EXPECT_NE(text.find("\"dword\" = dword 0xDEADBEEF\n"), std::string::npos);
}

TEST(RegistryFileFormatTest, DamagedTextIsRejectedWithItsLine) {
  const struct {
    const char* name;
    const char* text;
    const char* where;
  } cases[] = {
      {"empty file", "", "no header"},
      {"foreign file", "[Software]\n", "line 1"},
      {"value outside a key", "quillomer-registry 1\n\"a\" = sz \"b\"\n", "line 2"},
      {"bad escape", "quillomer-registry 1\n[A]\n\"a\" = sz \"%G1\"\n", "line 3"},
      {"cut escape", "quillomer-registry 1\n[A]\n\"a\" = sz \"%4\"\n", "line 3"},
      {"unknown type", "quillomer-registry 1\n[A]\n\"a\" = text \"b\"\n", "line 3"},
      {"unterminated text", "quillomer-registry 1\n[A]\n\"a\" = sz \"b\n", "line 3"},
      {"text after value", "quillomer-registry 1\n[A]\n\"a\" = sz \"b\" c\n", "line 3"},
      {"bad dword", "quillomer-registry 1\n[A]\n\"a\" = dword 12\n", "line 3"},
      {"value twice", "quillomer-registry 1\n[A]\n\"a\" = sz \"b\"\n\"A\" = sz \"c\"\n", "line 4"},
      {"empty key name", "quillomer-registry 1\n[A\\\\B]\n", "line 2"},
      {"cut file", "quillomer-registry 1\n[A]\n\"a\" = s", "line 3"},
  };
  for (const auto& c : cases) {
    Key hive;
    std::string error;
    EXPECT_FALSE(Parse(c.text, hive, error)) << c.name;
    EXPECT_NE(error.find(c.where), std::string::npos) << c.name << ": " << error;
  }
}

// The steps build on each other: the values Language and Empty and the subkeys A and b made early
// on are what the later enumeration, counts and deletions expect.
TEST_F(RegistryTest, ValuesAndKeysBehaveAsOnWindows) {
  HKEY key;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  SetText(key, "Language", "3: de");
  SetText(key, "Empty", "");
  RegCloseKey(key);

  // Names compare without case; a second create opens the existing key.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\korvimane\\quillomer zr 3d screensaver\\", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  // Opened rather than created proves that the other spelling and the trailing backslash both lead
  // to the same key. This handle serves the rest of the test.
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(QueryText(HKEY_LOCAL_MACHINE, kKey, "LANGUAGE"), "3: de");

  // Sizes: ask first, then too small a buffer, then enough.
  DWORD type = 0, size = 0;
  // A null buffer turns the call into a question about type and size; success is expected, not
  // ERROR_MORE_DATA.
  EXPECT_EQ(RegQueryValueExA(key, "Language", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 5u);
  char small[3];
  size = sizeof(small);
  EXPECT_EQ(RegQueryValueExA(key, "Language", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
            ERROR_MORE_DATA);
  // Even the failed call reports the size needed, so a caller can allocate and try again.
  EXPECT_EQ(size, 5u);
  char room[8];
  // The filler makes the terminator visible: unless the call writes a zero after the 5 data bytes,
  // room[5] stays 'x' and the string comparison fails. The reported size remains 5 and does not
  // count that zero.
  memset(room, 'x', sizeof(room));
  size = sizeof(room);
  EXPECT_EQ(RegQueryValueExA(key, "Language", nullptr, nullptr, reinterpret_cast<BYTE*>(room), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(room, "3: de");  // terminated for the caller though stored without
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

  // Enumeration: values in creation order, subkeys in name order.
  HKEY sub;
  // Created as b, then A, so that name order and creation order differ and the enumeration shows
  // which one is used.
  ASSERT_EQ(RegCreateKeyExA(key, "b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
  RegCloseKey(sub);
  ASSERT_EQ(RegCreateKeyExA(key, "A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
  RegCloseKey(sub);
  char name[16];
  std::vector<std::string> names;
  for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof(name)) == ERROR_SUCCESS; ++i) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b"}));
  names.clear();
  for (DWORD i = 0;; ++i) {
    // The size goes in as the capacity and comes out as the length without terminator, so it has
    // to be set again each round. Left at 8 after "Language", it would shrink the room for the
    // next name.
    DWORD nameSize = sizeof(name);
    if (RegEnumValueA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    EXPECT_EQ(nameSize, strlen(name));
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Language", "Empty"}));
  DWORD tiny = 3;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &tiny, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  DWORD subKeys = 0, values = 0, longestData = 0;
  EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                             &longestData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 2u);
  EXPECT_EQ(values, 2u);
  // The longest data is the 5 bytes of "3: de"; the other value is empty.
  EXPECT_EQ(longestData, 5u);

  // Deleting: a key with subkeys stays, an empty one goes; values go.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Korvimane"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(key, "A"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "empty"), ERROR_SUCCESS);
  // The first call removed "Empty" under its lower-case name, so the second finds nothing.
  EXPECT_EQ(RegDeleteValueA(key, "empty"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A handle closed once must be recognised as stale rather than accepted again.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

  // The other hive is a separate file.
  LONG status;
  QueryText(HKEY_CURRENT_USER, kKey, "Language", &status);
  EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, AccessRightsAndBadPathsAreRefused) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  DWORD size = 0;
  // The value does not exist either, so ERROR_ACCESS_DENIED also shows that rights are checked
  // before the name is looked up.
  EXPECT_EQ(RegQueryValueExA(key, "x", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test", 0, KEY_READ, &key), ERROR_SUCCESS);
  const BYTE one = '1';
  EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_SZ, &one, 1), ERROR_ACCESS_DENIED);
  RegCloseKey(key);

  // An empty name at the front or in the middle of a path is malformed, which differs from a
  // well-formed path that leads nowhere. A single backslash at the end is accepted.
  const struct {
    const char* path;
    LONG expected;
  } paths[] = {
      {"\\Software", ERROR_BAD_PATHNAME},
      {"Software\\\\Test", ERROR_BAD_PATHNAME},
      {"Software\\Missing", ERROR_FILE_NOT_FOUND},
      {"Software\\Test\\", ERROR_SUCCESS},
  };
  for (const auto& p : paths) {
    // Reset each round so that only a handle opened in this round gets closed.
    key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, p.path, 0, KEY_READ, &key), p.expected) << p.path;
    if (key) RegCloseKey(key);
  }
  EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, "x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, KeyDeletedThroughAnotherHandleIsReported) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Gone", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // The deletion succeeds although a handle to the key is open. The write through that handle must
  // then fail with ERROR_KEY_DELETED and not bring the key back.
  ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Gone"), ERROR_SUCCESS);
  const BYTE one = '1';
  EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_SZ, &one, 1), ERROR_KEY_DELETED);
  RegCloseKey(key);
}

TEST_F(RegistryTest, WritesAreAtomicPrivateAndSurviveAReload) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  SetText(key, "AppPath", "/opt/quillomer with blanks");
  const DWORD flag = 1;
  ASSERT_EQ(RegSetValueExA(key, "ScreenSaveUsePassword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flag), 4),
            ERROR_SUCCESS);
  RegCloseKey(key);

  struct stat st;
  ASSERT_EQ(stat(HivePath().c_str(), &st), 0);
  // The mask keeps the permission bits only: the owner may read and write, nobody else has any
  // access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const std::string& name : FilesInDir()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;

  // What another process sees: the file alone.
  std::ifstream file(HivePath());
  std::stringstream text;
  text << file.rdbuf();
  Key hive;
  std::string error;
  ASSERT_TRUE(Parse(text.str(), hive, error)) << error;
  // Find takes one name per level. The lower-case spelling works although the key was created in
  // mixed case.
  const Key* settings = hive.Find({"software", "korvimane", "quillomer zr 3d screensaver"});
  ASSERT_NE(settings, nullptr);
  ASSERT_NE(settings->FindValue("apppath"), nullptr);
  EXPECT_EQ(settings->FindValue("apppath")->data, "/opt/quillomer with blanks");
  EXPECT_NE(text.str().find("\"ScreenSaveUsePassword\" = dword 0x00000001"), std::string::npos);
}

TEST_F(RegistryTest, DamagedFileIsReportedKeptAsideAndDefaultsUsed) {
  {
    // The inner scope closes the stream, so the text is on disk before the registry reads it.
    std::ofstream damaged(HivePath());
    damaged << "[Software]\n\"AppPath\" = sz \"/opt/q\"\n";  // no header: not a registry file
  }
  LONG status;
  // Without the header the whole file is refused, so even the well-formed key line below it counts
  // for nothing.
  EXPECT_EQ(QueryText(HKEY_LOCAL_MACHINE, "Software", "AppPath", &status), "<no key>");
  EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
  EXPECT_NE(g_log.find("is damaged"), std::string::npos) << g_log;
  EXPECT_NE(g_log.find("line 1"), std::string::npos) << g_log;

  bool keptAside = false;
  // rfind with position 0 tests for a prefix; what follows "damaged-" is left open.
  for (const std::string& name : FilesInDir())
    if (name.rfind("local-machine.registry.damaged-", 0) == 0) keptAside = true;
  EXPECT_TRUE(keptAside);

  // After the damaged file was set aside, the hive must take new values again.
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  SetText(key, "AppPath", "/opt/new");
  RegCloseKey(key);
  EXPECT_EQ(QueryText(HKEY_LOCAL_MACHINE, "Software", "AppPath"), "/opt/new");
}

// One line that does not read costs that line, not every setting; the next
// change keeps the file as it was beside the new one.
TEST_F(RegistryTest, BadLinesAreSkippedAndTheGoodOnesKept) {
  const std::string text =
      "quillomer-registry 1\n"
      "[Software]\n"
      "\"AppPath\" = sz \"/opt/q\n"  // unterminated
      "\"Language\" = sz \"3: de\"\n"
      "[Software\\\\Empty]\n"      // empty key name: its values go with it
      "\"Lost\" = sz \"x\"\n"
      "garbage\n"
      "[Other]\n"
      "\"Flag\" = dword 0x00000001\n";
  {
    std::ofstream damaged(HivePath());
    damaged << text;
  }
  EXPECT_EQ(QueryText(HKEY_LOCAL_MACHINE, "Software", "Language"), "3: de");
  EXPECT_EQ(QueryText(HKEY_LOCAL_MACHINE, "Software", "AppPath"), "<no value>");
  EXPECT_EQ(QueryText(HKEY_LOCAL_MACHINE, "Other", "Flag"), std::string("\1\0\0\0", 4));
  for (const char* line : {"line 3", "line 5", "line 6", "line 7"})
    EXPECT_NE(g_log.find(std::string(line) + ": "), std::string::npos) << line << "\n" << g_log;
  // "is damaged" is the message for a file refused as a whole, which must not happen here.
  EXPECT_EQ(g_log.find("is damaged"), std::string::npos) << g_log;

  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  SetText(key, "AppPath", "/opt/new");
  RegCloseKey(key);
  EXPECT_EQ(QueryText(HKEY_LOCAL_MACHINE, "Software", "Language"), "3: de");
  EXPECT_EQ(QueryText(HKEY_LOCAL_MACHINE, "Other", "Flag"), std::string("\1\0\0\0", 4));
  std::string copy;
  for (const std::string& name : FilesInDir())
    if (name.rfind("local-machine.registry.damaged-", 0) == 0) copy = name;
  ASSERT_FALSE(copy.empty()) << g_log;
  std::ifstream kept(m_Registry.Path() + "/" + copy);
  std::stringstream keptText;
  keptText << kept.rdbuf();
  // The copy has to match byte for byte, including the lines that were skipped on reading.
  EXPECT_EQ(keptText.str(), text);
}

// Keys nest at most 512 deep: a deeper path in the file is one bad line (it
// used to overflow the stack when the hive was written or freed), and a
// chain of keys is written as one line, not one line per level.
TEST_F(RegistryTest, DeepKeyPathsAreBoundedAndWrittenInLinearSize) {
  std::ifstream fixture(QUILLOMER_WIN32_FIXTURES "/registry-key-5000-deep.registry", std::ios::binary);
  std::stringstream deep;
  deep << fixture.rdbuf();
  // If the fixture could not be opened the string would be empty, and the test would pass without
  // its deep paths.
  ASSERT_GT(deep.str().size(), 10000u);
  std::string chain;  // 500 levels with a value at the bottom
  // Gives level0\level1 and so on to level499: 500 names, below the bound of 512.
  for (int i = 0; i < 500; ++i) chain += (i ? "\\level" : "level") + std::to_string(i);
  std::string huge;  // 200,000 levels
  // One bracket, one "a", 199,999 times a backslash and "a", then "]" and the line break: 1 + 1 +
  // 399,998 + 2 = 400,002 bytes.
  huge.reserve(400002);
  huge += '[';
  for (int i = 0; i < 200000; ++i) huge += i ? "\\a" : "a";
  huge += "]\n";
  {
    std::ofstream file(HivePath());
    // No header is written here, so the fixture has to begin with it. The good keys come last, to
    // show that reading goes on after the paths that are too deep.
    file << deep.str() << huge << "[" << chain << "]\n\"Bottom\" = sz \"here\"\n[Software]\n\"Keep\" = sz \"me\"\n";
  }
  EXPECT_EQ(QueryText(HKEY_LOCAL_MACHINE, "Software", "Keep"), "me");
  EXPECT_EQ(QueryText(HKEY_LOCAL_MACHINE, chain.c_str(), "Bottom"), "here");
  EXPECT_NE(g_log.find("deeper than 512 keys"), std::string::npos) << g_log.substr(0, 2000);
  LONG status;
  // This is the beginning of the 200,000-level path. It would exist if the reader had kept the
  // levels up to the bound instead of dropping the whole line.
  QueryText(HKEY_LOCAL_MACHINE, "a\\a\\a", "x", &status);
  EXPECT_EQ(status, ERROR_FILE_NOT_FOUND) << "nothing of the deep paths was kept";

  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  SetText(key, "New", "value");
  RegCloseKey(key);
  struct stat st;
  ASSERT_EQ(stat(HivePath().c_str(), &st), 0);
  // The chain is 4,389 characters long, so the file must stay under 5,389 bytes. One line for each
  // of the 500 levels, each with its full path, would take about a million.
  EXPECT_LT(size_t(st.st_size), chain.size() + 1000) << "the chain's parents are implied, not listed";
  EXPECT_EQ(QueryText(HKEY_LOCAL_MACHINE, chain.c_str(), "Bottom"), "here");

  // Creating keys below the bound works, past it is refused.
  std::string path = chain;
  // Adds level500 to level511, twelve more names, which makes exactly 512.
  for (int i = 500; i < 512; ++i) path += "\\level" + std::to_string(i);
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  HKEY deeper = nullptr;
  // The new name is relative to a key at depth 512, so the depth has to be counted from the root
  // to refuse this 513th level. Which error comes back is left open.
  EXPECT_NE(RegCreateKeyExA(key, "one-too-many", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// A save that was killed leaves its temporary file; the next start removes
// it (while a save holds the lock, none is ever touched).
TEST_F(RegistryTest, TemporaryFilesOfAKilledSaveAreRemoved) {
  {
    // The left-over file stops in the middle of a value name, as a killed write would. The third
    // file has the same ending but another beginning, and must survive because it does not belong
    // to this hive.
    std::ofstream file(HivePath());
    file << "quillomer-registry 1\n[Software]\n\"Keep\" = sz \"me\"\n";
    std::ofstream left(HivePath() + ".tmp-Ab12Cd");
    left << "quillomer-registry 1\n[Software]\n\"Ke";
    std::ofstream other(m_Registry.Path() + "/unrelated.tmp-Ab12Cd");
  }
  EXPECT_EQ(QueryText(HKEY_LOCAL_MACHINE, "Software", "Keep"), "me");
  // Listed after the query, since reading the hive is what triggers the removal.
  const std::vector<std::string> names = FilesInDir();
  for (const std::string& name : names) EXPECT_EQ(name.find("local-machine.registry.tmp-"), std::string::npos) << name;
  EXPECT_NE(std::find(names.begin(), names.end(), "unrelated.tmp-Ab12Cd"), names.end());
  EXPECT_NE(g_log.find("left by a save that did not finish"), std::string::npos) << g_log;
}

// Changes gathered in a batch reach the file in one replacement at Commit,
// and not at all without it.
TEST_F(RegistryTest, BatchWritesOnceAtCommitAndNothingWithout) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  SetText(key, "Old", "1");
  RegCloseKey(key);
  // The watch starts after "Old" was saved, so that save is not counted. Without IN_NONBLOCK, read
  // would wait for ever once the events are used up.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, m_Registry.Path().c_str(), IN_MOVED_TO), 0);
  // Returns how often a file was renamed to the hive's name since the last call; reading uses the
  // events up, so each replacement is counted once.
  auto replacements = [watch] {
    int count = 0;
    alignas(struct inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(watch, buffer, sizeof(buffer))) > 0)
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(p);
        if (event->len && std::string(event->name) == "local-machine.registry") ++count;
        // Records vary in length: the name follows the struct and takes event->len bytes, padding
        // included.
        p += sizeof(struct inotify_event) + event->len;
      }
    return count;
  };

  // The dropped round goes first because it must leave "Old" in place, so that the committed round
  // starts from the same state.
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "dropped");
    {
      win32::RegistryBatch batch;
      HKEY sub;
      ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Batch", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub,
                                nullptr),
                ERROR_SUCCESS);
      for (int i = 0; i < 50; ++i) SetText(sub, ("v" + std::to_string(i)).c_str(), std::to_string(i));
      RegCloseKey(sub);
      ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
                ERROR_SUCCESS);
      ASSERT_EQ(RegDeleteValueA(sub, "Old"), ERROR_SUCCESS);
      RegCloseKey(sub);
      EXPECT_EQ(QueryText(HKEY_LOCAL_MACHINE, "Software\\Batch", "v49"), "49") << "this thread reads its changes";
      std::string seenElsewhere;
      // Joined at once, so the thread reads while the batch is still open. It still finds "Old",
      // which this thread has already deleted in its batch.
      std::thread([&] { seenElsewhere = QueryText(HKEY_LOCAL_MACHINE, "Software", "Old"); }).join();
      EXPECT_EQ(seenElsewhere, "1") << "other threads see the file";
      EXPECT_EQ(replacements(), 0);
      if (commit) {
        win32::RegistryBatch joined;
        EXPECT_EQ(joined.Commit(), ERROR_SUCCESS);
        EXPECT_EQ(replacements(), 0) << "a joined batch leaves the writing to the outer one";
        EXPECT_EQ(batch.Commit(), ERROR_SUCCESS);
      }
    }
    // Checked after the batch has gone out of scope, so a write made by its destructor would be
    // counted too.
    EXPECT_EQ(replacements(), commit ? 1 : 0);
    EXPECT_EQ(QueryText(HKEY_LOCAL_MACHINE, "Software\\Batch", "v49"), commit ? "49" : "<no key>");
    EXPECT_EQ(QueryText(HKEY_LOCAL_MACHINE, "Software", "Old"), commit ? "<no value>" : "1");
  }
  close(watch);
}

// A hive the program cannot read is never replaced by one holding only the
// new change. The change is made in a child process that truly cannot read
// the file: root reads any file, so under root (as the suite runs in CI) the
// child takes the unprivileged user nobody's ids, whose the registry's
// folder and the file are then.
TEST_F(RegistryTest, UnreadableFileIsNeverOverwritten) {
  const std::string original = "quillomer-registry 1\n[Software]\n\"Keep\" = sz \"me\"\n";
  // The temporary stream is closed at the end of this statement, before the owner and mode change.
  std::ofstream(HivePath()) << original;
  const bool root = geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  if (root) {
    // The folder changes owner too, so that the child could replace the file. Otherwise the change
    // might fail on folder permissions and prove nothing about the unreadable hive.
    ASSERT_EQ(chown(m_Registry.Path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(HivePath().c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(HivePath().c_str(), 0), 0);
  // The child's exit codes.
  const char* const outcomes[] = {"the change was refused", "the change was made", "the child could read the file",
                                  "the child could not give up root", "the change was refused without a log line"};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The user id goes last: once root is given up, the process may no longer change its groups.
    if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(3);
    const int readable = open(HivePath().c_str(), O_RDONLY);
    // _exit ends the child without running the fixture's destructors or googletest's reporting,
    // which belong to the parent.
    if (readable >= 0) _exit(2);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
        ERROR_SUCCESS)
      _exit(1);
    // The log has to be examined here, because after fork the child adds to its own copy of g_log,
    // which the parent never sees.
    _exit(g_log.find("Registry: cannot read " + HivePath()) != std::string::npos ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended on signal " << WTERMSIG(status);
  ASSERT_LT(size_t(WEXITSTATUS(status)), std::size(outcomes)) << "exit code " << WEXITSTATUS(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << outcomes[WEXITSTATUS(status)];
  // Gives the owner access again, without which the parent could not read the file unless it runs
  // as root.
  ASSERT_EQ(chmod(HivePath().c_str(), 0600), 0);
  std::ifstream file(HivePath(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), original);
  EXPECT_EQ(QueryText(HKEY_LOCAL_MACHINE, "Software", "Keep"), "me");
}

// Four processes each add 25 values to the same key. If one saved a hive it had read before
// another's save, the other's values would vanish and the final count would fall below 100.
TEST_F(RegistryTest, ConcurrentWritersFromSeveralProcessesLoseNothing) {
  constexpr int kProcesses = 4;
  constexpr int kValuesEach = 25;
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // At most one failure is counted per round, so the total stays within 25 and fits into an
      // exit code.
      int failures = 0;
      for (int i = 0; i < kValuesEach; ++i) {
        HKEY mine;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &mine, nullptr) !=
            ERROR_SUCCESS) {
          ++failures;
          continue;
        }
        // The process and round numbers make each name unique, p0v0 to p3v24, so no write replaces
        // another and the count at the end is exact.
        const std::string name = "p" + std::to_string(p) + "v" + std::to_string(i);
        if (RegSetValueExA(mine, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(name.data()),
                           DWORD(name.size())) != ERROR_SUCCESS)
          ++failures;
        RegCloseKey(mine);
      }
      _exit(failures);
    }
    children.push_back(pid);
  }
  // All children must have finished before the values are counted.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, DWORD(kProcesses * kValuesEach));
  RegCloseKey(key);
  EXPECT_EQ(QueryText(HKEY_LOCAL_MACHINE, kKey, "p3v24"), "p3v24");
}

TEST_F(RegistryTest, WideCallsStoreWhatNarrowCallsRead) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Benchrove\\RegisteredApps", 0, nullptr, 0, KEY_WRITE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t text[] = L"caf\u00e9";
  // sizeof counts bytes and includes the terminator, so the stored text ends in a zero, unlike
  // text stored by SetText.
  ASSERT_EQ(RegSetValueExW(key, L"INSTALL_ROOT_PATH", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // The narrow call returns UTF-8: three letters, two bytes for the accented one and the stored
  // zero make 6. The explicit length keeps that zero in the expected string.
  EXPECT_EQ(QueryText(HKEY_CURRENT_USER, "SOFTWARE\\Benchrove\\RegisteredApps", "INSTALL_ROOT_PATH"),
            std::string("caf\xC3\xA9\0", 6));
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"SOFTWARE\\Benchrove\\RegisteredApps"), ERROR_SUCCESS);
}
