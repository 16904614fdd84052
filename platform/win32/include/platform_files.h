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
//   until Cancel (from any thread) or the call's deadline; a call given up is
//   left to that thread, which then closes the file and ends by itself,
//   touching nothing but its own memory.
// Does not: log (each reader names the file in its own words), lock the file,
//   or serve more than one caller at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {
struct RegularFile {
  int descriptor = -1;      // open for reading, closed on exec; -1 when not opened
  bool notRegular = false;  // the name is, or turned into, something else
  int error = 0;            // errno of a failed open of a regular file
};
RegularFile OpenRegularFile(const char* path);

class FileReader {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  static constexpr Deadline kNoDeadline = Deadline::max();
  // A call's answer when it was given up (Cancel, or its deadline, came
  // first), and when Open finds no regular file.
  static constexpr int64_t kGivenUp = INT64_MIN;
  static constexpr int64_t kNotRegular = INT64_MIN + 1;

  FileReader() = default;
  // Never waits: the file is closed on its thread, at once or once the call
  // it makes returns.
  ~FileReader() { Close(); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens the file as OpenRegularFile does, on a new thread (a file opened
  // before is let go): 0, -errno, kNotRegular or kGivenUp.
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

 private:
  struct Thread;
  struct Call;
  int64_t Ask(const std::shared_ptr<Thread>& thread, const Call& call, void* to, Deadline deadline);

  std::mutex m_Lock;  // over m_pThread, which Cancel reaches from other threads
  std::shared_ptr<Thread> m_pThread;
  std::atomic<bool> m_bCancelled{false};
};
}  // namespace platform
