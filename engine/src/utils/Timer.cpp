#include "utils/Timer.h"

#include <new>

#include "windows.h"

int g_TimerMode = 0;

namespace {
CTimer* g_pRealTimer = nullptr;
CTimer* g_pDebugTimer = nullptr;
}  // namespace

CQueryPerformanceTimer::CQueryPerformanceTimer() {
  LARGE_INTEGER value;
  QueryPerformanceFrequency(&value);
  m_Frequency = value.QuadPart > 0 ? value.QuadPart : 1;
  m_Period = 1.0 / double(m_Frequency);
  QueryPerformanceCounter(&value);
  m_Start = value.QuadPart;
}

float CQueryPerformanceTimer::GetTime() { return float(GetPreciseTime()); }

double CQueryPerformanceTimer::GetPreciseTime() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return double(now.QuadPart - m_Start) * m_Period;
}

void CQueryPerformanceTimer::SetTime(float time) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  m_Start = now.QuadPart - int64_t(double(time) * double(m_Frequency));
}

CMultimediaTimer::CMultimediaTimer() : m_Start(timeGetTime()) {}

float CMultimediaTimer::GetTime() { return float(GetPreciseTime()); }

double CMultimediaTimer::GetPreciseTime() { return double(uint32_t(timeGetTime() - m_Start)) / 1000.0; }

CLocalTimer::CLocalTimer(CTimer* source, float speed, float startTime)
    : m_Speed(speed), m_Time(startTime), m_LastSourceReading(source->GetPreciseTime()), m_pSource(source) {}

double CLocalTimer::GetPreciseTime() {
  const double now = m_pSource->GetPreciseTime();
  m_Time += (now - m_LastSourceReading) * double(m_Speed);
  m_LastSourceReading = now;
  return m_Time;
}

void CLocalTimer::SetTime(float time) {
  m_Time = time;
  m_LastSourceReading = m_pSource->GetPreciseTime();
}

float CLocalTimer::GetDelta() { return m_pSource->GetDelta() * m_Speed; }

float CLocalTimer::GetAverageFrameTime() { return m_pSource->GetAverageFrameTime() * m_Speed; }

CTimer* GetGlobalTimer() {
  if (g_TimerMode == 1) {
    if (!g_pDebugTimer) g_pDebugTimer = new (std::nothrow) CGlobalDebugTimer();
    return g_pDebugTimer;
  }
  if (!g_pRealTimer) {
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
      g_pRealTimer = new (std::nothrow) CGlobalRealTimer<CQueryPerformanceTimer>();
    else
      g_pRealTimer = new (std::nothrow) CGlobalRealTimer<CMultimediaTimer>();
  }
  return g_pRealTimer;
}
