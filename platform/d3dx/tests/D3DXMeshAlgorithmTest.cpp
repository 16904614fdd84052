#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "Implementation/MeshAlgorithms.h"

using namespace quillomer::d3dx;

namespace {

// An n x n grid of quads, two triangles each, rows of vertices left to right,
// with the triangles listed in a cache-hostile order (every other row first).
struct Grid {
  std::vector<Position> positions;
  std::vector<uint32_t> indices;
};

Grid MakeGrid(uint32_t n) {
  Grid g;
  for (uint32_t y = 0; y <= n; ++y)
    for (uint32_t x = 0; x <= n; ++x) g.positions.push_back({float(x), float(y), 0});
  for (uint32_t pass = 0; pass < 2; ++pass)
    for (uint32_t y = pass; y < n; y += 2)
      for (uint32_t x = 0; x < n; ++x) {
        const uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
        g.indices.insert(g.indices.end(), {a, c, b, b, c, d});
      }
  return g;
}

}  // namespace

TEST(D3DXMeshAlgorithmTest, PointRepresentativesMergeNearVertices) {
  const std::vector<Position> positions = {{0, 0, 0}, {1, 0, 0}, {0.0005f, 0, 0}, {1, 0.0004f, 0}, {0, 0, 0.5f}};
  const std::vector<uint32_t> reps = PointRepresentatives(positions, 0.001f);
  EXPECT_EQ(reps, (std::vector<uint32_t>{0, 1, 0, 1, 4}));
  EXPECT_EQ(PointRepresentatives(positions, 0.0f), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
}

TEST(D3DXMeshAlgorithmTest, AdjacencyPairsEdgesOfOppositeWinding) {
  // Two triangles sharing the edge 1-2; the second's copy of vertex 2 is vertex 4.
  const std::vector<uint32_t> indices = {0, 1, 2, 4, 1, 3};
  const std::vector<Position> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::vector<uint32_t> byIndex = AdjacencyFromRepresentatives(indices, {});
  EXPECT_EQ(byIndex, std::vector<uint32_t>(6, kNoFace)) << "distinct indices share no edge";
  const std::vector<uint32_t> reps = PointRepresentatives(positions, 0.001f);
  const std::vector<uint32_t> adjacency = AdjacencyFromRepresentatives(indices, reps);
  EXPECT_EQ(adjacency, (std::vector<uint32_t>{kNoFace, 1, kNoFace, 0, kNoFace, kNoFace}));
  // And back: the adjacency implies that vertices 2 and 4 are one point.
  EXPECT_EQ(RepresentativesFromAdjacency(indices, adjacency, 5), (std::vector<uint32_t>{0, 1, 2, 3, 2}));
}

TEST(D3DXMeshAlgorithmTest, GridAdjacencyHasEveryInnerEdgeTwice) {
  const Grid g = MakeGrid(6);
  const std::vector<uint32_t> adjacency = AdjacencyFromRepresentatives(g.indices, {});
  const size_t faces = g.indices.size() / 3;
  size_t inner = 0;
  for (uint32_t f = 0; f < faces; ++f)
    for (uint32_t e = 0; e < 3; ++e) {
      const uint32_t other = adjacency[f * 3 + e];
      if (other == kNoFace) continue;
      ++inner;
      // Symmetric: the neighbour names this face back.
      const auto* begin = &adjacency[other * 3];
      EXPECT_NE(std::find(begin, begin + 3, f), begin + 3) << f << " " << other;
    }
  // 6x6 quads: 36 diagonals + 2 * 6 * 5 shared quad sides, each seen from both faces.
  EXPECT_EQ(inner, size_t(2 * (36 + 60)));
}

TEST(D3DXMeshAlgorithmTest, VertexCacheOrderIsAPermutationThatCutsMisses) {
  const Grid g = MakeGrid(24);
  const uint32_t faces = uint32_t(g.indices.size() / 3);
  std::vector<uint32_t> all(faces);
  std::iota(all.begin(), all.end(), 0u);
  const std::vector<uint32_t> order = VertexCacheOrder(g.indices, all, uint32_t(g.positions.size()));
  std::vector<uint32_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, all);
  std::vector<uint32_t> reordered;
  for (uint32_t f : order) reordered.insert(reordered.end(), &g.indices[f * 3], &g.indices[f * 3] + 3);
  const double before = AverageCacheMissRatio(g.indices, 16), after = AverageCacheMissRatio(reordered, 16);
  // A regular grid can reach about 0.6 misses per triangle with a 16-entry FIFO;
  // the row-skipping order starts near 1.
  EXPECT_GT(before, 0.9);
  EXPECT_LT(after, 0.8);
}
