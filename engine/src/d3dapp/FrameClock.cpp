#include "d3dapp/FrameClock.h"

#include "windows.h"

namespace {
int64_t PerformanceCounter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// The millisecond time as microseconds, so that both modes keep integer
// marks; taken as unsigned 32-bit milliseconds, as the system reports it.
int64_t MillisecondCounter() { return int64_t(uint32_t(timeGetTime())) * 1000; }
}  // namespace

CFrameClock& CFrameClock::Instance() {
  static CFrameClock clock;
  return clock;
}

void CFrameClock::SetCounterForTesting(Counter counter, int64_t frequency) {
  m_bInitialised = counter != nullptr;
  m_Counter = counter;
  m_Frequency = frequency;
  m_StopMark = m_LastElapsed = m_Base = 0;
}

void CFrameClock::Initialise() {
  if (m_bInitialised) return;
  m_bInitialised = true;
  LARGE_INTEGER frequency;
  if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
    m_Counter = &PerformanceCounter;
    m_Frequency = frequency.QuadPart;
  } else {
    m_Counter = &MillisecondCounter;
    m_Frequency = 1000000;
  }
}

int64_t CFrameClock::Now() {
  Initialise();
  return m_Counter();
}

double CFrameClock::Seconds(int64_t ticks) const { return double(ticks) / double(m_Frequency); }

void CFrameClock::Start() {
  const int64_t now = Now();
  // While running the stop mark is 0: a start then makes now the base, so
  // the first start begins the application time at 0.
  m_Base += now - m_StopMark;
  m_StopMark = 0;
  m_LastElapsed = now;
}

void CFrameClock::Stop() {
  const int64_t now = Now();
  if (!m_StopMark) m_StopMark = now;
}

double CFrameClock::AbsoluteTime() { return Seconds(Now()); }

double CFrameClock::ApplicationTime() {
  const int64_t now = Now();
  return Seconds((m_StopMark ? m_StopMark : now) - m_Base);
}

float CFrameClock::ElapsedTime() {
  const int64_t now = Now();
  const int64_t t = m_StopMark ? m_StopMark : now;
  const float elapsed = float(Seconds(t - m_LastElapsed));
  m_LastElapsed = t;
  return elapsed;
}
