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

float CQueryPerformanceTimer::GetTime() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return float(double(now.QuadPart - m_Start) * m_Period);
}

void CQueryPerformanceTimer::SetTime(float time) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  m_Start = now.QuadPart - int64_t(double(time) * double(m_Frequency));
}

CMultimediaTimer::CMultimediaTimer() : m_Start(timeGetTime()) {}

float CMultimediaTimer::GetTime() { return float(double(uint32_t(timeGetTime() - m_Start)) / 1000.0); }

CLocalTimer::CLocalTimer(CTimer* source, float speed, float startTime)
    : m_Speed(speed), m_Time(startTime), m_LastSourceReading(source->GetTime()), m_pSource(source) {}

float CLocalTimer::GetTime() {
  const float now = m_pSource->GetTime();
  m_Time = (now - m_LastSourceReading) * m_Speed + m_Time;
  m_LastSourceReading = now;
  return m_Time;
}

void CLocalTimer::SetTime(float time) {
  m_Time = time;
  m_LastSourceReading = m_pSource->GetTime();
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
