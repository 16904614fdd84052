// Units and their manager, driven the way scripts drive them: through the
// script host, with units made from scene models, moving over a walkable
// surface generated from a ground mesh, one coroutine step per frame.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "ScriptTestSupport.h"
#include "SurfaceFixtures.h"
#include "animation/LuaBinding.h"
#include "animation/Path.h"
#include "animation/Unit.h"
#include "animation/UnitManager.h"
#include "animation/UnitSurface.h"
#include "scene/GeomObject.h"
#include "scene/Scene.h"

namespace {

// A scene with a walkable ground and unit models: a root dummy "<name>Root"
// with a geometry object "<name>Body" (2 x 2 x 1, so radius 1) below it.
class UnitTest : public ::testing::Test {
 protected:
  // Order matters here. The source's ray function holds the address of m_Ground, so the mesh is
  // stored in the member before Source() is taken. The host gets plain pointers to the scene, the
  // surface and the clock, so it is made last, once the surface has its nodes.
  void SetUp() override {
    m_Scene = std::make_unique<Scene>(nullptr);
    // The ground: 100 x 100 with gentle bumps, on the surface's own grid.
    m_Ground = MakeGroundMesh();
    const SurfaceSource source = m_Ground.Source();
    // A failed assertion only leaves SetUp, which would leave m_Host empty, so this failure is the
    // one to look at first if later script calls crash.
    ASSERT_TRUE(m_Surface.Generate(&source));
    m_Host = std::make_unique<LuaScriptHost>(m_Scene.get(), nullptr, &m_Surface, &m_Clock);
  }

  // The host goes before the scene because it was built with a plain pointer to it and its units
  // refer to scene objects. Resetting an empty pointer does nothing, so a test may call this
  // itself and let the framework call it again.
  void TearDown() override {
    m_Host.reset();
    m_Scene.reset();
  }

  // Spans 0 to 100 on both axes in 20 x 20 cells of 5, the same cell count as the surface's grid,
  // so grid corners and mesh corners coincide. Heights stay between -0.5 and 0.5.
  static TestMesh MakeGroundMesh() {
    TestMesh mesh;
    const float cell = 5.0f;
    auto corner = [&](int i, int j) {
      // Rows run along y and columns along x: corner(2, 3) is x = 15, y = 10. Swapping them would
      // turn the ground over its diagonal while the surface still expects rows along y.
      const float x = float(j) * cell, y = float(i) * cell;
      return D3DXVECTOR3(x, y, 0.3f * std::sin(0.2f * x) + 0.2f * std::cos(0.15f * y));
    };
    for (int i = 0; i < 20; ++i) {
      for (int j = 0; j < 20; ++j) {
        // Each cell is split along A to D, the diagonal the surface interpolates over. With the
        // other diagonal, heights inside the cells would no longer match the mesh, and the height
        // checks of the walking test compare against it.
        const D3DXVECTOR3 A = corner(i, j), B = corner(i, j + 1), C = corner(i + 1, j), D = corner(i + 1, j + 1);
        mesh.Add(A, B, D);
        mesh.Add(A, D, C);
      }
    }
    return mesh;
  }

  // The model of a unit, standing at (x, y, 0).
  void AddModel(const std::string& name, float x, float y) {
    // The suffixes are a contract with the scripts below, which pass "<name>Root" and "<name>Body"
    // to AddUnit. Clones append their postfix after them, as in "ARoot2".
    Object* root = new Object(name + "Root");
    D3DXMatrixTranslation(&root->m_Local, x, y, 0.0f);
    m_Scene->AddObject(root);
    GeomObject* body = new GeomObject(name + "Body");
    body->AddMesh(BoxMesh(body, D3DXVECTOR3(-1, -1, 0), D3DXVECTOR3(1, 1, 1)));
    root->AddChild(body);
    m_Scene->AddObject(body);
    // World positions follow m_Local only when the tree is updated, so the new model is brought up
    // to date before a script makes a unit from it.
    m_Scene->GetRoot()->UpdateTree();
  }

  // A failed assert() inside the Lua code surfaces here as an error with its text. The ASSERT
  // leaves only this helper, so the calling test carries on after the failure. The chunk name
  // "test" shows up in script error messages that some tests compare.
  void Run(const std::string& code) {
    std::string error;
    ASSERT_TRUE(m_Host->Run(code, "test", &error)) << error;
  }

  // Refers to the manager of the current host. Units and paths taken from it must not be used
  // after m_Host is replaced or reset.
  UnitManager& Units() { return *m_Host->GetUnitManager(); }

  // Members are destroyed in reverse order, so the host, declared last, goes before the surface,
  // mesh, scene and clock it was given, even if TearDown did not run.
  SteppedClock m_Clock;
  std::unique_ptr<Scene> m_Scene;
  TestMesh m_Ground;
  CUnitSurface m_Surface;
  std::unique_ptr<LuaScriptHost> m_Host;
};

TEST_F(UnitTest, AFilletRectIsALoopOfTwoSidesAndTwoHalfCircles) {
  // The third point is no position: its x is the radius of the half circles (2) and its y the
  // resolution n (5). The first two are the centres of the half circles.
  Run(R"lua(
    Units:AddCustomPathPoint(0, 0, 0)
    Units:AddCustomPathPoint(10, 0, 0)
    Units:AddCustomPathPoint(2, 5, 0)
    Units:BuildCustomPath("Track", "FilletRect")
    Units:SetPathLoop("Track", true)
  )lua");
  CPath* track = Units().FindPath("Track");
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->GetType(), PATH_SPLINE);
  EXPECT_TRUE(track->GetLoop());
  const std::vector<D3DXVECTOR3>& points = track->GetChain().GetControlPoints();
  // With resolution n the count is 2 * (n / 2) + 3 * n + 5 in whole numbers: n = 5 gives 2 * 2 +
  // 15 + 5 = 24. The table in the next test uses the same sum.
  ASSERT_EQ(points.size(), 24u);
  // The loop starts in the middle of the side at y = +2, so that side comes in two halves: points
  // 0 to 2 here and points 21 to 23 at the end. The first and last points coincide, which closes
  // the loop.
  ExpectNear(points[0], D3DXVECTOR3(5, 2, 0), 1e-5f);
  ExpectNear(points[1], D3DXVECTOR3(7.5f, 2, 0), 1e-5f);
  ExpectNear(points[2], D3DXVECTOR3(10, 2, 0), 1e-5f);
  for (int i = 3; i < 9; ++i) {  // the half circle around P1, without its ends
    EXPECT_NEAR(std::hypot(points[i].x - 10.0f, points[i].y), 2.0f, 1e-5f) << i;
    EXPECT_GT(points[i].x, 10.0f) << i;
  }
  // The side at y = -2 is walked back in n = 5 equal steps of 2, from x = 10 at point 9 to x = 0
  // at point 14.
  for (int k = 0; k <= 5; ++k) ExpectNear(points[9 + k], D3DXVECTOR3(10.0f - 2.0f * float(k), -2, 0), 1e-5f);
  // Point 21 is both the end of this half circle and the start of the last half side, so it is
  // checked for its radius here and for its exact place below.
  for (int i = 15; i < 22; ++i) EXPECT_NEAR(std::hypot(points[i].x, points[i].y), 2.0f, 1e-5f) << i;
  ExpectNear(points[21], D3DXVECTOR3(0, 2, 0), 1e-5f);
  ExpectNear(points[22], D3DXVECTOR3(2.5f, 2, 0), 1e-5f);
  ExpectNear(points[23], D3DXVECTOR3(5, 2, 0), 1e-5f);
  // Seen from +z the loop runs clockwise: its signed area is negative.
  float area = 0.0f;
  // The shoelace sum gives twice the signed area. No closing term is needed since the last point
  // repeats the first. For this shape the sum is roughly -100; the other direction would give the
  // same size with a plus sign.
  for (size_t i = 0; i + 1 < points.size(); ++i) area += points[i].x * points[i + 1].y - points[i + 1].x * points[i].y;
  EXPECT_LT(area, 0.0f);
}

