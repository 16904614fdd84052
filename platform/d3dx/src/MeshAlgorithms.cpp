#include "Implementation/MeshAlgorithms.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <unordered_map>

namespace quillomer::d3dx {

std::vector<uint32_t> PointRepresentatives(const std::vector<Position>& positions, float epsilon) {
  const uint32_t n = uint32_t(positions.size());
  std::vector<uint32_t> reps(n);
  std::iota(reps.begin(), reps.end(), 0u);
  // Sweep in order of x: only vertices within epsilon in x can match.
  std::vector<uint32_t> byX(n);
  std::iota(byX.begin(), byX.end(), 0u);
  std::stable_sort(byX.begin(), byX.end(), [&](uint32_t a, uint32_t b) { return positions[a].x < positions[b].x; });
  for (uint32_t i = 0; i < n; ++i) {
    const Position& p = positions[byX[i]];
    for (uint32_t j = i + 1; j < n; ++j) {
      const Position& q = positions[byX[j]];
      if (q.x - p.x > epsilon) break;
      if (std::fabs(q.y - p.y) <= epsilon && std::fabs(q.z - p.z) <= epsilon) {
        const uint32_t a = byX[i], b = byX[j];
        if (a < reps[b]) reps[b] = a;
        if (b < reps[a]) reps[a] = b;
      }
    }
  }
  // Chains (a near b near c) resolve to their lowest member.
  for (uint32_t i = 0; i < n; ++i)
    while (reps[reps[i]] != reps[i]) reps[i] = reps[reps[i]];
  return reps;
}

std::vector<uint32_t> AdjacencyFromRepresentatives(const std::vector<uint32_t>& indices,
                                                   const std::vector<uint32_t>& reps) {
  const size_t faces = indices.size() / 3;
  std::vector<uint32_t> adjacency(faces * 3, kNoFace);
  auto rep = [&](uint32_t v) { return v < reps.size() ? reps[v] : v; };
  auto key = [](uint32_t a, uint32_t b) { return uint64_t(a) << 32 | b; };
  // Directed edge -> (face, edge slot) of faces still waiting for a partner.
  std::unordered_multimap<uint64_t, uint32_t> open;
  open.reserve(faces * 3);
  for (uint32_t f = 0; f < faces; ++f)
    for (uint32_t e = 0; e < 3; ++e) {
      const uint32_t a = rep(indices[f * 3 + e]), b = rep(indices[f * 3 + (e + 1) % 3]);
      if (a == b) continue;  // a collapsed edge borders nothing
      auto partner = open.find(key(b, a));
      if (partner != open.end()) {
        const uint32_t other = partner->second;
        adjacency[f * 3 + e] = other / 3;
        adjacency[other] = f;
        open.erase(partner);
      } else {
        open.emplace(key(a, b), f * 3 + e);
      }
    }
  return adjacency;
}

std::vector<uint32_t> RepresentativesFromAdjacency(const std::vector<uint32_t>& indices,
                                                   const std::vector<uint32_t>& adjacency, uint32_t vertexCount) {
  std::vector<uint32_t> parent(vertexCount);
  std::iota(parent.begin(), parent.end(), 0u);
  auto find = [&](uint32_t v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  auto unite = [&](uint32_t a, uint32_t b) {
    a = find(a), b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  };
  const size_t faces = indices.size() / 3;
  for (uint32_t f = 0; f < faces; ++f)
    for (uint32_t e = 0; e < 3; ++e) {
      const uint32_t g = adjacency[f * 3 + e];
      if (g == kNoFace || g >= faces) continue;
      const uint32_t a = indices[f * 3 + e], b = indices[f * 3 + (e + 1) % 3];
      // The neighbour's edge that points back at f runs from b's twin to a's twin.
      for (uint32_t k = 0; k < 3; ++k)
        if (adjacency[g * 3 + k] == f) {
          unite(a, indices[g * 3 + (k + 1) % 3]);
          unite(b, indices[g * 3 + k]);
          break;
        }
    }
  std::vector<uint32_t> reps(vertexCount);
  for (uint32_t v = 0; v < vertexCount; ++v) reps[v] = find(v);
  return reps;
}

namespace {
constexpr int kCacheSize = 32;

float VertexScore(int cachePosition, uint32_t remaining) {
  if (remaining == 0) return -1.0f;
  float score = 0.0f;
  if (cachePosition >= 0) {
    // The last triangle's three vertices score the same whatever their order.
    score = cachePosition < 3 ? 0.75f
                              : std::pow(1.0f - float(cachePosition - 3) / float(kCacheSize - 3), 1.5f);
  }
  // Vertices with few triangles left get priority, so they leave the cache for good.
  return score + 2.0f / std::sqrt(float(remaining));
}
}  // namespace

std::vector<uint32_t> VertexCacheOrder(const std::vector<uint32_t>& indices, const std::vector<uint32_t>& faces,
                                       uint32_t vertexCount) {
  const uint32_t count = uint32_t(faces.size());
  std::vector<uint32_t> order;
  order.reserve(count);
  std::vector<uint32_t> remaining(vertexCount, 0), offsets(vertexCount + 1, 0), triangles;
  for (uint32_t f : faces)
    for (uint32_t k = 0; k < 3; ++k) ++remaining[indices[f * 3 + k]];
  for (uint32_t v = 0; v < vertexCount; ++v) offsets[v + 1] = offsets[v] + remaining[v];
  triangles.resize(offsets[vertexCount]);
  std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
  for (uint32_t t = 0; t < count; ++t)
    for (uint32_t k = 0; k < 3; ++k) triangles[fill[indices[faces[t] * 3 + k]]++] = t;

  std::vector<int> cachePosition(vertexCount, -1);
  std::vector<float> vertexScore(vertexCount);
  for (uint32_t v = 0; v < vertexCount; ++v) vertexScore[v] = VertexScore(-1, remaining[v]);
  std::vector<float> triangleScore(count);
  std::vector<bool> emitted(count, false);
  for (uint32_t t = 0; t < count; ++t)
    for (uint32_t k = 0; k < 3; ++k) triangleScore[t] += vertexScore[indices[faces[t] * 3 + k]];

  std::vector<uint32_t> cache;
  uint32_t scan = 0;
  while (order.size() < count) {
    // Best triangle touching the cache; when none is left there, the best anywhere.
    uint32_t best = kNoFace;
    float bestScore = -1.0f;
    for (uint32_t v : cache)
      for (uint32_t i = offsets[v]; i < offsets[v + 1]; ++i) {
        const uint32_t t = triangles[i];
        if (!emitted[t] && triangleScore[t] > bestScore) bestScore = triangleScore[t], best = t;
      }
    if (best == kNoFace) {
      while (emitted[scan]) ++scan;
      best = scan;
      for (uint32_t t = scan; t < count; ++t)
        if (!emitted[t] && triangleScore[t] > bestScore) bestScore = triangleScore[t], best = t;
    }
    emitted[best] = true;
    order.push_back(faces[best]);

    std::vector<uint32_t> next;
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t v = indices[faces[best] * 3 + k];
      --remaining[v];
      if (std::find(next.begin(), next.end(), v) == next.end()) next.push_back(v);
    }
    for (uint32_t v : cache)
      if (std::find(next.begin(), next.end(), v) == next.end()) next.push_back(v);
    for (size_t i = kCacheSize; i < next.size(); ++i) cachePosition[next[i]] = -1;
    if (next.size() > size_t(kCacheSize)) next.resize(kCacheSize);
    // Rescore every vertex that moved, and the triangles around it.
    std::vector<uint32_t> touched = cache;
    touched.insert(touched.end(), next.begin(), next.end());
    for (size_t i = 0; i < next.size(); ++i) cachePosition[next[i]] = int(i);
    for (uint32_t v : touched) {
      const float updated = VertexScore(cachePosition[v], remaining[v]);
      const float delta = updated - vertexScore[v];
      if (delta == 0.0f) continue;
      vertexScore[v] = updated;
      for (uint32_t i = offsets[v]; i < offsets[v + 1]; ++i) triangleScore[triangles[i]] += delta;
    }
    cache.swap(next);
  }
  return order;
}

double AverageCacheMissRatio(const std::vector<uint32_t>& indices, uint32_t cacheSize) {
  std::deque<uint32_t> fifo;
  size_t misses = 0;
  for (uint32_t v : indices) {
    if (std::find(fifo.begin(), fifo.end(), v) != fifo.end()) continue;
    ++misses;
    fifo.push_back(v);
    if (fifo.size() > cacheSize) fifo.pop_front();
  }
  return indices.empty() ? 0.0 : double(misses) / double(indices.size() / 3);
}

}  // namespace quillomer::d3dx
