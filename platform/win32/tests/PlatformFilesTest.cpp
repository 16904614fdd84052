// Opening only regular files: what is not one is refused by its name, at
// once, and never opened (a pipe would wait for a writer); opening and
// reading a file on a thread of its own, which an open or a read that blocks
// keeps.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform_files.h"
#include "platform_files_testing.h"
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
  // The deadline lies as far after the call as a hang would take the reader
  // to take the call up: given up before that, the read is never made, and
  // nothing is held.
  constexpr auto kDeadlineAfter = std::chrono::seconds(5);
  // What gives the read up: its deadline, Cancel, or a test that ends the
  // time of an open (its deadline the open's wall limit) once the read is
  // held, which gives it up as its deadline would.
  enum How { kDeadline, kCancel, kTimeEnded };
  const struct {
    const char* name;
    How how;
  } cases[] = {{"deadline", kDeadline}, {"Cancel", kCancel}, {"the open's time ended", kTimeEnded}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win32_testing::HeldReads held(0, 1);
    win32_testing::TestOpenLimits limits(std::chrono::nanoseconds(0));
    const platform::OpenLimits open;
    auto file = std::make_unique<platform::FileReader>();
    ASSERT_EQ(file->Open(path.c_str()), 0);
    auto deadline = platform::FileReader::kNoDeadline;
    if (c.how == kDeadline) deadline = std::chrono::steady_clock::now() + kDeadlineAfter;
    if (c.how == kTimeEnded) deadline = open.Deadline();
    auto read = std::async(std::launch::async, [&] {
      std::vector<char> bytes(8);
      return file->Read(bytes.data(), bytes.size(), deadline);
    });
    ASSERT_TRUE(held.WaitUntilHeld(kBound));
    if (c.how == kCancel) file->Cancel();
    if (c.how == kTimeEnded) {
      EXPECT_EQ(open.Reached(), platform::OpenLimits::kNone);
      limits.EndTime();
      EXPECT_EQ(open.Reached(), platform::OpenLimits::kWall);
    }
    const bool answered = read.wait_for(std::chrono::duration<double>(kBound)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the read was not given up";
    if (!answered) held.Release();
    EXPECT_EQ(read.get(), platform::FileReader::kGivenUp);
    if (c.how == kDeadline) {
      EXPECT_GE(std::chrono::steady_clock::now(), deadline);
    }
    // Given up at its deadline, the read is held from then on; cancelled,
    // once it has lasted (AReadLetGoWhileUnderWayCountsAsHeldOnlyOnceItHasLasted).
    EXPECT_EQ(platform::HeldReadsFor(path.c_str()).refusal == platform::HeldReads::kThisFile, c.how != kCancel);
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

namespace {
// This process's threads that read files.
size_t ReaderThreads() {
  size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "file reader") ++n;
  }
  return n;
}
// This process's open descriptors.
size_t Descriptors() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.path().empty() ? 0 : 1;
  return n;
}
}  // namespace

