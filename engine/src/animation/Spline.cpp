/*
 * Builds a smooth curve from control points and lets it be read by distance instead of curve
 * parameter. BezierChain turns the points into overlapping cubic segments, samples them evenly and
 * hands the samples to a KeyPath, which runs a Catmull-Rom curve through them. Distance queries
 * are answered by that key path. Sampling waits until a length or point is asked for, and a new
 * control point makes it due again.
 */
#include "animation/Spline.h"

#include "Implementation/VectorMath.h"
#include "utils/Log.h"

using AnimationMath::Distance;
using AnimationMath::NormalizeOr;

// ---- Bezier segments -----------------------------------------------------------------------------------------------

D3DXVECTOR3 EvaluateCubicBezier(const D3DXVECTOR3& P0, const D3DXVECTOR3& P1, const D3DXVECTOR3& P2,
                                const D3DXVECTOR3& P3, double t) {
  const double s = 1.0 - t;
  // The four weights add up to 1; at t = 0.5 they are 0.125, 0.375, 0.375 and 0.125. A t slightly
  // above 1 continues the cubic, which Evaluate uses to look ahead at a segment's end.
  const double b0 = s * s * s, b1 = 3.0 * t * s * s, b2 = 3.0 * t * t * s, b3 = t * t * t;
  return D3DXVECTOR3(float(b0 * P0.x + b1 * P1.x + b2 * P2.x + b3 * P3.x),
                     float(b0 * P0.y + b1 * P1.y + b2 * P2.y + b3 * P3.y),
                     float(b0 * P0.z + b1 * P1.z + b2 * P2.z + b3 * P3.z));
}

float MeasureBezierLength(const D3DXVECTOR3& P0, const D3DXVECTOR3& P1, const D3DXVECTOR3& P2,
                          const D3DXVECTOR3& P3, const BezierChain& chain) {
  const float step = 1.0f / float(chain.GetSamplesPerSegment());
  float length = 0.0f;
  D3DXVECTOR3 prev = P0;
  // A float counter: with 20 samples it stops after 0.95, never at 0.99999.
  for (float t = step; t < 1.0f; t += step) {
    const D3DXVECTOR3 p = EvaluateCubicBezier(P0, P1, P2, P3, t);
    length += Distance(p, prev);
    prev = p;
  }
  // The loop stops before t = 1, so the last chord to P3 is added here. The sum of chords is at
  // most the true curve length.
  return length + Distance(P3, prev);
}

// ---- Catmull-Rom segment -------------------------------------------------------------------------------------------

CatmullRomSegment::CatmullRomSegment()
    : m_Steps(10),
      m_P0(0, 0, 0),
      m_P1(0, 0, 0),
      m_P2(0, 0, 0),
      m_P3(0, 0, 0),
      m_SegmentLength(0.0f),
      m_Direction(0, 0, 0) {}

float CatmullRomSegment::MeasureLength(float step) {
  float length = 0.0f;
  D3DXVECTOR3 prev = m_P1, p;
  for (float t = 0.1f; t < 1.0f; t += step) {
    D3DXVec3CatmullRom(&p, &m_P0, &m_P1, &m_P2, &m_P3, t);
    length += Distance(p, prev);
    prev = p;
  }
  return length;
}

// Entry i holds the share of the segment's length covered at parameter i / m_Steps, which
// Interpolate reads backwards to turn distance into parameter.
void CatmullRomSegment::BuildArcLengthTable() {
  m_ArcLengthTable.clear();
  D3DXVECTOR3 prev = m_P1, p;
  float accumulated = 0.0f;
  for (int i = 0; i <= m_Steps; ++i) {
    D3DXVec3CatmullRom(&p, &m_P0, &m_P1, &m_P2, &m_P3, float(i) / float(m_Steps));
    accumulated += Distance(p, prev);
    prev = p;
    // The last entry is set to 1 outright, since the length and this sum come from different
    // samplings and their ratio need not be 1. Interpolate relies on it to find a slot for any
    // share up to 1.
    if (i == m_Steps) {
      m_ArcLengthTable.push_back(1.0f);
    } else if (m_SegmentLength > 0.0f) {
      m_ArcLengthTable.push_back(accumulated / m_SegmentLength);
    } else {
      // A segment that does not move (repeated points) maps distance to
      // parameter evenly instead of dividing by its zero length.
      m_ArcLengthTable.push_back(float(i) / float(m_Steps));
    }
  }
}

