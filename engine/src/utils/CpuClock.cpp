#include "utils/CpuClock.h"

#include "windows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/prctl.h>
#include <x86intrin.h>
#endif

namespace {
constexpr uint64_t kFailed = ~uint64_t(0);

bool ReadTimeStamp(uint64_t& ticks) {
#if defined(__x86_64__) || defined(__i386__)
  // A process may have RDTSC disabled (it would fault); ask first instead of
  // catching the fault.
#ifdef PR_GET_TSC
  int mode = 0;
  if (prctl(PR_GET_TSC, &mode, 0, 0, 0) == 0 && mode == PR_TSC_SIGSEGV) return false;
#endif
  ticks = __rdtsc();
  return true;
#else
  (void)ticks;
  return false;
#endif
}

bool Counter(int64_t& value) {
  LARGE_INTEGER v;
  if (!QueryPerformanceCounter(&v)) return false;
  value = v.QuadPart;
  return true;
}
}  // namespace

namespace {
// The part both waits share, so the baseline run measures exactly the timed
// run's set-up: frequency query, 64-bit arithmetic and the first sample.
bool StartWait(unsigned ms, int64_t& target, int64_t& start) {
  LARGE_INTEGER frequency;
  if (!QueryPerformanceFrequency(&frequency)) return false;
  target = (frequency.QuadPart / 1000) * int64_t(ms);
  return Counter(start);
}
}  // namespace

void WaitMilliseconds(unsigned ms) {
  int64_t target = 0, start = 0, sample = 0;
  if (!StartWait(ms, target, start)) return;
  do {
    if (!Counter(sample)) return;
  } while (sample - start < target);
}

void WaitMillisecondsOverhead(unsigned ms) {
  int64_t target = 0, start = 0, sample = 0;
  if (!StartWait(ms, target, start)) return;
  do {
    if (!Counter(sample)) return;
  } while (sample - start == target);
}

uint64_t MeasureTicks(void (*routine)(unsigned)) {
  uint64_t before = 0, after = 0;
  if (!ReadTimeStamp(before)) return kFailed;
  routine(50);
  if (!ReadTimeStamp(after)) return kFailed;
  return after - before;
}

uint32_t CpuMHzFromTicks(uint64_t timedTicks, uint64_t baselineTicks) {
  if (timedTicks == kFailed || baselineTicks == kFailed) return 0;
  if (baselineTicks >= timedTicks) return 0;
  const uint64_t ticks = timedTicks - baselineTicks;
  const uint64_t mhz = ticks / 50 / 1000;
  return mhz > 0xFFFFFFFFull ? 0 : uint32_t(mhz);
}

uint32_t EstimateCpuMHz() {
  const uint64_t timed = MeasureTicks(WaitMilliseconds);
  const uint64_t baseline = MeasureTicks(WaitMillisecondsOverhead);
  return CpuMHzFromTicks(timed, baseline);
}
