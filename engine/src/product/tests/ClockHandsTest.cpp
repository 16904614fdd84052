// The clock's angles for chosen dates and times, the hands turned on a small
// hand-made scene (about their own axes, from their loaded pose, the second
// hand in fifths of a second catching the clock's tick, and again after the
// clock was set), and the hands of the built-in clock scene where 10:10:30
// puts them.
#include "product/ClockHands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ProductSceneFixture.h"
#include "product/TimeSource.h"
#include "scene/Object.h"
#include "utils/Log.h"

namespace {

using producttest::SceneFixture;

SYSTEMTIME LocalTime(const char* text) {
  SYSTEMTIME time{};
  EXPECT_TRUE(ParseLocalTime(text, time)) << text;
  return time;
}

TEST(ClockAnglesTest, AnglesForChosenDatesAndTimes) {
  const struct {
    const char* time;
    float smooth;
    ClockAngles expected;
  } cases[] = {
      // Tuesday. Moon: (15 x 11 + 4 + 26 - 13) mod 30 = 2; 12.37 s steps to 12.2.
      {"2009-05-26 15:30:00", 12.37f, {8.1516676f, 3.17f, 1.2769334f, 5.267097f, 1.7942858f, 0.20933335f}},
      // Sunday, first year of the cycle on New Year's Day: the moon age is -1.
      {"1995-01-01 00:00:00", 0.0f, {0.04f, 0.03f, 0.0f, 0.20258065f, 0.0f, -0.10466667f}},
      // Sunday, 2013 is year 19: (209 + 2 + 31 - 13) mod 30 = 19; day 31 is
      // one whole turn of 6.28; 59.99 s steps to 59.8.
      {"2013-03-31 23:59:59", 59.99f, {12.591279f, 6.3082561f, 6.2590671f, 6.28f, 0.0f, 1.9886668f}},
      // Saturday; 2026 is year 13: (143 + 11 + 19 - 13) mod 30 = 10. A whole
      // second falls just short of its fifth in single precision (0.2f is a
      // little above 0.2): 30 s shows 29.8 until the first tick, after which
      // the smooth seconds run 0.05 s ahead.
      {"2026-12-19 10:10:30", 30.0f, {5.3605561f, 1.1290001f, 3.119067f, 3.8490322f, 5.3828573f, 1.0466667f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    const ClockAngles a = ComputeClockAngles(LocalTime(c.time), c.smooth);
    EXPECT_NEAR(a.hour, c.expected.hour, 1e-4);
    EXPECT_NEAR(a.minute, c.expected.minute, 1e-4);
    EXPECT_NEAR(a.second, c.expected.second, 1e-4);
    EXPECT_NEAR(a.date, c.expected.date, 1e-4);
    EXPECT_NEAR(a.weekday, c.expected.weekday, 1e-4);
    EXPECT_NEAR(a.moon, c.expected.moon, 1e-4);
  }
}

TEST(ClockAnglesTest, TheMoonCycleCountsNineteenYearsFrom1994) {
  const struct {
    int year, place;
  } cases[] = {{1994, 19}, {1995, 1}, {2009, 15}, {2012, 18}, {2013, 19}, {2014, 1},
               {1993, 18}, {1976, 1}, {1975, 19}, {1956, 19}};
  for (const auto& c : cases) EXPECT_EQ(MoonCycleYear(c.year), c.place) << c.year;
  EXPECT_EQ(MoonAge(2009, 5, 26), 2);
  EXPECT_EQ(MoonAge(1995, 1, 1), -1);
  EXPECT_EQ(MoonAge(1994, 12, 31), (19 * 11 + 11 + 31 - 13) % 30);
}

// The local matrix is a turn by -angle about the object's own Z axis, then
// the pose it was loaded in.
void ExpectTurned(const GeomObject* object, float angle, const D3DXMATRIX& initial) {
  D3DXMATRIX turn, expected;
  D3DXMatrixRotationZ(&turn, -angle);
  D3DXMatrixMultiply(&expected, &turn, &initial);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(object->m_Local(r, c), expected(r, c), 1e-4) << object->GetName() << " row " << r << " col " << c;
}

class ClockHandsTest : public SceneFixture {
 protected:
  // Every clock object but the one named, which is left out or made a plain
  // object; each gets a distinct pose so that the order of the turn shows.
  void AddClockObjects(const std::string& except = "", bool exceptAsPlainObject = false) {
    const char* names[] = {"Arrow_hour01", "Arrow_min01", "Arrow_sec01", "Arrow_data01", "Arrow_day01",
                           "Arrow_hour01shadow", "Arrow_min01shadow", "Arrow_sec_shadow01", "W_moondisk01"};
    float x = 1.0f;
    for (const char* name : names) {
      if (except == name) {
        if (exceptAsPlainObject) scene->AddObject(new Object(name));
        continue;
      }
      D3DXMATRIX spin, shift, pose;
      D3DXMatrixRotationX(&spin, 0.3f * x);
      D3DXMatrixTranslation(&shift, 10.0f * x, -5.0f * x, 40.0f);
      D3DXMatrixMultiply(&pose, &spin, &shift);
      AddGeom(name, pose);
      x += 1.0f;
    }
  }
  GeomObject* Find(const char* name) { return scene->FindGeomObject(name); }

  CFixedTimeSource time{SYSTEMTIME{}};
  CClockHands clock;
};

TEST_F(ClockHandsTest, AMissingObjectFailsTheSetUpAndNothingIsEverTurned) {
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "a plain object of that name" : "no object of that name");
    scene = std::make_unique<Scene>(device_);
    AddClockObjects("W_moondisk01", plain);
    CClockHands hands;
    const size_t logged = g_Log.GetText().size();
    EXPECT_EQ(hands.FindClockObjects(*scene), E_FAIL);
    EXPECT_FALSE(hands.m_bClockReady);
    const std::string log = g_Log.GetText().substr(logged);
    EXPECT_NE(log.find("Moon disk pointer object not found.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Hour pointer"), std::string::npos) << log;
    EXPECT_EQ(hands.m_pMoonDisk, nullptr);
    EXPECT_EQ(hands.m_pHourHand, Find("Arrow_hour01")) << "the found ones are kept";
    EXPECT_FALSE(Find("Arrow_hour01shadow")->m_OverrideSrcBlend);

    time.Set(LocalTime("2009-05-26 15:30:00"));
    hands.SetTimeSource(&time);
    const D3DXMATRIX before = Find("Arrow_hour01")->m_Local;
    hands.UpdateClock(1.0f);
    EXPECT_EQ(0, memcmp(&before, &Find("Arrow_hour01")->m_Local, sizeof(before)));
  }
}

TEST_F(ClockHandsTest, EveryObjectTurnsAboutItsOwnAxisFromItsLoadedPose) {
  AddClockObjects();
  ASSERT_EQ(clock.FindClockObjects(*scene), S_OK);
  EXPECT_TRUE(clock.m_bClockReady);
  for (const char* name : {"Arrow_hour01shadow", "Arrow_min01shadow", "Arrow_sec_shadow01"}) {
    EXPECT_TRUE(Find(name)->m_OverrideSrcBlend && Find(name)->m_OverrideDestBlend) << name;
    EXPECT_EQ(Find(name)->m_SrcBlend, uint32_t(D3DBLEND_DESTCOLOR)) << name;
    EXPECT_EQ(Find(name)->m_DestBlend, uint32_t(D3DBLEND_SRCCOLOR)) << name;
  }
  EXPECT_FALSE(Find("Arrow_hour01")->m_OverrideSrcBlend);

  std::map<std::string, D3DXMATRIX> loaded;
  for (const auto& entry : scene->GetObjects()) loaded[entry.first] = entry.second->m_Local;
  // A child below the hour hand whose world matrix counts as current.
  GeomObject* child = new GeomObject("HourCap");
  Find("Arrow_hour01")->AddChild(child);
  scene->AddObject(child);
  child->m_WorldCurrent = true;
  Find("Arrow_hour01")->m_WorldCurrent = true;

  clock.SetTimeSource(&time);
  // Two times: the second turn starts from the loaded pose again, not from
  // the first turn.
  for (const char* when : {"2009-05-26 15:30:00", "2009-05-27 16:45:00"}) {
    SCOPED_TRACE(when);
    const SYSTEMTIME local = LocalTime(when);
    time.Set(local);
    clock.UpdateClock(5.0f);
    // The smooth seconds: no time has passed on the scene timer, so they
    // are the seconds of the first call's time of day, 0.
    const ClockAngles a = ComputeClockAngles(local, 0.0f);
    const struct {
      const char* name;
      float angle;
    } turned[] = {{"Arrow_hour01", a.hour},       {"Arrow_hour01shadow", a.hour}, {"Arrow_min01", a.minute},
                  {"Arrow_min01shadow", a.minute}, {"Arrow_sec01", a.second},     {"Arrow_sec_shadow01", a.second},
                  {"Arrow_data01", a.date},        {"Arrow_day01", a.weekday},    {"W_moondisk01", a.moon}};
    for (const auto& t : turned) ExpectTurned(Find(t.name), t.angle, loaded[t.name]);
  }
  EXPECT_FALSE(Find("Arrow_hour01")->m_WorldCurrent);
  EXPECT_FALSE(child->m_WorldCurrent) << "the hand's children are recomputed too";
  EXPECT_FALSE(Find("Arrow_hour01")->m_StillStatic) << "a turning hand is no static object";
}

// The angle of a hand whose loaded pose has no turn about Z.
float TurnOf(const GeomObject* object) { return std::atan2(-object->m_Local._12, object->m_Local._11); }

float Wrapped(float angle) { return std::atan2(std::sin(angle), std::cos(angle)); }

TEST_F(ClockHandsTest, TheSecondHandStepsInFifthsAndCatchesTheClocksTick) {
  AddClockObjects();
  // The second hand without a turn about X, so its turn reads back directly.
  Find("Arrow_sec01")->m_Local = Identity();
  ASSERT_EQ(clock.FindClockObjects(*scene), S_OK);
  clock.SetTimeSource(&time);
  const struct {
    const char* local;  // the clock's time
    float now;          // the scene timer's
    float shown;        // seconds the hand shows
  } steps[] = {
      {"2026-12-14 10:10:30", 100.0f, 29.8f},  // a whole second falls just short
      {"2026-12-14 10:10:30", 100.37f, 30.2f},  // 30.37 s in fifths
      {"2026-12-14 10:10:30", 100.45f, 30.4f},
      // The clock ticks: the smooth seconds now run 0.05 s ahead of it.
      {"2026-12-14 10:10:31", 100.5f, 31.0f},
      {"2026-12-14 10:10:31", 101.3f, 31.8f},
      // A clock a second ahead moves nothing: the two still agree within a
      // second.
      {"2026-12-14 10:10:33", 101.6f, 32.0f},
      // The minute wraps the smooth seconds.
      {"2026-12-14 10:11:00", 129.5f, 0.0f},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.local) + " at " + std::to_string(s.now));
    time.Set(LocalTime(s.local));
    clock.UpdateClock(s.now);
    EXPECT_NEAR(Wrapped(TurnOf(Find("Arrow_sec01"))), Wrapped(s.shown * kClockPerMinute), 1e-3);
  }
}

