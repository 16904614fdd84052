// The frame clock: a process-wide stopwatch over the high-resolution counter
// (or the millisecond time when there is none) that the frame's timing code
// shares. It can be stopped and started again; its application time leaves
// out the stopped spans. Times are doubles: the counter starts at boot, and a
// float a day later tells apart only steps of 8 ms.
#pragma once

#include <cstdint>

class CFrameClock {
 public:
  // The process-wide clock.
  static CFrameClock& Instance();

  void Start();
  void Stop();
  // Seconds of the counter, whether stopped or not.
  double AbsoluteTime();
  // Seconds since the first start, without the stopped spans.
  double ApplicationTime();
  // Seconds since the previous elapsed-time reading (or the last start).
  float ElapsedTime();

  // Tests drive the clock: counter and frequency replace the
  // high-resolution counter; null restores it. The clock starts over.
  using Counter = int64_t (*)();
  void SetCounterForTesting(Counter counter, int64_t frequency);

 private:
  void Initialise();
  int64_t Now();
  double Seconds(int64_t ticks) const;

  bool m_bInitialised = false;
  Counter m_Counter = nullptr;
  int64_t m_Frequency = 0;
  // Counter ticks, or microseconds of the millisecond time without a counter.
  int64_t m_StopMark = 0;  // 0: running
  int64_t m_LastElapsed = 0;
  int64_t m_Base = 0;
};
