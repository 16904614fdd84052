#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "MotionTestSupport.h"
#include "SurfaceFixtures.h"
#include "animation/UnitSurface.h"
#include "utils/Random.h"

namespace {

using V = D3DXVECTOR3;

// Grid corners (i, j) whose every cell around them is gone: the hole.
bool InHole(int i, int j) { return i >= 3 && i <= 5 && j >= 12 && j <= 14; }
bool KeepAroundHole(int i, int j) { return !(i >= 2 && i <= 5 && j >= 11 && j <= 14); }

// Rows up to 10 and columns up to 10 of the corners: an L, with the far
// corner cell (19, 19) as an island beyond it.
bool KeepL(int i, int j) { return i < 10 || j < 10; }

V Corner(int i, int j, float z = 0.0f) { return V(kGroundMinX + j * kCellX, kGroundMinY + i * kCellY, z); }

}  // namespace

TEST(UnitSurfaceTest, HeightsMatchTheMeshOnBothTrianglesOfEveryCell) {
  const TestMesh mesh = MakeGround([](int, int) { return true; });
  const SurfaceSource source = mesh.Source();
  CUnitSurface surface;
  ASSERT_TRUE(surface.Generate(&source));
  const SurfaceGrid& grid = surface.GetGrid();
  EXPECT_EQ(grid.GetNodeList().size(), 441u);
  EXPECT_FLOAT_EQ(grid.GetCellX(), kCellX);
  EXPECT_FLOAT_EQ(grid.GetCellY(), kCellY);
  ExpectNear(grid.GetNode(7, 3)->GetPosition(), Corner(7, 3, BumpHeight(-7.0f, 10.5f)), 1e-5f);

  // In each cell: one point below the diagonal (triangle A, B, D) and one
  // above it (triangle A, C, D). Splitting along the other diagonal would be
  // off by up to a few tenths on this ground.
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) {
      for (const auto& f : {std::make_pair(0.7f, 0.2f), std::make_pair(0.2f, 0.7f), std::make_pair(0.5f, 0.5f)}) {
        const float x = kGroundMinX + (j + f.first) * kCellX, y = kGroundMinY + (i + f.second) * kCellY;
        float expected;
        ASSERT_TRUE(mesh.HeightAt(x, y, &expected));
        V p(0, 0, -100);
        ASSERT_TRUE(surface.GetSurfacePoint(&p, x, y)) << i << "," << j;
        ASSERT_NEAR(p.z, expected, 1e-4f) << "cell " << i << "," << j << " at " << f.first << "," << f.second;
        EXPECT_EQ(p.x, x);
        EXPECT_EQ(p.y, y);
      }
    }
  }

  // On the far edges there is no whole cell under the point: no height, and
  // snapping keeps the position when a node is near.
  const float farX = kGroundMinX + 20 * kCellX;
  V p(0, 0, -7);
  EXPECT_FALSE(surface.GetSurfacePoint(&p, farX, 4.0f));
  EXPECT_EQ(p.z, -7);
  V onEdge(farX, 4.0f, BumpHeight(farX, 4.0f));
  const V before = onEdge;
  EXPECT_TRUE(surface.SnapToSurface(farX, 4.0f, &onEdge));
  ExpectNear(onEdge, before, 0.0f);
  V farAbove(farX, 4.0f, 50.0f);
  EXPECT_FALSE(surface.SnapToSurface(farX, 4.0f, &farAbove)) << "more than a cell width plus depth from any node";
  EXPECT_EQ(farAbove.z, 50.0f);

  // Snapping inside sets x, y and the height.
  V mover(0, 0, 0);
  ASSERT_TRUE(surface.SnapToSurface(1.3f, 7.9f, &mover));
  float expected;
  ASSERT_TRUE(mesh.HeightAt(1.3f, 7.9f, &expected));
  ExpectNear(mover, V(1.3f, 7.9f, expected), 1e-4f);
}

