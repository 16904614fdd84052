#include "d3dapp/FrameRate.h"

namespace {
// A window closes with the first frame that ends more than this many seconds
// after it opened.
constexpr double kWindowSeconds = 1.0;
// Windows at or below one frame per second are stalls (the frame after a
// loaded file, a machine that stood still), kept out of the extremes.
constexpr float kSlowestRate = 1.0f;
}  // namespace

void CFrameRateMeter::AddFrame(double began, double ended) {
  if (!m_bStarted) {
    m_bStarted = true;
    m_fStart = m_fWindowStart = began;
  }
  ++m_nFrames;
  ++m_dwWindowFrames;
  const double seconds = ended - m_fWindowStart;
  if (!(seconds > kWindowSeconds)) return;
  m_fCurrent = float(double(m_dwWindowFrames) / seconds);
  m_fWindowStart = ended;
  m_dwWindowFrames = 0;
  if (!(m_fCurrent > kSlowestRate)) return;
  if (!m_bRated || m_fCurrent < m_fLowest) m_fLowest = m_fCurrent;
  if (!m_bRated || m_fCurrent > m_fHighest) m_fHighest = m_fCurrent;
  m_bRated = true;
}

bool CFrameRateMeter::Summarize(double now, Summary& summary) const {
  const double seconds = now - m_fStart;
  if (m_nFrames == 0 || !(seconds > 0.0)) return false;
  summary.frames = m_nFrames;
  summary.seconds = seconds;
  summary.average = double(m_nFrames) / seconds;
  summary.lowest = m_fLowest;
  summary.highest = m_fHighest;
  return true;
}