TEST_F(UnitTest, CustomPathBuildsRefuseBadInputAndKeepPointsWhereTheyShould) {
  const struct {
    const char* code;
    const char* log;
    // Tells whether a refused build keeps the added points. An unknown type, or FilletRect with a
    // count other than 3, leaves both points pending for another try. An empty name, or a build
    // that is attempted and fails, uses them up.
    size_t pendingAfter;
    // Counts follow from the resolution in the third point's y: 8.7 is cut to 8, giving 2 * 4 + 3
    // * 8 + 5 = 37, while 1e12 is limited first to the largest int and then to 1000, giving 4005.
    size_t pointsOfPath;  // of "P", 0: no such path
  } cases[] = {
      {"Units:AddCustomPathPoint(0,0,0) Units:AddCustomPathPoint(1,0,0) Units:AddCustomPathPoint(2, 1.9, 0) "
       "Units:BuildCustomPath('P', 'FilletRect')",
       "", 0, 24},  // a resolution below 5 counts as 5
      {"Units:AddCustomPathPoint(0,0,0) Units:AddCustomPathPoint(9,0,0) Units:AddCustomPathPoint(1, 8.7, 0) "
       "Units:BuildCustomPath('P', 'FilletRect')",
       "", 0, 2 * 4 + 3 * 8 + 5},
      {"Units:AddCustomPathPoint(0,0,0) Units:AddCustomPathPoint(9,0,0) Units:AddCustomPathPoint(1, 1e12, 0) "
       "Units:BuildCustomPath('P', 'FilletRect')",
       "Warning at function UnitManager::BuildCustomPathFilletRect, resolution 2147483647 is above 1000; 1000 is "
       "used.\n",
       0, 2 * 500 + 3 * 1000 + 5},
      {"Units:AddCustomPathPoint(0,0,0) Units:AddCustomPathPoint(9,0,0) Units:BuildCustomPath('P', 'Circle')",
       "Error at function UnitManager::BuildCustomPath failed to build new path, bad path type.\n", 2, 0},
      {"Units:AddCustomPathPoint(0,0,0) Units:AddCustomPathPoint(9,0,0) Units:BuildCustomPath('P', 'FilletRect')",
       "Error at function UnitManager::BuildCustomPathFilletRect, failed to build path, number of points for fillet "
       "rect path must be 3.\n",
       2, 0},
      {"Units:BuildCustomPath('P', 'Points')",
       "Error at function UnitManager::BuildCustomPath failed to build new path, no added path points.\n", 0, 0},
      {"Units:AddCustomPathPoint(0,0,0) Units:BuildCustomPath('', 'Points')",
       "Error at function UnitManager::BuildCustomPath failed to build new path, path name is empty string.\n", 0, 0},
      {"Units:AddCustomPathPoint(0,0,0) Units:BuildCustomPath('P', 'Points')",
       "Error at function CPath::BuildCustomPath not enough points, must be at least 2.\n"
       "Error at function UnitManager::BuildCustomPath failed to build new path.\n",
       0, 0},
      {"Units:AddCustomPathPoint(0,0,0) Units:AddCustomPathPoint(0,0,0) Units:AddCustomPathPoint(2, 5, 0) "
       "Units:BuildCustomPath('P', 'FilletRect')",
       "Error at function UnitManager::BuildCustomPath failed to build new path.\n", 0, 0},
      {"Units:AddCustomPathPoint(1, 'x', 0)",
       "Error at function UnitManager::AddCustomPathPoint bad parameter 2 expected number.\n", 0, 0},
      {"Units:BuildCustomPath('P', 3 > 2)",
       "Error at function UnitManager::BuildCustomPath bad parameter 2, string expected. \n", 0, 0},
      {"Units:SetPathLoop('P', 1)", "Error at function UnitManager::SetPathLoop bad parameter 2, boolean expected. \n",
       0, 0},
  };
  for (const auto& c : cases) {
    // A new host for each case drops the paths and pending points of the case before, which would
    // otherwise spoil the counts and let FindPath("P") find an old path.
    m_Host = std::make_unique<LuaScriptHost>(m_Scene.get(), nullptr, &m_Surface, &m_Clock);
    // Marked after the swap of hosts, so that whatever the old host logs as it goes away is not
    // compared with this case's text.
    LogMark log;
    Run(c.code);
    EXPECT_EQ(Unstamped(log.Text()), c.log) << c.code;
    EXPECT_EQ(Units().GetPendingPoints().size(), c.pendingAfter) << c.code;
    CPath* path = Units().FindPath("P");
    if (c.pointsOfPath == 0) {
      EXPECT_EQ(path, nullptr) << c.code;
    } else {
      ASSERT_NE(path, nullptr) << c.code;
      EXPECT_EQ(path->GetChain().GetControlPoints().size(), c.pointsOfPath) << c.code;
    }
  }
  // The kept points serve the next build with a valid type.
  Run("Units:AddCustomPathPoint(0,0,0) Units:AddCustomPathPoint(9,0,0) Units:BuildCustomPath('Q', 'Wrong') "
      "Units:BuildCustomPath('Q', 'Points')");
  // The host of the last table case is still in use here. That case added no points, so the two
  // given above are the whole of what 'Wrong' leaves behind and 'Points' then turns into a
  // polyline.
  ASSERT_NE(Units().FindPath("Q"), nullptr);
  EXPECT_EQ(Units().FindPath("Q")->GetType(), PATH_POLYLINE);
}

