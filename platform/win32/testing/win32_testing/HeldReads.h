// Test support: reads and opens of music files held as a network folder
// that stalls holds them, until the test lets them go, and the limits of
// opens, whose time the test ends once they are held.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform_files.h"
#include "platform_files_testing.h"

namespace win32_testing {
namespace detail {
// The calls of one kind that wait until a test lets them go.
class Holds {
 public:
  // From now on the calls that match are held, until Release.
  void Start() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Held = 0;
    m_Released = false;
  }
  // On the calling thread: a call that matches waits until Release. What
  // matches is looked at under the lock, where the test sets it.
  template <typename Matches>
  void Hold(Matches matches) {
    std::unique_lock<std::mutex> lock(m_Lock);
    if (m_Released || !matches()) return;
    ++m_Held;
    m_Wake.notify_all();
    m_Wake.wait(lock, [this] { return m_Released; });
  }
  bool WaitUntilHeld(double seconds) {
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_Held > 0; });
  }
  int Held() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Held;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      m_Released = true;
    }
    m_Wake.notify_all();
  }
  // Under the lock, for what the test sets about the calls to hold.
  std::mutex& Lock() { return m_Lock; }

 private:
  std::mutex m_Lock;
  std::condition_variable m_Wake;
  int m_Held = 0;
  bool m_Released = true;
};
}  // namespace detail

// Every read that starts at a byte in [from, to) of the file waits until
// Release, or the end of this object; one at a time per test.
class HeldReads {
 public:
  HeldReads(int64_t from, int64_t to) {
    {
      std::lock_guard<std::mutex> lock(s_Holds.Lock());
      s_From = from;
      s_To = to;
      s_FirstAt = -1;
    }
    s_Reads = 0;
    s_Holds.Start();
    platform_testing::SetReadHold(&Hold);
  }
  ~HeldReads() {
    Release();
    platform_testing::SetReadHold(nullptr);
  }
  HeldReads(const HeldReads&) = delete;
  HeldReads& operator=(const HeldReads&) = delete;

  // Waits up to the seconds for a read to be held; whether one is.
  bool WaitUntilHeld(double seconds) { return s_Holds.WaitUntilHeld(seconds); }
  // The reads held so far.
  int Held() { return s_Holds.Held(); }
  // The reads made so far, held or not: what a wait for a read that is
  // still to come sees move.
  int Reads() const { return s_Reads; }
  // Where the first held read starts; -1 before one is held.
  int64_t FirstHeldAt() {
    std::lock_guard<std::mutex> lock(s_Holds.Lock());
    return s_FirstAt;
  }
  // The held reads go on, and later ones are not held.
  void Release() { s_Holds.Release(); }

 private:
  static void Hold(int64_t offset) {
    ++s_Reads;
    s_Holds.Hold([offset] {
      if (offset < s_From || offset >= s_To) return false;
      if (s_FirstAt < 0) s_FirstAt = offset;
      return true;
    });
  }

  static inline detail::Holds s_Holds;
  static inline int64_t s_From = 0, s_To = 0;
  static inline int64_t s_FirstAt = -1;
  static inline std::atomic<int> s_Reads{0};
};

// Every open of the name (as it was asked for) waits until Release, or the
// end of this object, as on a network folder that stalls; one at a time per
// test.
class HeldOpens {
 public:
  explicit HeldOpens(const std::string& path) {
    {
      std::lock_guard<std::mutex> lock(s_Holds.Lock());
      s_Path = path;
    }
    s_Holds.Start();
    platform_testing::SetOpenHold(&Hold);
  }
  ~HeldOpens() {
    Release();
    platform_testing::SetOpenHold(nullptr);
  }
  HeldOpens(const HeldOpens&) = delete;
  HeldOpens& operator=(const HeldOpens&) = delete;

  // Waits up to the seconds for an open to be held; whether one is.
  bool WaitUntilHeld(double seconds) { return s_Holds.WaitUntilHeld(seconds); }
  // The opens held so far.
  int Held() { return s_Holds.Held(); }
  // The held opens go on, and later ones are not held.
  void Release() { s_Holds.Release(); }

 private:
  static void Hold(const char* path) { s_Holds.Hold([path] { return s_Path == path; }); }

  static inline detail::Holds s_Holds;
  static inline std::string s_Path;
};

// Opens under limits of the test's own while this object lives, the layer's
// own again after (platform_files_testing.h). Zero for the layer's own; a
// wall limit set here stands only for a hang, and the test ends the time of
// an open under way itself (EndTime) once it holds what it waited for.
class TestOpenLimits {
 public:
  explicit TestOpenLimits(std::chrono::nanoseconds processor,
                          std::chrono::nanoseconds wall = platform::kOpenWallLimit) {
    platform_testing::SetOpenLimits(processor, wall);
  }
  ~TestOpenLimits() { platform_testing::SetOpenLimits(std::chrono::nanoseconds(0), std::chrono::nanoseconds(0)); }
  TestOpenLimits(const TestOpenLimits&) = delete;
  TestOpenLimits& operator=(const TestOpenLimits&) = delete;

  // The open under way runs out of time now, as at its wall limit.
  static void EndTime() { platform_testing::EndOpenTimes(); }
  // Ends the time of the open under way if a read was held since the last
  // look: an open whose read a folder that stalls holds runs out of time.
  void EndTimeOnceHeld(HeldReads& held) {
    const int count = held.Held();
    if (count == m_Held) return;
    m_Held = count;
    EndTime();
  }
  // How a reader's log line ends for an open whose time the test ended under
  // the layer's wall limit (platform::OpenLimits::Why).
  static std::string OutOfTime() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(platform::kOpenWallLimit).count();
    return " in the time allowed (" + std::to_string(seconds) + " s in all)";
  }

 private:
  int m_Held = 0;
};

// Whether a descriptor of this process is open on the file: a held read's
// file stays open until the read returns.
inline bool OpenHere(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return false;
  bool open = false;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) {
      struct stat opened {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      if (stat(link.c_str(), &opened) == 0 && opened.st_dev == file.st_dev && opened.st_ino == file.st_ino) open = true;
    }
    closedir(dir);
  }
  return open;
}
}  // namespace win32_testing