TEST(UnitSurfaceTest, AHoleHasNoNodesAndNoLinksAcrossIt) {
  const TestMesh mesh = MakeGround(KeepAroundHole);
  const SurfaceSource source = mesh.Source();
  CUnitSurface surface;
  ASSERT_TRUE(surface.Generate(&source));
  const SurfaceGrid& grid = surface.GetGrid();

  size_t nodes = 0;
  for (int i = 0; i <= 20; ++i) {
    for (int j = 0; j <= 20; ++j) {
      SurfaceNode* node = grid.GetNode(i, j);
      EXPECT_EQ(node == nullptr, InHole(i, j)) << i << "," << j;
      if (!node) continue;
      ++nodes;
      for (const SurfaceLink& link : node->links) {
        // Neighbours only, and a diagonal only with both axis neighbours
        // beside it: a link never cuts the hole's corner.
        const int li = int(std::lround((link.node->y - kGroundMinY) / kCellY));
        const int lj = int(std::lround((link.node->x - kGroundMinX) / kCellX));
        ASSERT_LE(std::abs(li - i), 1);
        ASSERT_LE(std::abs(lj - j), 1);
        if (li != i && lj != j) {
          EXPECT_TRUE(grid.GetNode(li, j) && grid.GetNode(i, lj)) << i << "," << j << " to " << li << "," << lj;
        }
        const V between = link.node->GetPosition() - node->GetPosition();
        EXPECT_FLOAT_EQ(link.length, D3DXVec3Length(&between));
        // Links go both ways.
        bool back = false;
        for (const SurfaceLink& other : link.node->links) back |= other.node == node;
        EXPECT_TRUE(back);
      }
    }
  }
  EXPECT_EQ(nodes, 441u - 9u);
  EXPECT_EQ(grid.GetNode(10, 10)->GetLinkCount(), 8u);
  // (2, 12) has no neighbour below: it links up, right and left and the two
  // upper diagonals, not (3, 11) down to the left, which exists.
  ASSERT_NE(grid.GetNode(3, 11), nullptr);
  EXPECT_EQ(grid.GetNode(2, 12)->GetLinkCount(), 5u);
  EXPECT_EQ(grid.GetNode(2, 11)->GetLinkCount(), 7u) << "all but the diagonal into the hole";
  EXPECT_EQ(grid.GetNode(2, 12)->GetLink(5).node, nullptr);

  // Cells that touch the hole have a missing corner: no height there.
  V p;
  EXPECT_FALSE(surface.GetSurfacePoint(&p, Corner(2, 11).x + 0.5f, Corner(2, 11).y + 0.5f));
  EXPECT_TRUE(surface.GetSurfacePoint(&p, Corner(1, 11).x + 0.5f, Corner(1, 11).y + 0.5f));

  // Picking a node never yields one in the hole, and the nearest node to a
  // point in the hole is found on its rim.
  SurfaceNode* nearest = surface.FindNearestNode(Corner(4, 13));
  ASSERT_NE(nearest, nullptr);
  EXPECT_NE(nearest->links.size(), 0u);
}