TEST_F(UnitTest, TwoUnitsMeetingHeadOnSwerveTheSameWayAndPass) {
  // Both walk along y = 50 in opposite directions at speed 10, that is 0.2 a frame. They would
  // meet at x = 50 after about 200 frames and arrive after about 400, well inside the limit of
  // 2000.
  AddModel("East", 10, 50);
  AddModel("West", 90, 50);
  LogMark log;
  // AddUnit leaves the coroutine suspended, so targetX can be set after it and still be read when
  // Walk first runs. Variables come back as strings, whether set from "90" or 10; adding 0 makes a
  // number of them.
  Run(R"lua(
    function Unit:Walk()
      local x = self:GetVariable("targetX") + 0
      while not self:OnPosition() do
        self:FollowPath(x, 50, 0)
        coroutine.yield()
      end
    end
    Units:AddUnit("EastRoot", "EastBody", "East", "Walk")
    Units:AddUnit("WestRoot", "WestBody", "West", "Walk")
    East:SetVariable("targetX", "90")
    West:SetVariable("targetX", 10)
    for _, unit in ipairs({East, West}) do
      unit:SetSpeed(10)
      unit:SetRotationSpeed(90)
      unit:AllowAvoidingCollisions(true)
      unit:SetGetPositionFromSurface(true)
    end
  )lua");
  CUnit* east = Units().FindUnit("East");
  CUnit* west = Units().FindUnit("West");
  ASSERT_TRUE(east && west);
  EXPECT_FLOAT_EQ(east->GetRadius(), 1.0f);
  // Priority follows the order of creation, so East, added first, is the lower one. The sides
  // checked after the loop depend on this.
  EXPECT_LT(east->GetPriority(), west->GetPriority());

  bool eastSwerved = false, westSwerved = false;
  int eastSide = 0, westSide = 0;
  float closest = 1e9f, eastYAtPass = 0.0f, westYAtPass = 0.0f;
  // Declared outside the loop so that the check after it can tell both units finishing from
  // running into the frame limit.
  int frame = 0;
  for (; frame < 2000; ++frame) {
    // Time moves before the units are resumed, as a step covers the time since the last frame.
    m_Clock.Advance(0.02f);
    // Taken before the step, so that comparing it with the positions after the step catches the
    // one frame in which the two change order along x.
    const bool eastAhead = east->GetPosition().x < west->GetPosition().x;
    // ResumeUnits answers how many units still have a coroutine to go on with, so 0 means that
    // both Walk functions have ended, by arriving or by an error. The log check at the end rules
    // out the error.
    if (m_Host->ResumeUnits() == 0) break;
    const D3DXVECTOR3 e = east->GetPosition(), w = west->GetPosition();
    closest = std::min(closest, std::hypot(e.x - w.x, e.y - w.y));
    if (eastAhead && e.x >= w.x) {  // the moment they pass each other
      eastYAtPass = e.y;
      westYAtPass = w.y;
    }
    // Only the first swerve of each unit is recorded, as m_Side may be set again by a later one.
    if (east->m_State == UNIT_AVOIDING && !eastSwerved) eastSwerved = true, eastSide = east->m_Side;
    if (west->m_State == UNIT_AVOIDING && !westSwerved) westSwerved = true, westSide = west->m_Side;
    // The surface carries them: from z = 0 they rise to the ground at the
    // height change speed (5 a second here), then follow it.
    float ground = 0.0f;
    ASSERT_TRUE(m_Ground.HeightAt(e.x, e.y, &ground)) << frame;
    // The ground at the start (10, 50) is about 0.34 high, so at 0.1 a frame the climb takes four
    // frames. The first two frames show the rate alone; from frame 11 on the unit must be
    // following the ground.
    if (frame < 2) {
      EXPECT_NEAR(e.z, 0.1f * float(frame + 1), 1e-5f);
    }
    if (frame > 10) {
      EXPECT_NEAR(e.z, ground, 0.05f) << frame;
    }
  }
  EXPECT_LT(frame, 2000);
  EXPECT_TRUE(eastSwerved);
  EXPECT_TRUE(westSwerved);
  // Only the higher unit chooses; both then turn the same way (to their left),
  // which takes them apart.
  EXPECT_EQ(eastSide, 1);
  EXPECT_EQ(westSide, 1);
  // Left is +y for East, walking along +x, and -y for West, walking along -x. The same side value
  // therefore moves them to opposite sides of the line y = 50.
  EXPECT_GT(eastYAtPass, 50.0f);
  EXPECT_LT(westYAtPass, 50.0f);
  // The distance between centres never fell below 1 + 1 = 2, so the two circles did not overlap in
  // any frame.
  EXPECT_GE(closest, east->GetRadius() + west->GetRadius());
  EXPECT_TRUE(east->m_bArrived && west->m_bArrived);
  // The expected z is the unit's own, so only x and y are compared; the height was checked against
  // the mesh frame by frame.
  ExpectNear(east->GetPosition(), D3DXVECTOR3(90, 50, east->GetPosition().z), 1e-3f);
  ExpectNear(west->GetPosition(), D3DXVECTOR3(10, 50, west->GetPosition().z), 1e-3f);
  // Errors raised in a unit's coroutine reach the log with this prefix. Without this check, a Walk
  // that failed could pass for one that ended.
  EXPECT_EQ(log.Text().find("LUA:"), std::string::npos) << log.Text();
  // The models went along.
  ExpectNear(WorldTranslation(m_Scene->FindObject("EastRoot")), D3DXVECTOR3(10, 50, 0), 0.0f);
  // Until this call the world matrix still holds the starting place, as the exact check above
  // shows, although the unit has long moved. Moving a unit changes the local matrix of its root.
  m_Scene->GetRoot()->UpdateTree();
  ExpectNear(WorldTranslation(m_Scene->FindObject("EastRoot")), east->GetPosition(), 1e-4f);
}

