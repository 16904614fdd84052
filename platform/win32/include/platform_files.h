// The platform layer's own file helpers, for the readers of music files (the
// DirectShow layer's and the engine's Ogg reader): a file is opened only when
// it is a regular one, and read on a thread of its own, which a reader may
// leave behind when a read blocks (a network folder that stalls).
//
// Does: refuse a pipe, a device or a folder by its name without opening it
//   (opening a pipe waits for a writer, a device is not to be opened at all);
//   open without waiting and look again at what was opened, in case the name
//   changed in between; hand back a descriptor whose reads block as usual.
//   FileReader: make every system call on its file (open, read, seek, size,
//   close) on a thread of its own, the caller waiting for each answer only
//   until Cancel (from any thread) or the call's deadline, doing what the
//   caller asks for meanwhile (SetWhileWaiting); a call given up is
//   left to that thread, which then closes the file and ends by itself,
//   touching nothing but its own memory.
//   Held reads: a reader's thread is held from the moment its caller gives
//   up on a call the thread is making until that call returns, and keeps its
//   open file till then: from the call's deadline, or, for a call cancelled
//   or let go (Cancel, Close) while it is made, once it has been under way
//   for kReadHeldAfter. So that a folder that stalls costs a bounded number of threads
//   and files however often its files are tried, an open is refused at once,
//   with neither, while a read of the same name is held, while
//   kMaxHeldReadsPerFileSystem reads on the file system the name lies on
//   are, or kMaxHeldReads in all (HeldReadsFor tells beforehand).
//   OpenLimits: the limits every reader of music keeps while it opens a
//   file, so that a file opens within the same limits whoever reads it: the
//   opening thread's processor time and, far above it, the wall clock.
// Does not: log (each reader names the file in its own words), lock the file,
//   or serve more than one caller at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <time.h>

namespace platform {
struct RegularFile {
  int descriptor = -1;      // open for reading, closed on exec; -1 when not opened
  bool notRegular = false;  // the name is, or turned into, something else
  int error = 0;            // errno of a failed open of a regular file
};
RegularFile OpenRegularFile(const char* path);

// Two held reads tell a file system that stalls (a network folder) rather
// than one damaged file; the bound in all stands for four such at once. A
// reader opened below the bounds may still be held later, so the bounds are
// passed by at most the readers open at one time.
constexpr size_t kMaxHeldReadsPerFileSystem = 2;
constexpr size_t kMaxHeldReads = 8;
// A read a second or so long is a busy disk or machine; one under way this
// long when its reader was let go is taken for a stall.
constexpr std::chrono::seconds kReadHeldAfter{5};

// Whether an open of the name would be refused now for held reads, and why.
// The file system is the mount point that the name, made absolute, lies
// under by its text ("/" when the mount table cannot be read): a symbolic
// link is not followed, as following it could wait on the folder that
// stalls.
struct HeldReads {
  enum Refusal { kNone, kThisFile, kItsFileSystem, kAll } refusal = kNone;
  size_t held = 0;             // held reads in all
  size_t onItsFileSystem = 0;  // of those, on the name's file system
  std::string fileSystem;
};
HeldReads HeldReadsFor(const char* path);

class FileReader;

// Opening one music file is limited by the work it takes, not by how long a
// busy machine leaves the opening thread waiting: three seconds of that
// thread's processor time, where a music file needs a few milliseconds.
constexpr std::chrono::nanoseconds kOpenProcessorLimit = std::chrono::seconds(3);
// Reads that block use no processor time (a network folder that stalls, a
// failing disk), so the wall clock bounds them too: at a minute, far above
// the processor limit, so that load alone does not reach it (an open of a
// tenth of a second's work would have to be run less than 1/600 of the time).
// Only a file cut short by the clock may open at another time: the work an
// open takes is the file's own, the same at every try, so a file past the
// processor limit is refused as what is not music.
constexpr std::chrono::nanoseconds kOpenWallLimit = std::chrono::seconds(60);

// The limits of one open, counted from the construction on the constructing
// (opening) thread: the ones above, or a test's (platform_files_testing.h).
class OpenLimits {
 public:
  OpenLimits();
  enum Passed { kNone, kProcessor, kWall };
  // The limit passed so far; the processor's first.
  Passed Reached() const;
  // Where the wall clock's limit ends, for the calls on the file.
  std::chrono::steady_clock::time_point Deadline() const { return m_WallStart + m_Wall; }
  // The end of a reader's log line naming the limit passed: " within the
  // work allowed (3 s of processor time)", " in the time allowed (60 s in
  // all)"; empty while none is.
  std::string Why() const;

 private:
  std::chrono::nanoseconds ProcessorTime() const;

  std::chrono::nanoseconds m_Processor, m_ProcessorStart{};
  std::chrono::steady_clock::duration m_Wall;
  std::chrono::steady_clock::time_point m_WallStart;
  clockid_t m_ProcessorClock{};
  bool m_bProcessorClock = false;
  // Under a test's own wall limit, which the test may end
  // (platform_testing::EndOpenTimes): the count of ends at the start.
  bool m_bEndable = false;
  uint64_t m_TimesEnded = 0;
};

class FileReader {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  static constexpr Deadline kNoDeadline = Deadline::max();
  // A call's answer when it was given up (Cancel, or its deadline, came
  // first), and when Open finds no regular file.
  static constexpr int64_t kGivenUp = INT64_MIN;
  static constexpr int64_t kNotRegular = INT64_MIN + 1;
  // Open's answers when it is refused for held reads (HeldReadsFor):
  // a read of this very name is held, or too many on its file system or in
  // all are.
  static constexpr int64_t kHeld = INT64_MIN + 2;
  static constexpr int64_t kTooManyHeld = INT64_MIN + 3;

  FileReader() = default;
  // Never waits: the file is closed on its thread, at once or once the call
  // it makes returns.
  ~FileReader() { Close(); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens the file as OpenRegularFile does, on a new thread (a file opened
  // before is let go): 0, -errno, kNotRegular, kGivenUp, kHeld or
  // kTooManyHeld.
  int64_t Open(const char* path, Deadline deadline = kNoDeadline);
  // The bytes read into `to`, 0 at the end of the file; -errno or kGivenUp.
  int64_t Read(void* to, size_t bytes, Deadline deadline = kNoDeadline);
  // lseek's new offset; -errno or kGivenUp.
  int64_t Seek(int64_t offset, int whence, Deadline deadline = kNoDeadline);
  // The file's size; -errno or kGivenUp.
  int64_t Size(Deadline deadline = kNoDeadline);
  // Lets the file go without waiting.
  void Close();
  // From any thread: the call under way and every later one are given up,
  // this file's and any opened later.
  void Cancel();
  bool Cancelled() const { return m_bCancelled; }
  // What the caller keeps doing while a call waits for its answer: called
  // on the caller's thread every kWaitingTick of the wait (never for a call
  // answered sooner); null for nothing. Set before the calls.
  void SetWhileWaiting(std::function<void()> meanwhile) { m_WhileWaiting = std::move(meanwhile); }
  static constexpr std::chrono::milliseconds kWaitingTick{10};

 private:
  struct Thread;
  struct Call;
  int64_t Ask(const std::shared_ptr<Thread>& thread, const Call& call, void* to, Deadline deadline);

  std::mutex m_Lock;  // over m_pThread, which Cancel reaches from other threads
  std::shared_ptr<Thread> m_pThread;
  std::atomic<bool> m_bCancelled{false};
  std::function<void()> m_WhileWaiting;
};
}  // namespace platform