TEST(UnitSurfaceTest, NodeSearches) {
  const TestMesh mesh = MakeGround(KeepAroundHole);
  const SurfaceSource source = mesh.Source();
  CUnitSurface surface;
  ASSERT_TRUE(surface.Generate(&source));
  const SurfaceGrid& grid = surface.GetGrid();

  const struct {
    const char* name;
    V point;
    SurfaceNode* expected;
  } nearest[] = {
      {"on a node's cell", Corner(6, 6) + V(0.2f, 0.3f, 0), grid.GetNode(6, 6)},
      // Ring 1 around the empty slot (4, 13) lies in the hole; ring 2 starts
      // with its lower row, from the left.
      {"in the hole", Corner(4, 13) + V(0.1f, 0.1f, 0), grid.GetNode(2, 11)},
      {"far outside: nearest by distance", V(-500.0f, 400.0f, 0.0f), grid.GetNode(20, 0)},
      {"just past the far corner", Corner(20, 20) + V(0.5f, 0.5f, 0), grid.GetNode(20, 20)},
  };
  for (const auto& c : nearest) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(surface.FindNearestNode(c.point), c.expected);
  }

  // FindNodeNear: the cell's own corner first, then the corners around it.
  EXPECT_EQ(surface.FindNodeNear(Corner(7, 7).x + 0.5f, Corner(7, 7).y + 0.5f), grid.GetNode(7, 7));
  EXPECT_EQ(surface.FindNodeNear(Corner(3, 12).x + 0.5f, Corner(3, 12).y + 0.5f), grid.GetNode(2, 13))
      << "the first of the nine slots around (3, 12) outside the hole";
  EXPECT_EQ(surface.FindNodeNear(Corner(4, 13).x + 0.5f, Corner(4, 13).y + 0.5f), nullptr);
  EXPECT_EQ(surface.FindNodeNear(-900.0f, 0.0f), nullptr);

  // Random picks index the node list with the engine's generator.
  SRand(1);
  const std::vector<SurfaceNode*>& list = grid.GetNodeList();
  EXPECT_EQ(surface.GetRandomNode(), list[41 % list.size()]);
  EXPECT_EQ(surface.GetRandomNode(), list[18467 % list.size()]);

  // Picks in a band lie in it, and reach out to its maximum.
  const V centre = Corner(10, 5) + V(0.5f, 0.5f, 0);
  std::set<SurfaceNode*> seen;
  float farthest = 0.0f;
  for (int k = 0; k < 400; ++k) {
    SurfaceNode* node = surface.GetRandomNodeInRange(centre, 2.0f, 6.0f);
    ASSERT_NE(node, nullptr);
    const float dx = std::trunc((node->x - kGroundMinX) / kCellX) - 5.0f;
    const float dy = std::trunc((node->y - kGroundMinY) / kCellY) - 10.0f;
    const float distance = std::sqrt(dx * kCellX * dx * kCellX + dy * kCellY * dy * kCellY);
    ASSERT_GE(distance, 2.0f);
    ASSERT_LE(distance, 6.0f);
    farthest = std::max(farthest, distance);
    seen.insert(node);
  }
  EXPECT_GT(farthest, 5.0f) << "the window covers the whole band, not just the minimum";
  EXPECT_GT(seen.size(), 30u);
  EXPECT_EQ(surface.GetRandomNodeInRange(centre, 100.0f, 200.0f), nullptr);
}

TEST(UnitSurfaceTest, RoutesGoAroundTheCornerOfAnL) {
  const TestMesh mesh = MakeGround(KeepL);
  const SurfaceSource source = mesh.Source();
  CUnitSurface surface;
  ASSERT_TRUE(surface.Generate(&source));
  SurfaceGrid& grid = const_cast<SurfaceGrid&>(surface.GetGrid());

  // From the end of one arm to the end of the other the straight line leaves
  // the L; the shortest chain of links runs through the inner corner (10, 10):
  // 10 steps to it and 10 from it.
  SurfaceNode* from = grid.GetNode(20, 5);
  SurfaceNode* to = grid.GetNode(5, 20);
  ASSERT_TRUE(from && to);
  ASSERT_TRUE(grid.FindPath(from, to));
  std::vector<SurfaceNode*> steps;
  grid.TracePath(from, to, steps);
  ASSERT_EQ(steps.size(), 21u);
  EXPECT_EQ(steps.front(), from);
  EXPECT_EQ(steps.back(), to);
  for (size_t k = 1; k < steps.size(); ++k) {
    bool linked = false;
    for (const SurfaceLink& link : steps[k - 1]->links) linked |= link.node == steps[k];
    ASSERT_TRUE(linked) << k;
  }
  EXPECT_TRUE(std::find(steps.begin(), steps.end(), grid.GetNode(10, 10)) != steps.end());

  // The surface's own route starts beside the start point, ends on the
  // target and keeps only nodes that make the way turn or go far.
  std::vector<SurfaceNode*> route;
  const V start = Corner(20, 5) + V(0.3f, -0.6f, 0);  // inside cell (19, 5)
  ASSERT_TRUE(surface.FindPath(start, to, &route));
  ASSERT_GE(route.size(), 3u);
  EXPECT_EQ(route.back(), to);
  const SurfaceNode* first = route.front();
  EXPECT_TRUE(first == grid.GetNode(19, 5) || first == grid.GetNode(19, 6) || first == grid.GetNode(20, 5) ||
              first == grid.GetNode(20, 6));
  const float reach = 1.5f * (kCellX + kCellY);
  for (size_t k = 1; k + 1 < route.size(); ++k) {
    const V skip = route[k + 1]->GetPosition() - route[k - 1]->GetPosition();
    EXPECT_GE(D3DXVec3Length(&skip), reach) << "node " << k << " could have been left out";
  }
  EXPECT_LT(route.size(), 21u);

  // The island beyond the L cannot be reached.
  SurfaceNode* island = grid.GetNode(20, 20);
  ASSERT_NE(island, nullptr);
  EXPECT_FALSE(surface.FindPath(Corner(0, 0) + V(0.5f, 0.5f, 0), island, &route));

  // A start on the target node has no start node; a start in the target's
  // cell that chooses the target gives the route [target].
  EXPECT_FALSE(surface.FindPath(to->GetPosition(), to, &route));
  SurfaceNode* corner = grid.GetNode(3, 3);
  ASSERT_TRUE(surface.FindPath(Corner(2, 2, corner->z) + V(0.9f, 1.4f, 0), corner, &route));
  ASSERT_EQ(route.size(), 1u);
  EXPECT_EQ(route[0], corner);
}

