#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "packagewriter/PackageWriter.h"
#include "utils/FileStorage.h"
#include "utils/Log.h"
#include "utils/Storage.h"

using FileStorage::CMemoryReader;
using FileStorage::CPackage;
using FileStorage::CPackageWriter;
using Bytes = std::vector<uint8_t>;

namespace {
Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string Text(CMemoryReader* reader) {
  if (!reader) return "<null>";
  return std::string(reinterpret_cast<const char*>(reader->GetData()), reader->GetSize());
}

std::string TempPath(const char* name) {
  return std::string(::testing::TempDir()) + name + std::to_string(getpid());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

// The three ways a package reaches CPackage. Each opens the bytes and keeps
// whatever they need alive in the returned object.
struct Source {
  const char* name;
  std::function<bool(CPackage&, const Bytes&)> open;
};

std::vector<Source> Sources() {
  return {
      {"memory", [](CPackage& p, const Bytes& b) { return p.OpenMemory(b.data(), b.size(), "memory"); }},
      {"file",
       [](CPackage& p, const Bytes& b) {
         const std::string path = TempPath("package");
         WriteBytes(path, b);
         bool opened = p.OpenFile(path.c_str());
         remove(path.c_str());  // the open stream keeps the bytes readable
         return opened;
       }},
      {"storage file",
       [](CPackage& p, const Bytes& b) {
         // Outlives the package of one test step; the next step replaces it.
         static std::unique_ptr<Storage::CResourceFile> file;
         file = std::make_unique<Storage::CResourceFile>(b.data(), uint32_t(b.size()));
         return p.OpenStorageFile(file.get(), "storage file");
       }},
  };
}

CPackageWriter ThreeEntries() {
  CPackageWriter writer;
  // Added out of order: the directory is sorted by (name, type).
  writer.AddEntry("Sun", "L", Bytes());
  writer.AddEntry("Hand", "M", B("hand"));
  writer.AddEntry("Clock", "GO", B("clock body"));
  return writer;
}

// Position of the low offset word of an entry in the directory.
size_t OffsetField(const Bytes& package, const std::string& name, const std::string& type) {
  const std::string needle = name;
  auto at = std::search(package.begin(), package.end(), needle.begin(), needle.end());
  return size_t(at - package.begin()) + name.size() + 2 + type.size();
}

void PutU32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

uint32_t GetU32(const Bytes& bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}
}  // namespace

TEST(PackageTest, WrittenPackagesReadBackEntryByEntry) {
  const struct {
    const char* name;
    bool header;
    uint32_t expectedVersion;
  } layouts[] = {{"with header", true, 42}, {"without header", false, FileStorage::kHeaderlessVersion}};
  for (const auto& layout : layouts) {
    for (const Source& source : Sources()) {
      SCOPED_TRACE(std::string(layout.name) + ", " + source.name);
      CPackageWriter writer = ThreeEntries();
      if (layout.header) writer.SetHeader(42);
      const Bytes bytes = writer.Build();
      CPackage package;
      ASSERT_TRUE(source.open(package, bytes));
      EXPECT_EQ(package.GetVersion(), layout.expectedVersion);
      EXPECT_EQ(package.ListFiles(),
                (std::vector<CPackage::Key>{{"Clock", "GO"}, {"Hand", "M"}, {"Sun", "L"}}));
      EXPECT_EQ(Text(package.GetFile("Clock", "GO")), "clock body");
      EXPECT_EQ(Text(package.GetFile("Hand", "M")), "hand");
      EXPECT_EQ(Text(package.GetFile("Sun", "L")), "");
      EXPECT_EQ(package.GetFile("Clock", "M"), nullptr);  // the name exists only with another type
      EXPECT_EQ(package.GetFile("clock", "GO"), nullptr);

      // The same reader comes back rewound, without another read.
      CMemoryReader* first = package.GetFile("Clock", "GO");
      first->ReadU32();
      CMemoryReader* again = package.GetFile("Clock", "GO");
      EXPECT_EQ(again, first);
      EXPECT_EQ(again->GetPosition(), 0u);
    }
  }
}

TEST(PackageTest, BuiltInPackageAndMissingSources) {
  CPackage package;
  ASSERT_TRUE(package.OpenResource(101));  // written by quillomer_pack at build time
  EXPECT_EQ(package.GetVersion(), 7u);
  EXPECT_EQ(package.ListFiles(), (std::vector<CPackage::Key>{
                                     {"Clock", "GO"}, {"Clock", "M"}, {"Hand", "M"}, {"Logo.jpg", "BMP"}, {"Sun", "L"}}));
  EXPECT_EQ(Text(package.GetFile("Logo.jpg", "BMP")), "\x89PNG\r\n\x1a\n");

  // Missing sources fail quietly: the caller tries its next source.
  const size_t mark = g_Log.GetText().size();
  const struct {
    const char* name;
    std::function<bool(CPackage&)> open;
  } missing[] = {
      {"no such resource", [](CPackage& p) { return p.OpenResource(999); }},
      {"empty path", [](CPackage& p) { return p.OpenFile(""); }},
      {"null path", [](CPackage& p) { return p.OpenFile(nullptr); }},
      {"no such file", [](CPackage& p) { return p.OpenFile("/nonexistent/quillomer.SSS"); }},
  };
  for (const auto& c : missing) {
    EXPECT_FALSE(c.open(package)) << c.name;
    EXPECT_FALSE(package.IsOpen()) << c.name;
    EXPECT_TRUE(package.ListFiles().empty()) << c.name;
  }
  EXPECT_EQ(g_Log.GetText().size(), mark);
}

TEST(PackageTest, WriterRefusesWhatTheFormatCannotHold) {
  CPackageWriter writer;
  EXPECT_FALSE(writer.AddEntry(std::string(65536, 'n'), "GO", Bytes()));
  EXPECT_FALSE(writer.AddEntry("Clock", std::string(65536, 't'), Bytes()));
  EXPECT_TRUE(writer.AddEntry(std::string(65535, 'n'), "GO", B("x")));
  EXPECT_TRUE(writer.AddEntry(std::string(65535, 'n'), "GO", B("y")));  // replaces
  EXPECT_EQ(writer.GetEntryCount(), 1u);

  const std::string path = TempPath("written.sss");
  ASSERT_TRUE(writer.WriteFile(path));
  CPackage package;
  ASSERT_TRUE(package.OpenFile(path.c_str()));
  EXPECT_EQ(Text(package.GetFile(std::string(65535, 'n'), "GO")), "y");
  remove(path.c_str());
  EXPECT_FALSE(writer.WriteFile("/nonexistent/folder/out.sss"));
}

TEST(PackageTest, ReaderStepsAreLittleEndianAndStopAtTheEnd) {
  FileStorage::CRecordWriter record;
  record.WriteU16(0x1234);
  record.WriteU32(0xA1B2C3D4u);
  float matrix[16];
  for (int i = 0; i < 16; ++i) matrix[i] = float(i) * 0.5f;
  record.WriteMatrix(matrix);
  record.WriteString("Clock");
  record.WriteFloat(-2.25f);
  const Bytes bytes = record.GetBytes();
  EXPECT_EQ(bytes[0], 0x34);
  EXPECT_EQ(bytes[2], 0xD4);

  CMemoryReader reader(bytes);
  reader.SetName("test record");
  EXPECT_EQ(reader.ReadU16(), 0x1234);
  EXPECT_EQ(reader.ReadU32(), 0xA1B2C3D4u);
  float read[16];
  reader.ReadMatrix(read);
  EXPECT_EQ(memcmp(read, matrix, sizeof(matrix)), 0);
  EXPECT_EQ(reader.ReadString(), "Clock");
  EXPECT_EQ(reader.ReadFloat(), -2.25f);
  EXPECT_FALSE(reader.Failed());
  EXPECT_EQ(reader.GetRemaining(), 0u);

  const size_t mark = g_Log.GetText().size();
  const struct {
    const char* name;
    std::function<bool(CMemoryReader&)> step;  // true when the step read zeros
  } overruns[] = {
      {"u16", [](CMemoryReader& r) { return r.ReadU16() == 0; }},
      {"u32", [](CMemoryReader& r) { return r.ReadU32() == 0; }},
      {"string", [](CMemoryReader& r) { return r.ReadString().empty(); }},
      {"matrix",
       [](CMemoryReader& r) {
         float m[16];
         memset(m, 0xFF, sizeof(m));
         r.ReadMatrix(m);
         return m[0] == 0.0f && m[15] == 0.0f;
       }},
      {"block",
       [](CMemoryReader& r) {
         char b[3] = {'x', 'x', 'x'};
         return !r.ReadBlock(b, 3) && b[0] == 0 && b[2] == 0;
       }},
  };
  for (const auto& c : overruns) {
    ASSERT_TRUE(reader.SetPosition(bytes.size() - 1)) << c.name;
    reader.ClearFailed();
    EXPECT_TRUE(c.step(reader)) << c.name;
    EXPECT_TRUE(reader.Failed()) << c.name;
    EXPECT_EQ(reader.GetPosition(), bytes.size()) << c.name;
  }
  // A string whose length passes the end.
  CMemoryReader cut(Bytes{5, 0, 'a', 'b'});
  EXPECT_EQ(cut.ReadString(), "");
  EXPECT_TRUE(cut.Failed());
  EXPECT_FALSE(cut.SetPosition(5));

  const std::string log = g_Log.GetText().substr(mark);
  EXPECT_NE(log.find("Error reading test record: a u16 of 2 bytes at position"), std::string::npos);
}

// Every damage fails cleanly: the open or the entry's read says so in the
// log, nothing reads outside its bytes (this suite also runs under
// AddressSanitizer), and nothing allocates what a damaged length asks for.
TEST(PackageTest, DamagedPackagesFailCleanly) {
  const Bytes good = [] {
    CPackageWriter writer = ThreeEntries();
    writer.SetHeader(1);
    return writer.Build();
  }();
  const size_t clockOffset = OffsetField(good, "Clock", "GO");
  const size_t sunOffset = OffsetField(good, "Sun", "L");
  const uint32_t clockBlock = GetU32(good, clockOffset);
  const size_t directoryLength = 8, entryCount = 12;

  const struct {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool opens;
    bool clockReadable;  // when it opens: whether Clock/GO reads
  } cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }, false, false},
      {"three bytes", [](Bytes& b) { b.resize(3); }, false, false},
      {"header cut off", [](Bytes& b) { b.resize(6); }, false, false},
      {"no directory after the header", [](Bytes& b) { b.resize(8); }, false, false},
      {"directory length past the end", [&](Bytes& b) { PutU32(b, directoryLength, uint32_t(b.size())); }, false,
       false},
      {"directory length 4 GiB", [&](Bytes& b) { PutU32(b, directoryLength, 0xFFFFFFFFu); }, false, false},
      {"more entries than the directory holds", [&](Bytes& b) { b[entryCount] = 4; }, false, false},
      {"entry count 65535", [&](Bytes& b) { b[entryCount] = 0xFF, b[entryCount + 1] = 0xFF; }, false, false},
      {"name length past the directory", [&](Bytes& b) { b[entryCount + 2] = 0xF0; }, false, false},
      {"directory cut inside an entry", [&](Bytes& b) { PutU32(b, directoryLength, 20); }, false, false},
      {"offset past the end", [&](Bytes& b) { PutU32(b, clockOffset, uint32_t(b.size())); }, false, false},
      {"offset high word set", [&](Bytes& b) { PutU32(b, clockOffset + 4, 1); }, false, false},
      {"offset leaves no room for a length", [&](Bytes& b) { PutU32(b, clockOffset, uint32_t(b.size() - 2)); },
       false, false},
      {"entry length 4 GiB", [&](Bytes& b) { PutU32(b, clockBlock, 0xFFFFFFF0u); }, true, false},
      {"entry length one past the end",
       [&](Bytes& b) { PutU32(b, clockBlock, uint32_t(b.size() - clockBlock - 4 + 1)); }, true, false},
      {"last entry's length cut off", [](Bytes& b) { b.pop_back(); }, false, false},
      {"offset into the directory reads garbage, in bounds", [&](Bytes& b) { PutU32(b, clockOffset, 8); }, true,
       true},
      {"sun points at the clock's block", [&](Bytes& b) { PutU32(b, sunOffset, clockBlock); }, true, true},
  };
  for (const auto& c : cases) {
    for (const Source& source : Sources()) {
      SCOPED_TRACE(std::string(c.name) + ", " + source.name);
      Bytes damaged = good;
      c.damage(damaged);
      const size_t mark = g_Log.GetText().size();
      CPackage package;
      ASSERT_EQ(source.open(package, damaged), c.opens);
      if (!c.opens) {
        EXPECT_TRUE(package.ListFiles().empty());
        EXPECT_EQ(package.GetFile("Clock", "GO"), nullptr);
      } else {
        EXPECT_EQ(package.GetFile("Clock", "GO") != nullptr, c.clockReadable);
        for (const auto& key : package.ListFiles()) {
          if (CMemoryReader* reader = package.GetFile(key.first, key.second)) {
            while (!reader->Failed()) reader->ReadU32();
          }
        }
      }
      if (!c.opens || !c.clockReadable) {
        EXPECT_NE(g_Log.GetText().find("Error reading", mark), std::string::npos);
      }
    }
  }
}
