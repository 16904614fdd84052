#include "Geometry.h"

#include <array>
#include <cmath>

namespace scenegen {
namespace {
constexpr float kTwoPi = 6.28318530717959f;
}

Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Normalize(Vec3 a) {
  const float len = std::sqrt(Dot(a, a));
  return len > 1e-12f ? a * (1.0f / len) : Vec3{0, 0, 1};
}

void Mesh::Triangle(uint32_t a, uint32_t b, uint32_t c) {
  // Clockwise on screen for a front face: the reverse of the given order.
  indices.push_back(uint16_t(a));
  indices.push_back(uint16_t(c));
  indices.push_back(uint16_t(b));
}

void Mesh::Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  Triangle(a, b, c);
  Triangle(a, c, d);
}

void Mesh::Append(const Mesh& other) {
  const uint16_t base = uint16_t(vertices.size());
  vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());
  for (uint16_t i : other.indices) indices.push_back(uint16_t(base + i));
}

void Mesh::Transform(const std::function<Vec3(Vec3)>& position, const std::function<Vec3(Vec3)>& normal) {
  for (Vertex& v : vertices) {
    v.position = position(v.position);
    v.normal = Normalize(normal(v.normal));
  }
}

void Mesh::Translate(Vec3 offset) {
  for (Vertex& v : vertices) v.position = v.position + offset;
}

void Mesh::ComputeNormals() {
  std::vector<Vec3> sum(vertices.size());
  for (size_t i = 0; i + 2 < indices.size(); i += 3) {
    // Stored clockwise: the front normal is (c - a) x (b - a) in this order.
    const Vec3 a = vertices[indices[i]].position, b = vertices[indices[i + 1]].position,
               c = vertices[indices[i + 2]].position;
    const Vec3 n = Cross(c - a, b - a);
    for (int k = 0; k < 3; ++k) sum[indices[i + k]] = sum[indices[i + k]] + n;
  }
  for (size_t i = 0; i < vertices.size(); ++i) vertices[i].normal = Normalize(sum[i]);
}

Mesh Lathe(const std::vector<std::pair<float, float>>& profile, int segments, bool outward) {
  Mesh mesh;
  const int rows = int(profile.size());
  // Profile length for v.
  std::vector<float> along(rows, 0);
  for (int i = 1; i < rows; ++i) {
    const float dr = profile[i].first - profile[i - 1].first, dz = profile[i].second - profile[i - 1].second;
    along[i] = along[i - 1] + std::sqrt(dr * dr + dz * dz);
  }
  for (int s = 0; s <= segments; ++s) {
    const float a = kTwoPi * s / segments;
    for (int i = 0; i < rows; ++i) {
      Vertex v;
      v.position = {profile[i].first * std::cos(a), profile[i].first * std::sin(a), profile[i].second};
      v.u = float(s) / segments * 4;
      v.v = along[i] / std::fmax(along.back(), 1e-6f);
      mesh.vertices.push_back(v);
    }
  }
  for (int s = 0; s < segments; ++s)
    for (int i = 0; i + 1 < rows; ++i) {
      const uint32_t a = s * rows + i, b = (s + 1) * rows + i, c = (s + 1) * rows + i + 1, d = s * rows + i + 1;
      // Sweeping counter-clockwise about +z with the profile rising outwards
      // (a -> b round, a -> d up) faces outwards.
      if (outward)
        mesh.Quad(a, b, c, d);
      else
        mesh.Quad(a, d, c, b);
    }
  mesh.ComputeNormals();
  return mesh;
}

