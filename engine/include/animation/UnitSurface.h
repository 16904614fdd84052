// A walkable height field made from a scene object: a grid of 20 x 20 cells
// over the object's world box in x and y, with a height node at each of the
// 21 x 21 corners where a vertical ray hits the object, linked to its
// neighbours. Movers put positions on the ground with SnapToSurface; paths
// project onto it and route over it; random destinations are picked from it.
//
// Grid convention: rows run along y, columns along x; slot (i, j) lies at
// x = minX + j cellX, y = minY + i cellY. Up is +z.
//
// The surface reads its source through SurfaceSource: the world box and a
// nearest-hit ray test, the two things a geometry object offers for it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "d3dx8math.h"

struct SurfaceNode;

struct SurfaceLink {
  float length;  // 3-D distance between the two nodes
  SurfaceNode* node;
};

struct SurfaceNode {
  float x, y, z;
  int wave;  // INT_MAX marks a node that a route search has not reached
  std::vector<SurfaceLink> links;

  D3DXVECTOR3 GetPosition() const { return D3DXVECTOR3(x, y, z); }
  float GetHeight() const { return z; }
  size_t GetLinkCount() const { return links.size(); }
  // {0, null} out of range.
  SurfaceLink GetLink(size_t index) const;
};

// What a surface is generated from, and what an obstacle is: the world-space
// box and a ray test that gives the hit nearest to the origin.
struct SurfaceSource {
  D3DXVECTOR3 boxMin;
  D3DXVECTOR3 boxMax;
  std::function<bool(D3DXVECTOR3* hit, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction)> intersectRay;
};

class SurfaceGrid {
 public:
  static constexpr int kCells = 20;  // cells per row and per column; a fixed size, not a setting

  SurfaceGrid();
  ~SurfaceGrid();
  SurfaceGrid(const SurfaceGrid&) = delete;
  SurfaceGrid& operator=(const SurfaceGrid&) = delete;

  // Empty slots over the box corner and extent; drops any earlier nodes.
  void Create(float minX, float minY, float extentX, float extentY);
  // The node of a slot; null for an empty slot or one outside the table.
  SurfaceNode* GetNode(int i, int j) const;
  SurfaceNode* CreateNode(int i, int j, float x, float y, float z);
  void DeleteNode(int i, int j);
  void BuildLinks();
  // Collects the node list on its first call (it is never rebuilt), then
  // picks from it with the engine's random numbers.
  SurfaceNode* GetRandomNode();
  const std::vector<SurfaceNode*>& GetNodeList() const { return m_NodeList; }

  // Cell index of a coordinate, truncated toward zero; values far outside
  // the grid (or not numbers) come back as kFarOutside with their sign.
  int CellColumn(float x) const;
  int CellRow(float y) const;
  static constexpr int kFarOutside = 1 << 20;

  // Breadth-first waves from start until target is reached.
  bool FindPath(SurfaceNode* start, SurfaceNode* target);
  // Walks the waves back from target to start; the list runs start .. target.
  void TracePath(SurfaceNode* start, SurfaceNode* target, std::vector<SurfaceNode*>& route) const;
  // Drops the nodes that lie closer to the kept one before them than 1.5
  // cells; the first and the last stay.
  void SimplifyPath(std::vector<SurfaceNode*>& route) const;

  int GetRowCount() const { return m_RowCount; }
  int GetColumnCount() const { return m_ColumnCount; }
  float GetCellX() const { return m_CellX; }
  float GetCellY() const { return m_CellY; }
  float GetMinX() const { return m_MinX; }
  float GetMinY() const { return m_MinY; }
  float GetMinZ() const { return m_MinZ; }
  float GetMaxZ() const { return m_MaxZ; }
  void WidenHeights(float z);

 private:
  std::vector<std::vector<std::unique_ptr<SurfaceNode>>> m_Rows;
  bool m_bNodeListCollected;
  std::vector<SurfaceNode*> m_NodeList;
  float m_ExtentX, m_ExtentY;
  float m_CellY, m_CellX;
  float m_MinX, m_MinY;
  int m_RowCount, m_ColumnCount;
  float m_MinZ, m_MaxZ;
  std::vector<SurfaceNode*> m_WaveA, m_WaveB;
  bool m_bRouteFound;
};

class CUnitSurface {
 public:
  CUnitSurface();
  ~CUnitSurface();
  CUnitSurface(const CUnitSurface&) = delete;
  CUnitSurface& operator=(const CUnitSurface&) = delete;

  // Objects whose footprint removes nodes when the surface is generated.
  void AddObstacle(const SurfaceSource& obstacle) { m_Obstacles.push_back(obstacle); }
  // Samples the grid with 441 vertical rays, removes the nodes under
  // obstacles, links the rest. A null source logs and fails.
  bool Generate(const SurfaceSource* source);
  bool IsGenerated() const { return m_bGenerated; }

  // The point on the surface under (x, y). False where the cell under it
  // lacks a corner (also on the far edges of the box).
  bool GetSurfacePoint(D3DXVECTOR3* out, float x, float y) const;
  // Moves the position onto the surface under (x, y). Where there is no
  // height it stays where it is: true when it is still within one cell width
  // plus one cell depth of a node, false when it is off the surface.
  bool SnapToSurface(float x, float y, D3DXVECTOR3* position) const;
  // The first node of the rings around the point's cell; far outside the
  // grid, the nearest node by distance.
  SurfaceNode* FindNearestNode(const D3DXVECTOR3& point) const;
  // A corner of the cell under (x, y) or of a cell next to it.
  SurfaceNode* FindNodeNear(float x, float y) const;
  SurfaceNode* GetRandomNode();
  // A node whose grid distance from the point's cell lies in [min, max].
  SurfaceNode* GetRandomNodeInRange(const D3DXVECTOR3& point, float minDistance, float maxDistance) const;
  // A route of nodes from near the start to the target, thinned out.
  bool FindPath(const D3DXVECTOR3& start, SurfaceNode* target, std::vector<SurfaceNode*>* route);

  const SurfaceGrid& GetGrid() const { return m_Grid; }

 private:
  SurfaceNode* FindStartNode(const D3DXVECTOR3& start, SurfaceNode* target) const;

  bool m_bGenerated;
  std::vector<SurfaceSource> m_Obstacles;
  SurfaceGrid m_Grid;
};
