/*
 * Samples a height field over an object's bounding box by casting rays straight down, and turns
 * the hits into a grid of linked nodes for height queries, random picks and routes. Generation
 * must come first: it sizes the grid, creates nodes, removes those under obstacles, links the rest
 * and collects a flat node list, in that order. Positions become row and column indices, which
 * height and node lookups share. A route query picks a node near the start, floods the grid in
 * waves, walks the waves back from the target and thins the result. The grid owns the nodes;
 * links, lists and routes hold plain pointers, which die when the grid is created again.
 */
#include "animation/UnitSurface.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

#include "Implementation/VectorMath.h"
#include "utils/Log.h"
#include "utils/Random.h"

using AnimationMath::Distance;

// An index past the end gives a link with a null node, so a caller can step through the links
// until it meets one.
SurfaceLink SurfaceNode::GetLink(size_t index) const {
  if (index >= links.size()) return {0.0f, nullptr};
  return links[index];
}

// ---- Grid ----------------------------------------------------------------------------------------------------------

SurfaceGrid::SurfaceGrid()
    : m_bNodeListCollected(false),
      m_ExtentX(0.0f),
      m_ExtentY(0.0f),
      m_CellY(0.0f),
      m_CellX(0.0f),
      m_MinX(0.0f),
      m_MinY(0.0f),
      m_RowCount(0),
      m_ColumnCount(0),
      m_MinZ(FLT_MAX),
      m_MaxZ(-FLT_MAX),
      m_bRouteFound(false) {}

SurfaceGrid::~SurfaceGrid() = default;

void SurfaceGrid::Create(float minX, float minY, float extentX, float extentY) {
  m_MinX = minX, m_MinY = minY;
  m_ExtentX = extentX, m_ExtentY = extentY;
  m_RowCount = m_ColumnCount = kCells;
  m_CellX = extentX / float(kCells);
  m_CellY = extentY / float(kCells);
  // The limits start inverted so that the first height sets both: after a single WidenHeights(5),
  // minimum and maximum are both 5.
  m_MinZ = FLT_MAX, m_MaxZ = -FLT_MAX;
  m_Rows.clear();
  // Nodes sit on cell corners, so each side needs one more node than it has cells: 4 cells in a
  // row have 5 corners. Clearing the rows first destroys the old nodes.
  m_Rows.resize(kCells + 1);
  for (auto& row : m_Rows) row.resize(kCells + 1);
  m_NodeList.clear();
  m_bNodeListCollected = false;
  m_WaveA.clear(), m_WaveB.clear();
}

// Null means either outside the grid or an empty slot. Callers rely on this and pass neighbour
// indices such as i - 1 without checking them.
SurfaceNode* SurfaceGrid::GetNode(int i, int j) const {
  if (i < 0 || j < 0 || i >= int(m_Rows.size()) || j >= int(m_Rows[i].size())) return nullptr;
  return m_Rows[i][j].get();
}

// The indices are not checked here, unlike in GetNode, and must lie within the rows made by
// Create. A node already in the slot is destroyed.
SurfaceNode* SurfaceGrid::CreateNode(int i, int j, float x, float y, float z) {
  auto node = std::make_unique<SurfaceNode>();
  node->x = x, node->y = y, node->z = z;
  node->wave = INT_MAX;
  node->links.reserve(8);
  m_Rows[i][j] = std::move(node);
  return m_Rows[i][j].get();
}

void SurfaceGrid::DeleteNode(int i, int j) {
  if (GetNode(i, j)) m_Rows[i][j].reset();
}

void SurfaceGrid::WidenHeights(float z) {
  m_MinZ = std::min(m_MinZ, z);
  m_MaxZ = std::max(m_MaxZ, z);
}