// Every argument check of the unit's methods: the exact log text (with or
// without the unit-name line), the answer on that path, and no change to
// the unit.
TEST_F(UnitTest, BadArgumentsOfTheUnitMethodsAreLoggedAndChangeNothing) {
  AddModel("Snail", 20, 20);
  // NoResults tells a call that returns nothing from one that returns a single nil, since
  // select("#", ...) counts values. Shell is a scene object, used where a call needs one right
  // argument beside the wrong one.
  Run(R"lua(
    function Unit:Idle() end
    Units:AddUnit("SnailRoot", "SnailBody", "Snail", "Idle")
    U = Snail
    Shell = Proxy:GetScene():GetObject("SnailBody")
    function NoResults(...) return select("#", ...) == 0 end
  )lua");
  CUnit* unit = Units().FindUnit("Snail");
  ASSERT_NE(unit, nullptr);
  // The values before the calls are kept for an exact comparison afterwards; equality without
  // tolerance is right because nothing may have written to them.
  const float speed = unit->m_Speed, radius = unit->m_Radius, rotation = unit->m_RotationSpeed;
  const D3DXVECTOR3 position = unit->GetPosition();
  // The second line that many of the messages carry. Some are logged without it, so each case
  // spells out whether it is expected.
  const std::string N = "\tUnit name: \"Snail\"\n";
  // Each case checks two things: an assert inside the code checks the returned value, and the
  // second member the complete log text. Odd spaces and spellings in the texts are part of the
  // comparison.
  const struct {
    const char* code;
    std::string log;
  } cases[] = {
      {"U:SetPosition(1, 'x', 3)", "Units Error: bad parameters at function Unit::SetPosition\n" + N},
      {"U:ForceSetPosition(nil, 1, 2)", "Units Error: bad parameters at function Unit::ForceSetPosition\n" + N},
      {"assert(U:SetRandomPosition(1, 2, 3, 'r') == false)",
       "Units Error: bad parameter(4) at function Unit::SetRandomPosition expected number.\n" + N},
      {"assert(U:SetRandomPosition('x', 2, 3, 4) == false)",
       "Units Error: bad parameter(1) at function Unit::SetRandomPosition expected number.\n" + N},
      {"U:AddSkeletalAnimation('walk', 'Bones', 'Body', 'first', 9)",
       "Units Error: bad parameters at function Unit::AddSkeletalAnimation\n" + N},
      {"U:AddMeshAnimation('wobble', 1)", "Units Error: bad parameters at function Unit::AddMeshAnimation\n" + N},
      {"U:StartUnblockedAnimation('walk', 1, true)",
       "Units Error: bad parameters at function Unit::StartUnblockedAnimation\n" + N},
      {"U:StartUnblockedAnimationBlending('walk', 1, 0.5, true, nil)",
       "Units Error: bad parameter 5 at function Unit::StartUnblockedAnimationBlending\n" + N},
      {"U:StartUnblockedAnimationBlending('walk', 'x', 0.5, true, false)",
       "Units Error: bad parameter 2 at function Unit::StartUnblockedAnimationBlending\n" + N},
      {"assert(U:GetAnimationLength(nil) == 0)",
       "Units Error: bad parameters at function AnimationController::GetAnimationLength\n"},
      {"U:StopAnimation('walk')", "Units Error: bad parameters at function Unit::StopAnimation\n" + N},
      {"assert(U:IsAnimationStarted({}) == false)",
       "Units Error: bad parameter(1) at function Unit::IsAnimationStarted. expected string\n" + N},
      {"U:FollowPath(1, 2)", "Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n" + N},
      {"U:FollowRoundPath(Shell, 5)",
       "Error at function CUnit::FollowRoundPath bad parameter(2). Expected lua_Object. \n"},
      {"U:FollowRoundPath(5, Shell)",
       "Error at function CUnit::FollowRoundPath bad parameter(1). Expected lua_Object. \n"},
      {"U:FollowRoundPathPos(1, 2, 3, 4, 5, 'z')",
       "Units Error: bad parameter(6) at function Unit::FollowRoundPathPos expected number\n" + N},
      {"U:MoveTo('a', 2, 3)", "Units Error: bad parameters at function Unit::MoveTo (GoTo)\n" + N},
      {"assert(U:TurnToObject(3) == false)",
       "Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n" + N},
      {"assert(U:c_TurnToUnit(3) == false)",
       "Units Error: bad parameters at function Unit::TurnToUnit (TurnTo)\n" + N},
      {"assert(NoResults(U:TurnToPosition(1, 2)))",
       "Units Error: bad parameters at function Unit::TurnToPosition (GoTo)\n" + N},
      {"U:TurnToPositionAtOnce(1, 2, 'z')",
       "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(3) expected number(Z position.)\n"},
      {"U:TurnToPositionAtOnce(nil, 2, 3)",
       "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(1) expected number(X position.)\n"},
      {"assert(U:TurnToPathDirection(1, 2, {}) == false)",
       "Units Error: bad parameters at function Unit::TurnToPathDirection (GoTo)\n" + N},
      {"assert(U:GetDistanceToUnit(1) == false)",
       "Units Error: bad parameters at function Unit::GetDistanceToUnit()\n" + N},
      {"U:Link(1)", "Units Error: bad parameters at function Unit::Link\n" + N},
      {"U:Unlink('Shell')", "Units Error: bad parameters at function Unit::UnLink\n" + N},
      {"U:SetSpeed('fast')", "Units Error: bad parameters at function Unit::SetSpeed \n" + N},
      {"U:SetRotationSpeed(nil)", "Units Error: bad parameters at function Unit::SetRotationSpeed \n" + N},
      {"U:SetZPosChangeSpeed('x')",
       "Units Error: bad parameter(1) at function Unit::SetZPosChangeSpeed expected number \n" + N},
      {"U:SetZPosChangeSpeed(-1)", "Units Error: Unable to set ZPosChangeSpeed as negative value. \n"},
      {"U:SetRadius(true)", "Units Error: bad parameters at function Unit::SetRadius \n" + N},
      {"U:SetGetPositionFromSurface(1)",
       "Units Error: bad parameters at function Unit::SetGetPositionFromSurface \n" + N},
      {"U:SetAllowPriorityWhileResolving(nil)",
       "Units Error: bad parameters at function Unit::SetAllowPriorityWhileResolving \n" + N},
      {"U:SetAnimationSpeed('walk', 'x')",
       "Units Error: bad parameter(2) at function Unit::SetAnimationSpeeed. expected number\n" + N},
      {"U:SetAnimationSpeed({}, 2)",
       "Units Error: bad parameter(1) at function Unit::SetAnimationSpeeed. expected string\n" + N},
      {"U:OutputDebugInfo(1)", "Units Error: bad parameter(1) at function Unit::OutputDebugInfo expected boolean \n" + N},
      {"U:AllowAvoidingCollisions(1)",
       "Units Error: bad parameter(1) at function Unit::AllowAvoidingCollisions expected boolean \n" + N},
      {"U:SetVisible(1)", "Units Error: bad parameter(1) at function Unit::SetVisible expected boolean \n" + N},
      {"U:SetMaxSpeed('x')", "Units Error: bad parameter(1) at function Unit::SetMaxSpeed expected number \n" + N},
      {"U:SetMinSpeed('x')", "Units Error: bad parameter(1) at function Unit::SetMinSpeed expected number \n" + N},
      {"U:SetAccelerationDist('x')",
       "Units Error: bad parameter(1) at function Unit::SetAccelerationDist expected number \n" + N},
      {"U:SetDecelerationDist('x')",
       "Units Error: bad parameter(1) at function Unit::SetDecelerationDist expected number \n" + N},
      {"U:SetUseAcceleration(1)",
       "Units Error: bad parameter(1) at function Unit::SetUseAcceleration expected boolean \n" + N},
      {"U:SetAccelerationType({})",
       "Units Error: bad parameter(1) at function Unit::SetAccelerationType expected string. \n" + N},
      {"U:SetAccelerationType('automatic')",
       "Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values are (Automatic, "
       "Manual).\n"},
      {"U:SetDestSpeed('x')", "Units Error: bad parameter(1) at function Unit::SetDestSpeed expected number. \n" + N},
      {"U:SetMaxRotSpeed('x')", "Units Error: bad parameter(1) at function Unit::SetMaxRotSpeed expected number \n" + N},
      {"U:SetMinRotSpeed('x')", "Units Error: bad parameter(1) at function Unit::SetMinRotSpeed expected number \n" + N},
      {"U:SetRotAccelerationDist('x')",
       "Units Error: bad parameter(1) at function Unit::SetRotAccelerationDist expected number \n" + N},
      {"U:SetRotDecelerationDist('x')",
       "Units Error: bad parameter(1) at function Unit::SetRotDecelerationDist expected number \n" + N},
      {"U:SetUseRotAcceleration(1)",
       "Units Error: bad parameter(1) at function Unit::SetUseRotAcceleration expected boolean \n" + N},
      {"assert(U:IsValidSurfacePosition(1, 2, 'z') == false)",
       "Units Error: bad parameter(3) at function Unit::IsValidSurfacePosition\n" + N},
      {"U:PushLowerPriorityFromPath(1)",
       "Units Error: bad parameter(1) at function Unit::PushLowerPriorityFromPath expected boolean \n" + N},
      {"U:SetUsageFrustumCulling(1)",
       "Units Error: bad parameter(1) at function Unit::SetUsageFrustumCulling expected boolean \n" + N},
      {"U:SetBoundingBoxScale('x')",
       "Units Error: bad parameter(1) at function Unit::SetBoundingBoxScale expected number \n" + N},
      {"assert(NoResults(U:GetRandomSurfacePositionEx(1, 2, 3, 4, 'x')))",
       "Units Error: bad parameter(5) at function Unit::GetRandomSurfacePositionEx expected number \n" + N},
      {"U:SetPositionOnPath('x')", "Error at function CUnit::SetPositionOnPath bad parameter 1, expected number.\n" + N},
      {"U:SetCustomPath({})", "Error at function CUnit::SetCustomPath bad parameter 1, expected string.\n" + N},
      {"U:SetPathLoop(1)", "Error at function CUnit::SetPathLoop bad parameter 1 expected boolean.\n" + N},
      {"assert(NoResults(U:BuildIntermediatePath('Track', 'x')))",
       "Error at function CUnit::BuildIntermediatePath bad parameter 2, expected number.\n" + N},
      {"assert(NoResults(U:BuildIntermediatePath({}, 1)))",
       "Error at function CUnit::BuildIntermediatePath bad parameter 1, expected string.\n" + N},
      {"U:AddSpeedDependentAnimation('walk', 'x')",
       "Error at function CUnit::AddSpeedDependentAnimation bad parameter 1, expected number.\n" + N},
      {"U:AddSpeedDependentAnimation({}, 1)",
       "Error at function CUnit::AddSpeedDependentAnimation bad parameter 2, expected string.\n" + N},
      {"assert(U:IsInFOV(1) == false)", "Error at function CUnit::IsInfront bad parameter 1, expected unit.\n" + N},
      {"U:SetFOV('x')", "Error at function CUnit::SetFOV bad parameter 1, expected number.\n" + N},
      {"U:SetVariable('a', {})", "Error at function CUnit::SetVariable bad parameter 2, expected string.\n" + N},
      {"U:SetVariable({}, 'b')", "Error at function CUnit::SetVariable bad parameter 1, expected string.\n" + N},
      {"assert(U:GetVariable({}) == nil)", "Error at function CUnit::GetVariable bad parameter 1, expected string.\n" + N},
      {"U:SetCollisionExternalAnimation('a', 1, 0.5, true, nil)",
       "Units Error: bad parameter 5 at function Unit::SetCollisionExternalAnimation\n" + N},
      {"U:SetCollisionExternalAnimation('a', 1, 'x', true, false)",
       "Units Error: bad parameter 3 at function Unit::SetCollisionExternalAnimation\n" + N},
      {"U:EnableCollisionExtarnalAnimation(1)",
       "Error at function CUnit::EnableCollisionExtarnalAnimation bad parameter 1, expected boolean.\n" + N},
  };
  for (const auto& c : cases) {
    LogMark log;
    Run(c.code);
    EXPECT_EQ(Unstamped(log.Text()), c.log) << c.code;
  }
  EXPECT_EQ(unit->m_Speed, speed);
  EXPECT_EQ(unit->m_Radius, radius);
  EXPECT_EQ(unit->m_RotationSpeed, rotation);
  EXPECT_EQ(unit->GetPosition(), position);
  // The acceleration type was tried with 'automatic' in lower case, which is refused because the
  // names are matched with their capitals. The variables stay empty since each SetVariable call
  // had one bad argument.
  EXPECT_EQ(unit->m_AccelerationType, ACCELERATION_AUTOMATIC);
  EXPECT_FALSE(unit->m_bCollisionAnimationEnabled);
  EXPECT_TRUE(unit->m_Variables.empty());

  // A userdata of another class is a script error naming the class wanted.
  const struct {
    const char* call;
    const char* expected;
  } typeErrors[] = {
      {"U:GetDistanceToUnit(MainScene)", "Unit expected, got userdata"},
      {"U:c_TurnToUnit(Units)", "Unit expected, got userdata"},
      {"U:IsInFOV(Proxy)", "Unit expected, got userdata"},
      {"U:TurnToObject(U)", "lua_Object expected, got userdata"},
      {"U:Link(U)", "lua_Object expected, got userdata"},
      {"U:FollowRoundPath(U, Shell)", "lua_Object expected, got userdata"},
  };
  for (const auto& e : typeErrors) {
    // Plain values of the wrong type are logged and the script goes on, but these calls must end
    // it. The host is therefore called directly, as the fixture's Run would report the failing
    // script as a test failure.
    std::string error;
    EXPECT_FALSE(m_Host->Run(e.call, "test", &error)) << e.call;
    EXPECT_NE(error.find(e.expected), std::string::npos) << e.call << ": " << error;
  }
}

