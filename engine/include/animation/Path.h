// The path a mover follows by distance: built once (from points, a straight
// line, a circular arc, a turn around a centre, a transition onto another
// path, or a route over a walkable surface), then asked frame after frame for
// the position and direction at the distance travelled.
//
// Up is +z; headings are measured in the x-y plane from +x towards +y. Only
// Line and Arc positions are put onto the walkable surface.
#pragma once

#include <vector>

#include "animation/Spline.h"
#include "d3dx8math.h"

class CUnitSurface;
struct SurfaceNode;

enum PathType {
  PATH_NONE = 0,
  PATH_SPLINE = 1,    // through 4 or more points, a turn, a transition, a long route
  PATH_POLYLINE = 2,  // through 2 or 3 points, a short route
  PATH_LINE = 3,
  PATH_ARC = 4,
};

// Sense of an arc seen from +z.
enum ArcSense {
  ARC_CLOCKWISE = 1,         // angle decreasing
  ARC_COUNTERCLOCKWISE = 2,  // angle increasing
};

class CPath {
 public:
  CPath();
  ~CPath();
  CPath(const CPath&) = default;
  CPath& operator=(const CPath&) = default;  // shares the surface

  void SetSurface(CUnitSurface* surface) { m_pSurface = surface; }
  void SetLoop(bool loop) { m_bLoop = loop; }
  void SetProjectOnSurface(bool project) { m_bProjectOnSurface = project; }
  D3DXVECTOR3 GetDirection() const { return m_CurrentDirection; }

  // Every build clears the loop flag: a caller that wants looping sets it
  // afterwards.
  bool BuildCustomPath(const std::vector<D3DXVECTOR3>& points);
  bool BuildLine(const D3DXVECTOR3& start, const D3DXVECTOR3& end);
  // 1 when the arc has a radius, else 0. The arc starts 1% farther from the
  // centre than the start point.
  int BuildArc(const D3DXVECTOR3& centre, const D3DXVECTOR3& start, int sense, float sweep);
  // Eleven points turning the shorter way around the centre.
  bool BuildTurnPath(const D3DXVECTOR3& centre, const D3DXVECTOR3& start, const D3DXVECTOR3& end);
  // Replaces this path by a transition from its position at distanceOnThis
  // onto other, over the given length; outDistance receives where the
  // transition joins other.
  bool BuildIntermediatePath(CPath* other, float* outDistance, float distanceOnThis, float length);
  // A route over the walkable surface to the target.
  bool BuildPathToPoint(const D3DXVECTOR3& start, const D3DXVECTOR3& target);
  bool BuildPathFromNodes(const D3DXVECTOR3& start, SurfaceNode* targetNode);
  void Reset();

  float GetLength();
  // Position at *distance. On a looping path a distance above the length is
  // wrapped and written back. False at the end of the path or where no
  // position exists.
  bool GetPosition(float* distance, D3DXVECTOR3* out);
  // The nearest of 31 evenly spaced samples; the last one lies at the end.
  bool FindNearestDistance(const D3DXVECTOR3& point, float* outDistance, D3DXVECTOR3* outPoint);
  // Puts the position onto the surface when projection is on.
  bool ProjectPoint(float x, float y, D3DXVECTOR3* position);

  int GetType() const { return m_Type; }
  bool GetLoop() const { return m_bLoop; }
  D3DXVECTOR3 GetCurrentPosition() const { return m_CurrentPosition; }
  const BezierChain& GetChain() const { return m_Chain; }
  const std::vector<PathRecord>& GetPolyline() const { return m_Polyline; }
  const std::vector<SurfaceNode*>& GetSurfaceRoute() const { return m_SurfaceRoute; }
  D3DXVECTOR3 GetArcCentre() const { return m_ArcCentre; }
  float GetRadius() const { return m_Radius; }
  float GetStartAngle() const { return m_StartAngle; }
  float GetSweep() const { return m_Sweep; }

 private:
  // The point at angle travelled a on the arc, put onto the surface when
  // projection is on; false when the surface refuses it.
  bool ArcPoint(float a, D3DXVECTOR3* out);
  bool SplinePosition(float d, D3DXVECTOR3* out);
  bool PolylinePosition(float d, D3DXVECTOR3* out);
  bool LinePosition(float d, D3DXVECTOR3* out);
  bool ArcPosition(float d, D3DXVECTOR3* out);
  bool EndOfArc(D3DXVECTOR3* out);

  CUnitSurface* m_pSurface;
  std::vector<SurfaceNode*> m_SurfaceRoute;
  BezierChain m_Chain;
  std::vector<PathRecord> m_Polyline;
  D3DXVECTOR3 m_LineEnd;
  D3DXVECTOR3 m_LineStart;  // also the start point of an arc
  D3DXVECTOR3 m_CurrentPosition;
  D3DXVECTOR3 m_CurrentDirection;
  int m_Type;
  D3DXVECTOR3 m_ArcCentre;
  float m_Radius;
  float m_StartAngle;
  float m_Sweep;
  int m_Sense;
  bool m_bProjectOnSurface;
  bool m_bLoop;
};

// Angle between two vectors in radians, 0 .. pi; neither needs unit length.
float AngleBetweenVectors(const D3DXVECTOR3& a, const D3DXVECTOR3& b);

// t a + (1 - t) b: b at t = 0, a at t = 1.
float Lerp(float t, float a, float b);