// Run this once, after the last deletion: links are appended, so a second run would double them,
// and a node deleted later would leave its neighbours pointing at freed memory. Both ends apply
// the same conditions, so every link has its counterpart, which TracePath needs to walk backwards.
void SurfaceGrid::BuildLinks() {
  for (int i = 0; i < int(m_Rows.size()); ++i) {
    for (int j = 0; j < int(m_Rows[i].size()); ++j) {
      SurfaceNode* node = GetNode(i, j);
      if (!node) continue;
      auto link = [node](SurfaceNode* other) {
        if (other) node->links.push_back({Distance(node->GetPosition(), other->GetPosition()), other});
      };
      SurfaceNode* up = GetNode(i - 1, j);
      SurfaceNode* right = GetNode(i, j + 1);
      SurfaceNode* down = GetNode(i + 1, j);
      SurfaceNode* left = GetNode(i, j - 1);
      link(up), link(right), link(down), link(left);
      // A diagonal only where both axis neighbours beside it exist: no link
      // cuts the corner of a hole.
      if (up) {
        if (left) link(GetNode(i - 1, j - 1));
        if (right) link(GetNode(i - 1, j + 1));
      }
      if (down) {
        if (left) link(GetNode(i + 1, j - 1));
        if (right) link(GetNode(i + 1, j + 1));
      }
    }
  }
}

// The list is collected on the first call and reused until Create resets the flag. DeleteNode does
// not touch it, so nodes must be deleted before the first call.
SurfaceNode* SurfaceGrid::GetRandomNode() {
  if (!m_bNodeListCollected) {
    m_NodeList.clear();
    for (auto& row : m_Rows)
      for (auto& slot : row)
        if (slot) m_NodeList.push_back(slot.get());
    m_bNodeListCollected = true;
  }
  if (m_NodeList.empty()) return nullptr;
  return m_NodeList[Rand() % int(m_NodeList.size())];
}

static int TruncatedIndex(float value) {
  // Converting a float outside int's range is undefined; anything this far
  // out is simply "outside" to every caller.
  const float limit = float(SurfaceGrid::kFarOutside);
  // The negated comparison also catches NaN, which fails every comparison and so ends up as
  // outside.
  if (!(value > -limit)) return -SurfaceGrid::kFarOutside;
  if (!(value < limit)) return SurfaceGrid::kFarOutside;
  // The conversion cuts towards zero rather than rounding down: 2.9 gives 2, and -0.5 gives 0.
  return int(value);
}

int SurfaceGrid::CellColumn(float x) const { return TruncatedIndex((x - m_MinX) / m_CellX); }
int SurfaceGrid::CellRow(float y) const { return TruncatedIndex((y - m_MinY) / m_CellY); }

// Breadth-first search: each pass labels the unvisited neighbours of the current front with the
// next wave number, so the route found has the fewest links, not necessarily the shortest length.
// On a chain start, a, b, target the labels are -1, 1, 2, 3. The start must differ from the
// target, because the start is never entered again and so would never be reported as found.
bool SurfaceGrid::FindPath(SurfaceNode* start, SurfaceNode* target) {
  for (auto& row : m_Rows)
    for (auto& slot : row)
      if (slot) slot->wave = INT_MAX;
  m_WaveA.clear(), m_WaveB.clear();
  m_bRouteFound = false;
  m_WaveA.push_back(start);
  // Any value other than INT_MAX marks the start as visited; -1 also keeps it apart from the
  // numbered waves.
  start->wave = -1;
  int wave = 0;
  while (!m_WaveA.empty()) {
    ++wave;
    for (SurfaceNode* node : m_WaveA) {
      for (const SurfaceLink& link : node->links) {
        if (link.node->wave != INT_MAX) continue;
        link.node->wave = wave;
        m_WaveB.push_back(link.node);
        if (link.node == target) {
          // Only the fronts are cleared. The wave numbers stay in the nodes, since TracePath reads
          // them next.
          m_WaveA.clear(), m_WaveB.clear();
          m_bRouteFound = true;
          return true;
        }
      }
    }
    std::swap(m_WaveA, m_WaveB);
    m_WaveB.clear();
  }
  return false;
}

// Walks from the target down the wave numbers left by a successful FindPath, then reverses the
// list so that it runs from start to target.
void SurfaceGrid::TracePath(SurfaceNode* start, SurfaceNode* target, std::vector<SurfaceNode*>& route) const {
  route.push_back(target);
  SurfaceNode* current = target;
  while (current != start) {
    SurfaceNode* previous = nullptr;
    // The start carries -1, not 0, so the search for the preceding wave cannot find it from wave
    // 1; it is recognised by its pointer instead.
    for (const SurfaceLink& link : current->links)
      if (link.node == start) previous = start;
    if (!previous) {
      float shortest = FLT_MAX;
      for (const SurfaceLink& link : current->links) {
        // Among neighbours one wave earlier the shortest link wins. At wave 3, with two neighbours
        // of wave 2 at lengths 1 and 1.41, the one at 1 is taken. Unreached nodes hold INT_MAX and
        // never match.
        if (link.node->wave == current->wave - 1 && link.length < shortest) {
          shortest = link.length;
          previous = link.node;
        }
      }
    }
    if (!previous) break;  // cannot happen after a successful search
    current = previous;
    route.push_back(current);
  }
  std::reverse(route.begin(), route.end());
}