// The step machine of a walking unit, resumed frame by frame until it
// arrives or the frame limit is reached; answers the frames taken.
int WalkUntilArrived(LuaScriptHost& host, SteppedClock& clock, const std::function<void(int)>& eachFrame) {
  // An answer of 3000 means the unit did not finish. The callback runs after the units' step and
  // is skipped on the frame in which the last coroutine ends, so it sees positions as they are
  // after each move.
  int frame = 0;
  for (; frame < 3000; ++frame) {
    clock.Advance(0.02f);
    if (host.ResumeUnits() == 0) break;
    eachFrame(frame);
  }
  return frame;
}

TEST_F(UnitTest, AHigherUnitPushesALowerOneAsideWhichWaits) {
  // Low stands 0.5 beside the line y = 50 that High walks. With radii of 1 each they overlap once
  // High is about 1.94 short of x = 52, after some 50 frames.
  AddModel("Low", 52, 50.5f);
  AddModel("High", 40, 50);
  Run(R"lua(
    function Unit:Idle() end
    function Unit:Go()
      while not self:OnPosition() do self:MoveTo(70, 50, 0) coroutine.yield() end
    end
    Units:AddUnit("LowRoot", "LowBody", "Low", "Idle")
    Units:AddUnit("HighRoot", "HighBody", "High", "Go")
    High:SetSpeed(10)
    High:PushLowerPriorityFromPath(true)
  )lua");
  CUnit* low = Units().FindUnit("Low");
  CUnit* high = Units().FindUnit("High");
  ASSERT_TRUE(low && high);
  bool pushed = false;
  WalkUntilArrived(*m_Host, m_Clock, [&](int) {
    // Low's own function does nothing, so the first difference from its starting point can only
    // come from the push. The checks below run for that single frame.
    if (pushed || low->GetPosition() == D3DXVECTOR3(52, 50.5f, 0)) return;
    pushed = true;
    const D3DXVECTOR3 l = low->GetPosition(), h = high->GetPosition();
    // The pushed unit is set down at 1.01 times the sum of the radii, 2.02, a little more than
    // touching, so that the two no longer count as colliding.
    EXPECT_NEAR(std::hypot(l.x - h.x, l.y - h.y), 1.01f * 2.0f, 1e-4f);
    EXPECT_GT(l.y, 50.0f);  // on its own side of the pusher's line
    // The push also makes Low wait half a second from the current time, and clears its goal, so
    // that a walking unit would plan its way anew from where it was put.
    EXPECT_NEAR(low->m_WaitUntil, m_Clock.GetTime() + 0.5f, 1e-4f);
    EXPECT_TRUE(CUnit::IsUnset(low->m_Destination));
    EXPECT_EQ(high->m_State, UNIT_FOLLOWING);  // the pusher keeps its way
  });
  EXPECT_TRUE(pushed);
  EXPECT_TRUE(high->m_bArrived);
}

TEST_F(UnitTest, ABlockedUnitDetoursOnAnArcAroundTheOther) {
  // The flag decides what happens in the frame the detour is built: with it the unit waits 0.3 s
  // at the start of the arc, without it there is no wait and it takes its first step at once.
  const struct {
    bool priorityWhileResolving;
    float wait;  // after the detour is built
    bool advances;
  } cases[] = {{true, 0.3f, false}, {false, 0.0f, true}};
  for (const auto& c : cases) {
    SetUp();
    // Walker heads from x = 40 to x = 60 straight through Post at x = 50. Post is idle and ranks
    // higher, so Walker has to give way.
    AddModel("Walker", 40, 50);
    AddModel("Post", 50, 50);  // made later: the higher priority
    Run(R"lua(
      function Unit:Idle() end
      function Unit:Go()
        while not self:OnPosition() do self:MoveTo(60, 50, 0) coroutine.yield() end
      end
      Units:AddUnit("WalkerRoot", "WalkerBody", "Walker", "Go")
      Units:AddUnit("PostRoot", "PostBody", "Post", "Idle")
      Walker:SetSpeed(10)
    )lua");
    CUnit* walker = Units().FindUnit("Walker");
    walker->m_bPriorityWhileResolving = c.priorityWhileResolving;
    bool detoured = false;
    // Holds the position of the frame before, since the detour is measured from where the unit
    // stood when it was blocked, and by the time of the callback it has already been moved.
    D3DXVECTOR3 before = walker->GetPosition();
    float closest = 1e9f;
    const int frames = WalkUntilArrived(*m_Host, m_Clock, [&](int) {
      const D3DXVECTOR3 p = walker->GetPosition();
      closest = std::min(closest, std::hypot(p.x - 50.0f, p.y - 50.0f));
      if (!detoured && walker->m_State == UNIT_DETOURING) {
        detoured = true;
        EXPECT_EQ(walker->GetPath().GetType(), PATH_ARC);
        ExpectNear(walker->GetPath().GetArcCentre(), D3DXVECTOR3(50, 50, 0), 1e-5f);
        // The clock is a fixture member that runs on from one case to the next, so the wait is
        // measured from the present time. A wait time of 0 stands for not waiting.
        EXPECT_NEAR(walker->m_WaitUntil, c.wait == 0.0f ? 0.0f : m_Clock.GetTime() + c.wait, 1e-4f);
        // Without the wait the unit takes this frame's step on the arc at once.
        EXPECT_EQ(walker->m_Distance > 0.0f, c.advances);
        // The arc's radius is 1.01 times the distance at which the unit was blocked: from 1.98 it
        // becomes about 2.0. The wide tolerance when the unit advances leaves room for that
        // frame's step of 10 * 0.02 = 0.2.
        EXPECT_NEAR(std::hypot(p.x - 50.0f, p.y - 50.0f), 1.01f * std::hypot(before.x - 50.0f, before.y - 50.0f),
                    c.advances ? 0.25f : 1e-3f);
      }
      before = p;
    });
    EXPECT_TRUE(detoured) << c.priorityWhileResolving;
    EXPECT_LT(frames, 3000) << c.priorityWhileResolving;
    EXPECT_TRUE(walker->m_bArrived);
    EXPECT_GT(closest, 1.9f) << c.priorityWhileResolving;  // never far into the post
    TearDown();
  }
}

