/*
 * Gives an indexed triangle mesh smoothed tangents and binormals, splitting vertices where
 * neighbouring triangles disagree too much. Each triangle first gets a raw frame from its edges
 * and texture coordinates, and is listed under the position of each of its corners. Then, position
 * by position, the triangles there are grown into groups across shared edges, once for tangents
 * and once for binormals, and each group writes its summed direction into its corner vertices.
 * Splits change only the triangles' own indices, so these are written back after the last
 * position, and the frames are squared against the normals at the end.
 */
#include "scene/Tanvelder.h"

#include <cfloat>
#include <cmath>
#include <set>

namespace {

float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  return D3DXVECTOR3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

float Length(const D3DXVECTOR3& v) { return std::sqrt(Dot(v, v)); }

bool SamePosition(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The shared answer of the checkers: unit vectors at least crease apart,
// or both exactly zero.
bool CanSmooth(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float crease) {
  D3DXVECTOR3 na = a, nb = b;
  NormalizeGuarded(a, &na);
  NormalizeGuarded(b, &nb);
  // The crease is a lower bound on the cosine of the angle: 0.5 accepts up to 60 degrees, 0 up to
  // 90. A zero vector gives a dot product of 0, so it passes here whenever the crease is 0 or
  // less; the test below matters only for a positive crease.
  if (Dot(na, nb) >= crease) return true;
  return na.x == 0.0f && na.y == 0.0f && na.z == 0.0f && nb.x == 0.0f && nb.y == 0.0f && nb.z == 0.0f;
}

// Compares the raw triangle tangents, whose lengths vary with the texture scale; CanSmooth
// normalizes copies, so only direction counts.
class CanSmoothTangentsChecker : public Tanvelder::CanSmoothChecker {
 public:
  bool operator()(const Tanvelder::Triangle& a, const Tanvelder::Triangle& b, const float& crease) const override {
    return CanSmooth(a.tangent, b.tangent, crease);
  }
};

class CanSmoothBinormalsChecker : public Tanvelder::CanSmoothChecker {
 public:
  bool operator()(const Tanvelder::Triangle& a, const Tanvelder::Triangle& b, const float& crease) const override {
    return CanSmooth(a.binormal, b.binormal, crease);
  }
};

// NaN sorts after every number; all NaNs are one value.
bool FloatLess(float a, float b) {
  // With a plain < a NaN would count as equivalent to every number, which is no strict weak
  // ordering, and an ordered container keyed on it could not be searched reliably.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace

// Leaves *out untouched when the input is too short or its length is NaN, so callers put a
// fallback there first, usually the raw vector itself.
void NormalizeGuarded(const D3DXVECTOR3& in, D3DXVECTOR3* out) {
  const float length = Length(in);
  if (length > FLT_EPSILON) *out = in * (1.0f / length);
}

bool Tanvelder::PositionLess::operator()(const D3DXVECTOR3& a, const D3DXVECTOR3& b) const {
  if (FloatLess(a.x, b.x)) return true;
  if (FloatLess(b.x, a.x)) return false;
  if (FloatLess(a.y, b.y)) return true;
  if (FloatLess(b.y, a.y)) return false;
  return FloatLess(a.z, b.z);
}

Tanvelder::Tanvelder()
    : m_NormalCrease(0.3f), m_TangentCrease(0.0f), m_BinormalCrease(0.0f), m_Fourth(0.0f), m_IndexAdjacency(0) {}

// Vertices grows in place, indices keeps its size and is rewritten, and mapping is appended to.
// Mapping must come in empty, because its entries are looked up by vertex number.
bool Tanvelder::BuildTangentSpace(std::vector<Vertex>& vertices, std::vector<uint32_t>& indices,
                                  std::vector<uint32_t>& mapping, float normalCrease, float tangentCrease,
                                  float binormalCrease, float fourth) {
  m_NormalCrease = normalCrease;
  m_TangentCrease = tangentCrease;
  m_BinormalCrease = binormalCrease;
  m_Fourth = fourth;
  // Anything but 1 makes SharesEdge compare positions, so triangles on both sides of a texture
  // seam, with different vertices, still count as neighbours.
  m_IndexAdjacency = 0;
  // Points at the vector, not at its elements, so it stays good when splitting makes the vector
  // reallocate. It is reset once the run is over.
  m_pVertices = &vertices;
  BuildTriangles(vertices, indices, mapping);
  // The map holds positions and triangle ids, neither of which a split changes, so walking it
  // while vertices are added is sound. The binormal pass starts from the tangent pass's splits,
  // and its copies carry the tangent already set for this position.
  for (const auto& entry : m_PositionMap) {
    SmoothFrames(false, entry.first, entry.second, vertices, mapping);
    SmoothFrames(true, entry.first, entry.second, vertices, mapping);
  }
  WriteIndices(indices);
  OrthogonalizeFrames(vertices);
  m_pVertices = nullptr;
  return true;
}

void Tanvelder::BuildTriangles(const std::vector<Vertex>& vertices, const std::vector<uint32_t>& indices,
                               std::vector<uint32_t>& mapping) {
  const uint32_t n = uint32_t(vertices.size());
  for (uint32_t i = 0; i < n; ++i) mapping.push_back(i);
  m_InputVertexCount = n;
  // One or two indices left over at the end form no triangle and are passed over. Every index must
  // be below the vertex count, as none is checked.
  for (size_t i = 0; i + 2 < indices.size(); i += 3) {
    Triangle triangle{};
    for (int k = 0; k < 3; ++k) triangle.indices[k] = indices[i + k];
    ComputeTriangleFrame(vertices, triangle);
    triangle.group = -1;
    // The id is the triangle's place in m_Triangles; lookups by id and WriteIndices both depend on
    // that.
    triangle.id = uint32_t(m_Triangles.size());
    m_Triangles.push_back(triangle);
  }
  for (const Triangle& triangle : m_Triangles)
    for (int k = 0; k < 3; ++k) m_PositionMap[vertices[triangle.indices[k]].position].push_back(triangle.id);
}

// Solves e1 = s1 * T + t1 * B and e2 = s2 * T + t2 * B for T and B. With e1 = (1, 0, 0), s1 = 2,
// t1 = 0 and e2 = (0, 1, 0), s2 = 0, t2 = 2, det is 4 and the tangent is (1, 0, 0) * 2 / 4 = (0.5,
// 0, 0). The length is kept, so it weighs in the group sums.
void Tanvelder::ComputeTriangleFrame(const std::vector<Vertex>& vertices, Triangle& triangle) const {
  const Vertex& a = vertices[triangle.indices[0]];
  const Vertex& b = vertices[triangle.indices[1]];
  const Vertex& c = vertices[triangle.indices[2]];
  const D3DXVECTOR3 e1 = b.position - a.position, e2 = c.position - a.position;
  const float s1 = b.s - a.s, t1 = b.t - a.t, s2 = c.s - a.s, t2 = c.t - a.t;
  const float det = s1 * t2 - s2 * t1;
  // A degenerate mapping still gives a frame: the raw edge combinations.
  const float scale = std::fabs(det) > 0.0001f ? 1.0f / det : 1.0f;
  triangle.tangent = (e1 * t2 - e2 * t1) * scale;
  triangle.binormal = (e2 * s1 - e1 * s2) * scale;
}

void Tanvelder::SmoothFrames(bool binormals, const D3DXVECTOR3& position, const TriangleList& list,
                             std::vector<Vertex>& vertices, std::vector<uint32_t>& mapping) {
  static const CanSmoothTangentsChecker tangentChecker;
  static const CanSmoothBinormalsChecker binormalChecker;
  const CanSmoothChecker& checker = binormals ? static_cast<const CanSmoothChecker&>(binormalChecker)
                                              : static_cast<const CanSmoothChecker&>(tangentChecker);
  const float crease = binormals ? m_BinormalCrease : m_TangentCrease;
  // These marks are shared by all positions and both passes, and group is an index into the local
  // groups below, so values from an earlier call would be meaningless here.
  for (uint32_t id : list) {
    m_Triangles[id].handled = false;
    m_Triangles[id].group = -1;
  }
  std::vector<TriangleList> groups;
  for (uint32_t id : list)
    if (!m_Triangles[id].handled) GrowSmoothingGroup(id, list, checker, crease, groups);

  // Vertices that earlier groups of this pass have written. If groups A and B both use vertex 5 of
  // 8, A writes into 5, while B appends a copy as 8, records mapping[8] = 5 and turns its
  // triangles from 5 to 8.
  std::set<uint32_t> claimed;
  for (const TriangleList& group : groups) {
    D3DXVECTOR3 sum(0, 0, 0);
    for (uint32_t id : group) sum += binormals ? m_Triangles[id].binormal : m_Triangles[id].tangent;
    D3DXVECTOR3 direction = sum;
    NormalizeGuarded(sum, &direction);

    // Kept apart from claimed until the group is done; otherwise the group's second triangle at a
    // shared vertex would find it claimed and split it needlessly.
    std::set<uint32_t> own;
    for (uint32_t id : group) {
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = m_Triangles[id].indices[k];
        // A triangle's other corners belong to other positions and get their direction when those
        // are visited.
        if (!SamePosition(vertices[v].position, position)) continue;
        uint32_t current = v;
        if (claimed.count(v) == 0) {
          (binormals ? vertices[v].binormal : vertices[v].tangent) = direction;
        } else {
          Vertex copy = vertices[v];
          (binormals ? copy.binormal : copy.tangent) = direction;
          current = uint32_t(vertices.size());
          vertices.push_back(copy);
          // A copy of a copy takes over the recorded source, so mapping names an input vertex and
          // never a chain.
          mapping.push_back(v < m_InputVertexCount ? v : mapping[v]);
          // The group's remaining triangles now meet the copy, which is unclaimed, and write the
          // same direction to it instead of splitting again.
          ReplaceIndexInGroup(group, v, current);
        }
        own.insert(current);
      }
    }
    claimed.insert(own.begin(), own.end());
  }
}

void Tanvelder::GrowSmoothingGroup(uint32_t start, const TriangleList& list, const CanSmoothChecker& canSmooth,
                                   float crease, std::vector<TriangleList>& groups) {
  // Depth first with a stack of its own (a position where many triangles
  // meet would recurse as deep): a triangle, then the whole growth from its
  // first neighbour, then from its second.
  std::vector<uint32_t> pending{start};
  while (!pending.empty()) {
    const uint32_t id = pending.back();
    pending.pop_back();
    Triangle& t = m_Triangles[id];
    // A triangle can be pushed by several neighbours before it is popped; only the first pop
    // counts.
    if (t.handled) continue;
    int64_t neighbour[2];
    FindNeighbours(id, list, &neighbour[0], &neighbour[1]);
    for (int64_t n : neighbour) {
      if (n < 0) continue;
      const Triangle& other = m_Triangles[size_t(n)];
      // Only neighbours already placed can be joined. If none accepts this triangle it opens a
      // group, which later neighbours may join in turn.
      if (other.group != -1 && canSmooth(t, other, crease)) {
        groups[size_t(other.group)].push_back(id);
        t.group = other.group;
      }
    }
    if (t.group == -1) {
      t.group = int32_t(groups.size());
      groups.push_back({id});
    }
    t.handled = true;
    // Pushed in reverse, so the first neighbour is popped first. Neighbours go on the stack even
    // if the crease refused them, so the walk crosses creases.
    if (neighbour[1] >= 0) pending.push_back(uint32_t(neighbour[1]));
    if (neighbour[0] >= 0) pending.push_back(uint32_t(neighbour[0]));
  }
}

// Takes the first two edge-sharing triangles in list order and ignores further ones; -1 marks an
// empty slot.
void Tanvelder::FindNeighbours(uint32_t triangle, const TriangleList& list, int64_t* first, int64_t* second) const {
  *first = *second = -1;
  const Triangle& t = m_Triangles[triangle];
  for (uint32_t id : list) {
    if (id == triangle || !SharesEdge(t, m_Triangles[id], *m_pVertices)) continue;
    if (*first < 0) {
      *first = id;
    } else {
      *second = id;
      return;
    }
  }
}

bool Tanvelder::SharesEdge(const Triangle& a, const Triangle& b, const std::vector<Vertex>& vertices) const {
  static const int kOwnEdges[3][2] = {{0, 1}, {2, 0}, {1, 2}};
  static const int kOtherEdges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
  for (const auto& e : kOwnEdges) {
    const uint32_t a0 = a.indices[e[0]], a1 = a.indices[e[1]];
    for (const auto& f : kOtherEdges) {
      const uint32_t b0 = b.indices[f[0]], b1 = b.indices[f[1]];
      if (m_IndexAdjacency == 1) {
        if ((a0 == b0 && a1 == b1) || (a0 == b1 && a1 == b0)) return true;
        continue;
      }
      const D3DXVECTOR3 &p0 = vertices[a0].position, &p1 = vertices[a1].position;
      const D3DXVECTOR3 &q0 = vertices[b0].position, &q1 = vertices[b1].position;
      if ((SamePosition(p0, q0) && SamePosition(p1, q1)) || (SamePosition(p0, q1) && SamePosition(p1, q0)))
        return true;
    }
  }
  return false;
}

void Tanvelder::ReplaceIndexInGroup(const TriangleList& group, uint32_t from, uint32_t to) {
  for (uint32_t id : group)
    for (uint32_t& index : m_Triangles[id].indices)
      if (index == from) index = to;
}

void Tanvelder::WriteIndices(std::vector<uint32_t>& indices) const {
  for (const Triangle& t : m_Triangles)
    for (int k = 0; k < 3; ++k) indices[size_t(t.id) * 3 + k] = t.indices[k];
}

void Tanvelder::OrthogonalizeFrames(std::vector<Vertex>& vertices) {
  for (Vertex& v : vertices) {
    const D3DXVECTOR3& n = v.normal;
    // Takes out the part along the normal, which must have unit length for this: n = (0, 0, 1) and
    // tangent (0.6, 0, 0.8) leave (0.6, 0, 0), normalized to (1, 0, 0).
    const D3DXVECTOR3 t = v.tangent - n * Dot(n, v.tangent);
    const D3DXVECTOR3 b = v.binormal - n * Dot(n, v.binormal) - t * Dot(t, v.binormal);
    NormalizeGuarded(t, &v.tangent);
    NormalizeGuarded(b, &v.binormal);
    const float lt = Length(v.tangent), lb = Length(v.binormal);
    if (lt > 0.001f && lb > 0.001f) {
      // Nearly parallel: the binormal is made anew from the tangent.
      if (Dot(v.tangent, v.binormal) > 0.999f) v.binormal = Cross(n, v.tangent);
    } else if (lt > 0.5f) {
      v.binormal = Cross(n, v.tangent);
    } else if (lb > 0.5f) {
      // The cyclic partner of binormal = n x tangent, so a rebuilt tangent has the same handedness
      // as a rebuilt binormal.
      v.tangent = Cross(v.binormal, n);
    } else {
      // Neither vector is usable, so the frame comes from the normal alone: n = (0, 0, 1) picks
      // the y axis and gives tangent (-1, 0, 0) and binormal (0, -1, 0).
      const D3DXVECTOR3 axis = n.y > n.x ? D3DXVECTOR3(1, 0, 0) : D3DXVECTOR3(0, 1, 0);
      v.tangent = Cross(n, axis);
      v.binormal = Cross(n, v.tangent);
    }
  }
}
