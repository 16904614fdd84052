// Test support: whether a page of this process's memory is resident.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace win32_testing {
// Whether the page holding the address is mapped in this process's memory
// (the "present" bit of its page table entry).
inline bool Resident(const void* address) {
  FILE* map = fopen("/proc/self/pagemap", "rb");
  if (!map) return false;
  const long page = sysconf(_SC_PAGESIZE);
  uint64_t entry = 0;
  const bool read = fseek(map, long(uintptr_t(address) / uintptr_t(page) * sizeof(entry)), SEEK_SET) == 0 &&
                    fread(&entry, sizeof(entry), 1, map) == 1;
  fclose(map);
  return read && (entry >> 63) != 0;
}
}  // namespace win32_testing