TEST_F(UnitTest, TheManagerMakesFindsAndClonesUnits) {
  // B and C both stand exactly 2 from A, so the nearest-unit question is a tie that the order of
  // creation must settle. A touches both, which matters for the overlap checks at the end.
  AddModel("A", 20, 20);
  AddModel("B", 22, 20);
  AddModel("C", 18, 20);
  LogMark log;
  // A unit becomes a global under its own name, with its coroutine beside it as
  // "<name>_coroutine". "ARoot" is refused as a mesh because it is a plain object without
  // geometry. Clone appends the postfix to the names of the unit, its root and its body, so
  // cloning twice with the same postfix clashes on "A2".
  Run(R"lua(
    function Unit:Idle() end
    Units:AddUnit("ARoot", "ABody", "A", "Idle")
    Units:AddUnit("BRoot", "BBody", "B", "Idle")
    Units:AddUnit("CRoot", "CBody", "C", "Idle")
    assert(Units:GetUnit("A") == A and A:GetName() == "A")
    assert(A:GetNearestUnit() == B)  -- B and C are equally near: the first made wins
    assert(A:GetRootDummyName() == "ARoot" and A:GetGeomObjectName() == "ABody")
    assert(A_coroutine and coroutine.status(A_coroutine) == "suspended")
    Units:AddUnit("Nowhere", "ABody", "D", "Idle")
    Units:AddUnit("ARoot", "ARoot", "D", "Idle")
    Units:AddUnit("ARoot", "ABody", "A", "Idle")
    assert(Units:GetUnit("D") == nil)
    A:SetSpeed(3)
    assert(Units:Clone("A", "2", "Idle") == true)
    assert(Units:Clone("A", "2", "Idle") == false)
    assert(Units:Clone("Z", "2", "Idle") == false)
    assert(Units:Clone("A", "", "Idle") == false)
    assert(Units:Clone("A", "3", "") == false)
    assert(A2:GetSpeed() == 3 and A2:GetRootDummyName() == "ARoot2")
  )lua");
  // One line for each refused call, in the order of the script. The fourth comes from GetUnit("D")
  // itself, which logs when it finds nothing.
  EXPECT_EQ(Unstamped(log.Text()),
            "Error while adding unit. Unit Model name \"Nowhere\" is incorrect\n"
            "Error while adding unit. Unit mesh name \"ARoot\" is incorrect\n"
            "Error while adding unit. Unit with name \"A\" already exist.\n"
            "Error at function UnitManager::GetUnit no unit with name D.\n"
            "Error at function UnitManager::Clone bad clone name postfix (unit with name A2 already exist).\n"
            "Error at function UnitManager::Clone no unit with name Z.\n"
            "Error at function UnitManager::Clone bad clone name postfix (postfix is empty string).\n"
            "Error at function UnitManager::Clone bad AI function name (AI function name is empty string).\n");
  // A, B, C and A2: none of the refused AddUnit and Clone calls may leave a unit behind. The clone
  // is last and its priority equals its index, 3.
  ASSERT_EQ(Units().GetUnitCount(), 4u);
  EXPECT_EQ(Units().GetUnitAt(3)->GetName(), "A2");
  EXPECT_EQ(Units().GetUnitAt(3)->GetPriority(), 3);
  // The clone's model hangs where the source's does, its body below its root.
  Object* root2 = m_Scene->FindObject("ARoot2");
  ASSERT_NE(root2, nullptr);
  EXPECT_EQ(root2->m_pParent, m_Scene->GetRoot());
  ASSERT_NE(m_Scene->FindGeomObject("ABody2"), nullptr);
  EXPECT_EQ(m_Scene->FindGeomObject("ABody2")->m_pParent, root2);
  // The clone stands exactly where its source does, overlapping it. Cloning does not look for a
  // free place; the caller has to move it.
  ExpectNear(Units().GetUnitAt(3)->GetPosition(), D3DXVECTOR3(20, 20, 0), 0.0f);

  // Overlaps compare x and y only, strictly.
  CUnit* a = Units().FindUnit("A");
  CUnit* b = Units().FindUnit("B");
  // A2 stands on A and C just touches it, so both are moved far off. Only B can then decide the
  // answers below.
  Units().FindUnit("C")->m_Position = D3DXVECTOR3(-50, -50, 0);
  Units().FindUnit("A2")->m_Position = D3DXVECTOR3(50, 50, 0);
  // 1.5 is less than the radii's sum of 2, so this overlaps in spite of the 10 in z. At exactly 2
  // the units merely touch, which does not count. The last check asks for A at a place 1.9 from B
  // while A itself stays put.
  b->m_Position = a->GetPosition() + D3DXVECTOR3(1.5f, 0, 10);
  EXPECT_TRUE(Units().IsColliding(a));
  b->m_Position = a->GetPosition() + D3DXVECTOR3(2, 0, 0);
  EXPECT_FALSE(Units().IsColliding(a));
  EXPECT_TRUE(Units().IsCollidingAt(a, b->GetPosition() - D3DXVECTOR3(1.9f, 0, 0)));
}

TEST_F(UnitTest, SettingsAndQueriesThroughScripts) {
  // T stands 10 along +x from S, the way S faces at first. It leaves the field of view once S is
  // turned towards +y.
  AddModel("S", 30, 30);
  AddModel("T", 40, 30);
  LogMark log;
  // Some calls have effects beyond their own value: switching acceleration off leaves the unit at
  // its maximum speed of 4, and an unknown path name is ignored without a message.
  // SetRandomPosition answers false around (30, 30), since all places within 0.5 of S overlap it.
  // On the line from x = 10 to x = 80, position 35 is x = 45.
  Run(R"lua(
    function Unit:Idle() end
    Units:AddUnit("SRoot", "SBody", "S", "Idle")
    Units:AddUnit("TRoot", "TBody", "T", "Idle")
    S:SetRotationSpeed(180)
    assert(math.abs(S:GetRotationSpeed() - 180) < 1e-4)
    S:SetMaxRotSpeed(180)
    S:SetAccelerationDist(0.05)
    S:SetDecelerationDist(0.1)
    S:SetMaxSpeed(4)
    S:SetUseAcceleration(true)
    S:SetUseAcceleration(false)
    assert(S:GetSpeed() == 4)
    S:SetZPosChangeSpeed(0)
    S:SetAccelerationType("Manual")
    S:SetCustomPath("NoSuchPath")
    S:SetVariable("mood", 7)
    assert(S:GetVariable("mood") == "7" and S:GetVariable("hunger") == nil)
    assert(math.abs(S:GetDistanceToUnit(T) - 10) < 1e-5)
    assert(S:IsInFOV(T) and not S:IsInFOV(S))
    S:TurnToPositionAtOnce(30, 40, 0)
    assert(not S:IsInFOV(T))
    local d = S:GetDirection()
    assert(math.abs(d[1]) < 1e-6 and d[2] == 1)
    assert(S:IsValidSurfacePosition(50, 50, 0) and not S:IsValidSurfacePosition(150, 50, 0))
    local p = S:GetRandomSurfacePosition()
    assert(p[1] >= 0 and p[1] <= 100 and p[2] >= 0 and p[2] <= 100)
    -- Placed around a point where a unit stands and nowhere else fits.
    assert(T:SetRandomPosition(30, 30, 0, 0.5) == false)
    assert(T:SetRandomPosition(60, 60, 0, 3) == true)
    Units:AddCustomPathPoint(10, 10, 0)
    Units:AddCustomPathPoint(80, 10, 0)
    Units:BuildCustomPath("Line", "Points")
    S:SetCustomPath("Line")
    assert(math.abs(S:GetPathLength() - 70) < 1e-3)
    S:SetPositionOnPath(35)
    assert(S:GetPositionOnPath() == 35)
    local q = S:GetPosition()
    assert(math.abs(q[1] - 45) < 1e-4 and math.abs(q[2] - 10) < 1e-4)
    assert(S:BuildIntermediatePath("Line", 0) == 0)
  )lua");
  // Only the transition of no length has no position to stand on.
  EXPECT_EQ(Unstamped(log.Text()),
            "Warning unable to set new path position, failed to get position from path.\n\tUnit name: \"S\"\n");
  CUnit* s = Units().FindUnit("S");
  // SetRotationSpeed takes degrees and stores radians, 180 becoming pi, and GetRotationSpeed
  // converts back. SetMaxRotSpeed stores its number as given, so the two fields are not in the
  // same unit.
  EXPECT_NEAR(s->m_RotationSpeed, 3.14159265f, 1e-6f);
  EXPECT_EQ(s->m_MaxRotationSpeed, 180.0f);
  // 0.1 is the lower limit of both ramp lengths: the 0.05 asked for is raised to it, and the 0.1
  // given for braking stays.
  EXPECT_FLOAT_EQ(s->m_AccelerationDistance, 0.1f);
  EXPECT_FLOAT_EQ(s->m_DecelerationDistance, 0.1f);
  // 0 is accepted as a height change speed; only negative values are refused.
  EXPECT_EQ(s->m_HeightChangeSpeed, 0.0f);
  EXPECT_EQ(s->m_AccelerationType, ACCELERATION_MANUAL);

  // The manager's broadcasts reach every unit.
  GeomObject* body = m_Scene->FindGeomObject("SBody");
  Run("S:SetVisible(false) Units:SetBoundingBoxScale(2) Units:OutputDebugInfo(true)");
  EXPECT_FALSE(body->IsVisible());
  ASSERT_EQ(s->m_BoundingCorners.size(), 8u);
  // The box is scaled about its own centre (0, 0, 0.5), not about the unit's origin. In z, half
  // the height is 0.5, doubled to 1, so the range becomes -0.5 to 1.5. Corner 0 is the lowest in
  // all three axes and corner 6 the highest.
  ExpectNear(s->m_BoundingCorners[0], D3DXVECTOR3(-2, -2, -0.5f), 1e-6f);
  ExpectNear(s->m_BoundingCorners[6], D3DXVECTOR3(2, 2, 1.5f), 1e-6f);
  EXPECT_TRUE(Units().FindUnit("T")->m_bDebugOutput);
  Run("Units:SetUsageFrustumCulling(false)");
  // S was hidden above by SetVisible(false). Switching frustum culling off shows its body again,
  // so a script that wants a hidden unit must hide it after this call.
  EXPECT_TRUE(body->IsVisible());
  EXPECT_FALSE(s->m_bFrustumCulling);
}

