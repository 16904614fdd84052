#include "product/ClockHands.h"

#include <algorithm>
#include <cmath>

#include "scene/GeomObject.h"
#include "scene/Scene.h"
#include "utils/Log.h"

namespace {

struct ClockObjectName {
  const char* name;
  const char* missing;
};

// In the order of CClockHands' slots.
const ClockObjectName kClockObjects[CClockHands::kCount] = {
    {"Arrow_hour01", "Hour pointer object not found.\n"},
    {"Arrow_min01", "Minute pointer object not found.\n"},
    {"Arrow_sec01", "Second pointer object not found.\n"},
    {"Arrow_data01", "Date pointer object not found.\n"},
    {"Arrow_day01", "Day of week pointer object not found.\n"},
    {"Arrow_hour01shadow", "Hour pointer shadow object not found.\n"},
    {"Arrow_min01shadow", "Minute pointer shadow object not found.\n"},
    {"Arrow_sec_shadow01", "Second pointer shadow object not found.\n"},
    {"W_moondisk01", "Moon disk pointer object not found.\n"},
};

// The hour and minute hands sit a little ahead of the exact time, so that
// they read right against the dial's marks.
constexpr float kHourOffset = 0.04f;
constexpr float kMinuteOffset = 0.03f;
// The second hand moves in fifths of a second.
constexpr float kSecondStep = 0.2f;
// Once the local clock is seen to tick, the smooth seconds run this much
// ahead of it, so the stepped hand has already reached the new second.
constexpr float kTickLead = 0.05f;
// How far from the clock's new second (and its lead) the smooth seconds may
// stand when the clock ticks, beyond the frame's own lateness: further than
// that, the clock was set (a person, a time service) or the scene timer
// strayed, and the sweep is taken from the clock again.
constexpr float kDriftLimit = 1.0f;

}  // namespace

int MoonCycleYear(int year) {
  int g = (year - 1994) % 19;
  if (g == 0) g = 19;
  if (g < 0) g += 19;
  return g;
}

int MoonAge(int year, int month, int day) { return (MoonCycleYear(year) * 11 + (month - 1) + day - 13) % 30; }

ClockAngles ComputeClockAngles(const SYSTEMTIME& local, float smoothSeconds) {
  ClockAngles a;
  a.hour = (float(local.wHour) + float(local.wMinute) / 60.0f) * kClockPerHour + kHourOffset;
  a.minute = (float(local.wMinute) + float(local.wSecond) / 60.0f) * kClockPerMinute + kMinuteOffset;
  a.second = (smoothSeconds - std::fmod(smoothSeconds, kSecondStep)) * kClockPerMinute;
  a.date = float(local.wDay) * kClockPerDate;
  a.weekday = float(local.wDayOfWeek) * kClockPerWeekday;
  a.moon = float(MoonAge(local.wYear, local.wMonth, local.wDay)) * kClockPerMinute;
  return a;
}

CClockHands::CClockHands() : m_pTimeSource(&m_SystemTime) {}

void CClockHands::SetTimeSource(CTimeSource* source) { m_pTimeSource = source ? source : &m_SystemTime; }

GeomObject** CClockHands::Slot(int index) {
  GeomObject** slots[kCount] = {&m_pHourHand,       &m_pMinuteHand,       &m_pSecondHand,
                                &m_pDateHand,       &m_pWeekdayHand,      &m_pHourHandShadow,
                                &m_pMinuteHandShadow, &m_pSecondHandShadow, &m_pMoonDisk};
  return slots[index];
}

HRESULT CClockHands::FindClockObjects(Scene& scene) {
  bool all = true;
  for (int i = 0; i < kCount; ++i) {
    *Slot(i) = scene.FindGeomObject(kClockObjects[i].name);
    if (!*Slot(i)) {
      g_Log.Printf("%s", kClockObjects[i].missing);
      all = false;
    }
  }
  if (!all) return E_FAIL;
  // Shadows blend as 2 x source x destination: darker than mid-grey darkens
  // the dial, brighter lightens it.
  for (GeomObject* shadow : {m_pHourHandShadow, m_pMinuteHandShadow, m_pSecondHandShadow}) {
    shadow->SetSrcBlendOverride();
    shadow->SetDestBlendOverride();
  }
  m_bClockReady = true;
  return S_OK;
}

void CClockHands::Release() {
  for (int i = 0; i < kCount; ++i) *Slot(i) = nullptr;
  m_bClockReady = false;
  m_bStarted = false;
  m_bSynchronised = false;
}

float CClockHands::SmoothSeconds(float now) const {
  // A scene timer set back runs the sweep backwards until it is taken again.
  const float seconds = std::fmod(m_SweepSeconds + (now - m_SweepTime), 60.0f);
  return seconds < 0.0f ? seconds + 60.0f : seconds;
}

void CClockHands::FollowLocalSecond(float now, int second) {
  if (!m_bStarted) {
    m_bStarted = true;
    m_LastFrameTime = now;
    Restart(now, second);
    return;
  }
  const float frame = std::max(0.0f, now - m_LastFrameTime);
  m_LastFrameTime = now;
  // Between the clock's ticks the sweep runs on by itself; a clock that
  // stands still (a set time) leaves it sweeping.
  if (second == m_LastSecond) return;
  m_LastSecond = second;
  if (!m_bSynchronised) {
    // The clock ticked: the sweep takes its phase from this moment.
    m_SweepSeconds = float(second) + kTickLead;
    m_SweepTime = now;
    m_bSynchronised = true;
    return;
  }
  // At a tick (seen within the last frame) the sweep stands at the new
  // second and its lead, less the lateness of the tick it took its phase
  // from; -30..30 s round the minute.
  float off = SmoothSeconds(now) - (float(second) + kTickLead);
  if (off >= 30.0f) off -= 60.0f;
  if (off < -30.0f) off += 60.0f;
  if (off < -kDriftLimit - frame || off > kDriftLimit + frame) Restart(now, second);
}

void CClockHands::Restart(float now, int second) {
  // Until the next tick the phase within the second is unknown: the sweep
  // starts at the whole second and waits for the clock to move on from it.
  m_SweepSeconds = float(second);
  m_SweepTime = now;
  m_LastSecond = second;
  m_bSynchronised = false;
}

void CClockHands::UpdateClock(float now) {
  if (!m_bClockReady) return;
  SYSTEMTIME local{};
  m_pTimeSource->GetLocalTime(local);

  if (!m_bStarted)
    for (int i = 0; i < kCount; ++i) m_InitialLocal[i] = (*Slot(i))->m_Local;
  FollowLocalSecond(now, local.wSecond);
  const ClockAngles a = ComputeClockAngles(local, SmoothSeconds(now));
  const float angles[kCount] = {a.hour, a.minute, a.second, a.date, a.weekday,
                                a.hour, a.minute, a.second, a.moon};

  for (int i = 0; i < kCount; ++i) {
    GeomObject* object = *Slot(i);
    D3DXMATRIX turn;
    D3DXMatrixRotationZ(&turn, -angles[i]);
    D3DXMatrixMultiply(&object->m_Local, &turn, &m_InitialLocal[i]);
    // A moved object leaves the culling tree, or its loaded box would cull it.
    if (object->m_StillStatic) object->OnTransformChanged();
    if (object->m_WorldCurrent) object->InvalidateTransform();
  }
}