// The seconds (0..60) the second hand shows, from its turn about Z; 60 s
// are 6.28, a little short of a whole turn.
float SecondsShown(const GeomObject* hand) {
  float angle = TurnOf(hand);
  if (angle < 0.0f) angle += 2.0f * 3.14159265f;
  return angle / kClockPerMinute;
}

// a - b round the minute, -30..30 s.
double MinuteDifference(double a, double b) {
  const double d = std::fmod(a - b, 60.0);
  return d >= 30.0 ? d - 60.0 : d < -30.0 ? d + 60.0 : d;
}

// Frames by scene time, the local clock running with it from 10:10:30.37 and
// set now and then, as a person or a time service sets it: the second hand
// keeps its smooth sweep while the clock runs on, and agrees with the clock
// again after it was set, back or forward.
TEST_F(ClockHandsTest, TheSecondHandFollowsTheClockWhenItIsSet) {
  AddClockObjects();
  const std::vector<float> kSteady = {1.0f / 60.0f}, kUneven = {0.05f, 0.31f, 0.12f, 0.45f, 0.02f}, k25 = {0.04f};
  const struct {
    const char* name;
    const std::vector<float>& frames;  // scene seconds between frames, repeated
    std::vector<std::pair<float, double>> sets;  // at a scene time, the clock moves by seconds
  } cases[] = {
      {"60 frames a second, the clock running", kSteady, {}},
      {"uneven slow frames, the clock running", kUneven, {}},
      {"60 frames a second, set back 20 s and forward 17 s", kSteady, {{40.0f, -20.0}, {80.0f, 17.0}}},
      {"uneven slow frames, set back 20 s and forward 17 s", kUneven, {{40.0f, -20.0}, {80.0f, 17.0}}},
      {"set forward 30.5 s across the minute, back 1.5 s", k25, {{30.0f, 30.5}, {60.0f, -1.5}}},
  };
  // The longest time between frames above: the clock's tick shows that late.
  const double kLongestFrame = 0.45;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Loaded without a turn about X, so that its turn reads back directly.
    Find("Arrow_sec01")->m_Local = Identity();
    CClockHands hands;
    ASSERT_EQ(hands.FindClockObjects(*scene), S_OK);
    hands.SetTimeSource(&time);
    // The clock's time of day is the scene time plus this.
    double offset = 10 * 3600 + 10 * 60 + 30.37 - 10.0;
    size_t nextSet = 0;
    double lastSet = 10.0, lastStep = 100.0;  // the first frame finds the hand as far off as a big step
    float previousShown = 0.0f, previousNow = 0.0f;
    bool previousSynchronised = false;
    size_t frame = 0;
    for (float now = 10.0f; now < 140.0f; now += c.frames[frame++ % c.frames.size()]) {
      if (nextSet < c.sets.size() && now >= c.sets[nextSet].first) {
        lastStep = c.sets[nextSet++].second;
        offset += lastStep;
        lastSet = now;
      }
      const double local = now + offset;
      const int whole = int(std::floor(local));
      SYSTEMTIME clockTime = LocalTime("2026-12-14 00:00:00");
      clockTime.wHour = WORD(whole / 3600);
      clockTime.wMinute = WORD(whole / 60 % 60);
      clockTime.wSecond = WORD(whole % 60);
      time.Set(clockTime);
      hands.UpdateClock(now);
      const float shown = SecondsShown(hands.m_pSecondHand);
      const double off = MinuteDifference(shown, local), since = now - lastSet;
      const std::string at = "at scene time " + std::to_string(now) + " the clock shows " +
                             std::to_string(std::fmod(local, 60.0)) + " s, the hand " + std::to_string(shown) + " s";
      // A clock set by more than two seconds is found at the next frame; one
      // set by less within a second, as the seconds it shows move on. The
      // hand then shows the clock's second until its next tick, a fifth
      // behind at most; after that tick, seen a frame late at most, the
      // sweep runs 0.05 s ahead of the clock.
      const bool big = std::fabs(lastStep) >= 2.0;
      if (big || since > 1.0) {
        ASSERT_LT(std::fabs(off), 1.0 + 0.2) << at;
      }
      const bool synchronised = since > (big ? 0.0 : 1.0) + 1.0 + kLongestFrame;
      if (synchronised) {
        ASSERT_GE(off, -0.2 - kLongestFrame) << at;
        ASSERT_LE(off, 0.05 + 1e-3) << at;
      }
      // Smooth while the clock runs on: never backwards, and never further
      // than the time since the last frame and a fifth.
      if (synchronised && previousSynchronised) {
        const double moved = MinuteDifference(shown, previousShown);
        ASSERT_GE(moved, -1e-3) << at;
        ASSERT_LE(moved, now - previousNow + 0.2 + 1e-3) << at;
      }
      previousSynchronised = synchronised;
      previousShown = shown;
      previousNow = now;
    }
  }
}

