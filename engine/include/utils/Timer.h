// Scene time. One process-wide global timer advances once per frame, in real
// time or (benchmark runs) by a fixed 0.01 s; animated objects read it through
// local timers of their own speed and start. Times and deltas are handed out
// as seconds in floats; the real-time timers keep them in doubles, since a
// float a day from the start only tells apart steps of 8 ms.
#pragma once

#include <cstdint>

class CTimer {
 public:
  virtual ~CTimer() = default;
  virtual void SetSpeed(float) {}
  virtual void Update() {}
  virtual float GetTime() { return 0.0f; }
  virtual void SetTime(float) {}
  virtual float GetDelta() { return 0.0f; }
  virtual float GetAverageFrameTime() { return 0.0f; }
  virtual void SetDelta(float) {}
  virtual void Pause() {}
  virtual void Resume() {}
  // GetTime at full precision, for timers that read this one: their steps
  // come from differences of it.
  virtual double GetPreciseTime() { return GetTime(); }
};

// Clock over the high-resolution counter.
class CQueryPerformanceTimer : public CTimer {
 public:
  CQueryPerformanceTimer();
  float GetTime() override;
  void SetTime(float time) override;
  double GetPreciseTime() override;

 private:
  int64_t m_Start;
  int64_t m_Frequency;
  double m_Period;
};

// Clock over the millisecond system time; the unsigned difference survives the
// wrap of the millisecond counter.
class CMultimediaTimer : public CTimer {
 public:
  CMultimediaTimer();
  float GetTime() override;
  double GetPreciseTime() override;

 private:
  uint32_t m_Start;
};

// The real-time global timer over a clock class (anything with
// GetPreciseTime() in seconds as a double).
template <class Clock>
class CGlobalRealTimer : public CTimer {
 public:
  CGlobalRealTimer() { m_LastReading = m_Clock.GetPreciseTime(); }

  void SetSpeed(float speed) override { m_Speed = speed; }

  void Update() override {
    if (m_bPaused) return;
    const double now = m_Clock.GetPreciseTime();
    ++m_FrameCount;
    const double step = (now - m_LastReading) * double(m_Speed);
    m_Delta = float(step);
    m_Time += step;
    m_LastReading = now;
  }

  float GetTime() override { return float(m_Time); }
  double GetPreciseTime() override { return m_Time; }
  float GetDelta() override { return m_Delta; }
  void SetDelta(float delta) override { m_Delta = delta; }

  void SetTime(float time) override {
    m_Time = time;
    m_TimeAtReset = time;
    m_Delta = 0.0f;
    m_LastReading = m_Clock.GetPreciseTime();
    m_FrameCount = 0;
    m_ReadingAtPause = 0.0;
  }

  float GetAverageFrameTime() override {
    if (m_FrameCount == 0) return 0.0f;
    return float((m_Time - m_TimeAtReset) / double(m_FrameCount));
  }

  void Pause() override {
    m_Delta = 0.0f;
    m_bPaused = true;
    m_ReadingAtPause = m_Clock.GetPreciseTime();
  }

  // Time spent paused never reaches the scene time (Update skips it and the
  // last reading restarts here), so it is not taken off the average's base a
  // second time.
  void Resume() override {
    m_bPaused = false;
    m_LastReading = m_Clock.GetPreciseTime();
  }

  bool IsPaused() const { return m_bPaused; }
  uint32_t GetFrameCount() const { return m_FrameCount; }
  Clock& GetClock() { return m_Clock; }

 private:
  float m_Speed = 1.0f;
  double m_Time = 0.0;
  double m_LastReading = 0.0;
  float m_Delta = 0.0f;
  Clock m_Clock;
  double m_ReadingAtPause = 0.0;
  bool m_bPaused = false;
  uint32_t m_FrameCount = 0;
  double m_TimeAtReset = 0.0;
};

// The fixed-step global timer of benchmark runs: every frame is 0.01 s.
class CGlobalDebugTimer : public CTimer {
 public:
  void SetSpeed(float step) override { m_Step = step; }
  void Update() override { m_Time = m_Time + m_Step; }
  float GetTime() override { return m_Time; }
  void SetTime(float time) override { m_Time = time; }
  float GetDelta() override { return m_Step; }

 private:
  float m_Step = 0.01f;
  float m_Time = 0.0f;
};

// Scene time of one object: advances when read, by the source's progress since
// the previous read (at the source's full precision), scaled by the speed in
// force at the read.
class CLocalTimer : public CTimer {
 public:
  explicit CLocalTimer(CTimer* source, float speed = 1.0f, float startTime = 0.0f);
  void SetSpeed(float speed) override { m_Speed = speed; }
  float GetTime() override { return float(GetPreciseTime()); }
  double GetPreciseTime() override;
  void SetTime(float time) override;
  float GetDelta() override;
  float GetAverageFrameTime() override;

 protected:
  float m_Speed;
  double m_Time;
  double m_LastSourceReading;
  CTimer* m_pSource;
};

class CAdjustableLocalTimer : public CLocalTimer {
 public:
  explicit CAdjustableLocalTimer(CTimer* source) : CLocalTimer(source, 1.0f, 0.0f) {}
  float GetAverageFrameTime() override { return 0.0f; }
};

// 0: real time (default); 1: fixed step of 0.01 s per frame.
extern int g_TimerMode;

// The process-wide timer of the current mode, created on first request and
// kept until the process ends.
CTimer* GetGlobalTimer();
