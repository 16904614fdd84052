// Procedural meshes for the scene generator: lathes, extruded outlines with a
// bevel, tubes along curves (the snail shell's logarithmic spiral), tori,
// height grids. Front faces wind clockwise seen from outside, as Direct3D's
// default culling expects.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace scenegen {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 Cross(Vec3 a, Vec3 b);
float Dot(Vec3 a, Vec3 b);
Vec3 Normalize(Vec3 a);

struct Vertex {
  Vec3 position, normal;
  float u = 0, v = 0;
  // Skinning: up to four palette indices (0xFF unused) and their weights.
  uint8_t bones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  float weights[4] = {0, 0, 0, 0};
};

struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;
  // Adds the triangle a, b, c given counter-clockwise seen from its front;
  // it is stored clockwise.
  void Triangle(uint32_t a, uint32_t b, uint32_t c);
  void Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d);  // counter-clockwise
  void Append(const Mesh& other);
  void Transform(const std::function<Vec3(Vec3)>& position, const std::function<Vec3(Vec3)>& normal);
  void Translate(Vec3 offset);
  // Normals from the faces, averaged at shared vertices.
  void ComputeNormals();
};

// A profile of (radius, height) points, swept about the z axis; u runs round,
// v along the profile. Points listed from the axis outwards and upwards make
// outward faces when `outward` is set.
Mesh Lathe(const std::vector<std::pair<float, float>>& profile, int segments, bool outward = true);
// A closed outline in the xy plane (counter-clockwise), extruded from z0 to z1
// with its top edge bevelled inwards by `bevel`; planar uv over `uvScale`.
Mesh Extrude(const std::vector<std::pair<float, float>>& outline, float z0, float z1, float bevel, float uvScale);
// A tube of `sides` around a centre curve c(t), t in 0..1, radius r(t).
Mesh Tube(const std::function<Vec3(float)>& centre, const std::function<float(float)>& radius, int steps, int sides,
          bool capStart, bool capEnd);
Mesh Torus(float major, float minor, int segments, int sides);
// A grid over x0..x1, y0..y1 with heights from h(x, y); uv tiled `tiles` times.
Mesh HeightGrid(float x0, float y0, float x1, float y1, int nx, int ny, const std::function<float(float, float)>& h,
                float tiles);
// A grid through the given x and y coordinates (ascending) with heights from
// h(x, y); uv is the position over `tileSize`.
Mesh HeightGrid(const std::vector<float>& xs, const std::vector<float>& ys, const std::function<float(float, float)>& h,
                float tileSize);
// A UV sphere, shaped by a function of the unit direction.
Mesh Blob(int rings, int segments, const std::function<Vec3(Vec3)>& shape);

}  // namespace scenegen
