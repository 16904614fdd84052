/*
 * Checks the resource calls against the table linked into the test program, and the search for
 * override files against a scratch folder. The enumeration tests hand a vector or a counter
 * through the callbacks' LONG_PTR parameter and compare what was gathered there. The lookup tests
 * take a handle from FindResourceA, then go through LoadResource and LockResource to the bytes.
 * Expected names, order and contents are spelled out, so a change to the program's resources has
 * to be matched here. The override tests work with relative names and therefore move the process's
 * working directory for their duration.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "windows.h"
#include "win32_testing/Resident.h"

namespace {
using win32_testing::Resident;

// A type or name as the enumeration hands it out: "#n" for numbers.
std::string Describe(LPCSTR value) {
  // The test must come before the value is read as text: a numbered resource arrives as a small
  // integer in a pointer's place. MAKEINTRESOURCE(101) becomes "#101"; read as a string it would
  // be address 101.
  if (IS_INTRESOURCE(value)) return "#" + std::to_string(LOWORD(value));
  return value;
}

// param is the address of the caller's vector. Describe makes a std::string of the value, so the
// vector doesn't depend on the pointer after the callback returns; TRUE asks for the next entry.
BOOL CALLBACK CollectType(HMODULE, LPSTR type, LONG_PTR param) {
  reinterpret_cast<std::vector<std::string>*>(param)->push_back(Describe(type));
  return TRUE;
}

BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
  reinterpret_cast<std::vector<std::string>*>(param)->push_back(Describe(name));
  return TRUE;
}

// Counts before comparing: the first call makes 1 and goes on, the second makes 2 and returns
// FALSE.
BOOL CALLBACK StopAtSecond(HMODULE, LPCSTR, LPSTR, LONG_PTR param) {
  return ++*reinterpret_cast<int*>(param) < 2;
}

// The length comes from SizeofResource, not from a closing zero, so binary contents compare whole.
// The handle must not be null; callers assert that first.
std::string Bytes(HRSRC found) {
  const char* data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
  return std::string(data, SizeofResource(nullptr, found));
}
}  // namespace

TEST(Win32ResourceTest, EnumeratesInDirectoryOrder) {
  // Named entries come first, in byte order of their upper-case names ("AB"
  // before "A_B", since '_' sorts after the letters), then numbers ascending.
  std::vector<std::string> types;
  // Numbers are ordered by value: as text, "#10" would come before "#3".
  ASSERT_TRUE(EnumResourceTypesA(nullptr, CollectType, LONG_PTR(&types)));
  EXPECT_EQ(types, (std::vector<std::string>{"CONTROLFILE", "JPEGFILE", "#3", "#10", "#14"}));

  std::vector<std::string> names;
  // Comparing in lower case would swap the first two, since '_' is 0x5F and 'b' is 0x62 while 'B'
  // is 0x42.
  ASSERT_TRUE(EnumResourceNamesA(nullptr, RT_RCDATA, CollectName, LONG_PTR(&names)));
  EXPECT_EQ(names, (std::vector<std::string>{"AB.DAT", "A_B.DAT", "B.TXT", "EMPTY", "GENERATED.TXT", "PAGES.BIN",
                                             "ZETA", "#11", "#101", "#200"}));

  // CollectName appends, so the earlier names have to go first.
  names.clear();
  ASSERT_TRUE(EnumResourceNamesA(nullptr, "jpegFile", CollectName, LONG_PTR(&names)));
  EXPECT_EQ(names, (std::vector<std::string>{"#150"}));
}

TEST(Win32ResourceTest, EnumerationStopsWhenTheCallbackSaysSo) {
  int calls = 0;
  // A stop asked for by the callback also reads as FALSE; the last error is what tells it from a
  // failure.
  EXPECT_FALSE(EnumResourceNamesA(nullptr, RT_RCDATA, StopAtSecond, LONG_PTR(&calls)));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_ENUM_USER_STOP));

  std::vector<std::string> names;
  // With no such type the callback isn't reached, so the vector stays empty.
  EXPECT_FALSE(EnumResourceNamesA(nullptr, "NOSUCHTYPE", CollectName, LONG_PTR(&names)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_TRUE(names.empty());
}

TEST(Win32ResourceTest, FindsNamesInAnyCase) {
  const struct {
    const char* name;
    LPCSTR resource;
    LPCSTR type;
    // Built from C string literals, so an expected value can't hold a zero byte. In the JPEG row
    // the escape \xe0 ends at 'j'; a letter from a to f there would be taken into it.
    std::string expected;
  } cases[] = {
      {"lower case name", "b.txt", RT_RCDATA, "bravo\n"},
      {"stored case", "B.TXT", RT_RCDATA, "bravo\n"},
      {"mixed case", "b.TxT", RT_RCDATA, "bravo\n"},
      {"underscore", "a_b.dat", RT_RCDATA, "a underscore b"},
      {"number", MAKEINTRESOURCE(101), RT_RCDATA, "package 101"},
      {"number as #text", "#200", RT_RCDATA, "music 200"},
      {"named type in lower case", MAKEINTRESOURCE(150), "jpegfile", "\xff\xd8\xff\xe0jpeg"},
      {"named type, numbered name", MAKEINTRESOURCE(108), "CONTROLFILE", "Speed 1.0\r\n"},
      {"type as #text", MAKEINTRESOURCE(11), "#10", "language 11"},
      {"file the build generated", "Generated.txt", RT_RCDATA, "written at configure time\n"},
      {"empty file", "empty", RT_RCDATA, ""},
  };
  for (const auto& c : cases) {
    HRSRC found = FindResourceA(nullptr, c.resource, c.type);
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_EQ(Bytes(found), c.expected) << c.name;
    // One zero byte follows every resource, so text resources read as C
    // strings stay inside the program's data.
    const char* data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
    // For the empty file this reads data[0], so even a resource of size 0 needs a readable
    // address.
    EXPECT_EQ(data[c.expected.size()], '\0') << c.name;
    EXPECT_FALSE(FreeResource(LoadResource(nullptr, found))) << c.name;
  }
}

// Freeing a resource lets the pages its bytes fill leave the process (a
// package read once at load time need not stay resident); the bytes still
// read the same afterwards, and FreeResource still says FALSE as Windows does.
TEST(Win32ResourceTest, FreeingLetsTheBytesPagesGoAndKeepsTheBytes) {
  HRSRC found = FindResourceA(nullptr, "pages.bin", RT_RCDATA);
  ASSERT_NE(found, nullptr);
  std::string expected;
  // 4096 rounds of 16 characters make 65536 bytes, enough to fill whole pages wherever the data
  // starts.
  for (int i = 0; i < 4096; ++i) expected += "0123456789abcdef";
  ASSERT_EQ(Bytes(found), expected);
  // Offset 32768, far from both ends, where a page may be shared with neighbouring data and so
  // would not be filled by this resource.
  const char* middle = static_cast<const char*>(LockResource(LoadResource(nullptr, found))) + expected.size() / 2;
  EXPECT_TRUE(Resident(middle));
  EXPECT_FALSE(FreeResource(LoadResource(nullptr, found)));
  // Has to be asked before Bytes reads the resource again, because that read brings the page back.
  EXPECT_FALSE(Resident(middle));
  EXPECT_EQ(Bytes(found), expected);
  EXPECT_TRUE(Resident(middle));
}

TEST(Win32ResourceTest, MissingResourcesSayWhatIsMissing) {
  const struct {
    const char* name;
    LPCSTR resource;
    LPCSTR type;
    // Tells a missing type from a missing name. "b.txt" exists as RT_RCDATA, but the program has
    // no bitmaps, so asking for it as RT_BITMAP reports the type. "101" is searched as a name and
    // doesn't reach number 101.
    DWORD error;
  } cases[] = {
      {"unknown name", "nothing.txt", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"unknown number", MAKEINTRESOURCE(102), RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"name under another type", "b.txt", RT_BITMAP, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"number where a name is stored", "#0", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"digits without # are a name", "101", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"bad number text", "#12x", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"null name", nullptr, RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // Cleared so that the error of the row before can't pass for this one's.
    SetLastError(0);
    EXPECT_EQ(FindResourceA(nullptr, c.resource, c.type), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // A failed find may be passed down the chain: null stays null and the size is 0.
  EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
  EXPECT_EQ(LockResource(nullptr), nullptr);
  EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
}

TEST(Win32ResourceTest, ResourceBytesHelper) {
  const BYTE* data = nullptr;
  DWORD size = 0;
  ASSERT_TRUE(win32::GetResourceBytes("ZETA", RT_RCDATA, &data, &size));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "zeta");
  // Icons exist in this program, so it is the name under that type which is missing.
  EXPECT_FALSE(win32::GetResourceBytes("zeta", RT_ICON, &data, &size));
}

class Win32OverrideFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
    char pattern[] = "/tmp/quillomer-override-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_Dir = pattern;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    m_OldDir = cwd;
    ASSERT_EQ(chdir(m_Dir.c_str()), 0);
  }
  void TearDown() override {
    // Leaves the scratch folder before removing it, so later tests start from the old working
    // directory.
    ASSERT_EQ(chdir(m_OldDir.c_str()), 0);
    std::string command = "rm -rf '" + m_Dir + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  static void Write(const char* path, const char* text) {
    FILE* f = fopen(path, "wb");
    // ASSERT_NE returns from Write alone; the calling test records the failure but runs on.
    ASSERT_NE(f, nullptr) << path;
    fputs(text, f);
    fclose(f);
  }
  std::string m_Dir, m_OldDir;
};

TEST_F(Win32OverrideFileTest, ExactNameFirstThenAnyCase) {
  Write("values.txt", "exact");
  Write("NewFont.fnt", "font");
  // 'O' (0x4F) sorts before 'o' (0x6F), so LOGO.JPG is the first candidate when neither spelling
  // matches exactly.
  Write("LOGO.JPG", "upper");
  Write("Logo.jpg", "mixed");
  ASSERT_EQ(mkdir("newfont.FNT", 0700), 0);  // a folder never counts
  ASSERT_EQ(mkdir("data", 0700), 0);
  Write("data/Scene.SSS", "scene");

  const struct {
    const char* name;
    const char* asked;
    const char* expected;
  } cases[] = {
      {"exact name", "values.txt", "values.txt"},
      {"other case", "VALUES.TXT", "values.txt"},
      {"folder with the name is skipped", "newfont.fnt", "NewFont.fnt"},
      {"two candidates: first in byte order", "logo.jpg", "LOGO.JPG"},
      {"exact match beats an earlier candidate", "Logo.jpg", "Logo.jpg"},
      {"inside a folder", "data/scene.sss", "data/Scene.SSS"},
      {"missing", "options.txt", ""},
      {"empty", "", ""},
  };
  // The result is the name as it stands on disk, with its folder part, and an empty string when
  // nothing matches.
  for (const auto& c : cases) EXPECT_EQ(win32::FindOverrideFile(c.asked), c.expected) << c.name;
}

TEST_F(Win32OverrideFileTest, OpenReadsTheFoundFileAndCreatesMissingOnes) {
  Write("Values.TXT", "found");
  FILE* f = win32::OpenOverrideFile("values.txt", "rb");
  ASSERT_NE(f, nullptr);
  // Zero-filled and larger than the five bytes read, so it is a closed C string for EXPECT_STREQ.
  char buffer[16] = {};
  EXPECT_EQ(fread(buffer, 1, sizeof(buffer), f), 5u);
  fclose(f);
  EXPECT_STREQ(buffer, "found");

  EXPECT_EQ(win32::OpenOverrideFile("missing.txt", "rb"), nullptr);
  // With no match to open, writing creates the file under the name as asked, which the search in
  // upper case then finds.
  f = win32::OpenOverrideFile("new.txt", "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(win32::FindOverrideFile("NEW.TXT"), "new.txt");
}
