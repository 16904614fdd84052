/*
 * Turns a goal into a route and then answers where a mover stands after a given distance along it.
 * A build function stores the data of one shape (line, arc, polyline or spline) and sets m_Type,
 * and GetLength and GetPosition branch on that type. A position query also leaves its point and
 * heading in m_CurrentPosition and m_CurrentDirection, so a heading has to be read right after the
 * query it belongs to. A false answer can mean that there is no route or that its end is reached,
 * and in the second case most shapes still write the end point.
 */
#include "animation/Path.h"

#include <cmath>

#include "Implementation/VectorMath.h"
#include "animation/UnitSurface.h"
#include "utils/FastMath.h"
#include "utils/Log.h"

using AnimationMath::Distance;
using AnimationMath::NormalizeOr;

namespace {

// Samples of the nearest-distance search: 30 steps, both ends included.
constexpr int kNearestSteps = 30;

}  // namespace

float AngleBetweenVectors(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  // Both vectors must have a length, because the dot product is divided by the two lengths.
  const float k = D3DXVec3Dot(&a, &b) / (D3DXVec3Length(&a) * D3DXVec3Length(&b));
  // Rounding can push the cosine of parallel vectors just past 1 or -1, where acos would return
  // NaN, so both sides are answered directly.
  if (k > 1.0f) return 0.0f;
  if (k < -1.0f) return D3DX_PI;
  return std::acos(k);
}

// The weight t belongs to a, not to b: t = 1 gives a and t = 0 gives b. Lerp(0.25, 8, 4) is 2 + 3
// = 5.
float Lerp(float t, float a, float b) { return t * a + (1.0f - t) * b; }

CPath::CPath()
    : m_pSurface(nullptr),
      m_LineEnd(0, 0, 0),
      m_LineStart(0, 0, 0),
      m_CurrentPosition(0, 0, 0),
      m_CurrentDirection(0, 0, 0),
      m_Type(PATH_NONE),
      m_ArcCentre(0, 0, 0),
      m_Radius(0.0f),
      m_StartAngle(0.0f),
      m_Sweep(0.0f),
      m_Sense(ARC_CLOCKWISE),
      m_bProjectOnSurface(true),
      m_bLoop(false) {}

CPath::~CPath() = default;

// The current position and direction survive a reset, since later builds and queries use them as
// fallbacks. The loop flag and the surface stay as well.
void CPath::Reset() {
  m_Type = PATH_NONE;
  m_SurfaceRoute.clear();
  m_Polyline.clear();
  m_Chain.Clear();
}

// ---- Building ------------------------------------------------------------------------------------------------------

bool CPath::BuildCustomPath(const std::vector<D3DXVECTOR3>& points) {
  m_bLoop = false;
  Reset();
  if (points.size() < 2) {
    g_Log.Printf("Error at function CPath::BuildCustomPath not enough points, must be at least 2.\n");
    return false;
  }
  // The Bezier chain needs four control points for its first segment, so two or three points
  // become a straight-sided polyline instead.
  if (points.size() < 4) {
    m_Type = PATH_POLYLINE;
    float distance = 0.0f;
    for (size_t i = 0; i < points.size(); ++i) {
      // Distances are running totals from the first point: (0,0,0), (3,4,0), (3,4,2) are stored
      // with 0, 5 and 7.
      if (i > 0) distance += Distance(points[i], points[i - 1]);
      m_Polyline.push_back({distance, points[i]});
    }
  } else {
    m_Type = PATH_SPLINE;
    for (const D3DXVECTOR3& point : points) m_Chain.AddPoint(point);
  }
  return true;
}

bool CPath::BuildLine(const D3DXVECTOR3& start, const D3DXVECTOR3& end) {
  m_bLoop = false;
  m_LineStart = start;
  m_LineEnd = end;
  m_Type = PATH_LINE;
  // LinePosition walks along this stored direction instead of working it out again. When start and
  // end coincide the old direction is passed as the fallback, and LinePosition treats that case
  // apart.
  m_CurrentDirection = NormalizeOr(end - start, m_CurrentDirection);
  return true;
}

// The sweep is in radians, because GetLength multiplies it by the radius. The result is 0 when
// start and centre coincide; the type is PATH_ARC even then, but ArcPosition refuses a zero
// radius.
int CPath::BuildArc(const D3DXVECTOR3& centre, const D3DXVECTOR3& start, int sense, float sweep) {
  m_bLoop = false;
  m_Type = PATH_ARC;
  m_ArcCentre = centre;
  m_LineStart = start;
  m_Sweep = sweep;
  m_Sense = sense;
  float pitch;
  DirectionToAngles(start - centre, m_StartAngle, pitch);
  // 1% beyond the start point: a mover that arrives at the start clears the
  // centre's obstacle a little.
  m_Radius = 1.01f * Distance(start, centre);
  return m_Radius > 0.0f ? 1 : 0;
}

