#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "MotionTestSupport.h"
#include "animation/Spline.h"
#include "utils/Log.h"

namespace {

using V = D3DXVECTOR3;

// Chord sum over t = k / chords in double precision: an independent
// measure of a Bezier segment.
double ReferenceChordSum(const V& a, const V& b, const V& c, const V& d, int chords) {
  double length = 0.0;
  V prev = a;
  for (int k = 1; k <= chords; ++k) {
    const V p = EvaluateCubicBezier(a, b, c, d, double(k) / chords);
    length += std::sqrt(double(p.x - prev.x) * (p.x - prev.x) + double(p.y - prev.y) * (p.y - prev.y) +
                        double(p.z - prev.z) * (p.z - prev.z));
    prev = p;
  }
  return length;
}

BezierChain ChainOf(const std::vector<V>& points) {
  BezierChain chain;
  for (const V& p : points) chain.AddPoint(p);
  return chain;
}

const std::vector<V> kBend = {{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}};

}  // namespace

TEST(SplineTest, BezierSegmentsAndTheirLengths) {
  // Four points: one segment from 0 to its 20-chord length.
  BezierChain chain = ChainOf(kBend);
  ASSERT_EQ(chain.GetSegments().size(), 1u);
  const BezierSegment first = chain.GetSegments()[0];
  const double twenty = ReferenceChordSum(kBend[0], kBend[1], kBend[2], kBend[3], 20);
  EXPECT_EQ(first.start, 0.0f);
  EXPECT_NEAR(first.end, twenty, 1e-4);
  EXPECT_GT(std::fabs(twenty - ReferenceChordSum(kBend[0], kBend[1], kBend[2], kBend[3], 19)), 1e-3)
      << "the measure tells 20 chords from 19";
  EXPECT_EQ(chain.GetTotalLength(), first.end);

  // A fifth point splits the newest segment: the new one starts at half its
  // range, from the old curve's middle along its tangent.
  const V E(20, 0, 5);
  chain.AddPoint(E);
  ASSERT_EQ(chain.GetSegments().size(), 2u);
  const BezierSegment second = chain.GetSegments()[1];
  const V M = EvaluateCubicBezier(kBend[0], kBend[1], kBend[2], kBend[3], 0.5);
  EXPECT_NEAR(second.start, first.end * 0.5f, 1e-5);
  ExpectNear(second.P0, M, 1e-5f);
  ExpectNear(second.P1, V(7.5f, 7.5f, 0.0f), 1e-5f);  // between the old BC and CD midpoints
  ExpectNear(second.P2, kBend[3], 0.0f);
  ExpectNear(second.P3, E, 0.0f);
  EXPECT_NEAR(second.end - second.start, ReferenceChordSum(M, second.P1, kBend[3], E, 20), 1e-4);
  EXPECT_EQ(chain.GetTotalLength(), second.end);

  // The chain starts on the first point, ends on the newest, and the
  // newest segment answers at exactly the total.
  V p;
  ASSERT_TRUE(chain.Evaluate(0.0f, p));
  ExpectNear(p, kBend[0], 1e-5f);
  ASSERT_TRUE(chain.Evaluate(chain.GetTotalLength(), p));
  ExpectNear(p, E, 1e-4f);
  EXPECT_FALSE(chain.Evaluate(std::nextafter(chain.GetTotalLength(), 1e9f), p));
  EXPECT_FALSE(chain.Evaluate(-0.001f, p));

  // Three points make no segment and nothing to evaluate.
  BezierChain three = ChainOf({kBend[0], kBend[1], kBend[2]});
  EXPECT_TRUE(three.GetSegments().empty());
  EXPECT_FALSE(three.Evaluate(0.0f, p));
}

TEST(SplineTest, KeyPathRecordsAndQueries) {
  const V A(0, 0, 0), B(3, 4, 0), C(3, 4, 12);
  KeyPath path;
  path.AddPoint(A);
  ASSERT_EQ(path.GetRecords().size(), 3u);
  path.AddPoint(B);
  path.AddPoint(C);
  // A, A, B, C, C: the ends are doubled so that every segment has a
  // neighbour on each side.
  const struct {
    float distance;
    V point;
  } expected[] = {{0, A}, {0, A}, {5, B}, {17, C}, {17, C}};
  ASSERT_EQ(path.GetRecords().size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(path.GetRecords()[i].distance, expected[i].distance);
    ExpectNear(path.GetRecords()[i].point, expected[i].point, 0.0f);
  }
  EXPECT_FLOAT_EQ(path.GetLength(), 17.0f);

  V p(-1, -1, -1);
  ASSERT_TRUE(path.GetPoint(0.0f, p));
  ExpectNear(p, A, 1e-5f);
  ASSERT_TRUE(path.GetPoint(5.0f, p));
  ExpectNear(p, B, 1e-4f);
  ASSERT_TRUE(path.GetPoint(17.0f, p));
  ExpectNear(p, C, 1e-4f);
  EXPECT_NEAR(path.GetLastDirection().z, 1.0f, 0.05f) << "arriving at C upwards";
  const V before = p;
  EXPECT_FALSE(path.GetPoint(17.01f, p));
  EXPECT_FALSE(path.GetPoint(-0.01f, p));
  ExpectNear(p, before, 0.0f);

  // A fraction above the table is an error: the segment's end, and a log line.
  LogMark log;
  path.SetSegment(A, A, B, C);
  ExpectNear(path.Interpolate(1.5f), B, 0.0f);
  EXPECT_NE(log.Text().find("Error! 1.500000\n"), std::string::npos) << log.Text();
}