// Drops a node when the one after it is still within reach of the last node kept. With cells of 1
// by 1 the reach is 3: a level, straight route through x = 0, 1, 2, 3, 4, 5 becomes 0, 2, 4, 5.
// The first and last nodes always remain.
void SurfaceGrid::SimplifyPath(std::vector<SurfaceNode*>& route) const {
  if (route.size() < 3) return;
  const float reach = 1.5f * (m_CellX + m_CellY);
  size_t anchor = 0, candidate = 1;
  while (candidate + 1 < route.size()) {
    if (Distance(route[candidate + 1]->GetPosition(), route[anchor]->GetPosition()) < reach) {
      // The candidate index stays put, because erasing moves the next node into its place.
      route.erase(route.begin() + candidate);
    } else {
      anchor = candidate;
      ++candidate;
    }
  }
}

// ---- Surface -------------------------------------------------------------------------------------------------------

CUnitSurface::CUnitSurface() : m_bGenerated(false) {}

CUnitSurface::~CUnitSurface() = default;

bool CUnitSurface::Generate(const SurfaceSource* source) {
  // Without a source the function leaves before touching the grid, so an earlier surface remains
  // usable.
  if (!source) {
    g_Log.Printf("Error while generating surface. Object to generate surface does not exist.\n");
    return false;
  }
  const D3DXVECTOR3 lo = source->boxMin, hi = source->boxMax;
  m_Grid.Create(lo.x, lo.y, hi.x - lo.x, hi.y - lo.y);
  const float cellX = m_Grid.GetCellX(), cellY = m_Grid.GetCellY();
  const D3DXVECTOR3 down(0.0f, 0.0f, -1.0f);
  for (int i = 0; i <= SurfaceGrid::kCells; ++i) {
    for (int j = 0; j <= SurfaceGrid::kCells; ++j) {
      const float x = lo.x + float(j) * cellX, y = lo.y + float(i) * cellY;
      D3DXVECTOR3 hit;
      // The ray starts one unit above the top of the box so that it begins clear of the highest
      // point. A miss leaves the slot empty, which makes a hole in the surface.
      if (source->intersectRay && source->intersectRay(&hit, D3DXVECTOR3(x, y, hi.z + 1.0f), down)) {
        m_Grid.CreateNode(i, j, x, y, hit.z);
        m_Grid.WidenHeights(hit.z);
      }
    }
  }
  // Obstacles are tested over the cells: the nodes of the last row and the
  // last column stay whatever covers them.
  for (const SurfaceSource& obstacle : m_Obstacles) {
    for (int i = 0; i < SurfaceGrid::kCells; ++i) {
      for (int j = 0; j < SurfaceGrid::kCells; ++j) {
        SurfaceNode* node = m_Grid.GetNode(i, j);
        if (!node || !obstacle.intersectRay) continue;
        D3DXVECTOR3 hit;
        // Any hit removes the node; the height of the hit is not compared with the node's own.
        if (obstacle.intersectRay(&hit, D3DXVECTOR3(node->x, node->y, obstacle.boxMax.z + 1.0f), down))
          m_Grid.DeleteNode(i, j);
      }
    }
  }
  m_Grid.BuildLinks();
  // The call is needed for its side effect: FindNearestNode is const and reads the list without
  // being able to fill it.
  m_Grid.GetRandomNode();  // collects the node list
  m_bGenerated = true;
  return true;
}