namespace {
// Triangles of a simple polygon given counter-clockwise, each counter-
// clockwise, by clipping ears: a fan from one point would fold over itself
// where the outline turns inwards.
std::vector<std::array<int, 3>> Triangulate(const std::vector<std::pair<float, float>>& outline) {
  std::vector<int> left(outline.size());
  for (size_t i = 0; i < left.size(); ++i) left[i] = int(i);
  auto cross = [&](int a, int b, int c) {
    return (outline[b].first - outline[a].first) * (outline[c].second - outline[a].second) -
           (outline[b].second - outline[a].second) * (outline[c].first - outline[a].first);
  };
  std::vector<std::array<int, 3>> triangles;
  while (left.size() > 3) {
    const size_t n = left.size();
    size_t ear = n;
    for (size_t i = 0; i < n && ear == n; ++i) {
      const int a = left[(i + n - 1) % n], b = left[i], c = left[(i + 1) % n];
      if (cross(a, b, c) <= 0) continue;  // a reflex or straight corner
      bool empty = true;
      for (int p : left) {
        if (p == a || p == b || p == c) continue;
        if (cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0) {
          empty = false;
          break;
        }
      }
      if (empty) ear = i;
    }
    // An outline with no ear left (it crosses itself) loses a corner anyway.
    if (ear == n) ear = 0;
    triangles.push_back({left[(ear + n - 1) % n], left[ear], left[(ear + 1) % n]});
    left.erase(left.begin() + long(ear));
  }
  if (left.size() == 3) triangles.push_back({left[0], left[1], left[2]});
  return triangles;
}
}  // namespace

Mesh Extrude(const std::vector<std::pair<float, float>>& outline, float z0, float z1, float bevel, float uvScale) {
  Mesh mesh;
  const int n = int(outline.size());
  // Centroid for the inward bevel.
  float cx = 0, cy = 0;
  for (const auto& p : outline) {
    cx += p.first;
    cy += p.second;
  }
  cx /= n;
  cy /= n;
  auto inset = [&](int i, float amount) {
    const float dx = outline[i].first - cx, dy = outline[i].second - cy;
    const float len = std::sqrt(dx * dx + dy * dy);
    const float k = len > amount ? (len - amount) / len : 0.0f;
    return std::make_pair(cx + dx * k, cy + dy * k);
  };
  auto add = [&](float x, float y, float z) {
    Vertex v;
    v.position = {x, y, z};
    v.u = x / uvScale + 0.5f;
    v.v = 0.5f - y / uvScale;
    mesh.vertices.push_back(v);
    return uint32_t(mesh.vertices.size() - 1);
  };
  const float zb = z1 - bevel;
  std::vector<uint32_t> bottom, side0, side1, bev0, bev1, top;
  std::vector<std::pair<float, float>> inner;
  for (int i = 0; i < n; ++i) inner.push_back(inset(i, bevel));
  for (int i = 0; i < n; ++i) {
    bottom.push_back(add(outline[i].first, outline[i].second, z0));
    side0.push_back(add(outline[i].first, outline[i].second, z0));
    side1.push_back(add(outline[i].first, outline[i].second, zb));
    bev0.push_back(add(outline[i].first, outline[i].second, zb));
    const auto in = inset(i, bevel);
    bev1.push_back(add(in.first, in.second, z1));
    top.push_back(add(in.first, in.second, z1));
  }
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    mesh.Quad(side0[i], side0[j], side1[j], side1[i]);
    mesh.Quad(bev0[i], bev0[j], bev1[j], bev1[i]);
  }
  // The caps, each laid over its own outline: the top faces up, the bottom
  // down.
  for (const auto& t : Triangulate(inner)) mesh.Triangle(top[t[0]], top[t[1]], top[t[2]]);
  for (const auto& t : Triangulate(outline)) mesh.Triangle(bottom[t[0]], bottom[t[2]], bottom[t[1]]);
  mesh.ComputeNormals();
  return mesh;
}

