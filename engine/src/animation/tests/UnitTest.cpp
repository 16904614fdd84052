// Units and their manager, driven the way scripts drive them: through the
// script host, with units made from scene models, moving over a walkable
// surface generated from a ground mesh, one coroutine step per frame.
#include <gtest/gtest.h>

#include <cmath>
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
  void SetUp() override {
    m_Scene = std::make_unique<Scene>(nullptr);
    // The ground: 100 x 100 with gentle bumps, on the surface's own grid.
    m_Ground = MakeGroundMesh();
    const SurfaceSource source = m_Ground.Source();
    ASSERT_TRUE(m_Surface.Generate(&source));
    m_Host = std::make_unique<LuaScriptHost>(m_Scene.get(), nullptr, &m_Surface, &m_Clock);
  }

  void TearDown() override {
    m_Host.reset();
    m_Scene.reset();
  }

  static TestMesh MakeGroundMesh() {
    TestMesh mesh;
    const float cell = 5.0f;
    auto corner = [&](int i, int j) {
      const float x = float(j) * cell, y = float(i) * cell;
      return D3DXVECTOR3(x, y, 0.3f * std::sin(0.2f * x) + 0.2f * std::cos(0.15f * y));
    };
    for (int i = 0; i < 20; ++i) {
      for (int j = 0; j < 20; ++j) {
        const D3DXVECTOR3 A = corner(i, j), B = corner(i, j + 1), C = corner(i + 1, j), D = corner(i + 1, j + 1);
        mesh.Add(A, B, D);
        mesh.Add(A, D, C);
      }
    }
    return mesh;
  }

  // The model of a unit, standing at (x, y, 0).
  void AddModel(const std::string& name, float x, float y) {
    Object* root = new Object(name + "Root");
    D3DXMatrixTranslation(&root->m_Local, x, y, 0.0f);
    m_Scene->AddObject(root);
    GeomObject* body = new GeomObject(name + "Body");
    body->AddMesh(BoxMesh(body, D3DXVECTOR3(-1, -1, 0), D3DXVECTOR3(1, 1, 1)));
    root->AddChild(body);
    m_Scene->AddObject(body);
    m_Scene->GetRoot()->UpdateTree();
  }

  void Run(const std::string& code) {
    std::string error;
    ASSERT_TRUE(m_Host->Run(code, "test", &error)) << error;
  }

  UnitManager& Units() { return *m_Host->GetUnitManager(); }

  SteppedClock m_Clock;
  std::unique_ptr<Scene> m_Scene;
  TestMesh m_Ground;
  CUnitSurface m_Surface;
  std::unique_ptr<LuaScriptHost> m_Host;
};

TEST_F(UnitTest, AFilletRectIsALoopOfTwoSidesAndTwoHalfCircles) {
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
  ASSERT_EQ(points.size(), 24u);
  ExpectNear(points[0], D3DXVECTOR3(5, 2, 0), 1e-5f);
  ExpectNear(points[1], D3DXVECTOR3(7.5f, 2, 0), 1e-5f);
  ExpectNear(points[2], D3DXVECTOR3(10, 2, 0), 1e-5f);
  for (int i = 3; i < 9; ++i) {  // the half circle around P1, without its ends
    EXPECT_NEAR(std::hypot(points[i].x - 10.0f, points[i].y), 2.0f, 1e-5f) << i;
    EXPECT_GT(points[i].x, 10.0f) << i;
  }
  for (int k = 0; k <= 5; ++k) ExpectNear(points[9 + k], D3DXVECTOR3(10.0f - 2.0f * float(k), -2, 0), 1e-5f);
  for (int i = 15; i < 22; ++i) EXPECT_NEAR(std::hypot(points[i].x, points[i].y), 2.0f, 1e-5f) << i;
  ExpectNear(points[21], D3DXVECTOR3(0, 2, 0), 1e-5f);
  ExpectNear(points[22], D3DXVECTOR3(2.5f, 2, 0), 1e-5f);
  ExpectNear(points[23], D3DXVECTOR3(5, 2, 0), 1e-5f);
  // Seen from +z the loop runs clockwise: its signed area is negative.
  float area = 0.0f;
  for (size_t i = 0; i + 1 < points.size(); ++i) area += points[i].x * points[i + 1].y - points[i + 1].x * points[i].y;
  EXPECT_LT(area, 0.0f);
}

TEST_F(UnitTest, CustomPathBuildsRefuseBadInputAndKeepPointsWhereTheyShould) {
  const struct {
    const char* code;
    const char* log;
    size_t pendingAfter;
    size_t pointsOfPath;  // of "P", 0: no such path
  } cases[] = {
      {"Units:AddCustomPathPoint(0,0,0) Units:AddCustomPathPoint(1,0,0) Units:AddCustomPathPoint(2, 1.9, 0) "
       "Units:BuildCustomPath('P', 'FilletRect')",
       "", 0, 24},  // a resolution below 5 counts as 5
      {"Units:AddCustomPathPoint(0,0,0) Units:AddCustomPathPoint(9,0,0) Units:AddCustomPathPoint(1, 8.7, 0) "
       "Units:BuildCustomPath('P', 'FilletRect')",
       "", 0, 2 * 4 + 3 * 8 + 5},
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
    m_Host = std::make_unique<LuaScriptHost>(m_Scene.get(), nullptr, &m_Surface, &m_Clock);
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
  ASSERT_NE(Units().FindPath("Q"), nullptr);
  EXPECT_EQ(Units().FindPath("Q")->GetType(), PATH_POLYLINE);
}

}  // namespace