// Returns false, with the output unwritten, unless all four corners of the cell exist. Before
// generation it returns true, also without writing, so true alone does not prove that a height was
// set.
bool CUnitSurface::GetSurfacePoint(D3DXVECTOR3* out, float x, float y) const {
  if (!m_bGenerated) return true;
  const int i = m_Grid.CellRow(y), j = m_Grid.CellColumn(x);
  const SurfaceNode* A = m_Grid.GetNode(i, j);
  const SurfaceNode* B = m_Grid.GetNode(i, j + 1);
  const SurfaceNode* C = m_Grid.GetNode(i + 1, j);
  const SurfaceNode* D = m_Grid.GetNode(i + 1, j + 1);
  if (!A || !B || !C || !D) return false;
  // Each cell is two triangles split along its diagonal from A to D.
  const float u = std::fabs(x - A->x) / m_Grid.GetCellX();
  const float v = std::fabs(y - A->y) / m_Grid.GetCellY();
  // u and v are the fractions across the cell in x and y. At u = 0.5, v = 0.25 the point lies on
  // B's side of the diagonal, otherwise C completes the triangle.
  const SurfaceNode* base = v <= u ? B : C;
  const D3DXVECTOR3 b = base->GetPosition();
  const D3DXVECTOR3 toA = A->GetPosition() - b, toD = D->GetPosition() - b;
  D3DXVECTOR3 n;
  D3DXVec3Cross(&n, &toA, &toD);
  if (n.z == 0.0f) return false;  // a box with no extent in x or y has no cells
  // Solves the triangle's plane for z. With unit cells and heights A = 0, B = 1, D = 1, the normal
  // is (1, 0, -1), and x = 0.5 gives 1 - 0.5 = 0.5.
  const float z = b.z - (n.x * (x - b.x) + n.y * (y - b.y)) / n.z;
  *out = D3DXVECTOR3(x, y, z);
  return true;
}

bool CUnitSurface::SnapToSurface(float x, float y, D3DXVECTOR3* position) const {
  if (!m_bGenerated) return true;
  if (GetSurfacePoint(position, x, y)) return true;
  // No height under (x, y): the position stays; it is on the surface when a
  // node is near it. A surface without nodes has none.
  const SurfaceNode* node = FindNearestNode(*position);
  if (!node) return false;
  // The tolerance is one cell width plus one cell height: with cells of 2 by 3, a node up to 5
  // away is accepted.
  return Distance(node->GetPosition(), *position) <= m_Grid.GetCellX() + m_Grid.GetCellY();
}

// Inside or close to the grid, nearness is counted in square rings of cells: the first node met on
// the smallest ring is returned without measuring distances. Null comes back when no node is
// found.
SurfaceNode* CUnitSurface::FindNearestNode(const D3DXVECTOR3& p) const {
  const int i = m_Grid.CellRow(p.y), j = m_Grid.CellColumn(p.x);
  const int cells = SurfaceGrid::kCells;
  if (i < 0 || i >= cells || j < 0 || j >= cells) {
    const int64_t di = i < 0 ? -int64_t(i) : int64_t(i) - cells;
    const int64_t dj = j < 0 ? -int64_t(j) : int64_t(j) - cells;
    // The larger overshoot decides. With 100 nodes, a point 10 cells outside gives 10 * 10 >= 100
    // and scans the list. The 64-bit type keeps the square from overflowing for far-off indices.
    const int64_t d = std::max(di, dj);
    const std::vector<SurfaceNode*>& nodes = m_Grid.GetNodeList();
    // Far outside, the rings would search long for the first node: compare
    // distances over the whole list instead.
    if (d * d >= int64_t(nodes.size())) {
      SurfaceNode* best = nullptr;
      float bestDistance = FLT_MAX;
      for (SurfaceNode* node : nodes) {
        const float distance = Distance(node->GetPosition(), p);
        if (distance < bestDistance) bestDistance = distance, best = node;
      }
      return best;
    }
  }
  if (SurfaceNode* node = m_Grid.GetNode(i, j)) return node;
  for (int r = 1; r <= cells + 1; ++r) {
    for (int c = j - r; c <= j + r; ++c) {
      if (SurfaceNode* node = m_Grid.GetNode(i - r, c)) return node;
      if (SurfaceNode* node = m_Grid.GetNode(i + r, c)) return node;
    }
    // The corners of the ring were covered by the rows above, so the columns leave them out.
    for (int q = i - r + 1; q <= i + r - 1; ++q) {
      if (SurfaceNode* node = m_Grid.GetNode(q, j - r)) return node;
      if (SurfaceNode* node = m_Grid.GetNode(q, j + r)) return node;
    }
  }
  return nullptr;
}

