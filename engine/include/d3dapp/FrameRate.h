// The frame rate: the rate of the last window of a little more than a second
// of real time (shown on screen), and the run's summary: its frames over its
// time, and the lowest and highest of those one-second rates.
#pragma once

#include <cstdint>

class CFrameRateMeter {
 public:
  // A frame drawn from `began` to `ended` (seconds of one real clock). The
  // first frame's start starts the run's statistics and its first window.
  void AddFrame(double began, double ended);

  // Frames per second of the last closed window; 0 before the first closes.
  float Current() const { return m_fCurrent; }

  struct Summary {
    uint64_t frames = 0;
    double seconds = 0.0;
    // Every frame over all the time since the first began, stalls included,
    // so after a stall it can lie below the lowest.
    double average = 0.0;
    // Of the one-second rates above one frame a second (a slower window is a
    // stall, not a rate); both 0 when no window was faster.
    double lowest = 0.0, highest = 0.0;
  };
  // The run up to `now`. False when no frame was counted or no time passed,
  // so that nothing is divided by zero.
  bool Summarize(double now, Summary& summary) const;

 private:
  bool m_bStarted = false;
  double m_fStart = 0.0;
  uint64_t m_nFrames = 0;
  double m_fWindowStart = 0.0;
  uint32_t m_dwWindowFrames = 0;
  float m_fCurrent = 0.0f;
  bool m_bRated = false;  // a window above one frame a second closed
  float m_fLowest = 0.0f, m_fHighest = 0.0f;
};
