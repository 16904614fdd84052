// Generated ground meshes for the walkable-surface and path tests: a height
// field triangulated on the surface's own 20 x 20 grid (each cell split along
// the diagonal from its (i, j) corner to its (i+1, j+1) corner), so that the
// surface's heights must match the mesh exactly, with cells left out to make
// holes and other shapes. Rays are intersected exactly, in double precision.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "animation/UnitSurface.h"
#include "d3dx8math.h"

class TestMesh {
 public:
  struct Triangle {
    D3DXVECTOR3 a, b, c;
  };

  void Add(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
    if (m_Triangles.empty()) m_Min = m_Max = a;
    m_Triangles.push_back({a, b, c});
    for (const D3DXVECTOR3* p : {&a, &b, &c}) {
      D3DXVec3Minimize(&m_Min, &m_Min, p);
      D3DXVec3Maximize(&m_Max, &m_Max, p);
    }
  }

  // The hit nearest to the origin (Moeller-Trumbore). Points on an edge or a
  // corner count as inside, so rays through the grid's corners hit.
  bool IntersectRay(D3DXVECTOR3* hit, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction) const {
    double best = INFINITY;
    for (const Triangle& t : m_Triangles) {
      const double e1[3] = {double(t.b.x) - t.a.x, double(t.b.y) - t.a.y, double(t.b.z) - t.a.z};
      const double e2[3] = {double(t.c.x) - t.a.x, double(t.c.y) - t.a.y, double(t.c.z) - t.a.z};
      const double d[3] = {direction.x, direction.y, direction.z};
      const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
      const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
      if (std::fabs(det) < 1e-12) continue;
      const double s[3] = {double(origin.x) - t.a.x, double(origin.y) - t.a.y, double(origin.z) - t.a.z};
      const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
      const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
      const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
      const double eps = 1e-9;
      if (u < -eps || v < -eps || u + v > 1.0 + eps) continue;
      const double distance = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
      if (distance >= 0.0 && distance < best) best = distance;
    }
    if (!std::isfinite(best)) return false;
    *hit = D3DXVECTOR3(float(origin.x + best * direction.x), float(origin.y + best * direction.y),
                       float(origin.z + best * direction.z));
    return true;
  }

  // Height of the mesh under (x, y) by a ray from far above.
  bool HeightAt(float x, float y, float* z) const {
    D3DXVECTOR3 hit;
    if (!IntersectRay(&hit, D3DXVECTOR3(x, y, m_Max.z + 100.0f), D3DXVECTOR3(0, 0, -1))) return false;
    *z = hit.z;
    return true;
  }

  SurfaceSource Source() const {
    return {m_Min, m_Max, [this](D3DXVECTOR3* hit, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction) {
              return IntersectRay(hit, origin, direction);
            }};
  }

  const D3DXVECTOR3& Min() const { return m_Min; }
  const D3DXVECTOR3& Max() const { return m_Max; }

 private:
  std::vector<Triangle> m_Triangles;
  D3DXVECTOR3 m_Min{0, 0, 0}, m_Max{0, 0, 0};
};

// The ground of most tests: x from -10 to 10 and y from 0 to 30, so that
// cells are 1 x 1.5 and every grid corner is exact in float.
constexpr float kGroundMinX = -10.0f, kGroundMinY = 0.0f, kCellX = 1.0f, kCellY = 1.5f;

inline float BumpHeight(float x, float y) {
  return 0.8f * std::sin(0.7f * x) + 0.5f * std::cos(0.45f * y) + 0.05f * x + 2.0f;
}

// A height field over the 20 x 20 cells of the ground; keep(i, j) says which
// cells (rows along y, columns along x) are there. Whatever cells are left
// out, two far corner cells stay, so the box is always the whole ground.
inline TestMesh MakeGround(const std::function<bool(int i, int j)>& keep,
                           const std::function<float(float x, float y)>& height = BumpHeight) {
  TestMesh mesh;
  auto corner = [&](int i, int j) {
    const float x = kGroundMinX + float(j) * kCellX, y = kGroundMinY + float(i) * kCellY;
    return D3DXVECTOR3(x, y, height(x, y));
  };
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) {
      if (!keep(i, j) && !((i == 0 && j == 0) || (i == 19 && j == 19))) continue;
      const D3DXVECTOR3 A = corner(i, j), B = corner(i, j + 1), C = corner(i + 1, j), D = corner(i + 1, j + 1);
      mesh.Add(A, B, D);
      mesh.Add(A, D, C);
    }
  }
  return mesh;
}
