#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "utils/FileStorage.h"
#include "utils/Log.h"
#include "utils/Storage.h"
#include "win32_testing/Resident.h"

// This program's resources (see CMakeLists.txt): RCDATA WATER.XML,
// DIFFUSE.XML, BUMPVS.LUA, FIXTURE.SSS and 101 (a package), 111 (the language
// table), PAGES.SSS and 102 (a package of sixteen pages: one entry "Pages" of
// type BIN holding "0123456789abcdef" 4096 times), and CONTROLFILE 108.

namespace {
using win32_testing::Resident;

std::string ReadAll(Storage::IStorage& storage, const char* name) {
  Storage::IStorageFile* file = storage.OpenFile(name);
  if (!file) return "<null>";
  std::string text(file->GetSize(), '\0');
  EXPECT_EQ(file->Read(&text[0], file->GetSize()), file->GetSize()) << name;
  storage.CloseFile(file);
  return text;
}

// A child that counts what reaches it.
class CountingStorage : public Storage::IStorage {
 public:
  explicit CountingStorage(const char* only) : m_Only(only) {}
  Storage::IStorageFile* OpenFile(const char* name) override {
    ++opened;
    if (m_Only != name) return nullptr;
    static const uint8_t kByte = 'c';
    return new Storage::CResourceFile(&kByte, 1);
  }
  void CloseFile(Storage::IStorageFile* file) override {
    ++closed;
    delete file;
  }
  bool ListFiles(const char*, std::vector<std::string>* names) override {
    if (names) names->push_back(m_Only);
    return true;
  }
  int opened = 0, closed = 0;

 private:
  std::string m_Only;
};
}  // namespace

TEST(StorageTest, MainStorageOpensDataResourcesInAnyCase) {
  Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
  ASSERT_EQ(storage, Storage::CMainStorage::Instance());
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"diffuse.xml", "<Effect Name=\"Diffuse\"/>\n"},
      {"DIFFUSE.XML", "<Effect Name=\"Diffuse\"/>\n"},
      {"BumpVS.lua", "return \"vs.1.1\"\n"},
      {"missing.xml", "<null>"},
      // Only data resources are files, and digits are a name, not a number.
      {"108", "<null>"},
      {"101", "<null>"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(*storage, c.name), c.expected) << c.name;
  EXPECT_EQ(storage->OpenFile(nullptr), nullptr);
  storage->CloseFile(nullptr);
}

TEST(StorageTest, ListFilesMatchesWholeNamesInDirectoryOrder) {
  Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
  using Names = std::vector<std::string>;
  const struct {
    const char* pattern;
    bool expected;
    Names names;
  } cases[] = {
      {".*\\.xml", true, {"DIFFUSE.XML", "WATER.XML"}},
      {"xml", false, {}},
      {"diff.*", true, {"DIFFUSE.XML"}},
      // Every type: the named CONTROLFILE before RCDATA, numbers as decimals.
      {".*", true, {"108", "BUMPVS.LUA", "DIFFUSE.XML", "FIXTURE.SSS", "PAGES.SSS", "WATER.XML", "101", "102", "111"}},
      {"1.1", true, {"101", "111"}},
      {"[", false, {}},
  };
  for (const auto& c : cases) {
    Names names;
    EXPECT_EQ(storage->ListFiles(c.pattern, &names), c.expected) << c.pattern;
    EXPECT_EQ(names, c.names) << c.pattern;
  }
  EXPECT_TRUE(storage->ListFiles(".*\\.XML", nullptr));
  EXPECT_FALSE(storage->ListFiles(".*\\.dds", nullptr));
}

TEST(StorageTest, BadPatternIsLoggedNotThrown) {
  const size_t mark = g_Log.GetText().size();
  std::vector<std::string> names;
  EXPECT_FALSE(Storage::CMainStorage::Instance()->ListFiles("(*", &names));
  EXPECT_NE(g_Log.GetText().find("Error in the file pattern \"(*\"", mark), std::string::npos);
}

