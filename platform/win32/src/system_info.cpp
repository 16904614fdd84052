#include <unistd.h>

#include <cstring>

#include "windows.h"

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  memset(info, 0, sizeof(*info));
#if defined(__x86_64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__i386__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
#elif defined(__aarch64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__arm__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM;
#else
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
  const long page = sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? DWORD(page) : 4096;
  info->dwAllocationGranularity = info->dwPageSize;
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = processors > 0 ? DWORD(processors) : 1;
  const DWORD maskBits = info->dwNumberOfProcessors < 64 ? info->dwNumberOfProcessors : 64;
  info->dwActiveProcessorMask = maskBits == 64 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << maskBits) - 1;
}

void GetNativeSystemInfo(LPSYSTEM_INFO info) { GetSystemInfo(info); }
