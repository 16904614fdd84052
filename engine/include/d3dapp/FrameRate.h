// The frame rate: frames counted over windows of a little more than a second
// of real time, the rate of the last window (shown on screen), and the run's
// lowest, highest and average rate, all three taken over the same windows so
// that the average always lies between the other two.
#pragma once

#include <cstdint>

class CFrameRateMeter {
 public:
  // A frame ended at `now` (seconds of one clock). The first call only opens
  // the first window: the time before it belongs to no frame.
  void AddFrame(double now);

  // Frames per second of the last closed window; 0 before the first closes.
  float Current() const { return m_fCurrent; }

  struct Summary {
    double lowest = 0.0, highest = 0.0, average = 0.0;
  };
  // Over the closed windows faster than one frame per second (a slower one
  // is a stall, such as the first frame after loading, not a frame rate);
  // a run with no such window, over all its closed windows, and a run
  // shorter than one window, over the window still open. False when no
  // frame was counted.
  bool Summarize(Summary& summary) const;

 private:
  struct Totals {
    uint64_t frames = 0;
    double seconds = 0.0;
    double lowest = 0.0, highest = 0.0;
    // Counts the window when its rate is above `slowestRate`.
    void Add(uint32_t windowFrames, double windowSeconds, double slowestRate);
  };

  bool m_bStarted = false;
  double m_fWindowStart = 0.0;
  double m_fLastFrame = 0.0;
  uint32_t m_dwWindowFrames = 0;
  float m_fCurrent = 0.0f;
  Totals m_Closed;     // the windows above one frame per second
  Totals m_AllClosed;  // every closed window
};