TEST(UnitSurfaceTest, ObstaclesRemoveTheNodesUnderThem) {
  const TestMesh ground = MakeGround([](int, int) { return true; });
  // A flat slab over corners 5..8 in both directions, and one over the last
  // row, where obstacles are not looked for.
  TestMesh slab;
  const float top = 10.0f;
  auto quad = [&slab, top](float x0, float y0, float x1, float y1) {
    slab.Add(V(x0, y0, top), V(x1, y0, top), V(x1, y1, top));
    slab.Add(V(x0, y0, top), V(x1, y1, top), V(x0, y1, top));
  };
  quad(Corner(5, 5).x - 0.1f, Corner(5, 5).y - 0.1f, Corner(8, 8).x + 0.1f, Corner(8, 8).y + 0.1f);
  quad(Corner(20, 0).x - 0.1f, Corner(20, 0).y - 0.1f, Corner(20, 3).x + 0.1f, Corner(20, 3).y + 0.1f);
  const SurfaceSource source = ground.Source();
  CUnitSurface surface;
  surface.AddObstacle(slab.Source());
  ASSERT_TRUE(surface.Generate(&source));
  const SurfaceGrid& grid = surface.GetGrid();
  for (int i = 0; i <= 20; ++i) {
    for (int j = 0; j <= 20; ++j) {
      const bool covered = i >= 5 && i <= 8 && j >= 5 && j <= 8;
      EXPECT_EQ(grid.GetNode(i, j) == nullptr, covered) << i << "," << j;
    }
  }
  EXPECT_EQ(grid.GetNodeList().size(), 441u - 16u);
}

TEST(UnitSurfaceTest, EmptyAndUngeneratedSurfacesAnswerHarmlessly) {
  // Before generation nothing is known and nothing is changed.
  CUnitSurface fresh;
  V p(1, 2, 3);
  EXPECT_TRUE(fresh.SnapToSurface(5, 5, &p));
  ExpectNear(p, V(1, 2, 3), 0.0f);
  EXPECT_TRUE(fresh.GetSurfacePoint(&p, 5, 5));
  EXPECT_EQ(fresh.FindNodeNear(0, 0), nullptr);
  EXPECT_EQ(fresh.FindNearestNode(p), nullptr);
  EXPECT_EQ(fresh.GetRandomNode(), nullptr);
  EXPECT_EQ(fresh.GetRandomNodeInRange(p, 0, 10), nullptr);
  std::vector<SurfaceNode*> route;
  EXPECT_FALSE(fresh.FindPath(p, nullptr, &route));

  LogMark log;
  EXPECT_FALSE(fresh.Generate(nullptr));
  EXPECT_NE(log.Text().find("Error while generating surface. Object to generate surface does not exist.\n"),
            std::string::npos);

  // A source that every ray misses: generated, without nodes. Snapping has
  // no node to fall back on and reports the position off the surface.
  const SurfaceSource nothing = {V(0, 0, 0), V(10, 10, 1),
                                 [](V*, const V&, const V&) { return false; }};
  CUnitSurface empty;
  ASSERT_TRUE(empty.Generate(&nothing));
  EXPECT_TRUE(empty.IsGenerated());
  V q(5, 5, 0);
  EXPECT_FALSE(empty.SnapToSurface(5, 5, &q));
  ExpectNear(q, V(5, 5, 0), 0.0f);
  EXPECT_EQ(empty.FindNearestNode(V(500, 500, 0)), nullptr);
  EXPECT_EQ(empty.GetRandomNode(), nullptr);
  EXPECT_EQ(empty.GetRandomNodeInRange(q, 0, 10), nullptr);
}
