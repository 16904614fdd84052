// Sections: matrices; package helpers; the clock; the ground, stone, leaf,
// coin, chain and grass; the snail; cameras, lights and dummies; BuildScene.
#include "Scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "Geometry.h"
#include "Hands.h"
#include "Layout.h"
#include "Textures.h"
#include "packagewriter/MaterialRecord.h"
#include "packagewriter/SceneRecords.h"

namespace scenegen {
using namespace layout;
using namespace FileStorage;

namespace {

// ---- Matrices: Direct3D's row-vector convention (p' = p x M, translation in
// the fourth row), the same products the engine forms.
struct Mat4 {
  float m[4][4];
};
Mat4 Identity() {
  Mat4 r{};
  for (int i = 0; i < 4; ++i) r.m[i][i] = 1;
  return r;
}
Mat4 operator*(const Mat4& a, const Mat4& b) {
  Mat4 r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}
Mat4 Translation(Vec3 t) {
  Mat4 r = Identity();
  r.m[3][0] = t.x;
  r.m[3][1] = t.y;
  r.m[3][2] = t.z;
  return r;
}
Mat4 RotationX(float a) {
  Mat4 r = Identity();
  r.m[1][1] = std::cos(a);
  r.m[1][2] = std::sin(a);
  r.m[2][1] = -std::sin(a);
  r.m[2][2] = std::cos(a);
  return r;
}
Mat4 RotationY(float a) {
  Mat4 r = Identity();
  r.m[0][0] = std::cos(a);
  r.m[0][2] = -std::sin(a);
  r.m[2][0] = std::sin(a);
  r.m[2][2] = std::cos(a);
  return r;
}
Mat4 RotationZ(float a) {
  Mat4 r = Identity();
  r.m[0][0] = std::cos(a);
  r.m[0][1] = std::sin(a);
  r.m[1][0] = -std::sin(a);
  r.m[1][1] = std::cos(a);
  return r;
}
// Inverse of a rotation-and-translation matrix.
Mat4 RigidInverse(const Mat4& a) {
  Mat4 r = Identity();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
  for (int j = 0; j < 3; ++j) r.m[3][j] = -(a.m[3][0] * r.m[0][j] + a.m[3][1] * r.m[1][j] + a.m[3][2] * r.m[2][j]);
  return r;
}
Vec3 RowOf(const Mat4& a, int row) { return {a.m[row][0], a.m[row][1], a.m[row][2]}; }
ObjectKey Key(const Mat4& a, uint32_t timeMs = 0) {
  ObjectKey key;
  key.timeMs = timeMs;
  std::memcpy(key.matrix, a.m, sizeof(key.matrix));
  return key;
}
// A camera's world matrix: it looks along its negative local z with local y
// up and local x to the right.
Mat4 CameraWorld(Vec3 eye, Vec3 target) {
  const Vec3 f = Normalize(target - eye);
  const Vec3 x = Normalize(Cross(f, Vec3{0, 0, 1}));
  const Vec3 y = Cross(x, f);
  Mat4 r = Identity();
  const Vec3 rows[4] = {x, y, f * -1.0f, eye};
  for (int i = 0; i < 4; ++i) {
    r.m[i][0] = rows[i].x;
    r.m[i][1] = rows[i].y;
    r.m[i][2] = rows[i].z;
  }
  return r;
}
// Direct3D's left-handed perspective projection.
void PerspectiveFov(float fov, float aspect, float zn, float zf, float out[16]) {
  std::memset(out, 0, 16 * sizeof(float));
  const float yScale = 1.0f / std::tan(fov / 2);
  out[0] = yScale / aspect;
  out[5] = yScale;
  out[10] = zf / (zf - zn);
  out[11] = 1;
  out[14] = -zn * zf / (zf - zn);
}

// ---- Package helpers.
class Builder {
 public:
  explicit Builder(SceneOutput& out) : m_Out(out) {}

  void Image(const std::string& name, const scenegen::Image& image, int quality = 90) {
    std::vector<uint8_t> bytes = EncodeJpeg(image, quality);
    if (m_Out.wantPreviews) m_Out.previews.emplace_back(name + ".png", EncodePng(image));
    AddImage(name, image, std::move(bytes));
  }
  // Kept without loss, as PNG: for the metals' normal maps, whose shaders
  // reflect the surroundings about the normals, JPEG's ringing and its
  // halved colour planes tilted the normals beside every edge of the relief
  // into speckles. The matte surfaces' normals only shade their light.
  void LosslessImage(const std::string& name, const scenegen::Image& image) {
    std::vector<uint8_t> bytes = EncodePng(image);
    if (m_Out.wantPreviews) m_Out.previews.emplace_back(name, bytes);
    AddImage(name, image, std::move(bytes));
  }
  // Each texture entry asks for the size of the image authored under its
  // name: the engine halves a size it is given at the lower qualities, while
  // a size of 0 (the file's own) stays whole.
  void Material(const std::string& name, MaterialRecord record) {
    for (auto& map : record.maps) {
      if (map.first == kMaterialMapLight) m_LightMapped.insert(name);
      for (MapRecordTexture& texture : map.second.textures) {
        const auto size = m_ImageSizes.find(texture.file);
        if (size == m_ImageSizes.end()) {
          Fail("material " + name + " names the image " + texture.file + ", which is not authored before it");
          continue;
        }
        texture.width = size->second.first;
        texture.height = size->second.second;
      }
    }
    Add(name, "M", WriteMaterialRecord(record));
  }
  void Geom(const std::string& name, GeomObjectRecord record) {
    for (MeshFrame& frame : record.frames)
      for (MeshRecord& mesh : frame.meshes) WithLightMapSet(mesh);
    std::vector<uint8_t> bytes;
    if (!WriteGeomObjectRecord(record, bytes)) Fail("geometry object " + name + " does not fit its record");
    Add(name, "GO", std::move(bytes));
  }
  void Camera(const std::string& name, const CameraRecord& record) {
    std::vector<uint8_t> bytes;
    if (!WriteCameraRecord(record, bytes)) Fail("camera " + name + " does not fit its record");
    Add(name, "C", std::move(bytes));
  }
  void Light(const std::string& name, const LightRecord& record) {
    std::vector<uint8_t> bytes;
    if (!WriteLightRecord(record, bytes)) Fail("light " + name + " does not fit its record");
    Add(name, "L", std::move(bytes));
  }
  void Environment(const std::string& name, const EnvironmentRecord& record) {
    std::vector<uint8_t> bytes;
    if (!WriteEnvironmentRecord(record, bytes)) Fail("environment " + name + " does not fit its record");
    Add(name, "Env", std::move(bytes));
  }
  void Fail(const std::string& what) {
    if (m_Out.error.empty()) m_Out.error = what;
  }