TEST(SplineTest, ResamplingTravelsEvenlyAndEndsOnTheLastPoint) {
  const struct {
    const char* name;
    std::vector<V> points;
  } cases[] = {
      {"bend", kBend},
      {"five", {{0, 0, 0}, {4, 1, 0}, {8, -2, 1}, {12, 3, 0}, {13, 9, 2}}},
      {"loop", {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {10, 0, 0}, {10, 10, 0}}},
      {"line", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BezierChain chain = ChainOf(c.points);
    const float length = chain.GetLength();
    const std::vector<PathRecord>& records = chain.GetKeyPath().GetRecords();
    const size_t keys = 3 * chain.GetSegments().size();
    // keys evaluated points (one more when the float steps fall short of the
    // total), the last control point, and the two doubled ends.
    EXPECT_GE(records.size(), keys + 3);
    EXPECT_LE(records.size(), keys + 4);
    ExpectNear(records.back().point, c.points.back(), 0.0f);
    EXPECT_EQ(length, records.back().distance);
    for (size_t i = 1; i < records.size(); ++i) ASSERT_GE(records[i].distance, records[i - 1].distance);

    V p, prev;
    ASSERT_TRUE(chain.GetPoint(0.0f, prev));
    ExpectNear(prev, c.points.front(), 1e-4f);
    ASSERT_TRUE(chain.GetPoint(length, p));
    ExpectNear(p, c.points.back(), 1e-3f);
    // The distance travelled along the curve keeps up with the distance
    // asked for, and no step jumps: the arc-length tables even out the
    // curve parameter. (Within a key segment the last tenth of the
    // parameter is reached over its last twentieth of the distance, since a
    // segment's measured length leaves out its last chord: steps there run
    // up to twice as long.)
    const int steps = 200;
    const float step = length / steps;
    double travelled = 0.0;
    for (int k = 1; k <= steps; ++k) {
      ASSERT_TRUE(chain.GetPoint(std::min(k * step, length), p));
      const V chord = p - prev;
      travelled += D3DXVec3Length(&chord);
      EXPECT_LT(D3DXVec3Length(&chord), 2.2f * step) << "step " << k;
      EXPECT_NEAR(travelled, k * step, 0.06 * k * step + 0.5 * step) << "step " << k;
      const V direction = chain.GetDirection();
      EXPECT_NEAR(D3DXVec3Length(&direction), 1.0f, 1e-4f);
      prev = p;
    }
  }
  // The straight one runs along x at unit speed.
  BezierChain line = ChainOf(cases[3].points);
  V p;
  ASSERT_TRUE(line.GetPoint(2.5f, p));
  ExpectNear(p, V(2.5f, 0, 0), 0.05f);
  ExpectNear(line.GetDirection(), V(1, 0, 0), 1e-3f);
}

TEST(SplineTest, AChangedOrClearedChainStartsOver) {
  BezierChain chain = ChainOf(kBend);
  const float bend = chain.GetLength();
  chain.AddPoint(V(20, 0, 0));
  EXPECT_GT(chain.GetLength(), bend) << "a new point marks the key path stale";

  chain.Clear();
  EXPECT_EQ(chain.GetTotalLength(), 0.0f) << "no length survives a clear";
  EXPECT_TRUE(chain.GetControlPoints().empty());
  chain.AddPoint(kBend[0]);
  chain.AddPoint(kBend[1]);
  EXPECT_EQ(chain.GetTotalLength(), 0.0f);
  EXPECT_EQ(chain.GetLength(), 0.0f) << "two points have no curve yet";
  chain.AddPoint(kBend[2]);
  chain.AddPoint(kBend[3]);
  EXPECT_FLOAT_EQ(chain.GetLength(), ChainOf(kBend).GetLength());
}

TEST(SplineTest, RepeatedPointsNeverDivideByZero) {
  const V a(0, 0, 0), b(5, 0, 0), c(5, 5, 0), d(0, 5, 1);
  const struct {
    const char* name;
    std::vector<V> points;
  } cases[] = {
      {"all equal", {b, b, b, b}},
      {"repeated start", {a, a, a, a, b, c}},
      {"repeated end", {a, b, c, c, c, c}},
      {"repeated middle", {a, b, b, b, b, c, d}},
      {"every point twice", {a, a, b, b, c, c, d, d}},
  };
  auto finite = [](const V& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BezierChain chain = ChainOf(c.points);
    V p(0, 0, 0);
    for (const BezierSegment& s : chain.GetSegments()) {
      ASSERT_TRUE(chain.Evaluate(s.start, p));
      EXPECT_TRUE(finite(p));
      EXPECT_TRUE(finite(chain.GetDirection()));
    }
    const float length = chain.GetLength();
    ASSERT_TRUE(std::isfinite(length));
    for (int k = 0; k <= 20; ++k) {
      if (!chain.GetPoint(length * k / 20.0f, p)) continue;
      ASSERT_TRUE(finite(p)) << "at " << k;
      ASSERT_TRUE(finite(chain.GetDirection())) << "at " << k;
    }
    if (length > 0.0f) {
      ASSERT_TRUE(chain.GetPoint(length, p));
      ExpectNear(p, c.points.back(), 1e-3f);
    }
  }
}
