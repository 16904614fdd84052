/*
 * Builds paths of several kinds and checks what they answer when asked for a position at a
 * distance. Most checks take the same route: a build call sets type and length, GetPosition turns
 * a distance into a point, and GetDirection is read right after it for the heading at that point.
 * The distance goes in by pointer because a looping path writes the wrapped value back. Failing
 * calls are checked as closely as good ones: what they return, what they log, and whether they
 * leave the caller's point and the path's type alone. The last tests put paths on a generated
 * surface and compare heights with the mesh itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "MotionTestSupport.h"
#include "SurfaceFixtures.h"
#include "animation/Path.h"
#include "animation/UnitSurface.h"

namespace {

using V = D3DXVECTOR3;
constexpr float kPi = 3.14159265f;

// Four points are the least that make a spline, so five give a chain of more than one segment. The
// last point leaves z = 0, so the end checks cover height too.
const std::vector<V> kSplinePoints = {{0, 0, 0}, {4, 1, 0}, {8, -1, 0}, {12, 2, 0}, {16, 0, 1}};

// One built path of every kind, for the tables below.
struct PathCase {
  const char* name;
  std::function<void(CPath&)> build;
};

// Lengths differ by kind: the polyline is 5 + 6 = 11, the line is 10, and the arc is 5.05 x pi /
// 2, about 7.93. The tables therefore scale their distances and tolerances by GetLength().
const PathCase kKinds[] = {
    {"polyline", [](CPath& p) { p.BuildCustomPath({{0, 0, 0}, {3, 4, 0}, {3, 4, 6}}); }},
    {"spline", [](CPath& p) { p.BuildCustomPath(kSplinePoints); }},
    {"line", [](CPath& p) { p.BuildLine({1, 1, 0}, {7, 9, 0}); }},
    {"arc", [](CPath& p) { p.BuildArc({1, 2, 0}, {4, 6, 0}, ARC_COUNTERCLOCKWISE, kPi / 2); }},
};

}  // namespace

TEST(PathTest, PointCountsChooseThePathType) {
  const struct {
    size_t points;
    bool built;
    int type;
  } cases[] = {
      {0, false, PATH_NONE}, {1, false, PATH_NONE},    {2, true, PATH_POLYLINE},
      {3, true, PATH_POLYLINE}, {4, true, PATH_SPLINE}, {9, true, PATH_SPLINE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points);
    std::vector<V> points;
    // x grows with k, so no two points coincide, while y runs 0, 1, 1, 0, 1, 1 and keeps the
    // points off a straight line.
    for (size_t k = 0; k < c.points; ++k) points.push_back(V(float(k), float(k * k % 3), 0));
    CPath path;
    path.BuildLine({0, 0, 0}, {1, 0, 0});  // replaced by the build, or reset by its failure
    // The flag has to be set after BuildLine, which would clear it, so that the build under test
    // has something to clear.
    path.SetLoop(true);
    LogMark log;
    EXPECT_EQ(path.BuildCustomPath(points), c.built);
    EXPECT_EQ(path.GetType(), c.type);
    EXPECT_FALSE(path.GetLoop()) << "every build clears the loop flag";
    // The two sides are compared as booleans: the message must be there when the build fails and
    // must be absent when it succeeds.
    EXPECT_EQ(log.Text().find("Error at function CPath::BuildCustomPath not enough points, must be at least 2.\n") !=
                  std::string::npos,
              !c.built)
        << log.Text();
  }
  // A polyline's records are its points with their cumulative distances.
  CPath path;
  // The legs are a 3-4-5 triangle and a vertical 6, which gives the records the distances 0, 5 and
  // 11.
  path.BuildCustomPath({{0, 0, 0}, {3, 4, 0}, {3, 4, 6}});
  ASSERT_EQ(path.GetPolyline().size(), 3u);
  EXPECT_EQ(path.GetPolyline()[1].distance, 5.0f);
  EXPECT_EQ(path.GetPolyline()[2].distance, 11.0f);
  EXPECT_EQ(path.GetLength(), 11.0f);
}

// The kinds differ at their ends, and callers have to allow for it. At exactly its length a spline
// still returns true, while a polyline and a line return false but write their last point. Past
// its length a spline returns false and writes its end as well. A path that was not built writes
// nothing.
TEST(PathTest, PositionsAtTheEndsOfEveryKind) {
  V p(-1, -1, -1);
  float d;

  CPath polyline;
  polyline.BuildCustomPath({{0, 0, 0}, {3, 4, 0}, {3, 4, 6}});
  // The second leg begins at 5, so 8 lies 3 up its vertical 6 and z is 3.
  d = 8.0f;
  EXPECT_TRUE(polyline.GetPosition(&d, &p));
  ExpectNear(p, V(3, 4, 3), 1e-5f);
  ExpectNear(polyline.GetDirection(), V(0, 0, 1), 1e-6f);
  // The first leg's direction is (0.6, 0.8, 0), so going back 5 from the origin gives (-3, -4, 0).
  d = -5.0f;
  EXPECT_TRUE(polyline.GetPosition(&d, &p)) << "extrapolates backwards along the first segment";
  ExpectNear(p, V(-3, -4, 0), 1e-5f);
  d = 11.0f;
  EXPECT_FALSE(polyline.GetPosition(&d, &p));
  ExpectNear(p, V(3, 4, 6), 0.0f);

  CPath spline;
  spline.BuildCustomPath(kSplinePoints);
  const float length = spline.GetLength();
  d = length;
  EXPECT_TRUE(spline.GetPosition(&d, &p)) << "a spline answers at exactly its length";
  ExpectNear(p, kSplinePoints.back(), 1e-3f);
  d = length + 1.0f;
  // Cleared because p already holds the end from the query before; otherwise the check below would
  // pass even if nothing were written.
  p = V(0, 0, 0);
  EXPECT_FALSE(spline.GetPosition(&d, &p));
  ExpectNear(p, kSplinePoints.back(), 1e-3f);
  // Before its start a spline has no position: the end of a leg, not the
  // last position asked for.
  d = 2.0f;
  ASSERT_TRUE(spline.GetPosition(&d, &p));
  const V atTwo = p;
  d = -0.5f;
  EXPECT_FALSE(spline.GetPosition(&d, &p));
  ExpectNear(p, atTwo, 0.0f);

  CPath line;
  line.BuildLine({1, 1, 0}, {7, 9, 0});
  // Halfway along a line of length 10 with direction (0.6, 0.8, 0): (1 + 3, 1 + 4).
  d = 5.0f;
  EXPECT_TRUE(line.GetPosition(&d, &p));
  ExpectNear(p, V(4, 5, 0), 1e-5f);
  d = 10.0f;
  EXPECT_FALSE(line.GetPosition(&d, &p));
  ExpectNear(p, V(7, 9, 0), 1e-5f);
  CPath point;
  // With equal ends the length is 0, so distance 0 is already the end: the result is false, but
  // the point is written.
  point.BuildLine({2, 2, 2}, {2, 2, 2});
  d = 0.0f;
  EXPECT_FALSE(point.GetPosition(&d, &p));
  ExpectNear(p, V(2, 2, 2), 0.0f);

  CPath none;
  d = 0.0f;
  p = V(9, 9, 9);
  EXPECT_FALSE(none.GetPosition(&d, &p));
  ExpectNear(p, V(9, 9, 9), 0.0f);
  EXPECT_EQ(none.GetLength(), 0.0f);
}

TEST(PathTest, ArcRadiusSenseAndEnd) {
  // The start lies (3, 4) from the centre, at distance 5, so the radius becomes 5 x 1.01 = 5.05
  // and the start angle is atan2(4, 3), about 0.927.
  const V centre(1, 2, 0.5f), start(4, 6, 0.5f);
  const float a0 = std::atan2(4.0f, 3.0f);
  const struct {
    int sense;
    float sweep;
    float turn;  // +1 counter-clockwise
  } cases[] = {{ARC_COUNTERCLOCKWISE, kPi / 2, 1.0f}, {ARC_CLOCKWISE, kPi / 2, -1.0f}, {ARC_CLOCKWISE, 3.0f, -1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sense);
    CPath arc;
    ASSERT_EQ(arc.BuildArc(centre, start, c.sense, c.sweep), 1);
    EXPECT_FLOAT_EQ(arc.GetRadius(), 5.05f) << "1% beyond the start point";
    EXPECT_NEAR(arc.GetStartAngle(), a0, 1e-5f);
    EXPECT_FLOAT_EQ(arc.GetLength(), 5.05f * c.sweep);

    V p(0, 0, 7.0f);  // z is the caller's without a surface
    float d = 0.0f;
    ASSERT_TRUE(arc.GetPosition(&d, &p));
    ExpectNear(p, V(1 + 5.05f * std::cos(a0), 2 + 5.05f * std::sin(a0), 7.0f), 1e-5f);
    // The counter-clockwise tangent at the start is (-0.8, 0.6, 0); turn flips its sign for the
    // clockwise cases, just as it flips the end angle below.
    ExpectNear(arc.GetDirection(), V(-std::sin(a0), std::cos(a0), 0) * c.turn, 1e-5f);

    // Stops just short because an arc has no position at exactly its length. The missing sliver is
    // why the tolerance grows to 1e-3.
    d = arc.GetLength() * 0.99999f;
    ASSERT_TRUE(arc.GetPosition(&d, &p));
    const float end = a0 + c.turn * c.sweep;
    ExpectNear(p, V(1 + 5.05f * std::cos(end), 2 + 5.05f * std::sin(end), 7.0f), 1e-3f);

    const V before = p;
    // Unlike a line or polyline, an arc writes no end point here: both the caller's point and the
    // path's current position stay where the last good query put them.
    d = arc.GetLength();
    EXPECT_FALSE(arc.GetPosition(&d, &p));
    ExpectNear(p, before, 0.0f);
    ExpectNear(arc.GetCurrentPosition(), before, 0.0f);
  }
  CPath degenerate;
  EXPECT_EQ(degenerate.BuildArc(centre, centre, ARC_CLOCKWISE, 1.0f), 0);
  V p(5, 5, 5);
  float d = 0.0f;
  EXPECT_FALSE(degenerate.GetPosition(&d, &p)) << "no position on an arc without a radius";
  ExpectNear(p, V(5, 5, 5), 0.0f);
}

TEST(PathTest, LoopingWrapsTheDistanceAndWritesItBack) {
  for (const PathCase& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    CPath path;
    kind.build(path);
    path.SetLoop(true);
    const float length = path.GetLength();
    ASSERT_GT(length, 0.0f);

    float d = 0.25f * length;
    V expected;
    ASSERT_TRUE(path.GetPosition(&d, &expected));
    // Two whole rounds and a quarter: on the line of length 10, 22.5 has to come back as 2.5 and
    // give the same point as asking for 2.5.
    d = 2.25f * length;
    V p;
    ASSERT_TRUE(path.GetPosition(&d, &p));
    EXPECT_NEAR(d, 0.25f * length, 1e-4f * length) << "wrapped and written back";
    ExpectNear(p, expected, 1e-3f);

    // The result of this query is not checked, since without looping the kinds already disagree at
    // exactly their length; the rule tested is that the distance stays as it was.
    d = length;
    path.GetPosition(&d, &p);
    EXPECT_EQ(d, length) << "exactly the length is not wrapped";
  }
}

TEST(PathTest, TurnPathsTurnTheShorterWay) {
  const V centre(2, 3, 0);
  const struct {
    const char* name;
    V end;
    float turn;  // angle of control point i: i x turn / 10
    float endRadius;
  } cases[] = {
      {"counter-clockwise", centre + V(0, 8, 0), kPi / 2, 8},
      {"clockwise", centre + V(0, -8, 0), -kPi / 2, 8},
      {"same ray", centre + V(9, 0, 0), 0.0f, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CPath path;
    // Set before the build to show that BuildTurnPath clears it like the other builds.
    path.SetLoop(true);
    ASSERT_TRUE(path.BuildTurnPath(centre, centre + V(4, 0, 0), c.end));
    EXPECT_EQ(path.GetType(), PATH_SPLINE);
    EXPECT_FALSE(path.GetLoop());
    const std::vector<V>& points = path.GetChain().GetControlPoints();
    ASSERT_EQ(points.size(), 11u);
    for (int i = 0; i <= 10; ++i) {
      // Angle and radius both run linearly over the 11 points. For the counter-clockwise case,
      // point 5 lies at angle pi / 4 and radius 4 + 4 x 0.5 = 6. An end 90 degrees below the start
      // ray gives -pi / 2, not a turn of three quarters.
      const float angle = c.turn * i / 10.0f, radius = 4.0f + (c.endRadius - 4.0f) * i / 10.0f;
      ExpectNear(points[i], centre + V(std::cos(angle), std::sin(angle), 0) * radius, 1e-4f);
    }
  }
}

TEST(PathTest, AngleBetweenVectors) {
  const struct {
    V a, b;
    float angle;
  } cases[] = {
      {{1, 0, 0}, {0, 3, 0}, kPi / 2},
      {{1, 2, 3}, {2, 4, 6}, 0.0f},
      {{0.1f, 0.7f, 0.3f}, {0.3f, 2.1f, 0.9f}, 0.0f},
      {{1, 2, 3}, {-3, -6, -9}, kPi},
      {{0.1f, 0.7f, 0.3f}, {-0.7f, -4.9f, -2.1f}, kPi},
      {{1, 1, 0}, {1, 0, 0}, kPi / 4},
  };
  for (const auto& c : cases) {
    const float angle = AngleBetweenVectors(c.a, c.b);
    // For parallel and opposite vectors, rounding can push the cosine slightly past 1 or -1, where
    // acos gives NaN. The pairs with fractional components are there to provoke that.
    ASSERT_TRUE(std::isfinite(angle)) << c.angle;
    // The tolerance is wide because the angle is very sensitive near 0 and pi: a cosine off by
    // 1e-7 already means an angle of about 4.5e-4.
    EXPECT_NEAR(angle, c.angle, 1e-3f);
  }
  // The fraction comes first and weights the second argument: 4 + 0.25 x (8 - 4) = 5. With the
  // ends taken the other way round it would be 7.
  EXPECT_FLOAT_EQ(Lerp(0.25f, 8.0f, 4.0f), 5.0f);
}

TEST(PathTest, TheNearestDistanceSearchReachesTheEnd) {
  for (const PathCase& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    CPath path;
    kind.build(path);
    const float length = path.GetLength();
    // The end and its direction, from a query just short of it.
    float d = length * 0.9999f;
    // Needs a starting value, because an arc without a surface leaves z to the caller.
    V end(0, 0, 0);
    ASSERT_TRUE(path.GetPosition(&d, &end));
    // Five units ahead along the final direction, so that the end is the nearest point of the path
    // and the search has to get that far.
    const V beyond = end + path.GetDirection() * 5.0f;

    float found = -1.0f;
    V at;
    ASSERT_TRUE(path.FindNearestDistance(beyond, &found, &at)) << "the last sample lies at the end";
    EXPECT_NEAR(found, length, 1e-4f * length);
    ExpectNear(at, end, 1e-2f);

    float d0 = 0.0f;
    V start(0, 0, 0);
    ASSERT_TRUE(path.GetPosition(&d0, &start));
    ASSERT_TRUE(path.FindNearestDistance(start, &found, &at));
    // An exact comparison, so the search has to include distance 0 itself as a sample.
    EXPECT_EQ(found, 0.0f);
  }
  CPath none;
  float found;
  V at;
  EXPECT_FALSE(none.FindNearestDistance(V(0, 0, 0), &found, &at));
}

TEST(PathTest, IntermediatePathsJoinEveryKind) {
  // The targets start within 4 units of (4, 0, 0), where the path below is left, and head roughly
  // along x. The arc starts at the bottom of its circle, at (4, 2.9) once its radius has grown to
  // 10.1.
  const PathCase targets[] = {
      {"line", [](CPath& p) { p.BuildLine({2, 3, 0}, {30, 3, 0}); }},
      {"polyline", [](CPath& p) { p.BuildCustomPath({{2, 3, 0}, {15, 4, 0}, {30, 2, 0}}); }},
      {"arc", [](CPath& p) { p.BuildArc({4, 13, 0}, {4, 3, 0}, ARC_COUNTERCLOCKWISE, kPi); }},
      {"spline", [](CPath& p) { p.BuildCustomPath({{2, 3, 0}, {10, 4, 0}, {18, 2, 0}, {26, 3, 0}, {34, 3, 0}}); }},
  };
  for (const PathCase& target : targets) {
    SCOPED_TRACE(target.name);
    CPath other;
    target.build(other);
    CPath path;
    path.BuildLine({0, 0, 0}, {10, 0, 0});
    float joined = -1.0f;
    // Leaves this path at distance 4 with a transition length of 3; joined receives the distance
    // on the other path where the transition arrives.
    ASSERT_TRUE(path.BuildIntermediatePath(&other, &joined, 4.0f, 3.0f));
    EXPECT_EQ(path.GetType(), PATH_SPLINE);
    const std::vector<V>& points = path.GetChain().GetControlPoints();
    ASSERT_EQ(points.size(), 4u);
    ExpectNear(points[0], V(4, 0, 0), 1e-5f);
    ExpectNear(points[1], V(5, 0, 0), 1e-5f);  // leaves along this path's direction
    V q;
    // A copy, because GetPosition may write to the distance it is given.
    float at = joined;
    ASSERT_TRUE(other.GetPosition(&at, &q));
    ExpectNear(points[3], q, 1e-5f);
    // Depends on the query just above, which set the other path's direction at the joining point.
    // The control point lies one unit before q, as points[1] lies one unit after the start.
    ExpectNear(points[2], q - other.GetDirection(), 1e-4f);  // arrives along the other path's direction
    // The transition starts where this path was and ends on the other one.
    float d = 0.0f;
    V p;
    ASSERT_TRUE(path.GetPosition(&d, &p));
    ExpectNear(p, V(4, 0, 0), 1e-4f);
    d = path.GetLength();
    ASSERT_TRUE(path.GetPosition(&d, &p));
    ExpectNear(p, q, 1e-3f);
  }

  CPath other;
  other.BuildLine({2, 3, 0}, {30, 3, 0});
  CPath path;
  path.BuildLine({0, 0, 0}, {10, 0, 0});
  // One mark serves the failures below, so each check looks for its own message in the growing
  // text.
  LogMark log;
  float joined = -1.0f;
  EXPECT_FALSE(path.BuildIntermediatePath(nullptr, &joined, 4.0f, 3.0f));
  EXPECT_NE(log.Text().find("Error at function CPath::BuildIntermediatePath, new path is null.\n"), std::string::npos);
  // The line is 10 long, so 12 gives no position to leave from. This failure and the null one keep
  // the path as it was: the next call still builds from the same line.
  EXPECT_FALSE(path.BuildIntermediatePath(&other, &joined, 12.0f, 3.0f));
  EXPECT_NE(log.Text().find("failed to get initial position on this path.\n"), std::string::npos);

  // No transition length: a straight line onto the nearest sample.
  ASSERT_TRUE(path.BuildIntermediatePath(&other, &joined, 4.0f, 0.0f));
  EXPECT_EQ(path.GetType(), PATH_LINE);
  // Still the initial value: a build without a transition length does not report a joining
  // distance.
  EXPECT_EQ(joined, -1.0f);

  // Joining past the other path's end fails and leaves nothing.
  CPath shortLine;
  // The point (4, 0, 0) is nearest to distance 4 on this line, and 5 more is 9, past its length of
  // 6.
  shortLine.BuildLine({0, 3, 0}, {6, 3, 0});
  // Built again because the successful call above replaced the line with its result.
  path.BuildLine({0, 0, 0}, {10, 0, 0});
  EXPECT_FALSE(path.BuildIntermediatePath(&shortLine, &joined, 4.0f, 5.0f));
  EXPECT_NE(log.Text().find("failed to get additional position on new path.\n"), std::string::npos);
  // This failure comes late enough to cost the path its old contents, unlike the null and
  // out-of-range ones.
  EXPECT_EQ(path.GetType(), PATH_NONE);
}

TEST(PathTest, LinesAndArcsLieOnTheSurface) {
  const TestMesh mesh = MakeGround([](int, int) { return true; });
  const SurfaceSource source = mesh.Source();
  CUnitSurface surface;
  ASSERT_TRUE(surface.Generate(&source));

  CPath line;
  line.SetSurface(&surface);
  line.BuildLine({-8, 2, 0}, {7, 27, 0});
  CPath arc;
  arc.SetSurface(&surface);
  arc.BuildArc({0, 15, 0}, {6, 15, 0}, ARC_CLOCKWISE, 5.0f);
  for (CPath* path : {&line, &arc}) {
    const float length = path->GetLength();
    // k stops at 49, or 0.98 of the length, because lines and arcs return false at exactly their
    // length.
    for (int k = 0; k < 50; ++k) {
      float d = length * k / 50.0f;
      V p(0, 0, 0);
      ASSERT_TRUE(path->GetPosition(&d, &p)) << k;
      float z;
      ASSERT_TRUE(mesh.HeightAt(p.x, p.y, &z));
      ASSERT_NEAR(p.z, z, 1e-4f) << k;
    }
  }
  // Off the surface an arc has no position; with projection off it does.
  CPath wide;
  wide.SetSurface(&surface);
  // The radius is 40 x 1.01 = 40.4, so distance 1 lies near (40.4, 14), beyond the ground.
  wide.BuildArc({0, 15, 0}, {40, 15, 0}, ARC_CLOCKWISE, 1.0f);
  float d = 1.0f;
  V p(0, 0, 3);
  EXPECT_FALSE(wide.GetPosition(&d, &p));
  // The path is not rebuilt, so the switch takes effect at the next query, which then leaves z at
  // the caller's 3.
  wide.SetProjectOnSurface(false);
  EXPECT_TRUE(wide.GetPosition(&d, &p));
  EXPECT_EQ(p.z, 3.0f);

  V q(0, 0, 0);
  EXPECT_TRUE(line.ProjectPoint(1.0f, 5.0f, &q));
  float z;
  ASSERT_TRUE(mesh.HeightAt(1.0f, 5.0f, &z));
  ExpectNear(q, V(1, 5, z), 1e-4f);
  line.SetProjectOnSurface(false);
  // With projection off, ProjectPoint returns true without writing, so a caller must pass a point
  // that already holds usable values.
  V untouched(7, 7, 7);
  EXPECT_TRUE(line.ProjectPoint(1.0f, 5.0f, &untouched));
  ExpectNear(untouched, V(7, 7, 7), 0.0f);
}

TEST(PathTest, ALoopingSplineOverTheSurfaceStaysOnIt) {
  const TestMesh mesh = MakeGround([](int i, int j) { return !(i >= 1 && i <= 3 && j >= 1 && j <= 3); });
  const SurfaceSource source = mesh.Source();
  CUnitSurface surface;
  ASSERT_TRUE(surface.Generate(&source));

  // A closed ring of points on the ground around the middle of the box.
  std::vector<V> ring;
  for (int k = 0; k <= 12; ++k) {
    // k % 12 makes the thirteenth point repeat the first exactly; computing the cosine and sine of
    // a full turn in floats could leave a small gap.
    const float a = 2 * kPi * (k % 12) / 12.0f;
    V p(6 * std::cos(a), 15 + 8 * std::sin(a), 0);
    ASSERT_TRUE(surface.SnapToSurface(p.x, p.y, &p));
    ring.push_back(p);
  }
  CPath path;
  path.SetSurface(&surface);
  ASSERT_TRUE(path.BuildCustomPath(ring));
  path.SetLoop(true);
  const float length = path.GetLength();
  // A flat ellipse with half axes 6 and 8 measures about 44 around. The bound leaves room for the
  // curve to cut inside its control points, but not for a collapsed ring.
  ASSERT_GT(length, 30.0f);

  // Three times around, as a mover would go: every distance is wrapped,
  // every position found, and each one put on the ground lies on the mesh.
  float travelled = 0.0f;
  for (int k = 0; k < 300; ++k) {
    float d = travelled;
    V p;
    ASSERT_TRUE(path.GetPosition(&d, &p)) << k;
    // Equality is allowed because a distance of exactly the length is not wrapped.
    ASSERT_LE(d, length);
    V onGround = p;
    ASSERT_TRUE(surface.SnapToSurface(p.x, p.y, &onGround)) << k;
    float z;
    ASSERT_TRUE(mesh.HeightAt(p.x, p.y, &z));
    ASSERT_NEAR(onGround.z, z, 1e-4f) << k;
    // Snapping must leave x exactly as it was, so a mover is lifted or lowered but not pushed
    // sideways.
    ASSERT_NEAR(onGround.x, p.x, 0.0f);
    // Steps on from the wrapped distance by a hundredth of the length, so 300 steps make three
    // rounds and the distance asked for stays within 1.01 lengths.
    travelled = d + length / 100.0f;
  }
}

TEST(PathTest, RoutesOverTheSurface) {
  const TestMesh mesh = MakeGround([](int i, int j) { return i < 10 || j < 10; });
  const SurfaceSource source = mesh.Source();
  CUnitSurface surface;
  ASSERT_TRUE(surface.Generate(&source));
  const SurfaceGrid& grid = surface.GetGrid();

  CPath path;
  EXPECT_FALSE(path.BuildPathToPoint({0, 1, 0}, {5, 2, 0})) << "no surface, no route";
  path.SetSurface(&surface);

  // Around the corner of the L: a long route, smoothed.
  const V start(-4.7f, 29.4f, 0), target(5.4f, 8.1f, 0);
  ASSERT_TRUE(path.BuildPathToPoint(start, target));
  const std::vector<SurfaceNode*>& route = path.GetSurfaceRoute();
  ASSERT_GE(route.size(), 6u);
  EXPECT_EQ(path.GetType(), PATH_SPLINE);
  const std::vector<V>& points = path.GetChain().GetControlPoints();
  // The exact start and final point stand in for the first and last nodes, so a route of 8 nodes
  // gives 8 control points.
  ASSERT_EQ(points.size(), route.size());  // start, the inner nodes, the final point
  ExpectNear(points.front(), start, 0.0f);
  SurfaceNode* targetNode = surface.FindNodeNear(target.x, target.y);
  EXPECT_EQ(route.back(), targetNode);
  // The final point keeps the target's x and y but takes its height from the node, not from the z
  // passed in.
  ExpectNear(points.back(), V(target.x, target.y, targetNode->z), 0.0f);
  float d = path.GetLength();
  V p;
  ASSERT_TRUE(path.GetPosition(&d, &p));
  ExpectNear(p, points.back(), 1e-3f);

  // A short one is a polyline: the start, every node, the final point.
  const V near(5.0f, 9.0f, 0);
  ASSERT_TRUE(path.BuildPathToPoint(V(5.5f, 9.4f, 0), near));
  EXPECT_EQ(path.GetType(), PATH_POLYLINE);
  // Here the nodes at both ends are kept and the two exact points are added around them: 3 nodes
  // would give 5 records.
  EXPECT_EQ(path.GetPolyline().size(), path.GetSurfaceRoute().size() + 2);
  EXPECT_EQ(path.GetPolyline().front().distance, 0.0f);

  // Nothing under the target, or a target that cannot be reached.
  EXPECT_FALSE(path.BuildPathToPoint(start, {500, 500, 0}));
  EXPECT_FALSE(path.BuildPathToPoint(start, {9.5f, 29.5f, 0})) << "the island beyond the L";
  EXPECT_FALSE(path.BuildPathFromNodes(start, nullptr));
  // The short route's polyline is gone by now: a failed route build does not leave the previous
  // path usable.
  EXPECT_EQ(path.GetType(), PATH_NONE);
  (void)grid;
}
