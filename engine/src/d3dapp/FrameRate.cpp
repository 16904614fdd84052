#include "d3dapp/FrameRate.h"

#include <algorithm>

namespace {
// A window closes with the first frame more than this many seconds after it
// opened.
constexpr double kWindowSeconds = 1.0;
// Windows at or below one frame per second are stalls, counted only in a run
// that has no other window.
constexpr double kSlowestRate = 1.0;
}  // namespace

void CFrameRateMeter::Totals::Add(uint32_t windowFrames, double windowSeconds, double slowestRate) {
  const double rate = double(windowFrames) / windowSeconds;
  if (!(rate > slowestRate)) return;
  lowest = frames == 0 ? rate : std::min(lowest, rate);
  highest = frames == 0 ? rate : std::max(highest, rate);
  frames += windowFrames;
  seconds += windowSeconds;
}

void CFrameRateMeter::AddFrame(double now) {
  if (!m_bStarted) {
    m_bStarted = true;
    m_fWindowStart = m_fLastFrame = now;
    return;
  }
  ++m_dwWindowFrames;
  m_fLastFrame = now;
  const double seconds = now - m_fWindowStart;
  if (seconds > kWindowSeconds) {
    m_fCurrent = float(double(m_dwWindowFrames) / seconds);
    m_Closed.Add(m_dwWindowFrames, seconds, kSlowestRate);
    m_AllClosed.Add(m_dwWindowFrames, seconds, 0.0);
    m_fWindowStart = now;
    m_dwWindowFrames = 0;
  }
}

bool CFrameRateMeter::Summarize(Summary& summary) const {
  // A run so slow that no window beat a stall is summed up over all of them.
  Totals totals = m_Closed.frames > 0 ? m_Closed : m_AllClosed;
  if (totals.frames == 0 && m_dwWindowFrames > 0 && m_fLastFrame > m_fWindowStart)
    totals.Add(m_dwWindowFrames, m_fLastFrame - m_fWindowStart, 0.0);
  if (totals.frames == 0) return false;
  // The average is the windows' rates weighted by their lengths, so it
  // cannot leave the range of those rates.
  summary.lowest = totals.lowest;
  summary.highest = totals.highest;
  summary.average = double(totals.frames) / totals.seconds;
  return true;
}
