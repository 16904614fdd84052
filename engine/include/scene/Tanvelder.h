// Tangent-space preparation: per-vertex tangent frames for bump mapping from
// an indexed triangle list whose vertices carry a position, a normal and one
// texture-coordinate pair.
//
// Each triangle gets an (unnormalised) tangent and binormal from its texture
// mapping. At every distinct vertex position the triangles meeting there that
// share an edge and whose frames point the same way (within the crease
// cosines) form smoothing groups; each group's normalised direction goes to
// its vertices, and a vertex that a second group also needs is split into a
// copy appended to the vertex list. Finally every frame is made orthogonal
// to its vertex normal. Normals pass through unchanged.
//
// One object serves one BuildTangentSpace call.
//
// Does not: smooth normals, or duplicate vertices where texture coordinates
// wrap around (neither pass is run).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "d3dx8math.h"

class Tanvelder {
 public:
  struct Vertex {
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;  // read, never written
    float s, t;
    D3DXVECTOR3 tangent;   // output
    D3DXVECTOR3 binormal;  // output
  };

  struct Triangle {
    uint32_t indices[3];
    D3DXVECTOR3 normal;  // not filled
    D3DXVECTOR3 tangent;
    D3DXVECTOR3 binormal;
    bool handled;
    int32_t group;
    uint32_t id;
  };

  Tanvelder();

  // vertices: read and grown by split copies (input vertices keep their
  // index). indices: a triangle list (length a multiple of 3, every index
  // below the vertex count), rewritten in place. mapping: empty at entry;
  // afterwards one entry per output vertex naming the input vertex it came
  // from. Always true.
  bool BuildTangentSpace(std::vector<Vertex>& vertices, std::vector<uint32_t>& indices,
                         std::vector<uint32_t>& mapping, float normalCrease, float tangentCrease,
                         float binormalCrease, float fourth);

  // Whether two triangles' frames may be smoothed together.
  class CanSmoothChecker {
   public:
    virtual ~CanSmoothChecker() = default;
    virtual bool operator()(const Triangle& a, const Triangle& b, const float& crease) const = 0;
  };

 private:
  // Positions ordered by x, then y, then z, compared as floats (+0 and -0
  // are one key); NaN components sort after every number, as one value.
  struct PositionLess {
    bool operator()(const D3DXVECTOR3& a, const D3DXVECTOR3& b) const;
  };
  using TriangleList = std::vector<uint32_t>;

  void BuildTriangles(const std::vector<Vertex>& vertices, const std::vector<uint32_t>& indices,
                      std::vector<uint32_t>& mapping);
  void ComputeTriangleFrame(const std::vector<Vertex>& vertices, Triangle& triangle) const;
  // The tangent pass (binormals false) or the binormal pass at one position.
  void SmoothFrames(bool binormals, const D3DXVECTOR3& position, const TriangleList& list,
                    std::vector<Vertex>& vertices, std::vector<uint32_t>& mapping);
  void GrowSmoothingGroup(uint32_t start, const TriangleList& list, const CanSmoothChecker& canSmooth,
                          float crease, std::vector<TriangleList>& groups);
  void FindNeighbours(uint32_t triangle, const TriangleList& list, int64_t* first, int64_t* second) const;
  bool SharesEdge(const Triangle& a, const Triangle& b, const std::vector<Vertex>& vertices) const;
  void ReplaceIndexInGroup(const TriangleList& group, uint32_t from, uint32_t to);
  void WriteIndices(std::vector<uint32_t>& indices) const;
  static void OrthogonalizeFrames(std::vector<Vertex>& vertices);

  float m_NormalCrease;
  float m_TangentCrease;
  float m_BinormalCrease;
  float m_Fourth;
  uint32_t m_IndexAdjacency;  // 0: neighbours by position
  std::vector<Triangle> m_Triangles;
  std::map<D3DXVECTOR3, TriangleList, PositionLess> m_PositionMap;
  uint32_t m_InputVertexCount = 0;
  // The vertex list of the current call, for the edge tests.
  const std::vector<Vertex>* m_pVertices = nullptr;
};

// Leaves out untouched when the vector is not longer than FLT_EPSILON.
void NormalizeGuarded(const D3DXVECTOR3& in, D3DXVECTOR3* out);
