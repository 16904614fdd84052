// The watch's dial: hour, minute and second hands with their shadows, the
// date and weekday hands of the sub-dials and the moon disk, turned every
// frame to the local time. The objects are ordinary geometry objects of the
// scene package; a hand is turned by replacing its local matrix with a turn
// about its own Z axis applied before the pose it was loaded in.
//
// Angles are in radians with 6.28 (not 2 pi) to the turn, as the clock has
// always counted: day 31 of the date hand stands almost where day 0 would.
#pragma once

#include <cstdint>

#include "d3dx8math.h"
#include "product/TimeSource.h"
#include "windows.h"

class GeomObject;
class Scene;

// One unit of each hand, 6.28 divided in single precision.
constexpr float kClockTurn = 6.28f;
constexpr float kClockPerHour = kClockTurn / 12.0f;    // 0.52333337
constexpr float kClockPerMinute = kClockTurn / 60.0f;  // 0.10466667
constexpr float kClockPerDate = kClockTurn / 31.0f;    // 0.20258065
constexpr float kClockPerWeekday = kClockTurn / 7.0f;  // 0.89714289

struct ClockAngles {
  float hour;
  float minute;
  float second;
  float date;
  float weekday;
  float moon;
};

// The year's place 1..19 in the moon's 19-year cycle counted from 1994.
int MoonCycleYear(int year);
// The moon's age in days, -1..29, from the year, the month (1..12, as the
// local time gives it) and the day of the month.
int MoonAge(int year, int month, int day);
// Every angle for a local time; the second hand takes the smooth seconds
// (0 <= s < 60), stepped to fifths of a second.
ClockAngles ComputeClockAngles(const SYSTEMTIME& local, float smoothSeconds);

class CClockHands {
 public:
  // The nine objects, in the order they are looked up and turned.
  enum { kHour, kMinute, kSecond, kDate, kWeekday, kHourShadow, kMinuteShadow, kSecondShadow, kMoon, kCount };

  CClockHands();
  CClockHands(const CClockHands&) = delete;
  CClockHands& operator=(const CClockHands&) = delete;

  // Where the local time comes from; not owned. Null: the system clock.
  void SetTimeSource(CTimeSource* source);

  // Looks the nine objects up (geometry objects only), logging each one that
  // is missing. With all nine: the shadows blend as 2 x source x destination,
  // the clock is ready and the result is S_OK; otherwise E_FAIL and nothing
  // is ever turned.
  HRESULT FindClockObjects(Scene& scene);
  // Before the scene goes: the objects are forgotten and the clock is not
  // ready until the next FindClockObjects.
  void Release();
  // Turns the objects to the local time; now is the scene timer's time in
  // seconds, which drives the smooth second hand between the clock's ticks.
  // Nothing while not ready.
  void UpdateClock(float now);

  GeomObject* m_pHourHand = nullptr;
  GeomObject* m_pMinuteHand = nullptr;
  GeomObject* m_pSecondHand = nullptr;
  GeomObject* m_pDateHand = nullptr;
  GeomObject* m_pWeekdayHand = nullptr;
  GeomObject* m_pHourHandShadow = nullptr;
  GeomObject* m_pMinuteHandShadow = nullptr;
  GeomObject* m_pSecondHandShadow = nullptr;
  GeomObject* m_pMoonDisk = nullptr;
  bool m_bClockReady = false;

 private:
  GeomObject** Slot(int index);

  // The smooth seconds (0..60) at a scene time.
  float SmoothSeconds(float now) const;
  // Keeps the sweep with the local clock's seconds field: taken from it on
  // the first turn and whenever a tick of the clock finds the two more than
  // a second apart (the clock was set), then given its phase at the clock's
  // next tick.
  void FollowLocalSecond(float now, int second);
  void Restart(float now, int second);

  CSystemTimeSource m_SystemTime;
  CTimeSource* m_pTimeSource;
  // Captured on the first turn: the loaded poses.
  bool m_bStarted = false;
  D3DXMATRIX m_InitialLocal[kCount];
  // The sweep: the smooth seconds it showed at a scene time, and whether it
  // has its phase from a tick of the clock; the clock's seconds field and the
  // scene time at the last turn.
  float m_SweepSeconds = 0.0f;
  float m_SweepTime = 0.0f;
  bool m_bSynchronised = false;
  int m_LastSecond = 0;
  float m_LastFrameTime = 0.0f;
};