TEST(StorageTest, FilesStopAtTheirEnd) {
  Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
  Storage::IStorageFile* file = storage->OpenFile("water.xml");
  ASSERT_NE(file, nullptr);
  const uint32_t size = file->GetSize();
  ASSERT_EQ(size, 23u);  // <Effect Name="Water"/>\n

  char head[7] = {};
  EXPECT_EQ(file->Read(head, 6), 6u);
  EXPECT_STREQ(head, "<Effec");
  EXPECT_EQ(file->Tell(), 6u);

  EXPECT_FALSE(file->Seek(size + 1));
  EXPECT_EQ(file->Tell(), 6u);
  ASSERT_TRUE(file->Seek(size - 2));
  char tail[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(file->Read(tail, 5), 2u);
  EXPECT_EQ(std::string(tail, 5), std::string(">\n\0\0\0", 5));
  EXPECT_EQ(file->Tell(), size);
  EXPECT_EQ(file->Read(tail, 1), 0u);
  storage->CloseFile(file);
}

TEST(StorageTest, MetaStorageAsksChildrenInOrderAndClosesThroughTheOwner) {
  CountingStorage first("a"), second("b");
  Storage::CMetaStorage meta;
  meta.AddStorage(&first);
  meta.AddStorage(&second);

  Storage::IStorageFile* b = meta.OpenFile("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(first.opened, 1);
  EXPECT_EQ(second.opened, 1);
  EXPECT_EQ(meta.OpenFile("none"), nullptr);

  Storage::CResourceFile stranger(nullptr, 0);
  meta.CloseFile(&stranger);  // not one of ours: ignored
  meta.CloseFile(nullptr);
  EXPECT_EQ(first.closed + second.closed, 0);
  meta.CloseFile(b);
  EXPECT_EQ(second.closed, 1);
  EXPECT_EQ(first.closed, 0);
  meta.CloseFile(b);  // already closed: ignored
  EXPECT_EQ(second.closed, 1);

  std::vector<std::string> names;
  EXPECT_TRUE(meta.ListFiles(".*", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST(StorageTest, PackageStorageOpensEntriesByName) {
  Storage::CMainStorage* main = Storage::CMainStorage::Instance();
  {
    Storage::CSSSFileStorage package(main, "fixture.sss");
    ASSERT_TRUE(package.IsOpen());
    EXPECT_EQ(ReadAll(package, "Clock"), "clock geometry");  // first type in order: GO
    EXPECT_EQ(ReadAll(package, "Hand"), "hand material");
    EXPECT_EQ(ReadAll(package, "Sun"), "");
    EXPECT_EQ(ReadAll(package, "clock"), "<null>");  // entry names are exact
    std::vector<std::string> names;
    EXPECT_TRUE(package.ListFiles("[a-z]+", &names));
    EXPECT_EQ(names, (std::vector<std::string>{"Clock", "Hand", "Sun"}));
  }
  Storage::CSSSFileStorage missing(main, "none.sss");
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(missing.OpenFile("Clock"), nullptr);
  // A data file that is not a package fails to open, logged.
  const size_t mark = g_Log.GetText().size();
  Storage::CSSSFileStorage damaged(main, "water.xml");
  EXPECT_FALSE(damaged.IsOpen());
  EXPECT_NE(g_Log.GetText().find("Error reading the package water.xml", mark), std::string::npos);
}

// A data resource read in place (a file of the main storage, a package
// opened from a resource) is freed when closed: the pages of its bytes leave
// resident memory, since everything was copied out or read already.
TEST(StorageTest, ResourcesReadInPlaceLetTheirPagesGoWhenClosed) {
  const BYTE* bytes = nullptr;
  DWORD size = 0;
  ASSERT_TRUE(win32::GetResourceBytes("PAGES.SSS", RT_RCDATA, &bytes, &size));
  const std::string whole(reinterpret_cast<const char*>(bytes), size);
  std::string pattern;
  for (int i = 0; i < 4096; ++i) pattern += "0123456789abcdef";
  ASSERT_GT(whole.size(), pattern.size());
  const struct {
    const char* name;
    LPCSTR resource;  // whose bytes are read (102 is a copy of PAGES.SSS of its own)
    std::function<std::string()> readAndClose;
    const std::string& expected;
  } cases[] = {
      {"main storage file", "PAGES.SSS", [] { return ReadAll(*Storage::CMainStorage::Instance(), "Pages.sss"); },
       whole},
      {"package storage entry", "PAGES.SSS",
       [] {
         Storage::CSSSFileStorage package(Storage::CMainStorage::Instance(), "PAGES.SSS");
         return ReadAll(package, "Pages");
       },
       pattern},
      {"package from a resource", MAKEINTRESOURCE(102),
       [] {
         FileStorage::CPackage package;
         if (!package.OpenResource(102)) return std::string("<not open>");
         const FileStorage::CMemoryReader* entry = package.GetFile("Pages", "BIN");
         if (!entry) return std::string("<null>");
         std::string text(reinterpret_cast<const char*>(entry->GetData()), entry->GetSize());
         package.Close();
         return text;
       },
       pattern},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(win32::GetResourceBytes(c.resource, RT_RCDATA, &bytes, &size)) << c.name;
    const BYTE* middle = bytes + size / 2;
    volatile BYTE touched = *middle;  // brings the page in
    (void)touched;
    ASSERT_TRUE(Resident(middle)) << c.name;
    EXPECT_EQ(c.readAndClose(), c.expected) << c.name;
    EXPECT_FALSE(Resident(middle)) << c.name;
  }
}

TEST(StorageTest, DiskFileReadsSeeksAndStopsAtItsEnd) {
  const std::string path = std::string(::testing::TempDir()) + "disk" + std::to_string(getpid());
  FILE* out = fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  fputs("0123456789", out);
  fclose(out);

  EXPECT_EQ(Storage::CDiskFile::Open("/nonexistent/file"), nullptr);
  Storage::CDiskFile* file = Storage::CDiskFile::Open(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetSize(), 10u);
  ASSERT_TRUE(file->Seek(7));
  EXPECT_EQ(file->GetSize(), 10u);  // the size query keeps the position
  EXPECT_EQ(file->Tell(), 7u);
  char buffer[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(file->Read(buffer, 6), 3u);
  EXPECT_EQ(std::string(buffer, 6), std::string("789\0\0\0", 6));
  EXPECT_FALSE(file->Seek(11));
  delete file;
  remove(path.c_str());
}
