// The scene's culling tree: a hierarchy of boxes, each node listing the
// objects of its subtree. Once a frame every entered object loses its culled
// mark, then the nodes are classified against the six current frustum planes
// (Camera::GetFrustumPlanes): the objects of a node wholly outside become
// culled, a node wholly inside clears its objects without visiting its
// children, and a straddling node leaves the decision to its children.
// A coarse first test; the per-mesh tests do the fine work.
#pragma once

#include <vector>

#include "d3dx8math.h"

class CullingNode;
class CullingTree;

// The culling marks a drawable object carries (geometry objects derive from
// it): drawing skips an object whose culled and cullable marks are both set.
// An object leaves its tree when it is deleted; a copy is in no tree.
class Cullable {
 public:
  Cullable() = default;
  Cullable(const Cullable& other) : m_Cullable(other.m_Cullable) {}
  Cullable& operator=(const Cullable&) = delete;
  virtual ~Cullable();
  bool m_Culled = false;
  bool m_Cullable = true;
  // The node the object was entered in and its tree; null while it is in no
  // tree.
  CullingNode* m_CullingNode = nullptr;
  CullingTree* m_pCullingTree = nullptr;
};

struct CullingEntry {
  Cullable* object;
};

class CullingNode {
 public:
  CullingNode();
  ~CullingNode();
  CullingNode(const CullingNode&) = delete;
  CullingNode& operator=(const CullingNode&) = delete;

  // The box and its eight corners.
  void SetBox(const D3DXVECTOR3& minimum, const D3DXVECTOR3& maximum);
  // A new child node, owned by this one.
  CullingNode* AddChild();

  // visible: some corner strictly inside every plane; fullyInside: every
  // corner strictly inside every plane. A corner on a plane is outside it.
  void Classify(const D3DXPLANE planes[6]);
  void UpdateVisibility(const D3DXPLANE planes[6]);
  void Remove(const Cullable* object);

  std::vector<CullingNode*> m_Children;
  std::vector<CullingEntry*> m_Entries;  // not owned
  D3DXVECTOR3 m_Corners[8];
  D3DXVECTOR3 m_BoxMin, m_BoxMax;
  bool m_Visible;
  bool m_FullyInside;
};

class CullingTree {
 public:
  // The scene that owns the tree; not used by the tree itself.
  explicit CullingTree(void* scene = nullptr);
  ~CullingTree();
  CullingTree(const CullingTree&) = delete;
  CullingTree& operator=(const CullingTree&) = delete;

  // Enters the object in `node` (a node of this tree) and every node above
  // it. Nothing in the engine enters objects yet; the scene's loader is the
  // place that will.
  void Add(Cullable* object, CullingNode* node);
  // Clears every culled mark, then classifies from the root against the
  // current frustum planes. Nothing happens without entries or when off.
  void Update();
  void Update(const D3DXPLANE planes[6]);
  void ClearCulledFlags();
  // Takes the object out of every node; its culled mark becomes false. An
  // object that is not in the tree changes nothing.
  void Remove(Cullable* object);

  CullingNode* GetRoot() { return m_pRoot; }
  const std::vector<CullingEntry*>& GetEntries() const { return m_Entries; }

  void* m_pScene;
  std::vector<CullingEntry*> m_Entries;  // owned
  CullingNode* m_pRoot;
  bool m_Enabled;
};
