#include "product/ClockHands.h"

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
// After the first tick of the local clock the smooth seconds run this much
// ahead of it, so the stepped hand has already reached the new second.
constexpr float kTickLead = 1.05f;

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
  m_bResynchronised = false;
}

void CClockHands::UpdateClock(float now) {
  if (!m_bClockReady) return;
  SYSTEMTIME local{};
  m_pTimeSource->GetLocalTime(local);

  if (!m_bStarted) {
    for (int i = 0; i < kCount; ++i) m_InitialLocal[i] = (*Slot(i))->m_Local;
    m_StartTime = now;
    m_StartDaySeconds = float(local.wHour * 3600 + local.wMinute * 60 + local.wSecond);
    m_StartSecond = local.wSecond;
    m_bStarted = true;
  }
  if (!m_bResynchronised && local.wSecond != m_StartSecond) {
    m_StartTime = now - kTickLead;
    m_bResynchronised = true;
  }
  const float smooth = std::fmod((now - m_StartTime) + m_StartDaySeconds, 60.0f);
  const ClockAngles a = ComputeClockAngles(local, smooth);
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
