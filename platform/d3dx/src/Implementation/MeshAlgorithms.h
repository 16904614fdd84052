// The device-free work of the D3DX mesh: point representatives, adjacency and
// face orders for the vertex cache, over plain arrays of positions and indices.
#pragma once

#include <cstdint>
#include <vector>

namespace quillomer::d3dx {

constexpr uint32_t kNoFace = 0xFFFFFFFFu;

struct Position {
  float x, y, z;
};

// For each vertex the lowest-numbered vertex within `epsilon` of it in every
// coordinate (itself when none is).
std::vector<uint32_t> PointRepresentatives(const std::vector<Position>& positions, float epsilon);

// Three entries per face: the face that shares each edge (v0 v1, v1 v2, v2 v0)
// with opposite winding, vertices compared by representative; kNoFace when none.
// An edge shared by more than two faces pairs each face with the first
// unpaired one.
std::vector<uint32_t> AdjacencyFromRepresentatives(const std::vector<uint32_t>& indices,
                                                   const std::vector<uint32_t>& representatives);

// Representatives implied by adjacency: the corners of two adjacent faces
// that meet along their shared edge count as one point.
std::vector<uint32_t> RepresentativesFromAdjacency(const std::vector<uint32_t>& indices,
                                                   const std::vector<uint32_t>& adjacency, uint32_t vertexCount);

// A face order (new position -> old face) of the faces in `faces` that keeps
// recently used vertices in a 32-entry cache (linear-speed greedy scoring).
std::vector<uint32_t> VertexCacheOrder(const std::vector<uint32_t>& indices, const std::vector<uint32_t>& faces,
                                       uint32_t vertexCount);

// Average cache misses per triangle for a FIFO cache of `cacheSize` vertices.
double AverageCacheMissRatio(const std::vector<uint32_t>& indices, uint32_t cacheSize);

}  // namespace quillomer::d3dx
