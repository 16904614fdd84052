// Opening only regular files: what is not one is refused by its name, at
// once, and never opened (a pipe would wait for a writer); reading a file on
// a thread of its own, which a read that blocks keeps.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform_files.h"
#include "win32_testing/HeldReads.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"

TEST(PlatformFilesTest, OnlyARegularFileIsOpened) {
  win32_testing::TempFolder folder("files");
  std::ofstream(folder / "tune.ogg") << "bytes";
  ASSERT_EQ(mkfifo((folder / "pipe.ogg").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((folder / "folder.ogg").c_str(), 0700), 0);
  ASSERT_EQ(symlink((folder / "pipe.ogg").c_str(), (folder / "link.ogg").c_str()), 0);
  const struct {
    const char* name;
    std::string path;
    bool opened, notRegular;
    int error;
  } cases[] = {{"regular", folder / "tune.ogg", true, false, 0},
               {"pipe", folder / "pipe.ogg", false, true, 0},
               {"link to a pipe", folder / "link.ogg", false, true, 0},
               {"folder", folder / "folder.ogg", false, true, 0},
               {"device", "/dev/zero", false, true, 0},
               {"missing", folder / "missing.ogg", false, false, ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::RegularFile file = platform::OpenRegularFile(c.path.c_str());
    EXPECT_EQ(file.descriptor >= 0, c.opened);
    EXPECT_EQ(file.notRegular, c.notRegular);
    EXPECT_EQ(file.error, c.error);
    if (file.descriptor < 0) continue;
    char bytes[8] = {};
    EXPECT_EQ(read(file.descriptor, bytes, sizeof(bytes)), 5) << "reads as usual";
    close(file.descriptor);
  }
}

// A FileReader makes its calls on a thread of its own and answers as the
// system calls would.
TEST(PlatformFilesTest, AFileReaderReadsSeeksAndSizesWhatItOpens) {
  win32_testing::TempFolder folder("files");
  std::ofstream(folder / "tune.ogg") << "0123456789";
  ASSERT_EQ(mkfifo((folder / "pipe.ogg").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string path;
    int64_t opened;
  } cases[] = {{"regular", folder / "tune.ogg", 0},
               {"pipe", folder / "pipe.ogg", platform::FileReader::kNotRegular},
               {"missing", folder / "missing.ogg", -ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FileReader file;
    ASSERT_EQ(file.Open(c.path.c_str()), c.opened);
    char bytes[8] = {};
    if (c.opened != 0) {
      EXPECT_EQ(file.Read(bytes, sizeof(bytes)), -EBADF) << "nothing open";
      continue;
    }
    EXPECT_EQ(file.Size(), 10);
    EXPECT_EQ(file.Read(bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "0123");
    EXPECT_EQ(file.Seek(-2, SEEK_END), 8);
    EXPECT_EQ(file.Read(bytes, sizeof(bytes)), 2);
    EXPECT_EQ(std::string(bytes, 2), "89");
    EXPECT_EQ(file.Read(bytes, sizeof(bytes)), 0) << "the end";
    EXPECT_EQ(file.Seek(0, SEEK_CUR), 10);
  }
}

// A read that blocks (held here until the case lets it go, as a network
// folder that stalls holds it) is given up at the call's deadline, or at
// Cancel from another thread, and every later call at once; the file stays
// open with the thread that reads it until that read returns, however long
// after the reader is gone.
TEST(PlatformFilesTest, AFileReaderGivesUpAReadThatBlocks) {
  win32_testing::TempFolder folder("files");
  const std::string path = folder / "tune.ogg";
  std::ofstream(path) << "0123456789";
  // Far above what a call takes, far below how long the read is held.
  constexpr double kBound = 20.0;
  const struct {
    const char* name;
    bool cancel;  // else the deadline
  } cases[] = {{"deadline", false}, {"Cancel", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win32_testing::HeldReads held(0, 1);
    auto file = std::make_unique<platform::FileReader>();
    ASSERT_EQ(file->Open(path.c_str()), 0);
    auto deadline = platform::FileReader::kNoDeadline;
    if (!c.cancel) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    auto read = std::async(std::launch::async, [&] {
      std::vector<char> bytes(8);
      return file->Read(bytes.data(), bytes.size(), deadline);
    });
    ASSERT_TRUE(held.WaitUntilHeld(kBound));
    if (c.cancel) file->Cancel();
    const bool answered = read.wait_for(std::chrono::duration<double>(kBound)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the read was not given up";
    if (!answered) held.Release();
    EXPECT_EQ(read.get(), platform::FileReader::kGivenUp);
    if (!c.cancel) {
      EXPECT_GE(std::chrono::steady_clock::now(), deadline);
    }
    char bytes[8] = {};
    EXPECT_EQ(file->Read(bytes, sizeof(bytes)), platform::FileReader::kGivenUp) << "a later call";
    EXPECT_EQ(file->Size(), platform::FileReader::kGivenUp) << "a later call";
    file.reset();
    EXPECT_TRUE(win32_testing::OpenHere(path)) << "closed under the held read";
    held.Release();
    EXPECT_TRUE(win32_testing::WaitUntil([&] { return !win32_testing::OpenHere(path); }, kBound))
        << "the file was left open";
    EXPECT_EQ(held.Held(), 1);
  }
}