bool CPath::BuildTurnPath(const D3DXVECTOR3& centre, const D3DXVECTOR3& start, const D3DXVECTOR3& end) {
  m_bLoop = false;
  m_Type = PATH_SPLINE;
  m_Chain.Clear();
  D3DXVECTOR3 ds, de;
  const D3DXVECTOR3 toStart = start - centre, toEnd = end - centre;
  D3DXVec3Normalize(&ds, &toStart);
  D3DXVec3Normalize(&de, &toEnd);
  const float rs = D3DXVec3Length(&toStart), re = D3DXVec3Length(&toEnd);
  const float theta = AngleBetweenVectors(ds, de);
  // The end direction turned a quarter clockwise: (1, 0) becomes (0, -1). A start within 90
  // degrees of it lies clockwise of the end, so the turn has to run counter-clockwise.
  const D3DXVECTOR3 perp(de.y, -de.x, 0.0f);
  // The shorter way: counter-clockwise when the start lies on the clockwise
  // side of the end.
  const bool counterClockwise = AngleBetweenVectors(ds, perp) < D3DX_PI / 2.0f;
  m_Chain.AddPoint(start);
  float phi = 0.0f;
  // Angle and radius change together in tenths of the turn, which makes a spiral when the two
  // distances differ. With rs = 10 and re = 20, step 5 lies halfway round at radius 15. Step 10
  // would be the end itself, which is added exactly below.
  for (int i = 1; i <= 9; ++i) {
    phi += counterClockwise ? theta / 10.0f : -theta / 10.0f;
    D3DXMATRIX rotation;
    D3DXMatrixRotationZ(&rotation, phi);
    D3DXVECTOR3 direction;
    D3DXVec3TransformNormal(&direction, &ds, &rotation);
    m_Chain.AddPoint(centre + direction * (rs + (float(i) / 10.0f) * (re - rs)));
  }
  m_Chain.AddPoint(end);
  return true;
}

bool CPath::BuildIntermediatePath(CPath* other, float* outDistance, float distanceOnThis, float length) {
  if (!other) {
    g_Log.Printf("Error at function CPath::BuildIntermediatePath, new path is null.\n");
    return false;
  }
  D3DXVECTOR3 P0 = m_CurrentPosition;
  // The distance must lie before the end of this path, as a query that reports the end makes the
  // build fail. Both the point and the heading are read before Reset drops the route they come
  // from.
  if (!GetPosition(&distanceOnThis, &P0)) {
    g_Log.Printf("Error at function CPath::BuildIntermediatePath, failed to get initial position on this path.\n");
    return false;
  }
  const D3DXVECTOR3 D0 = m_CurrentDirection;
  float dn = 0.0f;
  D3DXVECTOR3 N;
  if (!other->FindNearestDistance(P0, &dn, &N)) {
    g_Log.Printf("Error at function CPath::BuildIntermediatePath, failed to get nearest position on new path.\n");
    return false;
  }
  // With no length to blend over, the result is a straight line to the nearest point, and
  // outDistance is not written.
  if (length == 0.0f) return BuildLine(P0, N);
  m_bLoop = false;
  Reset();
  m_Type = PATH_SPLINE;
  m_Chain.AddPoint(P0);
  // The inner control points lie a third of the length along the two headings, so the curve leaves
  // along D0 and arrives along D2. A length of 9 puts them 3 units from the ends.
  m_Chain.AddPoint(P0 + D0 * (length / 3.0f));
  // The query may wrap this value when the other path loops: nearest distance 95 plus length 10 on
  // a path of 100 becomes 5, and that is what outDistance receives.
  float joint = dn + length;
  D3DXVECTOR3 Q = N;
  if (!other->GetPosition(&joint, &Q)) {
    g_Log.Printf("Error at function CPath::BuildIntermediatePath, failed to get additional position on new path.\n");
    Reset();
    return false;
  }
  const D3DXVECTOR3 D2 = other->GetDirection();
  m_Chain.AddPoint(Q - D2 * (length / 3.0f));
  m_Chain.AddPoint(Q);
  if (outDistance) *outDistance = joint;
  return true;
}

bool CPath::BuildPathToPoint(const D3DXVECTOR3& start, const D3DXVECTOR3& target) {
  m_bLoop = false;
  if (!m_pSurface) return false;
  SurfaceNode* targetNode = m_pSurface->FindNodeNear(target.x, target.y);
  if (!targetNode) return false;
  if (!BuildPathFromNodes(start, targetNode)) return false;
  // The height comes from the node found near the target, so target.z has no effect.
  const D3DXVECTOR3 p(target.x, target.y, targetNode->z);
  // The last point is appended in whichever form BuildPathFromNodes chose. The polyline already
  // ends with the route's nodes, so its total grows by the stretch from the target node to the
  // point.
  if (m_Type == PATH_POLYLINE) {
    m_Polyline.push_back({m_Polyline.back().distance + Distance(p, targetNode->GetPosition()), p});
  } else {
    m_Chain.AddPoint(p);
  }
  return true;
}

