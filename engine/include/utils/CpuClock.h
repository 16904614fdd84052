// Estimate of the processor clock in MHz: time-stamp ticks counted across a
// 50 ms busy wait on the high-resolution counter, minus the ticks of the
// wait's own set-up. Costs about 50 ms of busy waiting on the calling thread.
#pragma once

#include <cstdint>

// Busy-waits until at least ms milliseconds of counter time have passed.
void WaitMilliseconds(unsigned ms);
// The same set-up as WaitMilliseconds, then returns: the baseline run.
void WaitMillisecondsOverhead(unsigned ms);
// Time-stamp ticks spent in one call of the routine with 50; all bits set when
// the processor has no usable time-stamp counter.
uint64_t MeasureTicks(void (*routine)(unsigned));
// The clock rate in MHz; 0 when it cannot be measured.
uint32_t EstimateCpuMHz();
// The arithmetic of EstimateCpuMHz on two measurements: a timed run of 50 ms
// and the baseline. A failed or negative measurement gives 0, never a wrapped
// huge rate.
uint32_t CpuMHzFromTicks(uint64_t timedTicks, uint64_t baselineTicks);