// A set time that does not run on (the screenshot runs' clock): the second
// hand sweeps on from it by the scene time, as the shots expect.
TEST_F(ClockHandsTest, AClockThatStandsStillLeavesTheSecondHandSweeping) {
  AddClockObjects();
  Find("Arrow_sec01")->m_Local = Identity();
  ASSERT_EQ(clock.FindClockObjects(*scene), S_OK);
  clock.SetTimeSource(&time);
  time.Set(LocalTime("2026-05-26 10:09:50"));
  for (float now = 3.0f; now < 23.0f; now += 1.0f / 30.0f) {
    clock.UpdateClock(now);
    const double off = MinuteDifference(SecondsShown(clock.m_pSecondHand), 50.0 + (now - 3.0f));
    ASSERT_LE(off, 1e-3) << "at scene time " << now;
    ASSERT_GE(off, -0.2 - 1e-3) << "at scene time " << now;
  }
}

TEST_F(ClockHandsTest, TheBuiltInSceneShowsTenPastTenAndThirtySeconds) {
  LoadBuiltInScene();
  ASSERT_EQ(clock.FindClockObjects(*scene), S_OK);
  std::map<std::string, D3DXVECTOR3> pivots;
  for (const char* name : {"Arrow_hour01", "Arrow_min01", "Arrow_sec01", "Arrow_data01", "Arrow_day01"})
    pivots[name] = D3DXVECTOR3(Find(name)->m_World._41, Find(name)->m_World._42, Find(name)->m_World._43);

  time.Set(LocalTime("2026-12-14 10:10:30"));  // a Monday
  clock.SetTimeSource(&time);
  clock.UpdateClock(0.0f);
  scene->Update();

  // The hands rest pointing to 12 (+y) on the dial's axis and turn
  // clockwise seen from above: a hand at angle a points along (sin a, cos a).
  const struct {
    const char* name;
    float angle;
  } hands[] = {
      {"Arrow_hour01", (10.0f + 10.0f / 60.0f) * kClockPerHour + 0.04f},  // about ten o'clock
      {"Arrow_min01", (10.0f + 30.0f / 60.0f) * kClockPerMinute + 0.03f},  // just past two
      {"Arrow_sec01", 29.8f * kClockPerMinute},  // down at six (30 s falls just short of its fifth)
      {"Arrow_data01", 14.0f * kClockPerDate},
      {"Arrow_day01", 1.0f * kClockPerWeekday},
  };
  for (const auto& h : hands) {
    SCOPED_TRACE(h.name);
    const D3DXMATRIX& world = Find(h.name)->m_World;
    D3DXVECTOR3 along(world._21, world._22, world._23);
    D3DXVec3Normalize(&along, &along);
    EXPECT_NEAR(along.x, std::sin(h.angle), 1e-3);
    EXPECT_NEAR(along.y, std::cos(h.angle), 1e-3);
    EXPECT_NEAR(along.z, 0.0f, 1e-3);
    EXPECT_NEAR(world._41, pivots[h.name].x, 1e-3) << "turned about its pivot";
    EXPECT_NEAR(world._42, pivots[h.name].y, 1e-3);
    EXPECT_NEAR(world._43, pivots[h.name].z, 1e-3);
  }
  // The hour hand reads about 10:10 on the dial: 305 degrees clockwise from
  // 12, give or take the hand's offset.
  const D3DXMATRIX& hour = Find("Arrow_hour01")->m_World;
  const float degrees = std::atan2(hour._21, hour._22) * 180.0f / 3.1415927f + 360.0f;
  EXPECT_NEAR(degrees, 305.0f + 0.04f * 180.0f / 3.1415927f, 2.0f);
  // The shadows turn with their hands.
  const D3DXMATRIX& shadow = Find("Arrow_min01shadow")->m_World;
  EXPECT_NEAR(std::atan2(shadow._21, shadow._22), std::atan2(Find("Arrow_min01")->m_World._21,
                                                             Find("Arrow_min01")->m_World._22), 1e-3);
  // The moon disk turns by its age: 2026 is year 13, (143 + 11 + 14 - 13) mod 30 = 5.
  const D3DXMATRIX& moon = Find("W_moondisk01")->m_World;
  EXPECT_NEAR(std::atan2(moon._21, moon._22), 5.0f * kClockPerMinute, 1e-3);
}

}  // namespace
