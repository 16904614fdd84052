// Helpers of the crash tests: a child process that faults where the crash
// path is hardest to get right (the faulting engine build uses them too).
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "utils/Log.h"

namespace crash_testing {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A thread that logs and allocates until the process ends. Returns once it
// runs: from then on the C library takes its heap locks on every call.
inline void StartBusyThread() {
  static std::atomic<bool> running{false};
  pthread_t thread;
  pthread_create(
      &thread, nullptr,
      [](void*) -> void* {
        running = true;
        for (unsigned i = 0;; ++i) {
          g_Log.Printf("second thread %u\n", i);
          void* volatile block = malloc(64 + i % 512);
          free(block);
        }
        return nullptr;
      },
      nullptr);
  while (!running) usleep(1000);
}

// Called through volatile pointers, so that the compiler keeps every call.
inline void* (*volatile g_Malloc)(size_t) = malloc;
inline void (*volatile g_Free)(void*) = free;

// Makes malloc fault while it holds the main heap's lock: a freed block too
// big for the per-thread caches waits in the unsorted list, its back link is
// bent to an unmapped address, and the next larger request follows it.
// Needs the C library's own allocator (not AddressSanitizer's) and a second
// thread (else malloc takes no lock).
// The block must stay whole when it is freed: its neighbours on both sides
// in use (a free neighbour or the top would swallow it). A heap that earlier
// work left full of holes gives other blocks first; those are kept and the
// next pair is tried.
inline void FaultInsideMalloc() {
  for (int attempt = 0; attempt < 256; ++attempt) {
    char* block = static_cast<char*>(g_Malloc(0x500));
    char* guard = static_cast<char*>(g_Malloc(0x500));
    const uintptr_t header = reinterpret_cast<const uintptr_t*>(block)[-1];
    const bool previousInUse = header & 1;
    if (!previousInUse || block + (header & ~uintptr_t(7)) != guard) continue;
    g_Free(block);
    reinterpret_cast<volatile uintptr_t*>(block)[1] = 0x10;
    g_Malloc(0x600);
    g_Free(guard);
    return;
  }
}

// A store into a page without access. Sanitizers leave it to the signal
// handler (a store through a null pointer UBSan would report on its own).
inline void FaultOnProtectedPage() {
  void* page = mmap(nullptr, size_t(sysconf(_SC_PAGESIZE)), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 42;
}

}  // namespace crash_testing