// ---- Key path ------------------------------------------------------------------------------------------------------

KeyPath::KeyPath() : m_LastDirection(0, 0, 0) {}

// The first and last points are kept twice, so the end segments also have the outer neighbours
// Catmull-Rom needs. Adding A, B, C gives A A A, then A A B B, then A A B C C.
void KeyPath::AddPoint(const D3DXVECTOR3& point) {
  if (m_Records.empty()) {
    m_Records.push_back({0.0f, point});
  } else {
    m_Records.pop_back();  // the tail's duplicate
  }
  const PathRecord& last = m_Records.back();
  // Distance is summed over straight lines between key points, so GetLength returns that sum and
  // not the length of the curve.
  const PathRecord record = {last.distance + Distance(point, last.point), point};
  m_Records.push_back(record);
  m_Records.push_back(record);
}

bool KeyPath::GetPoint(float distance, D3DXVECTOR3& out) {
  const int n = int(m_Records.size());
  for (int k = 2; k <= n - 2; ++k) {
    const float from = m_Records[k - 1].distance, to = m_Records[k].distance;
    const bool last = k == n - 2;
    // Segments include their start but not their end, so a shared point belongs to one of them.
    // The last one also includes its end, or the full length would find nothing.
    if (!(from <= distance && (distance < to || (last && distance == to)))) continue;
    SetSegment(m_Records[k - 2].point, m_Records[k - 1].point, m_Records[k].point, m_Records[k + 1].point);
    // Only the last segment can be asked at its end while having no length
    // (the chain ended on a repeated point): that end is parameter 1.
    const float u = to > from ? (distance - from) / (to - from) : 1.0f;
    out = Interpolate(u);
    m_LastDirection = m_Direction;
    return true;
  }
  return false;
}

float KeyPath::GetLength() const { return m_Records.empty() ? 0.0f : m_Records.back().distance; }

void KeyPath::Clear() { m_Records.clear(); }

void KeyPath::SetSegment(const D3DXVECTOR3& P0, const D3DXVECTOR3& P1, const D3DXVECTOR3& P2,
                         const D3DXVECTOR3& P3) {
  m_P0 = P0, m_P1 = P1, m_P2 = P2, m_P3 = P3;
  // The length must be measured before the table is built, as the table entries are divided by it.
  m_SegmentLength = MeasureLength(0.05f);
  BuildArcLengthTable();
}

D3DXVECTOR3 KeyPath::Interpolate(float u) {
  for (int i = 1; i <= m_Steps; ++i) {
    // Takes the first entry that reaches u and interpolates within its slot. With entries 0.28 at
    // i = 3 and 0.38 at i = 4, u = 0.33 gives f = 0.5 and t = 0.35.
    if (!(m_ArcLengthTable[i] >= u)) continue;
    const float below = m_ArcLengthTable[i - 1], span = m_ArcLengthTable[i] - below;
    const float f = span > 0.0f ? (u - below) / span : 0.0f;
    const float t = (float(i - 1) + f) / float(m_Steps);
    D3DXVECTOR3 point, before;
    D3DXVec3CatmullRom(&point, &m_P0, &m_P1, &m_P2, &m_P3, t);
    // The heading comes from a point slightly behind; at t = 0 this continues the cubic a little
    // before the segment.
    D3DXVec3CatmullRom(&before, &m_P0, &m_P1, &m_P2, &m_P3, t - 0.01f);
    m_Direction = NormalizeOr(point - before, m_Direction);
    return point;
  }
  g_Log.Printf("Error! %f\n", double(u));
  return m_P2;
}

// ---- Bezier chain --------------------------------------------------------------------------------------------------

BezierChain::BezierChain()
    : m_TotalLength(0.0f), m_SamplesPerSegment(20), m_Resampled(false), m_ResamplesPerSegment(3),
      m_Direction(0, 0, 0) {}