// An open that blocks (held here until the case lets it go, as a network
// folder that stalls holds it) is given up as a read is, at its deadline or
// at Cancel; the open is left to the reader's thread, counted as a held read
// of the name from its deadline, and the file it opens at last is closed.
TEST(PlatformFilesTest, AFileReaderGivesUpAnOpenThatBlocks) {
  win32_testing::TempFolder folder("files");
  const std::string path = folder / "tune.ogg";
  std::ofstream(path) << "0123456789";
  // Far above what a call takes, far below how long the open is held.
  constexpr double kBound = 20.0;
  // As a read's (AFileReaderGivesUpAReadThatBlocks): given up before the
  // reader took it up, the open is never made.
  constexpr auto kDeadlineAfter = std::chrono::seconds(5);
  const struct {
    const char* name;
    bool cancel;  // else the deadline
  } cases[] = {{"deadline", false}, {"Cancel", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win32_testing::HeldOpens held(path);
    auto file = std::make_unique<platform::FileReader>();
    auto deadline = platform::FileReader::kNoDeadline;
    if (!c.cancel) deadline = std::chrono::steady_clock::now() + kDeadlineAfter;
    auto open = std::async(std::launch::async, [&] { return file->Open(path.c_str(), deadline); });
    ASSERT_TRUE(held.WaitUntilHeld(kBound));
    if (c.cancel) file->Cancel();
    const bool answered = open.wait_for(std::chrono::duration<double>(kBound)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the open was not given up";
    if (!answered) held.Release();
    EXPECT_EQ(open.get(), platform::FileReader::kGivenUp);
    if (!c.cancel) {
      EXPECT_GE(std::chrono::steady_clock::now(), deadline);
      EXPECT_EQ(platform::HeldReadsFor(path.c_str()).refusal, platform::HeldReads::kThisFile)
          << "an open given up at its deadline is held";
    }
    EXPECT_EQ(file->Size(), platform::FileReader::kGivenUp) << "a later call";
    file.reset();
    held.Release();
    // Until the reader's thread has ended: one given up at Cancel is not
    // counted held yet, and its file is opened only once the open returns.
    EXPECT_TRUE(win32_testing::WaitUntil(
        [&] {
          return ReaderThreads() == 0 && platform::HeldReadsFor(path.c_str()).held == 0 &&
                 !win32_testing::OpenHere(path);
        },
        kBound))
        << "the open never returned, or its file was left open";
    EXPECT_EQ(held.Held(), 1);
  }
}


// Readers whose reads are held (here until the case lets them go, as a
// network folder that stalls holds them) and were given up bound what a
// later open may cost: the same name is refused at once, and so is any name
// on a file system that holds as many as its bound, or once as many as the
// bound in all are held, each without a thread or a file; a name on another
// file system opens while only its bound is reached. Once the reads return,
// everything opens again.
TEST(PlatformFilesTest, HeldReadsBoundWhatLaterOpensMayCost) {
  win32_testing::TempFolder folder("files");
  std::vector<std::string> names;
  for (const char* name : {"a.ogg", "b.ogg", "c.ogg"}) {
    names.push_back(folder / name);
    std::ofstream(names.back()) << "0123456789";
  }
  // A regular file on a file system of its own, which the reads held on the
  // test's folder leave alone.
  const std::string elsewhere = "/proc/self/status";
  using platform::FileReader;
  using platform::HeldReads;
  const struct {
    const char* name;
    size_t held;                 // readers held, on the first names
    size_t perFileSystem, all;   // the bounds; zero for the layer's own
    std::string opened;          // then opened
    HeldReads::Refusal refusal;
    int64_t answer;
  } cases[] = {
      {"nothing held", 0, 0, 0, names[0], HeldReads::kNone, 0},
      {"the same name", 1, 0, 0, names[0], HeldReads::kThisFile, FileReader::kHeld},
      // Names are compared as written: another name of the file counts
      // against its file system only.
      {"the same file by another name", 1, 0, 0, folder.Path() + "/./a.ogg", HeldReads::kNone, 0},
      {"another name, below its file system's bound", 1, 0, 0, names[1], HeldReads::kNone, 0},
      {"its file system's bound", platform::kMaxHeldReadsPerFileSystem, 0, 0, names[2], HeldReads::kItsFileSystem,
       FileReader::kTooManyHeld},
      {"another file system", platform::kMaxHeldReadsPerFileSystem, 0, 0, elsewhere, HeldReads::kNone, 0},
      {"the bound in all", 2, 8, 2, elsewhere, HeldReads::kAll, FileReader::kTooManyHeld},
  };
  // Far above what a call takes, far below how long the reads are held.
  constexpr double kBound = 20.0;
  const size_t threads = ReaderThreads();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case's readers end by themselves, soon after they are let go.
    ASSERT_TRUE(win32_testing::WaitUntil([&] { return ReaderThreads() == threads; }, kBound));
    platform_testing::SetHeldReadLimits(c.perFileSystem, c.all);
    auto held = std::make_unique<win32_testing::HeldReads>(0, 1);
    for (size_t i = 0; i < c.held; ++i) {
      FileReader reader;
      ASSERT_EQ(reader.Open(names[i].c_str()), 0);
      char bytes[4];
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      ASSERT_EQ(reader.Read(bytes, sizeof(bytes), deadline), FileReader::kGivenUp);
    }
    ASSERT_EQ(ReaderThreads(), threads + c.held) << "each held reader keeps its thread";
    const HeldReads reads = platform::HeldReadsFor(c.opened.c_str());
    EXPECT_EQ(reads.refusal, c.refusal);
    EXPECT_EQ(reads.held, c.held);
    if (c.held > 0) {
      EXPECT_EQ(reads.onItsFileSystem, c.opened == elsewhere ? 0 : c.held);
      EXPECT_EQ(reads.fileSystem == "/proc", c.opened == elsewhere) << reads.fileSystem;
    }
    {
      const size_t descriptors = Descriptors();
      FileReader reader;
      EXPECT_EQ(reader.Open(c.opened.c_str()), c.answer);
      const size_t opened = c.answer == 0 ? 1 : 0;
      EXPECT_EQ(ReaderThreads(), threads + c.held + opened) << "a refused open costs no thread";
      EXPECT_EQ(Descriptors(), descriptors + opened) << "a refused open costs no file";
      if (c.answer != 0) {
        // (A deadline: a file opened after all would have its read held.)
        char bytes[4];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        EXPECT_EQ(reader.Read(bytes, sizeof(bytes), deadline), -EBADF) << "nothing open";
      }
    }
    held->Release();
    EXPECT_TRUE(win32_testing::WaitUntil([&] { return ReaderThreads() == threads; }, kBound))
        << "the held readers did not end";
    EXPECT_EQ(platform::HeldReadsFor(c.opened.c_str()).refusal, HeldReads::kNone) << "once the reads returned";
    FileReader again;
    EXPECT_EQ(again.Open(c.opened.c_str()), 0) << "once the reads returned";
    held.reset();
  }
  platform_testing::SetHeldReadLimits(0, 0);
}

// A reader let go or cancelled while its read is under way is most often a
// track let go a moment before the read returns: its name opens again at
// once, and the read counts as held only once it has been under way for
// kReadHeldAfter, as a read that stalls has.
TEST(PlatformFilesTest, AReadLetGoWhileUnderWayCountsAsHeldOnlyOnceItHasLasted) {
  win32_testing::TempFolder folder("files");
  const std::string name = folder / "a.ogg";
  std::ofstream(name) << "0123456789";
  using platform::FileReader;
  using platform::HeldReads;
  const struct {
    const char* name;
    bool cancel;  // or let go
  } cases[] = {{"let go", false}, {"cancelled", true}};
  // Far above what a call takes and above kReadHeldAfter.
  constexpr double kBound = 20.0;
  const size_t threads = ReaderThreads();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(win32_testing::WaitUntil([&] { return ReaderThreads() == threads; }, kBound));
    auto held = std::make_unique<win32_testing::HeldReads>(0, 1);
    auto reader = std::make_unique<FileReader>();
    ASSERT_EQ(reader->Open(name.c_str()), 0);
    const auto started = std::chrono::steady_clock::now();
    auto reading = std::async(std::launch::async, [&] {
      char bytes[4];
      return reader->Read(bytes, sizeof(bytes));
    });
    ASSERT_TRUE(held->WaitUntilHeld(kBound));
    if (c.cancel) {
      reader->Cancel();
      EXPECT_EQ(reading.get(), FileReader::kGivenUp);
    } else {
      reader->Close();
    }
    EXPECT_EQ(platform::HeldReadsFor(name.c_str()).refusal, HeldReads::kNone) << "at once";
    {
      FileReader again;
      EXPECT_EQ(again.Open(name.c_str()), 0) << "at once";
    }
    EXPECT_TRUE(win32_testing::WaitUntil(
        [&] { return platform::HeldReadsFor(name.c_str()).refusal == HeldReads::kThisFile; }, kBound))
        << "the read under way never counted as held";
    EXPECT_GE(std::chrono::steady_clock::now() - started, platform::kReadHeldAfter);
    held->Release();
    if (!c.cancel) reading.get();
    reader.reset();
    EXPECT_TRUE(win32_testing::WaitUntil([&] { return ReaderThreads() == threads; }, kBound))
        << "the reader did not end";
    EXPECT_EQ(platform::HeldReadsFor(name.c_str()).refusal, HeldReads::kNone) << "once the read returned";
    held.reset();
  }
}
