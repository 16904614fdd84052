#include "d3dapp/FrameRate.h"

#include <algorithm>

namespace {
// A window closes with the first frame more than this many seconds after it
// opened.
constexpr double kWindowSeconds = 1.0;
// Windows at or below one frame per second are stalls and count nowhere.
constexpr double kSlowestRate = 1.0;
}  // namespace

void CFrameRateMeter::Totals::Add(uint32_t windowFrames, double windowSeconds) {
  const double rate = double(windowFrames) / windowSeconds;
  if (!(rate > kSlowestRate)) return;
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
    m_Closed.Add(m_dwWindowFrames, seconds);
    m_fWindowStart = now;
    m_dwWindowFrames = 0;
  }
}

bool CFrameRateMeter::Summarize(Summary& summary) const {
  Totals totals = m_Closed;
  if (totals.frames == 0 && m_dwWindowFrames > 0 && m_fLastFrame > m_fWindowStart)
    totals.Add(m_dwWindowFrames, m_fLastFrame - m_fWindowStart);
  if (totals.frames == 0) return false;
  // The average is the windows' rates weighted by their lengths, so it
  // cannot leave the range of those rates.
  summary.lowest = totals.lowest;
  summary.highest = totals.highest;
  summary.average = double(totals.frames) / totals.seconds;
  return true;
}