bool CPath::BuildPathFromNodes(const D3DXVECTOR3& start, SurfaceNode* targetNode) {
  m_bLoop = false;
  // The type is cleared first, so a failed search leaves a path that answers no position rather
  // than the previous route.
  m_Type = PATH_NONE;
  if (!targetNode || !m_pSurface) return false;
  if (!m_pSurface->FindPath(start, targetNode, &m_SurfaceRoute)) return false;
  const size_t n = m_SurfaceRoute.size();
  if (n == 0) return false;
  // Six nodes give the spline the start and four inner nodes, enough for a Bezier segment even
  // before the caller's final point is added.
  if (n >= 6) {
    // The route's first node only stands near the start, and the caller
    // appends the final point beside the last one.
    m_Type = PATH_SPLINE;
    m_Chain.Clear();
    m_Chain.AddPoint(start);
    for (size_t k = 1; k + 1 < n; ++k) m_Chain.AddPoint(m_SurfaceRoute[k]->GetPosition());
  } else {
    m_Type = PATH_POLYLINE;
    m_Polyline.clear();
    m_Polyline.push_back({0.0f, start});
    for (SurfaceNode* node : m_SurfaceRoute) {
      const PathRecord& last = m_Polyline.back();
      // The new record is complete before push_back runs; growing the vector may invalidate the
      // reference last.
      m_Polyline.push_back({last.distance + Distance(node->GetPosition(), last.point), node->GetPosition()});
    }
  }
  return true;
}

// ---- Queries -------------------------------------------------------------------------------------------------------

float CPath::GetLength() {
  switch (m_Type) {
    case PATH_SPLINE:
      return m_Chain.GetLength();
    case PATH_POLYLINE:
      return m_Polyline.empty() ? 0.0f : m_Polyline.back().distance;
    case PATH_LINE:
      return Distance(m_LineEnd, m_LineStart);
    case PATH_ARC:
      return m_Radius * m_Sweep;
    default:
      return 0.0f;
  }
}

// The distance is an in-out value: on a looping path it is written back wrapped, so with length 40
// a distance of 95 becomes 15. A distance equal to the length is not wrapped.
bool CPath::GetPosition(float* distance, D3DXVECTOR3* out) {
  if (m_Type != PATH_NONE && m_bLoop) {
    const float length = GetLength();
    // A path of no length has nothing to wrap around.
    if (length > 0.0f && *distance > length) *distance = std::fmod(*distance, length);
  }
  switch (m_Type) {
    case PATH_SPLINE:
      return SplinePosition(*distance, out);
    case PATH_POLYLINE:
      return PolylinePosition(*distance, out);
    case PATH_LINE:
      return LinePosition(*distance, out);
    case PATH_ARC:
      return ArcPosition(*distance, out);
    default:
      return false;
  }
}

bool CPath::SplinePosition(float d, D3DXVECTOR3* out) {
  const float length = m_Chain.GetLength();
  // Past the end the query gives the end point and heading but returns false. At exactly the full
  // length it still returns true, unlike the polyline and the line.
  if (d > length) {
    m_Chain.GetPoint(length, m_CurrentPosition);
    m_CurrentDirection = m_Chain.GetDirection();
    *out = m_CurrentPosition;
    return false;
  }
  // Before the start there is no position (a negative distance): the end of
  // a leg, not the last place the path was asked about.
  if (!m_Chain.GetPoint(d, m_CurrentPosition)) return false;
  m_CurrentDirection = m_Chain.GetDirection();
  *out = m_CurrentPosition;
  return true;
}

bool CPath::PolylinePosition(float d, D3DXVECTOR3* out) {
  const size_t n = m_Polyline.size();
  if (n == 0) return false;
  if (d >= m_Polyline.back().distance) {
    m_CurrentPosition = m_Polyline.back().point;
    if (n >= 2) m_CurrentDirection = NormalizeOr(m_Polyline[n - 1].point - m_Polyline[n - 2].point, m_CurrentDirection);
    *out = m_CurrentPosition;
    return false;
  }
  for (size_t i = 1; i < n; ++i) {
    const PathRecord& a = m_Polyline[i - 1];
    const PathRecord& b = m_Polyline[i];
    // Finds the first record beyond d, whose predecessor starts the segment. With distances 0, 5,
    // 7 and d = 6 that is the third record, and f = 0.5.
    if (!(b.distance > d)) continue;
    // A repeated point makes a segment of no length, which only a distance
    // before the start can reach: it stays at that point.
    const float span = b.distance - a.distance;
    const float f = span > 0.0f ? (d - a.distance) / span : 0.0f;
    m_CurrentPosition = a.point + (b.point - a.point) * f;
    m_CurrentDirection = NormalizeOr(b.point - a.point, m_CurrentDirection);
    *out = m_CurrentPosition;
    return true;
  }
  return false;
}