TEST_F(UnitTest, DeletingTheManagerTakesTheUnitsFromTheirScripts) {
  AddModel("Gone", 30, 30);
  // Kept is a second Lua reference to the unit that outlives nothing but the script state, so the
  // unit is still in use by the script when the host is destroyed. Debug output is switched on
  // before that, ahead of the messages looked for below.
  Run(R"lua(
    function Unit:Idle() end
    Units:AddUnit("GoneRoot", "GoneBody", "Gone", "Idle")
    Units:OutputDebugInfo(true)
    Kept = Gone
  )lua");
  LogMark log;
  // Destroys the host inside the test, after the mark, to catch its last messages. TearDown then
  // finds an empty pointer and has nothing more to do.
  m_Host.reset();
  const std::string text = Unstamped(log.Text());
  // Searching for one joined text fixes the order as well: first the unit, then its manager, then
  // the proxy, with nothing logged in between.
  EXPECT_NE(text.find("\tUnit \"Gone\" deleted.\nUnit manager deleted. \nLua proxy deleted.\n"), std::string::npos)
      << text;
}

TEST_F(UnitTest, AFailingUnitScriptIsLoggedOnceAndLeftAlone) {
  AddModel("Bad", 30, 30);
  AddModel("Lost", 60, 60);
  LogMark log;
  Run(R"lua(
    function Unit:Broken() coroutine.yield() error("stuck") end
    Units:AddUnit("BadRoot", "BadBody", "Bad", "Broken")
    Units:AddUnit("LostRoot", "LostBody", "Lost", "NoSuchFunction")
  )lua");
  // A unit whose function does not exist gets the error in place of its
  // coroutine, logged once.
  EXPECT_EQ(Unstamped(log.Text()), "LUA: bad argument #1 to '?' (Lua function expected)\n");
  // A second mark keeps the message from making Lost out of the comparison, so that only what the
  // three resumes log is checked.
  LogMark run;
  // Bad reaches its yield and counts as 1; Lost has no coroutine and counts for nothing. The
  // second call runs Bad into its error, giving 0, and the third must not touch the dead
  // coroutine, or a further line would be logged.
  EXPECT_EQ(m_Host->ResumeUnits(), 1);
  EXPECT_EQ(m_Host->ResumeUnits(), 0);
  EXPECT_EQ(m_Host->ResumeUnits(), 0);
  const std::string text = Unstamped(run.Text());
  EXPECT_EQ(text, "LUA: [string \"test\"]:2: stuck\n");
}

TEST_F(UnitTest, StepMachinesPlanForANewGoalOnlyAndWaitingUnitsStandStill) {
  AddModel("M", 30, 30);
  Run("function Unit:Idle() end Units:AddUnit('MRoot', 'MBody', 'M', 'Idle')");
  CUnit* m = Units().FindUnit("M");
  // With the default speed of 1, this makes each moving step 0.1 long. The clock then stands still
  // until the wait is tested, so all steps in between use the same frame time.
  m_Clock.Advance(0.1f);
  // Standing exactly at the target: not even the speed changes.
  m->m_bUseAcceleration = true;
  // Manual acceleration towards 5 would raise the speed on any step that updates it, so a speed
  // still at 1 shows that the step ended before that. The target lies 7 higher, yet counts as
  // reached because only x and y matter.
  m->m_AccelerationType = ACCELERATION_MANUAL;
  m->m_DestinationSpeed = 5.0f;
  m->StepMoveTo(m->GetPosition() + D3DXVECTOR3(0, 0, 7));
  EXPECT_EQ(m->m_Speed, 1.0f);
  EXPECT_TRUE(CUnit::IsUnset(m->m_Destination));
  m->m_bUseAcceleration = false;

  // A new goal is planned without moving; a change of z alone is no new goal.
  m->StepMoveTo(D3DXVECTOR3(40, 30, 0));
  // The first call with a goal only builds the path and leaves the unit where it is. The second,
  // with the same x and y, takes the step of 0.1 to x = 30.1, which it could not do if the new z
  // had made it plan again.
  EXPECT_EQ(m->GetPath().GetType(), PATH_LINE);
  ExpectNear(m->GetPosition(), D3DXVECTOR3(30, 30, 0), 0.0f);
  m->StepMoveTo(D3DXVECTOR3(40, 30, 5));
  EXPECT_NEAR(m->GetPosition().x, 30.1f, 1e-5f);  // lines lie on the ground: z is its height
  EXPECT_NEAR(m->GetPosition().y, 30.0f, 1e-5f);

  // Round paths compare all six coordinates: moving the end alone re-plans.
  m->StepFollowRoundPath(D3DXVECTOR3(35, 30, 0), D3DXVECTOR3(40, 30, 0));
  EXPECT_EQ(m->GetPath().GetType(), PATH_SPLINE);
  // The same two points again, so the unit moves on along the spline. Then the end shifts by 1 in
  // y with the start unchanged, and the distance back at 0 shows that a new path was begun.
  m->StepFollowRoundPath(D3DXVECTOR3(35, 30, 0), D3DXVECTOR3(40, 30, 0));
  EXPECT_GT(m->m_Distance, 0.0f);
  m->StepFollowRoundPath(D3DXVECTOR3(35, 30, 0), D3DXVECTOR3(40, 31, 0));
  EXPECT_EQ(m->m_Distance, 0.0f);
  ExpectNear(m->m_RoundEnd, D3DXVECTOR3(40, 31, 0), 0.0f);

  // A waiting unit does nothing at all until its time has come.
  const D3DXVECTOR3 before = m->GetPosition();
  const float heading = m->m_Heading;
  // The wait ends 0.15 s from now. The first step comes with the clock unmoved and must do
  // nothing; the second comes 0.2 s later, clears the wait and takes the new goal in the same
  // call.
  m->m_WaitUntil = m_Clock.GetTime() + 0.15f;
  m->StepFollowPath(D3DXVECTOR3(80, 80, 0));
  EXPECT_EQ(m->GetPosition(), before);
  EXPECT_EQ(m->m_Heading, heading);
  ExpectNear(m->m_Destination, D3DXVECTOR3(40, 30, 0), 0.0f);  // the new goal is not even taken
  m_Clock.Advance(0.2f);
  m->StepFollowPath(D3DXVECTOR3(80, 80, 0));
  EXPECT_EQ(m->m_WaitUntil, 0.0f);
  ExpectNear(m->m_Destination, D3DXVECTOR3(80, 80, 0), 0.0f);
}

