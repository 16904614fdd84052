// Smooth paths in two stages. A BezierChain turns control points into cubic
// Bezier segments by midpoint construction: each new point bends only the
// tail, and the curve keeps its direction at every joint. Because a Bezier
// parameter does not advance evenly, the chain is resampled at equal distance
// steps into a KeyPath, a distance-keyed Catmull-Rom path whose per-segment
// arc-length table maps distance to parameter, so movers travel at a nearly
// even speed.
//
// Lengths are chord sums, never integrals. Loop counters over curve
// parameters are single-precision floats on purpose: the sample counts they
// give (19 inner samples of a Bezier segment, 18 of a Catmull-Rom one) are
// part of the measured lengths.
#pragma once

#include <vector>

#include "d3dx8math.h"

// One record of a polyline or of a key path: the distance from the start and
// the point there.
struct PathRecord {
  float distance;
  D3DXVECTOR3 point;
};

// A cubic segment of a BezierChain with the distance range it covers. Ranges
// of neighbouring segments overlap: a lookup from the newest segment down
// uses each older one only for the first half of its range.
struct BezierSegment {
  float start;
  float end;
  D3DXVECTOR3 P0, P1, P2, P3;
};

class BezierChain;

// (1-t)^3 P0 + 3t(1-t)^2 P1 + 3t^2(1-t) P2 + t^3 P3.
D3DXVECTOR3 EvaluateCubicBezier(const D3DXVECTOR3& P0, const D3DXVECTOR3& P1, const D3DXVECTOR3& P2,
                                const D3DXVECTOR3& P3, double t);

// Chord-sum length of one segment with the chain's samples per segment.
float MeasureBezierLength(const D3DXVECTOR3& P0, const D3DXVECTOR3& P1, const D3DXVECTOR3& P2,
                          const D3DXVECTOR3& P3, const BezierChain& chain);

// The segment evaluator at the head of a KeyPath: one uniform Catmull-Rom
// segment from P1 to P2 with its arc-length table.
class CatmullRomSegment {
 public:
  CatmullRomSegment();

  // Chord sum from P1 over the samples 0.1, 0.15, ..., 0.95. The last chord
  // to P2 is left out, so the table below reaches a little past 1.0 before its
  // last entry, which is 1.0 by definition.
  float MeasureLength(float step);
  void BuildArcLengthTable();

  int m_Steps;  // intervals of the arc-length table
  D3DXVECTOR3 m_P0, m_P1, m_P2, m_P3;
  float m_SegmentLength;
  std::vector<float> m_ArcLengthTable;  // m_Steps + 1 fractions of the length
  D3DXVECTOR3 m_Direction;
};

// Distance-keyed Catmull-Rom path. Its records hold the first point twice at
// the head and (from the second point on) the last point twice at the tail,
// so every real segment has a control point on each side.
class KeyPath : public CatmullRomSegment {
 public:
  KeyPath();

  void AddPoint(const D3DXVECTOR3& point);
  // Point and direction at the distance; false, nothing written, outside
  // 0 .. length.
  bool GetPoint(float distance, D3DXVECTOR3& out);
  float GetLength() const;
  void Clear();
  D3DXVECTOR3 GetDirection() const { return m_Direction; }
  D3DXVECTOR3 GetLastDirection() const { return m_LastDirection; }
  const std::vector<PathRecord>& GetRecords() const { return m_Records; }

  void SetSegment(const D3DXVECTOR3& P0, const D3DXVECTOR3& P1, const D3DXVECTOR3& P2, const D3DXVECTOR3& P3);
  // Point at the fraction u of the current segment's length; sets the
  // direction. Above the table it logs and answers P2.
  D3DXVECTOR3 Interpolate(float u);

 private:
  std::vector<PathRecord> m_Records;
  D3DXVECTOR3 m_LastDirection;
};

class BezierChain {
 public:
  BezierChain();

  // Empties the points, the segments and the key path; the length is 0 again.
  void Clear();
  // Appends a control point and, from the fourth on, a segment.
  void AddPoint(const D3DXVECTOR3& point);
  // Point on the Bezier segments at the distance; sets the direction. False
  // with fewer than four points or outside 0 .. total length.
  bool Evaluate(float distance, D3DXVECTOR3& out);
  // Rebuilds the key path at equal steps; it ends on the last control point.
  void Resample();
  // Key-path length, resampling first when the chain changed.
  float GetLength();
  // Key-path query, resampling first when the chain changed; on success the
  // direction becomes the key path's.
  bool GetPoint(float distance, D3DXVECTOR3& out);
  D3DXVECTOR3 GetDirection() const { return m_Direction; }

  const std::vector<D3DXVECTOR3>& GetControlPoints() const { return m_ControlPoints; }
  const std::vector<BezierSegment>& GetSegments() const { return m_Segments; }
  float GetTotalLength() const { return m_TotalLength; }
  int GetSamplesPerSegment() const { return m_SamplesPerSegment; }
  const KeyPath& GetKeyPath() const { return m_KeyPath; }

 private:
  std::vector<D3DXVECTOR3> m_ControlPoints;
  std::vector<BezierSegment> m_Segments;
  float m_TotalLength;
  int m_SamplesPerSegment;
  KeyPath m_KeyPath;
  bool m_Resampled;
  int m_ResamplesPerSegment;
  D3DXVECTOR3 m_Direction;
};