Mesh Tube(const std::function<Vec3(float)>& centre, const std::function<float(float)>& radius, int steps, int sides,
          bool capStart, bool capEnd) {
  Mesh mesh;
  Vec3 previousSide{0, 0, 1};
  for (int i = 0; i <= steps; ++i) {
    const float t = float(i) / steps;
    const float dt = 1.0f / steps;
    const Vec3 p = centre(t);
    const Vec3 tangent = Normalize(centre(std::fmin(1.0f, t + dt * 0.5f)) - centre(std::fmax(0.0f, t - dt * 0.5f)));
    // A frame carried along the curve (no twist flips).
    Vec3 side = Normalize(previousSide - tangent * Dot(previousSide, tangent));
    if (Dot(side, side) < 0.5f) side = Normalize(Cross(tangent, Vec3{0, 0, 1}));
    previousSide = side;
    const Vec3 other = Cross(tangent, side);
    const float r = radius(t);
    for (int s = 0; s <= sides; ++s) {
      const float a = kTwoPi * s / sides;
      const Vec3 dir = side * std::cos(a) + other * std::sin(a);
      Vertex v;
      v.position = p + dir * r;
      v.normal = dir;
      v.u = t;
      v.v = float(s) / sides;
      mesh.vertices.push_back(v);
    }
  }
  const int ring = sides + 1;
  for (int i = 0; i < steps; ++i)
    for (int s = 0; s < sides; ++s) {
      const uint32_t a = i * ring + s, b = i * ring + s + 1, c = (i + 1) * ring + s + 1, d = (i + 1) * ring + s;
      mesh.Quad(a, b, c, d);
    }
  auto cap = [&](int i, bool start) {
    const float t = float(i) / steps;
    Vertex v;
    v.position = centre(t);
    v.u = t;
    v.v = 0.5f;
    mesh.vertices.push_back(v);
    const uint32_t c = uint32_t(mesh.vertices.size() - 1);
    for (int s = 0; s < sides; ++s) {
      if (start)
        mesh.Triangle(c, i * ring + s + 1, i * ring + s);
      else
        mesh.Triangle(c, i * ring + s, i * ring + s + 1);
    }
  };
  if (capStart) cap(0, true);
  if (capEnd) cap(steps, false);
  mesh.ComputeNormals();
  return mesh;
}

Mesh Torus(float major, float minor, int segments, int sides) {
  return Tube([&](float t) { return Vec3{major * std::cos(kTwoPi * t), major * std::sin(kTwoPi * t), 0}; },
              [&](float) { return minor; }, segments, sides, false, false);
}

Mesh HeightGrid(float x0, float y0, float x1, float y1, int nx, int ny, const std::function<float(float, float)>& h,
                float tiles) {
  Mesh mesh;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      Vertex v;
      const float x = x0 + (x1 - x0) * i / nx, y = y0 + (y1 - y0) * j / ny;
      v.position = {x, y, h(x, y)};
      v.u = tiles * i / nx;
      v.v = tiles * (1.0f - float(j) / ny);
      mesh.vertices.push_back(v);
    }
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const uint32_t a = j * (nx + 1) + i, b = a + 1, c = a + nx + 2, d = a + nx + 1;
      mesh.Quad(a, b, c, d);  // counter-clockwise seen from above
    }
  mesh.ComputeNormals();
  return mesh;
}

Mesh HeightGrid(const std::vector<float>& xs, const std::vector<float>& ys, const std::function<float(float, float)>& h,
                float tileSize) {
  Mesh mesh;
  const size_t nx = xs.size(), ny = ys.size();
  for (float y : ys)
    for (float x : xs) {
      Vertex v;
      v.position = {x, y, h(x, y)};
      v.u = x / tileSize;
      v.v = -y / tileSize;
      mesh.vertices.push_back(v);
    }
  for (size_t j = 0; j + 1 < ny; ++j)
    for (size_t i = 0; i + 1 < nx; ++i) {
      const uint32_t a = uint32_t(j * nx + i), b = a + 1, c = uint32_t(a + nx + 1), d = uint32_t(a + nx);
      mesh.Quad(a, b, c, d);  // counter-clockwise seen from above
    }
  mesh.ComputeNormals();
  return mesh;
}

Mesh Blob(int rings, int segments, const std::function<Vec3(Vec3)>& shape) {
  Mesh mesh;
  for (int r = 0; r <= rings; ++r) {
    const float polar = 3.14159265f * r / rings;
    for (int s = 0; s <= segments; ++s) {
      const float a = kTwoPi * s / segments;
      const Vec3 dir{std::sin(polar) * std::cos(a), std::sin(polar) * std::sin(a), std::cos(polar)};
      Vertex v;
      v.position = shape(dir);
      v.u = 3.0f * s / segments;
      v.v = 1.5f * r / rings;
      mesh.vertices.push_back(v);
    }
  }
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const uint32_t a = r * (segments + 1) + s, b = a + 1, c = a + segments + 2, d = a + segments + 1;
      // From the north pole downwards with a rising angle: a, d, c, b runs
      // counter-clockwise seen from outside.
      mesh.Quad(a, d, c, b);
    }
  mesh.ComputeNormals();
  return mesh;
}

}  // namespace scenegen