TEST_F(UnitTest, UnitAnimationsAndTheirRefusals) {
  AddModel("A", 30, 30);
  GeomObject* body = m_Scene->FindGeomObject("ABody");
  // Three key times are enough to give the body a mesh animation to play. With 30 frames a second,
  // frames 0 to 60 last 60 / 30 = 2 seconds, the length the script expects.
  for (float t : {0.0f, 1.0f, 2.0f}) body->AddFrameTime(t);
  body->m_FrameDuration = 1.0f / 30.0f;
  LogMark log;
  // Blending into "wobble" is refused although plain starting works, as it is a mesh animation. Of
  // the speed-dependent entries, speed 0 and the unknown name are refused, and the second entry
  // for "wobble" replaces the first.
  Run(R"lua(
    function Unit:Idle() end
    Units:AddUnit("ARoot", "ABody", "A", "Idle")
    A:AddMeshAnimation("wobble", 0, 60)
    assert(A:GetAnimationLength("wobble") == 2)
    A:StartUnblockedAnimation("wobble", 3, false, true)
    assert(A:IsAnimationStarted("wobble"))
    A:StartUnblockedAnimation("none", 1, false, false)
    A:StartUnblockedAnimationBlending("wobble", 1, 0.5, false, false)
    A:AddSpeedDependentAnimation("wobble", 0)
    A:AddSpeedDependentAnimation("none", 1)
    A:AddSpeedDependentAnimation("wobble", 2)
    A:AddSpeedDependentAnimation("wobble", 3)
    A:SetCollisionExternalAnimation("bump", 2.5, 0.25, true, false)
    local body = Proxy:GetScene():GetGeomObject("ABody")
    assert(math.abs(body:GetDistanceToUnit(A)) < 1e-6)
  )lua");
  CUnit* a = Units().FindUnit("A");
  EXPECT_TRUE(body->IsMeshAnimationPlaying());
  // Still the first start, with its 3 loops: the two failed starts after it must not overwrite the
  // record of the last animation.
  EXPECT_EQ(a->m_LastAnimation.name, "wobble");
  EXPECT_EQ(a->m_LastAnimation.loops, 3);
  EXPECT_TRUE(a->m_LastAnimation.returnToStart);
  ASSERT_EQ(a->m_SpeedDependentAnimations.size(), 1u);
  // The later speed of 3 took the place of 2 in the same entry, so an animation is listed once.
  EXPECT_EQ(a->m_SpeedDependentAnimations[0].second, 3.0f);
  EXPECT_TRUE(a->m_bCollisionAnimationEnabled);
  // The loop count is a whole number, so 2.5 is cut to 2, while the blend time keeps its fraction.
  EXPECT_EQ(a->m_CollisionAnimation.loops, 2);
  EXPECT_EQ(a->m_CollisionAnimation.blendTime, 0.25f);
  const std::string text = Unstamped(log.Text());
  for (const char* line : {"\tFailed to start animation \"none\" for unit \"A\"\n",
                           "\tFailed to start animation \"wobble\" for unit \"A\"\n",
                           "Failed to add speed dependent animation, unit speed must be > 0.\n",
                           "Failed to add speed dependent animation, no animation with name none.\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
}

// A script may replace the global "Unit": the manager still makes each unit
// through its class, so no unit is owned (and deleted) twice.
TEST_F(UnitTest, AReplacedUnitGlobalNeverMakesTheManagerOwnAUnitTwice) {
  AddModel("A", 20, 20);
  AddModel("B", 40, 40);
  // The replaced function returns A for each call. Had the manager asked it for B, A would be in
  // the list twice. Clearing the global B afterwards shows that the manager finds units in its own
  // list and not through Lua globals.
  Run(R"lua(
    function Unit:Idle() end
    Units:AddUnit("ARoot", "ABody", "A", "Idle")
    Unit = function() return A end
    Units:AddUnit("BRoot", "BBody", "B", "Idle")
    assert(B ~= A and B:GetName() == "B" and A:GetName() == "A")
    B = nil
    assert(Units:GetUnit("B"):GetName() == "B")
  )lua");
  ASSERT_EQ(Units().GetUnitCount(), 2u);
  // Compares the pointers themselves, since two entries for one unit would also give a count of 2.
  EXPECT_NE(Units().GetUnitAt(0), Units().GetUnitAt(1));
}

// A unit never links an object that its root dummy hangs below: the model
// would become a cycle.
TEST_F(UnitTest, UnitLinksRefuseAnAncestorOfTheRootDummy) {
  AddModel("A", 20, 20);
  m_Scene->AddObject(new Object("Stage"));
  LogMark log;
  // The first Link hangs ARoot below Stage. The second would hang Stage below ARoot, closing a
  // loop, so it has to be refused and logged.
  Run(R"lua(
    function Unit:Idle() end
    Units:AddUnit("ARoot", "ABody", "A", "Idle")
    local scene = Proxy:GetScene()
    scene:GetObject("Stage"):Link(scene:GetObject("ARoot"))
    A:Link(scene:GetObject("Stage"))
  )lua");
  EXPECT_EQ(Unstamped(log.Text()), "CUnit::Link refused: \"ARoot\" lies below \"Stage\"\n\tUnit name: \"A\"\n");
  Object* stage = m_Scene->FindObject("Stage");
  // The refusal must leave both ends as they were: Stage directly below the scene's root and ARoot
  // still below Stage.
  ASSERT_EQ(stage->m_pParent, m_Scene->GetRoot());
  EXPECT_EQ(m_Scene->FindObject("ARoot")->m_pParent, stage);
  m_Scene->GetRoot()->UpdateTree();
}

// A model whose children lead back to its root (a damaged tree) is cloned
// once per object, and the copies form no cycle.
TEST_F(UnitTest, CloningAModelWithACycleCopiesEachObjectOnce) {
  AddModel("A", 20, 20);
  Run("function Unit:Idle() end Units:AddUnit('ARoot', 'ABody', 'A', 'Idle')");
  Object* root = m_Scene->FindObject("ARoot");
  GeomObject* body = m_Scene->FindGeomObject("ABody");
  // Saved before the loop is made, both to repair the tree afterwards and as the parent expected
  // for the clone.
  Object* sceneRoot = root->m_pParent;
  body->AddChild(root);  // ABody -> ARoot -> ABody
  Run("assert(Units:Clone('A', '2', 'Idle') == true)");
  // Both ends of the loop are undone, the child entry and the parent pointer, so that the scene is
  // a plain tree again before it is torn down.
  body->RemoveChild(root);
  root->m_pParent = sceneRoot;
  Object* root2 = m_Scene->FindObject("ARoot2");
  GeomObject* body2 = m_Scene->FindGeomObject("ABody2");
  ASSERT_NE(root2, nullptr);
  ASSERT_NE(body2, nullptr);
  EXPECT_EQ(root2->m_pParent, sceneRoot);
  EXPECT_EQ(body2->m_pParent, root2);
  // The link from the body back to the root is not repeated in the copy, and the root's copy has
  // the body's copy as its single child. A second copy of either object would show up in one of
  // these lists.
  EXPECT_TRUE(body2->m_Children.empty());
  EXPECT_EQ(root2->m_Children, std::vector<Object*>{body2});
}

}  // namespace