bool CPath::LinePosition(float d, D3DXVECTOR3* out) {
  if (m_LineStart == m_LineEnd) {
    m_CurrentPosition = m_LineStart;
    *out = m_LineStart;
    return false;
  }
  const float length = Distance(m_LineEnd, m_LineStart);
  const bool inside = d < length;
  // A distance beyond the end is held at the end, so the caller gets the end point together with
  // false.
  m_CurrentPosition = m_LineStart + m_CurrentDirection * (inside ? d : length);
  if (m_bProjectOnSurface && m_pSurface)
    m_pSurface->SnapToSurface(m_CurrentPosition.x, m_CurrentPosition.y, &m_CurrentPosition);
  *out = m_CurrentPosition;
  return inside;
}

bool CPath::ArcPoint(float a, D3DXVECTOR3* out) {
  const float angle = m_Sense == ARC_COUNTERCLOCKWISE ? m_StartAngle + a : m_StartAngle - a;
  // Starts from the caller's point, because the arc computes x and y alone: without a surface the
  // height passed in is the height returned.
  D3DXVECTOR3 point = *out;
  point.x = m_ArcCentre.x + m_Radius * std::cos(angle);
  point.y = m_ArcCentre.y + m_Radius * std::sin(angle);
  if (m_bProjectOnSurface && m_pSurface && !m_pSurface->SnapToSurface(point.x, point.y, &point)) return false;
  *out = point;
  m_CurrentPosition = point;
  const D3DXVECTOR3 r = m_CurrentPosition - m_ArcCentre;
  // Crossing the radius with this axis gives the direction of travel. For radius (1, 0, 0)
  // counter-clockwise the axis (0, 0, -1) yields (0, 1, 0).
  const D3DXVECTOR3 axis(0.0f, 0.0f, m_Sense == ARC_COUNTERCLOCKWISE ? -1.0f : 1.0f);
  D3DXVECTOR3 tangent;
  D3DXVec3Cross(&tangent, &r, &axis);
  m_CurrentDirection = NormalizeOr(tangent, m_CurrentDirection);
  return true;
}

bool CPath::ArcPosition(float d, D3DXVECTOR3* out) {
  if (!(m_Radius > 0.0f)) return false;  // an arc around its own start has no positions
  const float a = d / m_Radius;
  // The end is excluded and nothing is written there, which is why EndOfArc exists.
  if (a >= m_Sweep) return false;
  return ArcPoint(a, out);
}

bool CPath::EndOfArc(D3DXVECTOR3* out) {
  if (!(m_Radius > 0.0f)) return false;
  return ArcPoint(m_Sweep, out);
}

// A search by sampling, so the answer is exact to about one step: a path of 300 is tested every 10
// units. It moves m_CurrentPosition and m_CurrentDirection, as it goes through GetPosition.
bool CPath::FindNearestDistance(const D3DXVECTOR3& point, float* outDistance, D3DXVECTOR3* outPoint) {
  const float step = GetLength() / float(kNearestSteps);
  bool found = false;
  float bestDistance = 0.0f, bestAt = 0.0f;
  D3DXVECTOR3 best(0, 0, 0);
  for (int i = 0; i <= kNearestSteps; ++i) {
    float d = float(i) * step;
    D3DXVECTOR3 p = m_CurrentPosition;
    if (!GetPosition(&d, &p)) {
      // The last sample lies at the end, where the position queries answer
      // "end of the path" together with the end point itself. An arc writes
      // nothing there, so its end is asked for directly.
      if (i < kNearestSteps) return false;
      if (m_Type == PATH_ARC && !EndOfArc(&p)) continue;
      if (m_Type == PATH_NONE) return false;
    }
    const float distance = Distance(p, point);
    // The strict comparison keeps the earlier of two equally near samples, so a closed path
    // prefers its start to its end.
    if (!found || distance < bestDistance) {
      found = true;
      bestDistance = distance, bestAt = d, best = p;
    }
  }
  if (!found) return false;
  *outDistance = bestAt;
  *outPoint = best;
  return true;
}

bool CPath::ProjectPoint(float x, float y, D3DXVECTOR3* position) {
  // Having nothing to project onto counts as success and leaves the position as it was.
  if (!m_bProjectOnSurface || !m_pSurface) return true;
  return m_pSurface->SnapToSurface(x, y, position);
}