SurfaceNode* CUnitSurface::FindNodeNear(float x, float y) const {
  if (!m_bGenerated) return nullptr;
  const int i = m_Grid.CellRow(y), j = m_Grid.CellColumn(x);
  // Tries the node at the point's own index first, then the eight around it, and returns the first
  // that exists.
  const int order[9][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  for (const auto& step : order)
    if (SurfaceNode* node = m_Grid.GetNode(i + step[0], j + step[1])) return node;
  return nullptr;
}

SurfaceNode* CUnitSurface::GetRandomNode() {
  if (!m_bGenerated) return nullptr;
  return m_Grid.GetRandomNode();
}

SurfaceNode* CUnitSurface::GetRandomNodeInRange(const D3DXVECTOR3& p, float minDistance, float maxDistance) const {
  if (!m_bGenerated) return nullptr;
  const int ic = m_Grid.CellRow(p.y), jc = m_Grid.CellColumn(p.x);
  const float cellX = m_Grid.GetCellX(), cellY = m_Grid.GetCellY();
  const int last = SurfaceGrid::kCells - 1;
  // The window reaches as far as the maximum distance: a window sized by the
  // minimum would leave out nodes that the band allows.
  const int j0 = std::max(0, TruncatedIndex(float(jc) - maxDistance / cellX));
  const int j1 = std::min(TruncatedIndex(float(jc) + maxDistance / cellX), last);
  const int i0 = std::max(0, TruncatedIndex(float(ic) - maxDistance / cellY));
  const int i1 = std::min(TruncatedIndex(float(ic) + maxDistance / cellY), last);
  std::vector<SurfaceNode*> candidates;
  for (int j = j0; j <= j1; ++j) {
    for (int i = i0; i <= i1; ++i) {
      // Distances run between grid indices, ignoring height and the position inside the cell. With
      // cells of 2 by 2 and a band from 3 to 5, an offset of (1, 1) gives 2.83 and is left out,
      // while (2, 0) gives 4 and qualifies.
      const float dx = float(jc - j) * cellX, dy = float(ic - i) * cellY;
      const float distance = std::sqrt(dx * dx + dy * dy);
      if (distance < minDistance || distance > maxDistance) continue;
      if (SurfaceNode* node = m_Grid.GetNode(i, j)) candidates.push_back(node);
    }
  }
  if (candidates.empty()) return nullptr;
  return candidates[Rand() % int(candidates.size())];
}

SurfaceNode* CUnitSurface::FindStartNode(const D3DXVECTOR3& start, SurfaceNode* target) const {
  const D3DXVECTOR3 T = target->GetPosition();
  // Standing exactly on the target yields null, which FindPath reports as false with an empty
  // route. It also keeps the vector to the target from having zero length in the division below.
  if (start == T) return nullptr;
  const int i = m_Grid.CellRow(start.y), j = m_Grid.CellColumn(start.x);
  const int corners[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  const D3DXVECTOR3 toTarget = T - start;
  SurfaceNode* chosen = nullptr;
  float best = 0.0f;
  for (const auto& corner : corners) {
    SurfaceNode* node = m_Grid.GetNode(i + corner[0], j + corner[1]);
    if (!node) continue;
    // A start exactly on a corner needs no choice, and returning here keeps the second length in
    // the division above zero.
    if (node->GetPosition() == start) return node;
    const D3DXVECTOR3 toCorner = node->GetPosition() - start;
    // Only corners towards the target count; of equal ones the later wins.
    const float cosine = D3DXVec3Dot(&toTarget, &toCorner) / (D3DXVec3Length(&toTarget) * D3DXVec3Length(&toCorner));
    if (cosine >= best) best = cosine, chosen = node;
  }
  return chosen ? chosen : FindNearestNode(start);
}

// The route is cleared before the search, so a failure after the argument checks leaves it empty.
// Its nodes still belong to the grid and must not be deleted by the caller.
bool CUnitSurface::FindPath(const D3DXVECTOR3& start, SurfaceNode* target, std::vector<SurfaceNode*>* route) {
  if (!m_bGenerated || !target || !route) return false;
  route->clear();
  SurfaceNode* first = FindStartNode(start, target);
  if (!first) return false;
  // This case has to be handled here, because the grid search never reports a start that is its
  // own target.
  if (first == target) {
    route->push_back(target);
    return true;
  }
  if (!m_Grid.FindPath(first, target)) return false;
  m_Grid.TracePath(first, target, *route);
  m_Grid.SimplifyPath(*route);
  return true;
}