void BezierChain::Clear() {
  m_ControlPoints.clear();
  m_Segments.clear();
  m_KeyPath.Clear();
  // A cleared chain starts from nothing: a stale length would be resampled
  // over segments that no longer exist.
  m_TotalLength = 0.0f;
  m_Resampled = false;
}

void BezierChain::AddPoint(const D3DXVECTOR3& E) {
  m_Resampled = false;
  m_ControlPoints.push_back(E);
  const size_t n = m_ControlPoints.size();
  if (n < 4) return;
  if (n == 4) {
    const D3DXVECTOR3* p = m_ControlPoints.data();
    const float length = MeasureBezierLength(p[0], p[1], p[2], p[3], *this);
    m_Segments.push_back({0.0f, length, p[0], p[1], p[2], p[3]});
    m_TotalLength = length;
    return;
  }
  // Split the newest segment at its middle by de Casteljau; the new segment
  // leaves that middle along the old one's tangent there.
  const BezierSegment S = m_Segments.back();
  auto mid = [](const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a + (b - a) * 0.5f; };
  const D3DXVECTOR3 AB = mid(S.P0, S.P1), BC = mid(S.P1, S.P2), CD = mid(S.P2, S.P3);
  const D3DXVECTOR3 ABC = mid(AB, BC), BCD = mid(BC, CD);
  const D3DXVECTOR3 M = mid(ABC, BCD);
  BezierSegment segment;
  // The new segment starts at half the old one's length, so their distance ranges overlap: an old
  // range of 0 to 10 is followed by one starting at 5.
  segment.start = S.end - (S.end - S.start) * 0.5f;
  segment.end = segment.start + MeasureBezierLength(M, BCD, S.P3, E, *this);
  segment.P0 = M, segment.P1 = BCD, segment.P2 = S.P3, segment.P3 = E;
  m_Segments.push_back(segment);
  m_TotalLength = segment.end;
}

bool BezierChain::Evaluate(float distance, D3DXVECTOR3& out) {
  if (m_ControlPoints.size() < 4 || distance < 0.0f || distance > m_TotalLength) return false;
  // Searches from the newest segment, which wins where ranges overlap. With 0 to 10 and 5 to 17,
  // distance 8 belongs to the second at t = 3 / 12 = 0.25.
  for (auto s = m_Segments.rbegin(); s != m_Segments.rend(); ++s) {
    if (!(s->start <= distance && distance <= s->end)) continue;
    // Repeated control points give segments of no length: their start is
    // the whole of them.
    const float t = s->end > s->start ? (distance - s->start) / (s->end - s->start) : 0.0f;
    out = EvaluateCubicBezier(s->P0, s->P1, s->P2, s->P3, t);
    const D3DXVECTOR3 ahead = EvaluateCubicBezier(s->P0, s->P1, s->P2, s->P3, double(t) + 0.01);
    m_Direction = NormalizeOr(ahead - out, m_Direction);
    return true;
  }
  return false;
}

void BezierChain::Resample() {
  m_KeyPath.Clear();
  if (!m_Segments.empty() && m_TotalLength > 0.0f) {
    // Even steps over the whole chain: four segments of total length 120 give 12 steps of 10.
    const float step = m_TotalLength / float(m_Segments.size() * m_ResamplesPerSegment);
    D3DXVECTOR3 point = m_ControlPoints.front();
    float d = 0.0f;
    do {
      Evaluate(d, point);
      m_KeyPath.AddPoint(point);
      d += step;
    } while (d < m_TotalLength);
  }
  // The end is added from the control point itself, so the curve finishes there exactly. With
  // fewer than four control points it is the sole key point, and the path has length 0 and no
  // positions.
  if (!m_ControlPoints.empty()) m_KeyPath.AddPoint(m_ControlPoints.back());
  m_Resampled = true;
}

float BezierChain::GetLength() {
  if (!m_Resampled) Resample();
  return m_KeyPath.GetLength();
}

bool BezierChain::GetPoint(float distance, D3DXVECTOR3& out) {
  if (!m_Resampled) Resample();
  if (!m_KeyPath.GetPoint(distance, out)) return false;
  m_Direction = m_KeyPath.GetLastDirection();
  return true;
}