 private:
  void AddImage(const std::string& name, const scenegen::Image& image, std::vector<uint8_t> bytes) {
    m_ImageSizes[name] = {uint32_t(image.width), uint32_t(image.height)};
    Add(name, "BMP", std::move(bytes));
  }
  void Add(const std::string& name, const std::string& type, std::vector<uint8_t> bytes) {
    if (!m_Out.package.AddEntry(name, type, std::move(bytes))) Fail("entry " + name + " does not fit the package");
  }
  // A light map lies on a mesh's second texture set, where the metals'
  // shaders read it: a mesh drawn with a light-mapped material carries its
  // one set twice (the light maps are drawn over the colour maps' texels).
  void WithLightMapSet(MeshRecord& mesh) const {
    constexpr uint32_t kOneSet = 0x112, kTwoSets = 0x212;  // position, normal, one or two texture sets
    constexpr size_t kOneSetStride = 32, kSecondSetAt = 24;
    if (mesh.fvf != kOneSet || !m_LightMapped.count(mesh.material)) return;
    std::vector<uint8_t> vertices;
    vertices.reserve(mesh.vertices.size() / kOneSetStride * (kOneSetStride + 8));
    for (size_t at = 0; at + kOneSetStride <= mesh.vertices.size(); at += kOneSetStride) {
      const uint8_t* vertex = &mesh.vertices[at];
      vertices.insert(vertices.end(), vertex, vertex + kOneSetStride);
      vertices.insert(vertices.end(), vertex + kSecondSetAt, vertex + kOneSetStride);
    }
    mesh.vertices = std::move(vertices);
    mesh.fvf = kTwoSets;
  }
  SceneOutput& m_Out;
  std::set<std::string> m_LightMapped;
  std::map<std::string, std::pair<uint32_t, uint32_t>> m_ImageSizes;  // width, height by image name
};

// The texture's size is filled in by Builder::Material.
MapRecord OneTexture(const std::string& file, uint16_t flags = 0, uint16_t texCoordIndex = 0) {
  MapRecord map;
  map.flags = flags;
  map.texCoordIndex = texCoordIndex;
  map.textures.push_back({file, 0, 0});
  return map;
}
constexpr uint16_t kClamp = (2 << 2) | (2 << 4);  // address modes U and V clamp
constexpr uint16_t kTakesAlpha = 2;               // the diffuse map takes the next alpha record
constexpr uint16_t kTwoLevelAlpha = 1;

// Materials are one-sided: every mesh is closed or seen from above only,
// wound clockwise seen from its front. Only thin sheets seen from both sides
// (grass blades, the curled leaf) are two-sided.
MaterialRecord Metal(const std::string& stem, uint16_t flags, float shininess) {
  MaterialRecord m;
  m.twoSided = 0;
  m.specular[0] = m.specular[1] = m.specular[2] = shininess;
  m.specular[3] = 1;
  m.power = 24;
  m.maps = {{kMaterialMapDiffuse, OneTexture(stem + ".jpg", flags)},
            {kMaterialMapBump, OneTexture(stem + "_bump.png", flags)},
            {kMaterialMapLight, OneTexture(stem + "_light.jpg", flags, 1)}};
  return m;
}
MaterialRecord Plain(std::vector<std::pair<uint16_t, MapRecord>> maps, bool twoSided = false) {
  MaterialRecord m;
  m.twoSided = twoSided ? 1 : 0;
  m.maps = std::move(maps);
  return m;
}

MeshRecord ToRecord(const Mesh& mesh, const std::string& material) {
  MeshRecord r;
  r.fvf = 0x112;  // position, normal, one texture set
  r.vertexCount = uint16_t(mesh.vertices.size());
  r.material = material;
  CRecordWriter w;
  for (const Vertex& v : mesh.vertices) {
    for (float f : {v.position.x, v.position.y, v.position.z, v.normal.x, v.normal.y, v.normal.z, v.u, v.v})
      w.WriteFloat(f);
  }
  r.vertices = w.GetBytes();
  r.indices = mesh.indices;
  return r;
}

MeshRecord ToSkinnedRecord(const Mesh& mesh, const std::string& material,
                           const std::vector<std::pair<std::string, uint16_t>>& bones) {
  MeshRecord r;
  r.fvf = 0x111c;  // position with three weights and packed bone indices, normal, one texture set
  r.vertexCount = uint16_t(mesh.vertices.size());
  r.material = material;
  r.bones = bones;
  CRecordWriter w;
  for (const Vertex& v : mesh.vertices) {
    for (float f : {v.position.x, v.position.y, v.position.z, v.weights[0], v.weights[1], v.weights[2]})
      w.WriteFloat(f);
    w.WriteBytes(v.bones, 4);
    for (float f : {v.normal.x, v.normal.y, v.normal.z, v.u, v.v}) w.WriteFloat(f);
  }
  r.vertices = w.GetBytes();
  r.indices = mesh.indices;
  return r;
}

GeomObjectRecord Object(const Mat4& local, const std::string& parent = kSceneRoot) {
  GeomObjectRecord r;
  r.object.parent = parent;
  r.object.keys = {Key(local)};
  return r;
}
GeomObjectRecord WithMesh(const Mat4& local, const Mesh& mesh, const std::string& material,
                          const std::string& parent = kSceneRoot) {
  GeomObjectRecord r = Object(local, parent);
  r.frames = {MeshFrame{0, {ToRecord(mesh, material)}}};
  return r;
}

// ---- The clock.

// The dial: rings about the centre, each with as many vertices as its
// circumference needs (so that the triangles stay about the same size and the
// index count fits a record), with the moon window cut out; vertices near the
// window's outline are moved onto it, so that the cut edge is smooth. The
// angle runs clockwise seen from above, from 12 o'clock.
Mesh DialMesh() {
  Mesh mesh;
  constexpr int kRings = 72, kRimSegments = 256;
  std::vector<uint32_t> first(kRings + 1);
  std::vector<int> count(kRings + 1);
  for (int i = 0; i <= kRings; ++i) {
    const float r = kDialRadius * i / kRings;
    first[i] = uint32_t(mesh.vertices.size());
    count[i] = i == 0 ? 1 : std::max(8, int(std::ceil(float(kRimSegments) * i / kRings)));
    for (int s = 0; s < count[i]; ++s) {
      const float a = 2 * kPi * s / count[i];
      Vec3 p{r * std::sin(a), r * std::cos(a), 0};
      const float d = WindowDistance(p.x, p.y);
      if (std::fabs(d) < 2.0f) {
        const float e = 0.05f;
        const float gx = (WindowDistance(p.x + e, p.y) - WindowDistance(p.x - e, p.y)) / (2 * e);
        const float gy = (WindowDistance(p.x, p.y + e) - WindowDistance(p.x, p.y - e)) / (2 * e);
        const float g2 = gx * gx + gy * gy;
        if (g2 > 1e-6f) {
          p.x -= d * gx / g2;
          p.y -= d * gy / g2;
        }
      }
      Vertex v;
      v.position = p;
      v.normal = {0, 0, 1};
      v.u = 0.5f + p.x / (2 * kDialRadius);
      v.v = 0.5f - p.y / (2 * kDialRadius);
      mesh.vertices.push_back(v);
    }
  }
  // Each triangle is given counter-clockwise seen from above (against the
  // angle) and left out when its middle lies in the window.
  auto triangle = [&](uint32_t a, uint32_t b, uint32_t c) {
    const Vec3 m = (mesh.vertices[a].position + mesh.vertices[b].position + mesh.vertices[c].position) * (1.0f / 3);
    if (WindowDistance(m.x, m.y) >= 0) mesh.Triangle(a, b, c);
  };
  // Two neighbouring rings are stitched by walking both round together,
  // always advancing the one whose next vertex comes first.
  for (int i = 0; i < kRings; ++i) {
    const int n0 = count[i], n1 = count[i + 1];
    auto inner = [&](int k) { return first[i] + uint32_t(k % n0); };
    auto outer = [&](int k) { return first[i + 1] + uint32_t(k % n1); };
    int j0 = 0, j1 = 0;
    while (j0 < n0 || j1 < n1) {
      const bool stepOuter = j1 < n1 && (j0 >= n0 || float(j1 + 1) / n1 <= float(j0 + 1) / n0);
      if (stepOuter) {
        triangle(inner(j0), outer(j1 + 1), outer(j1));
        ++j1;
      } else {
        triangle(inner(j0), inner(j0 + 1), outer(j1));
        ++j0;
      }
    }
  }
  return mesh;
}

Mesh PlanarDisk(float radius, int segments) {
  Mesh mesh;
  Vertex centre;
  centre.normal = {0, 0, 1};
  centre.u = centre.v = 0.5f;
  mesh.vertices.push_back(centre);
  for (int s = 0; s <= segments; ++s) {
    const float a = 2 * kPi * s / segments;
    Vertex v;
    v.position = {radius * std::cos(a), radius * std::sin(a), 0};
    v.normal = {0, 0, 1};
    v.u = 0.5f + v.position.x / (2 * radius);
    v.v = 0.5f - v.position.y / (2 * radius);
    mesh.vertices.push_back(v);
  }
  for (int s = 0; s < segments; ++s) mesh.Triangle(0, s + 1, s + 2);
  return mesh;
}

void AddClock(Builder& b) {
  // Case (bronze): the profile runs from the axis below, out, up and back in.
  const Mesh caseMesh = Lathe({{0, -45}, {280, -45}, {296, -32}, {304, -8}, {304, 14}, {298, 28}, {290, 30},
                               {268, 30}, {268, 18}, {0, 18}},
                              128);
  b.Geom("W_case01", WithMesh(Identity(), caseMesh, "Bronze case"));
  const Mesh bezel = Lathe({{266, 28}, {294, 28}, {302, 32}, {299, 38}, {288, 42}, {274, 40}, {268, 36}, {266, 28}}, 128);
  b.Geom("W_bezel01", WithMesh(Identity(), bezel, "Silver bezel"));
  // Crown at 12 o'clock on its stem, and the bow the chain hangs from.
  Mesh crown = Lathe({{0, 0}, {9, 0}, {9, 12}, {22, 13}, {24, 16}, {24, 34}, {22, 37}, {0, 38}}, 48);
  // Knurling: notch the crown's rim.
  for (Vertex& v : crown.vertices) {
    const float r = std::sqrt(v.position.x * v.position.x + v.position.y * v.position.y);
    if (r > 21 && v.position.z > 15 && v.position.z < 35) {
      const float a = std::atan2(v.position.y, v.position.x);
      const float k = 1 - 0.05f * (0.5f + 0.5f * std::cos(a * 24));
      v.position.x *= k;
      v.position.y *= k;
    }
  }
  crown.ComputeNormals();
  // Stand the crown on its side: its axis along +y out of the case.
  const Mat4 crownPlace = RotationX(-kPi / 2) * Translation({0, 300, 8});
  b.Geom("W_crown01", WithMesh(crownPlace, crown, "Keys crown"));
  Mesh bow = Torus(34, 5, 48, 12);
  const Mat4 bowPlace = RotationX(kPi / 2) * Translation({0, 372, 8});
  b.Geom("W_bow01", WithMesh(bowPlace, bow, "Keys crown"));

  b.Geom("W_face01", WithMesh(Translation({0, 0, kDialZ}), DialMesh(), "Silver dial"));
  b.Geom("W_moondisk01",
         WithMesh(Translation({0, kMoonDiskY, kDialZ - 1.5f}), PlanarDisk(kMoonDiskRadius, 96), "Moon disk"));
  // The glass: a shallow dome over the dial, seen only by its reflections.
  std::vector<std::pair<float, float>> dome;
  for (int i = 0; i <= 16; ++i) {
    const float r = 268.0f * (16 - i) / 16;
    dome.emplace_back(r, 4.0f * (1 - (r / 268) * (r / 268)));
  }
  b.Geom("W_glass01", WithMesh(Translation({0, 0, kGlassZ}), Lathe(dome, 128), "Glass"));

  // Hands: pivots on the dial's axis, at rest pointing to 12.
  const struct {
    const char* name;
    const char* shadow;
    HandShape shape;
    float z;
  } hands[] = {
      {"Arrow_hour01", "Arrow_hour01shadow", HourHand(), kDialZ + kHourHandLift},
      {"Arrow_min01", "Arrow_min01shadow", MinuteHand(), kDialZ + kMinuteHandLift},
      {"Arrow_sec01", "Arrow_sec_shadow01", SecondHand(), kDialZ + kSecondHandLift},
  };
  // The sun's light falls along (0.42, 0.52, -0.74): a part h above the dial
  // throws its shadow h x (0.57, 0.70) away.
  for (const auto& hand : hands) {
    Mesh mesh = Extrude(HandOutline(hand.shape), 0, kHandThickness, 0.6f, 500);
    if (std::strcmp(hand.name, "Arrow_sec01") == 0) {
      // The arbor's cap rides on the second hand.
      Mesh cap = Lathe({{0, 0}, {5, 0}, {5, 2.5f}, {3.5f, 3.5f}, {0, 3.8f}}, 32);
      cap.Translate({0, 0, 1.8f});
      mesh.Append(cap);
    }
    b.Geom(hand.name, WithMesh(Translation({0, 0, hand.z}), mesh, "Mechanism hands"));
    const float h = hand.z - kDialZ;
    const Mesh flat = Extrude(HandOutline(hand.shape), 0, 0.1f, 0.0f, 500);
    b.Geom(hand.shadow, WithMesh(Translation({h * 0.57f, h * 0.70f, kDialZ + 0.3f}), flat, "Hand shadow"));
  }
  const Mesh small = Extrude(HandOutline(SmallHand()), 0, kSmallHandThickness, 0.4f, 500);
  b.Geom("Arrow_data01", WithMesh(Translation({kSubDialOffset, 0, kDialZ + kSmallHandLift}), small, "Mechanism hands"));
  b.Geom("Arrow_day01", WithMesh(Translation({-kSubDialOffset, 0, kDialZ + kSmallHandLift}), small, "Mechanism hands"));

  // The maker's name in gold leaf under the glass, above the hands.
  Mesh logo = HeightGrid(-45, -11.25f, 45, 11.25f, 1, 1, [](float, float) { return 0.0f; }, 1);
  b.Geom("Zentrova_logo01", WithMesh(Translation({0, 72, kGlassZ - 2.0f}), logo, "Logo"));
}

// ---- Ground, stone, leaf, coin, chain, grass.

// Signed distance to the pond's shore, positive outside it, with a slow
// wobble so that the shore does not run straight.
float ShoreDistance(float x, float y) {
  const float cx = (kPondMinX + kPondMaxX) / 2, cy = (kPondMinY + kPondMaxY) / 2;
  const float hx = (kPondMaxX - kPondMinX) / 2 - kPondCorner, hy = (kPondMaxY - kPondMinY) / 2 - kPondCorner;
  const float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
  const float outside = std::sqrt(std::fmax(qx, 0.0f) * std::fmax(qx, 0.0f) + std::fmax(qy, 0.0f) * std::fmax(qy, 0.0f));
  const float box = outside + std::fmin(std::fmax(qx, qy), 0.0f) - kPondCorner;
  return box + 25.0f * Fbm(x / 500 + 20, y / 500 + 20, 64, 2, 4005);
}

// The pond's floor, a few units of gravel either way, and the bank rising
// round it (about 340 units wide) to a rolling ground beyond.
float GroundHeight(float x, float y) {
  const float floor = 3.0f * Fbm(x / 300 + 50, y / 300 + 50, 64, 3, 4001) - 1.0f;
  const float bank = Smooth(-180, 160, ShoreDistance(x, y));
  const float rolling = 30.0f * Fbm(x / 900 + 80, y / 900 + 80, 64, 2, 4007);
  return floor + bank * (kBankTop + rolling);
}

// Grid lines of the ground: 25 units apart across the bank, where the
// water's edge on it shows every facet, 100 units elsewhere (the index
// count of one mesh record allows some 100 x 100 cells).
std::vector<float> GroundLines(float from, float to, float shoreLow, float shoreHigh) {
  std::vector<float> lines;
  for (float at = from; at < to;) {
    lines.push_back(at);
    const bool shore = std::fabs(at - shoreLow) < 200 || std::fabs(at - shoreHigh) < 200;
    at += shore ? 25.0f : 100.0f;
  }
  lines.push_back(to);
  return lines;
}

Vec3 StoneShape(Vec3 d) {
  const float n = 1 + 0.05f * Fbm(d.x * 2 + 7, d.y * 2 + 7 + d.z, 64, 3, 4003);
  Vec3 p{d.x * kStoneRadiusX * n, d.y * kStoneRadiusY * n, d.z * kStoneRadiusZ * n + kStoneCentreZ};
  if (p.z > kStoneFlatFrom) p.z = kStoneFlatFrom + (p.z - kStoneFlatFrom) * kStoneFlatten;
  return p;
}

// Height of a mesh under (x, y): the highest crossing of a vertical line, or
// `fallback` when the line misses it.
float HeightOn(const Mesh& mesh, float x, float y, float fallback) {
  float best = -1e9f;
  for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    const Vec3 a = mesh.vertices[mesh.indices[i]].position, b = mesh.vertices[mesh.indices[i + 1]].position,
               c = mesh.vertices[mesh.indices[i + 2]].position;
    const float d = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
    if (std::fabs(d) < 1e-9f) continue;
    const float l0 = ((b.y - c.y) * (x - c.x) + (c.x - b.x) * (y - c.y)) / d;
    const float l1 = ((c.y - a.y) * (x - c.x) + (a.x - c.x) * (y - c.y)) / d;
    const float l2 = 1 - l0 - l1;
    if (l0 < 0 || l1 < 0 || l2 < 0) continue;
    best = std::fmax(best, l0 * a.z + l1 * b.z + l2 * c.z);
  }
  return best > -1e8f ? best : fallback;
}

void AddSurroundings(Builder& b, Mesh& stoneOut) {
  // Wide enough that the corners of the widest shots on a wide screen still
  // fall on it; 400 units to a tile of the pebbles.
  b.Geom("Ground01", WithMesh(Identity(),
                              HeightGrid(GroundLines(-3600, 3600, kPondMinX, kPondMaxX),
                                         GroundLines(-3600, 3600, kPondMinY, kPondMaxY), GroundHeight, 400),
                              "Pebbles"));

  constexpr int kStoneRings = 40, kStoneSegments = 64;
  Mesh stone = Blob(kStoneRings, kStoneSegments, StoneShape);
  // The rock is laid on from its top outwards (the distance from the top
  // along the stone as the radius, the way round as the angle), so that the
  // top, where the snail crawls, shows no pinch and no seam; the narrowing
  // rings are under the ground. The rock's picture repeats seamlessly; laid
  // on a few times over, its grains stay finer than the snail's scales.
  constexpr float kRockTiles = 1.8f;
  for (int r = 0; r <= kStoneRings; ++r)
    for (int s = 0; s <= kStoneSegments; ++s) {
      Vertex& v = stone.vertices[size_t(r) * (kStoneSegments + 1) + s];
      const float polar = kPi * r / kStoneRings, a = 2 * kPi * s / kStoneSegments;
      v.u = 0.5f + kRockTiles * polar * std::cos(a);
      v.v = 0.5f + kRockTiles * polar * std::sin(a);
    }
  stone.Translate({kStoneX, kStoneY, 0});
  b.Geom("Stone01", WithMesh(Identity(), stone, "Stone"));
  // The walkable surface under the snail's way: the stone's shape, unseen.
  b.Geom("Snail_surface01", WithMesh(Identity(), stone, ""));
  stoneOut = stone;

  // An autumn leaf lying on the pebbles, edges curled up.
  Mesh leaf = HeightGrid(-100, -130, 100, 130, 12, 24, [](float x, float y) {
    return 3 + 10 * (x / 100) * (x / 100) + 8 * Smooth(60, 130, y);
  }, 1);
  for (Vertex& v : leaf.vertices) v.u = (v.position.x + 100) / 200;
  const Mat4 leafPlace = RotationZ(0.6f) * Translation({-430, 360, GroundHeight(-430, 360)});
  b.Geom("Leaf01", WithMesh(leafPlace, leaf, "Leaf"));

  // An old silver coin, slightly tilted on the gravel.
  Mesh coin = Lathe({{0, 0}, {58, 0}, {60, 1.5f}, {60, 5.0f}, {58, 6.5f}, {0, 6.5f}}, 96);
  for (Vertex& v : coin.vertices) {
    v.u = 0.5f + v.position.x / 120;
    v.v = 0.5f - v.position.y / 120;
  }
  const Mat4 coinPlace = RotationZ(0.4f) * RotationX(0.06f) * Translation({-560, -330, GroundHeight(-560, -330) + 2});
  b.Geom("Coin01", WithMesh(coinPlace, coin, "Silver coin"));

  // The chain: links from the bow down across the ground, each turned a
  // quarter about the chain against its neighbours.
  Mesh chain;
  const int links = 34;
  // It leaves the bow northwards and swings round to the east in a loose
  // arc, clear of the stone and of the bank: it lies under the water only.
  const float spacing = 16.0f;
  std::vector<Vec3> path = {{10, 372 + 38, 0}};
  for (int step = 0; step < links * int(spacing); ++step) {
    const float heading = kPi / 2 - 1.92f * std::sin(kPi * step / 800.0f);
    path.push_back(path.back() + Vec3{std::cos(heading), std::sin(heading), 0});
  }
  for (int i = 0; i < links; ++i) {
    const Vec3 p = path[size_t(i) * size_t(spacing)], next = path[size_t(i + 1) * size_t(spacing)];
    const Vec3 dir = Normalize(next - p);
    const Vec3 centre = (p + next) * 0.5f;
    Mesh link = Tube([](float s) {
      const float a = 2 * kPi * s;
      return Vec3{6.0f * std::cos(a), 11.0f * std::sin(a) * (1 + 0.15f * std::cos(2 * a)), 0};
    }, [](float) { return 2.2f; }, 24, 8, false, false);
    // Lie flat or stand up, then along the chain direction.
    // A quarter turn about the chain, not a mirror, so that the link keeps
    // its faces' winding.
    if (i % 2) link.Transform([](Vec3 q) { return Vec3{q.z, q.y, -q.x}; }, [](Vec3 n) { return Vec3{n.z, n.y, -n.x}; });
    const float heading = std::atan2(-dir.x, dir.y);
    const float c = std::cos(heading), s = std::sin(heading);
    // Falls from the bow (at its height) to the ground over the first links.
    const float ground = GroundHeight(centre.x, centre.y) + (i % 2 ? 6.0f : 2.2f);
    const float z = i < 6 ? 8 + (ground - 8) * i / 6.0f : ground;
    link.Transform([&](Vec3 q) { return Vec3{q.x * c - q.y * s + centre.x, q.x * s + q.y * c + centre.y, q.z + z}; },
                   [&](Vec3 n) { return Vec3{n.x * c - n.y * s, n.x * s + n.y * c, n.z}; });
    chain.Append(link);
  }
  b.Geom("Chain01", WithMesh(Identity(), chain, "Bronze chain"));

  // Grass: tufts of short blades rooted at z = 0 of the object and growing
  // along +z; the taller tuft behind the stone, away from the cameras' ways,
  // breaks the water, the short one stays under.
  auto clump = [](int blades, float minHeight, float maxHeight, float spread, uint32_t seed) {
    Mesh mesh;
    for (int i = 0; i < blades; ++i) {
      const float a = 2 * kPi * HashUnit(seed, i, 1), r = spread * std::sqrt(HashUnit(seed, i, 2));
      const float height = minHeight + (maxHeight - minHeight) * HashUnit(seed, i, 3);
      const float lean = 0.15f + 0.35f * HashUnit(seed, i, 4), facing = 2 * kPi * HashUnit(seed, i, 5);
      const float width = 5 + 3 * HashUnit(seed, i, 6);
      const Vec3 root{r * std::cos(a), r * std::sin(a), 0};
      const Vec3 out{std::cos(a + 0.5f), std::sin(a + 0.5f), 0};
      const Vec3 across{std::cos(facing), std::sin(facing), 0};
      const int segments = 6;
      const uint32_t base = uint32_t(mesh.vertices.size());
      for (int k = 0; k <= segments; ++k) {
        const float f = float(k) / segments;
        const Vec3 centre = root + out * (lean * height * f * f) + Vec3{0, 0, height * f};
        const float w = width * (1 - f);
        for (int side = 0; side < 2; ++side) {
          Vertex v;
          v.position = centre + across * (side ? w * 0.5f : -w * 0.5f);
          v.u = float(side);
          v.v = 1 - f;
          mesh.vertices.push_back(v);
        }
      }
      for (int k = 0; k < segments; ++k)
        mesh.Quad(base + 2 * k, base + 2 * k + 1, base + 2 * k + 3, base + 2 * k + 2);
    }
    mesh.ComputeNormals();
    return mesh;
  };
  const Vec3 tuft{kStoneX + 250, kStoneY + 330, 0};
  b.Geom("Grass01", WithMesh(Translation({tuft.x, tuft.y, GroundHeight(tuft.x, tuft.y)}),
                             clump(40, 40, 80, 26, 9001), "Grass"));
  b.Geom("Grass02", WithMesh(Translation({-740, 160, GroundHeight(-740, 160)}), clump(60, 22, 46, 60, 9003), "Grass"));
}

// ---- The snail.

// Bone palette order of the snail's mesh.
const char* const kBones[] = {
    "Snail_bone_tail01", "Snail_bone_tail02", "Snail_bone_tail03", "Snail_bone_tail04", "Snail_bone_tail05",
    "Snail_bone_body01", "Snail_bone_body02", "Snail_bone_us_lt01", "Snail_bone_us_lt02", "Snail_bone_us_lt03",
    "Snail_bone_us_rt01", "Snail_bone_us_rt02", "Snail_bone_us_rt03", "Snail_bone_us_rb01", "Snail_bone_us_lb01",
    "Snail_bone_shell01"};
enum : uint8_t { kTail01 = 0, kBody01 = 5, kBody02 = 6, kLt01 = 7, kRt01 = 10, kRb01 = 13, kLb01 = 14, kShell = 15 };

void AddSnail(Builder& b, const Mesh& stone) {
  // The snail rests on the stone's top, heading along -y.
  const float sx = kStoneX + 20, sy = kStoneY - 40;
  const float ground = HeightOn(stone, sx, sy, kStoneFlatFrom);
  const Vec3 d{sx, sy, ground};
  const Mat4 dummy = Translation(d);
  b.Geom("Dummy_snailway01", Object(Translation({kStoneX, kStoneY, HeightOn(stone, kStoneX, kStoneY, ground)})));
  // The snail hangs under its walkable ground, which lies at the origin with
  // no turn, so that hiding the ground's children hides all of it where
  // there is no snail. The skin shows its whole subtree again when it is
  // bound, so the dummy, the bones and the shell hang under the skin.
  b.Geom("Snail_Dummy01", Object(dummy, "Snail01"));

  // Bind pose: the bones as the snail controller poses them on flat ground
  // going straight, so that the first frame does not jerk the mesh.
  std::map<std::string, Mat4> world;
  // The snail's size: about two fifths of the watch's diameter from tail to
  // feelers, so that it reads as a garden snail beside a pocket watch.
  const float S = 1.8f;
  const float link = 12.0f * S, tailHeight = 7.0f * S;
  // First tail bone: RotX(-pi/2) x RotZ(pi/2) x Translation, x along the chain
  // (backwards, +y), y down.
  const Mat4 tailTurn = RotationX(-kPi / 2) * RotationZ(kPi / 2);
  world["Snail_bone_tail01"] = tailTurn * Translation(d + Vec3{0, 10 * S, tailHeight});
  for (int i = 1; i < 5; ++i)
    world[kBones[i]] = Translation({link, 0, 0}) * world[kBones[i - 1]];
  // First body bone: RotZ(-13 deg) x RotX(pi/2) x RotZ(-pi/2) x Translation;
  // the second one link further along its x, turned 6.5 degrees.
  const float bodyLink = 16.0f * S;
  world["Snail_bone_body01"] =
      RotationZ(-0.2268928f) * RotationX(kPi / 2) * RotationZ(-kPi / 2) * Translation(d + Vec3{0, -10 * S, 12 * S});
  world["Snail_bone_body02"] = RotationY(2 * kPi) * RotationZ(0.1134464f) * Translation({bodyLink, 0, 0}) *
                               world["Snail_bone_body01"];
  const Vec3 head = RowOf(world["Snail_bone_body02"], 3);
  // Feelers: upper pair (eye stalks) in three bones each, lower pair in one.
  auto stalk = [&](float side, float t) {
    return head + Vec3{side * (4 + 6 * t), -6 - 16 * t, 6 + 22 * t - 4 * t * t} * S;
  };
  auto lower = [&](float side, float t) { return head + Vec3{side * (5 + 4 * t), -8 - 9 * t, -1 + 1 * t} * S; };
  for (int k = 0; k < 3; ++k) {
    world[kBones[kLt01 + k]] = Translation(stalk(-1, k / 3.0f));
    world[kBones[kRt01 + k]] = Translation(stalk(1, k / 3.0f));
  }
  world["Snail_bone_us_lb01"] = Translation(lower(-1, 0));
  world["Snail_bone_us_rb01"] = Translation(lower(1, 0));
  const Vec3 shellCentre = d + Vec3{0, 12, 40} * S;
  world["Snail_bone_shell01"] = Translation(shellCentre);

  const std::map<std::string, std::string> parents = {
      {"Snail_bone_tail01", "Snail_Dummy01"},      {"Snail_bone_tail02", "Snail_bone_tail01"},
      {"Snail_bone_tail03", "Snail_bone_tail02"},  {"Snail_bone_tail04", "Snail_bone_tail03"},
      {"Snail_bone_tail05", "Snail_bone_tail04"},  {"Snail_bone_body01", "Snail_Dummy01"},
      {"Snail_bone_body02", "Snail_bone_body01"},  {"Snail_bone_us_lt01", "Snail_bone_body02"},
      {"Snail_bone_us_lt02", "Snail_bone_us_lt01"}, {"Snail_bone_us_lt03", "Snail_bone_us_lt02"},
      {"Snail_bone_us_rt01", "Snail_bone_body02"}, {"Snail_bone_us_rt02", "Snail_bone_us_rt01"},
      {"Snail_bone_us_rt03", "Snail_bone_us_rt02"}, {"Snail_bone_us_rb01", "Snail_bone_body02"},
      {"Snail_bone_us_lb01", "Snail_bone_body02"}, {"Snail_bone_shell01", "Snail_bone_tail01"}};
  world["Snail_Dummy01"] = dummy;
  for (const auto& bone : parents) {
    const Mat4 local = world[bone.first] * RigidInverse(world[bone.second]);
    b.Geom(bone.first, Object(local, bone.second));
  }

  // The body: a flattened tube from the tail tip to the head, its foot on
  // the ground, skinned to the spine by the two bones nearest along it.
  struct SpinePoint {
    float y;
    uint8_t bone;
  };
  std::vector<SpinePoint> spine;
  for (uint8_t i = 0; i < 5; ++i) spine.push_back({RowOf(world[kBones[i]], 3).y - d.y, i});
  spine.push_back({RowOf(world["Snail_bone_body01"], 3).y - d.y, kBody01});
  spine.push_back({RowOf(world["Snail_bone_body02"], 3).y - d.y, kBody02});
  std::sort(spine.begin(), spine.end(), [](const SpinePoint& a, const SpinePoint& b) { return a.y < b.y; });
  auto skinBySpine = [&](Vertex& v) {
    const float y = v.position.y - d.y;
    size_t k = 0;
    while (k + 2 < spine.size() && y > spine[k + 1].y) ++k;
    const float f = Clamp01((y - spine[k].y) / (spine[k + 1].y - spine[k].y));
    v.bones[0] = spine[k].bone;
    v.bones[1] = spine[k + 1].bone;
    v.weights[0] = 1 - f;
    v.weights[1] = f;
  };
  const float tailEnd = 66 * S, headEnd = -34 * S;
  Mesh body = Tube([&](float t) {
    const float y = tailEnd + (headEnd - tailEnd) * t;
    const float lift = (6 + 8 * Smooth(0.7f, 1.0f, t)) * S;
    return d + Vec3{0, y, lift};
  }, [&](float t) {
    return (2 + 13 * Smooth(0.0f, 0.45f, t) - 3 * Smooth(0.75f, 1.0f, t)) * S;
  }, 48, 16, true, true);
  for (Vertex& v : body.vertices) {
    // Flatten: a broad foot on the ground, a lower back.
    const float rel = v.position.z - d.z;
    const float knee = 6 * S;
    v.position.z = d.z + std::fmax(0.6f, rel < knee ? rel : knee + (rel - knee) * 0.75f);
    v.u = (v.position.y - d.y + 40 * S) / (110 * S);
    skinBySpine(v);
  }
  body.ComputeNormals();
  Mesh snail = body;
  auto feeler = [&](std::function<Vec3(float)> centre, float r0, float r1, uint8_t firstBone, int bones) {
    Mesh f = Tube(centre, [&](float t) { return (r0 + (r1 - r0) * t + (t > 0.9f ? 1.2f * std::sin((t - 0.9f) * 15) : 0)) * S; },
                  12, 8, false, true);
    for (Vertex& v : f.vertices) {
      const float t = Clamp01(v.u) * bones;
      const int k = std::min(int(t), bones - 1);
      const float frac = t - k;
      v.bones[0] = uint8_t(firstBone + k);
      v.weights[0] = 1;
      if (k + 1 < bones && frac > 0.5f) {
        v.bones[1] = uint8_t(firstBone + k + 1);
        v.weights[0] = 1.5f - frac;
        v.weights[1] = frac - 0.5f;
      }
      v.u = 0.9f + 0.1f * v.u;
    }
    snail.Append(f);
  };
  feeler([&](float t) { return stalk(-1, t); }, 2.4f, 1.4f, kLt01, 3);
  feeler([&](float t) { return stalk(1, t); }, 2.4f, 1.4f, kRt01, 3);
  feeler([&](float t) { return lower(-1, t); }, 1.8f, 1.1f, kLb01, 1);
  feeler([&](float t) { return lower(1, t); }, 1.8f, 1.1f, kRb01, 1);
  std::vector<std::pair<std::string, uint16_t>> bones;
  for (uint16_t i = 0; i < 16; ++i) bones.emplace_back(kBones[i], i);
  GeomObjectRecord record = Object(Identity(), "Snail_surface01");
  record.frames = {MeshFrame{0, {ToSkinnedRecord(snail, "Snail skin", bones)}}};
  b.Geom("Snail01", record);

  // The shell: a logarithmic spiral whorl, r = a e^(k phi), coiled about the
  // snail's sideways axis, rising slightly along it, mouth down over the body.
  const float turns = 3.2f, growth = std::log(2.1f) / (2 * kPi);  // 2.1 times wider every turn
  const float phiEnd = turns * 2 * kPi, outer = 19.0f * S;
  const float a = outer / std::exp(growth * phiEnd);
  // The coil's turn that puts the mouth at the bottom of the shell, opening
  // forwards: the body comes out of it under the whorls.
  const float mouthPhase = 2 * kPi - std::fmod(phiEnd, 2 * kPi);
  Mesh shell = Tube([&](float t) {
    const float phi = t * phiEnd;
    const float rho = a * std::exp(growth * phi);
    return Vec3{-0.45f * (outer - rho), -rho * std::sin(phi + mouthPhase), -rho * std::cos(phi + mouthPhase)};
  }, [&](float t) { return 0.62f * a * std::exp(growth * t * phiEnd); }, 160, 14, true, true);
  b.Geom("Shell01", WithMesh(Identity(), shell, "Shell", "Snail_bone_shell01"));
}

// ---- Cameras, lights and dummies.
void AddCameraAndLights(Builder& b) {
  const float aspect = 4.0f / 3.0f;
  auto camera = [&](const std::string& name, float fov, std::vector<std::pair<Vec3, Vec3>> shots, uint32_t lengthMs) {
    CameraRecord r;
    for (size_t i = 0; i < shots.size(); ++i)
      r.object.keys.push_back(Key(CameraWorld(shots[i].first, shots[i].second),
                                  shots.size() > 1 ? uint32_t(lengthMs * i / (shots.size() - 1)) : 0));
    PerspectiveFov(fov, aspect, 20.0f, 9000.0f, r.projection);
    b.Camera(name, r);
  };
  const Vec3 dial{0, -10, kDialZ};
  const Vec3 snail{kStoneX, kStoneY, 70};
  // Group 1: the clock. The first camera in name order looks at the dial.
  // Every shot looks down far enough that the top of its picture still meets
  // the ground inside its edge: nothing is drawn above it.
  camera("Camera1_10a", 0.75f, {{{0, -430, 700}, dial}}, 0);
  camera("Camera1_12b", 0.8f, {{{-520, -560, 520}, {0, 0, 20}}, {{40, -700, 560}, {20, 0, 20}}}, 12000);
  camera("Camera1_10c", 0.7f, {{{380, 330, 560}, {-30, -60, 20}}}, 0);
  camera("Camera1_14d", 0.65f, {{{-160, -260, 300}, {0, -110, kDialZ}}, {{160, -280, 260}, {0, -100, kDialZ}}}, 14000);
  // Group 2: the snail, the stone and the things on the gravel. The snail's
  // shot looks across the sun's light, so that the shadow it throws lies
  // beside it rather than behind it.
  camera("Camera2_12a", 0.7f, {{snail + Vec3{340, -300, 240}, snail}, {snail + Vec3{420, 60, 220}, snail}}, 12000);
  camera("Camera2_10b", 0.8f, {{{-900, -700, 440}, {-480, -200, 0}}}, 0);
  camera("Camera2_10c", 0.9f, {{{200, -1200, 1250}, {200, 0, 0}}, {{-250, -1100, 1250}, {150, 50, 0}}}, 10000);
  // The sun's light falls along this direction.
  const Vec3 sunDirection = Normalize({0.42f, 0.52f, -0.74f});
  // The caustic projector above the water, and the shadow camera far up the
  // way the sun's light comes from (its field of view is narrowed at run
  // time): the snail's shadow falls beside it on the stone, away from the
  // sun, as the sun would throw it.
  camera("Camera_projection01", 0.9f, {{{150, -350, 2600}, {60, -40, 0}}}, 0);
  camera("Camera_shadow01", 0.032f, {{snail - sunDirection * 7000.0f, snail}}, 0);
  b.Geom("Axis05", Object(Translation({60, -40, 0})));
  // One metre in scene units.
  b.Geom("Dummy_meter01", Object(Translation({-5000, -3000, 0})));
  b.Geom("Dummy_meter02", Object(Translation({5000, -3000, 0})));

  LightRecord sun;
  sun.type = 3;
  const Vec3 dir = sunDirection;
  // Far up the way the light comes from: the per-pixel effects light every
  // surface from a light's position (its object's), a directional one's too.
  const Vec3 sunAt = dir * -30000.0f;
  sun.object.keys = {Key(Translation(sunAt))};
  sun.position[0] = sunAt.x;
  sun.position[1] = sunAt.y;
  sun.position[2] = sunAt.z;
  sun.direction[0] = dir.x;
  sun.direction[1] = dir.y;
  sun.direction[2] = dir.z;
  const float warm[4] = {1.1f, 1.02f, 0.88f, 1.0f};
  std::memcpy(sun.diffuse, warm, sizeof(warm));
  b.Light("Light_sun01", sun);
  // A cool fill from the front left, high over the scene: the light stands
  // where its object stands, so its key and its record say the same.
  LightRecord fill;
  const Vec3 fillAt{-1400, -1800, 2600};
  fill.object.keys = {Key(Translation(fillAt))};
  fill.type = 1;
  // Dim: it lifts the shade on the sun's far side a little, cool against
  // the sun's warm light, and leaves the lit sides as the sun and the
  // ambient colour make them.
  const float cool[4] = {0.2f, 0.25f, 0.28f, 1.0f};
  std::memcpy(fill.diffuse, cool, sizeof(cool));
  const float dim[4] = {0.2f, 0.2f, 0.2f, 1.0f};
  std::memcpy(fill.specular, dim, sizeof(dim));
  fill.position[0] = fillAt.x;
  fill.position[1] = fillAt.y;
  fill.position[2] = fillAt.z;
  fill.range = 20000;
  b.Light("Light_omni01", fill);

  EnvironmentRecord env;
  env.red = 112;
  env.green = 112;
  env.blue = 104;
  env.excluded = {"W_glass01", "Arrow_hour01shadow", "Arrow_min01shadow", "Arrow_sec_shadow01", "Zentrova_logo01"};
  b.Environment("Environment01", env);

  // The water's material rides on a small plate under the ground, never seen.
  b.Geom("Water_material01",
         WithMesh(Translation({0, 0, -400}), HeightGrid(-5, -5, 5, 5, 1, 1, [](float, float) { return 0.0f; }, 1),
                  "Water 01"));
}

void AddImagesAndMaterials(Builder& b, const std::string& fontDir) {
  Typesetter serif(fontDir + "/DejaVuSerif.ttf"), sans(fontDir + "/DejaVuSans-Bold.ttf");
  if (!serif.Ok() || !sans.Ok()) b.Fail("the fonts in " + fontDir + " cannot be opened");

  auto images = [&](const std::string& stem, const MaterialImages& m) {
    b.Image(stem + ".jpg", m.diffuse);
    b.LosslessImage(stem + "_bump.png", m.bump);
    b.Image(stem + "_light.jpg", m.light);
  };
  images("dial", MakeDial(serif, sans, 1024));
  images("bronze", MakeBronze(512));
  images("silver", MakeSilver(512));
  images("blued", MakeBluedSteel(512));
  images("coin", MakeCoin(serif, 512));
  const MaterialImages pebbles = MakePebbles(1024), rock = MakeRock(512), skin = MakeSnailSkin(512),
                       shellImages = MakeShell(512);
  b.Image("pebbles.jpg", pebbles.diffuse);
  b.Image("pebbles_bump.jpg", pebbles.bump, 95);
  b.Image("rock.jpg", rock.diffuse);
  b.Image("rock_bump.jpg", rock.bump, 95);
  b.Image("snail.jpg", skin.diffuse);
  b.Image("snail_bump.jpg", skin.bump, 95);
  b.Image("shell.jpg", shellImages.diffuse);
  b.Image("shell_bump.jpg", shellImages.bump, 95);
  b.Image("moon.jpg", MakeMoonDisk(512));
  scenegen::Image leaf, leafCut, logo, logoCut;
  MakeLeaf(512, leaf, leafCut);
  b.Image("leaf.jpg", leaf);
  b.Image("leaf_alpha.jpg", leafCut, 95);
  MakeLogo(sans, 512, 128, logo, logoCut);
  b.Image("logo.jpg", logo);
  b.Image("logo_alpha.jpg", logoCut, 95);
  b.Image("grass.jpg", MakeGrass(256));
  b.Image("shadow.jpg", MakeFlat(16, {0.3f, 0.31f, 0.33f}));
  b.Image("water.jpg", MakeFlat(16, {0.55f, 0.7f, 0.72f}));
  b.Image("glass.jpg", MakeFlat(16, {0.8f, 0.85f, 0.9f}));

  b.Material("Bronze case", Metal("bronze", 0, 0.8f));
  b.Material("Bronze chain", Metal("bronze", 0, 0.8f));
  b.Material("Silver bezel", Metal("silver", 0, 1.0f));
  b.Material("Silver dial", Metal("dial", kClamp, 0.6f));
  b.Material("Silver coin", Metal("coin", kClamp, 1.0f));
  b.Material("Keys crown", Metal("bronze", 0, 0.7f));
  b.Material("Mechanism hands", Metal("blued", 0, 1.0f));
  b.Material("Moon disk", Plain({{kMaterialMapDiffuse, OneTexture("moon.jpg", kClamp)}}));
  b.Material("Glass", Plain({{kMaterialMapEnvironment, OneTexture("glass.jpg")}}));
  b.Material("Hand shadow", Plain({{kMaterialMapDiffuse, OneTexture("shadow.jpg")}}));
  b.Material("Pebbles", Plain({{kMaterialMapDiffuse, OneTexture("pebbles.jpg")},
                               {kMaterialMapBump, OneTexture("pebbles_bump.jpg")}}));
  b.Material("Stone", Plain({{kMaterialMapDiffuse, OneTexture("rock.jpg")}, {kMaterialMapBump, OneTexture("rock_bump.jpg")}}));
  b.Material("Snail skin",
             Plain({{kMaterialMapDiffuse, OneTexture("snail.jpg")}, {kMaterialMapBump, OneTexture("snail_bump.jpg")}}));
  b.Material("Shell",
             Plain({{kMaterialMapDiffuse, OneTexture("shell.jpg")}, {kMaterialMapBump, OneTexture("shell_bump.jpg")}}));
  // Cut-outs: the colour map takes the following alpha record as its alpha.
  b.Material("Leaf", Plain({{kMaterialMapDiffuse, OneTexture("leaf.jpg", kClamp | kTakesAlpha)},
                            {kMaterialMapAlpha, OneTexture("leaf_alpha.jpg", kClamp | kTwoLevelAlpha)}},
                           true));
  b.Material("Logo", Plain({{kMaterialMapDiffuse, OneTexture("logo.jpg", kClamp | kTakesAlpha)},
                            {kMaterialMapAlpha, OneTexture("logo_alpha.jpg", kClamp | kTwoLevelAlpha)}}));
  b.Material("Grass", Plain({{kMaterialMapDiffuse, OneTexture("grass.jpg", kClamp)}}, true));
  b.Material("Water 01", Plain({{kMaterialMapDiffuse, OneTexture("water.jpg")}}));
}

}  // namespace

bool BuildScene(const std::string& fontDir, SceneOutput& out) {
  Builder b(out);
  AddImagesAndMaterials(b, fontDir);
  AddClock(b);
  Mesh stone;
  AddSurroundings(b, stone);
  AddSnail(b, stone);
  AddCameraAndLights(b);

  out.environmentDds = EncodeCubeDds(MakeEnvironmentCube(256));
  out.specularDds = EncodeCubeDds(MakeSpecularCube(128));
  scenegen::Image grey(8, 8, 3);
  for (float& p : grey.pixels) p = 128.0f / 255.0f;
  out.greyBmp = EncodeBmp24(grey);
  if (out.wantPreviews) {
    const std::vector<Image> env = MakeEnvironmentCube(256), spec = MakeSpecularCube(128);
    for (int f = 0; f < 6; ++f) {
      out.previews.emplace_back("environment" + std::to_string(f) + ".png", EncodePng(env[f]));
      out.previews.emplace_back("specular" + std::to_string(f) + ".png", EncodePng(spec[f]));
    }
  }
  return out.error.empty();
}

}  // namespace scenegen
