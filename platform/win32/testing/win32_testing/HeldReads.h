// Test support: reads of music files held as a network folder that stalls
// holds them, until the test lets them go.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform_files_testing.h"

namespace win32_testing {
// Every read that starts at a byte in [from, to) of the file waits until
// Release, or the end of this object; one at a time per test.
class HeldReads {
 public:
  HeldReads(int64_t from, int64_t to) {
    {
      std::lock_guard<std::mutex> lock(s_Lock);
      s_From = from;
      s_To = to;
      s_Held = 0;
      s_FirstAt = -1;
      s_Released = false;
    }
    platform_testing::SetReadHold(&Hold);
  }
  ~HeldReads() {
    Release();
    platform_testing::SetReadHold(nullptr);
  }
  HeldReads(const HeldReads&) = delete;
  HeldReads& operator=(const HeldReads&) = delete;

  // Waits up to the seconds for a read to be held; whether one is.
  bool WaitUntilHeld(double seconds) {
    std::unique_lock<std::mutex> lock(s_Lock);
    return s_Wake.wait_for(lock, std::chrono::duration<double>(seconds), [] { return s_Held > 0; });
  }
  // The reads held so far.
  int Held() {
    std::lock_guard<std::mutex> lock(s_Lock);
    return s_Held;
  }
  // Where the first held read starts; -1 before one is held.
  int64_t FirstHeldAt() {
    std::lock_guard<std::mutex> lock(s_Lock);
    return s_FirstAt;
  }
  // The held reads go on, and later ones are not held.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(s_Lock);
      s_Released = true;
    }
    s_Wake.notify_all();
  }

 private:
  static void Hold(int64_t offset) {
    std::unique_lock<std::mutex> lock(s_Lock);
    if (s_Released || offset < s_From || offset >= s_To) return;
    if (s_Held++ == 0) s_FirstAt = offset;
    s_Wake.notify_all();
    s_Wake.wait(lock, [] { return s_Released; });
  }

  static inline std::mutex s_Lock;
  static inline std::condition_variable s_Wake;
  static inline int64_t s_From = 0, s_To = 0;
  static inline int s_Held = 0;
  static inline int64_t s_FirstAt = -1;
  static inline bool s_Released = true;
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
