/*
 * Hides objects whose boxes lie outside the view. An object's entry is listed in its own node and
 * in every node above it, so one test can settle a whole branch. Update clears all flags, then
 * walks down from the root and sets m_Culled, which GeomObject::Draw reads. The tree owns nodes
 * and entries; the objects belong to others, and each side detaches from the other when it is
 * destroyed.
 */
#include "scene/CullingTree.h"

#include <algorithm>

#include "scene/Camera.h"

CullingNode::CullingNode() : m_BoxMin(0, 0, 0), m_BoxMax(0, 0, 0), m_Visible(true), m_FullyInside(false) {
  for (D3DXVECTOR3& corner : m_Corners) corner = D3DXVECTOR3(0, 0, 0);
}

CullingNode::~CullingNode() {
  for (CullingNode* child : m_Children) delete child;
}

void CullingNode::SetBox(const D3DXVECTOR3& minimum, const D3DXVECTOR3& maximum) {
  m_BoxMin = minimum;
  m_BoxMax = maximum;
  // The bits of i choose the maximum for x, y and z: corner 5 has maximum x, minimum y, maximum z.
  for (int i = 0; i < 8; ++i)
    m_Corners[i] = D3DXVECTOR3(i & 1 ? maximum.x : minimum.x, i & 2 ? maximum.y : minimum.y,
                               i & 4 ? maximum.z : minimum.z);
}

CullingNode* CullingNode::AddChild() {
  m_Children.push_back(new CullingNode());
  return m_Children.back();
}

void CullingNode::Classify(const D3DXPLANE planes[6]) {
  m_Visible = true;
  m_FullyInside = false;
  int count = 0;
  for (int p = 0; p < 6; ++p) {
    int inside = 0;
    for (const D3DXVECTOR3& c : m_Corners)
      if (planes[p].a * c.x + planes[p].b * c.y + planes[p].c * c.z + planes[p].d > 0.0f) ++inside;
    // All eight corners behind one plane prove the box is outside. A box that merely straddles
    // planes counts as visible.
    if (inside == 0) {
      m_Visible = false;
      return;
    }
    count += inside;
  }
  // Six planes times eight corners.
  m_FullyInside = count == 48;
}

void CullingNode::UpdateVisibility(const D3DXPLANE planes[6]) {
  // The list includes everything below, so an empty one ends the whole branch.
  if (m_Entries.empty()) return;
  Classify(planes);
  if (m_Visible && m_FullyInside) {
    for (CullingEntry* entry : m_Entries) entry->object->m_Culled = false;
  } else if (m_Visible) {
    // Objects sitting at this very node aren't touched here and stay shown, because Update cleared
    // their flags beforehand.
    for (CullingNode* child : m_Children) child->UpdateVisibility(planes);
  } else {
    for (CullingEntry* entry : m_Entries) entry->object->m_Culled = true;
  }
}

void CullingNode::Remove(const Cullable* object) {
  auto it = std::find_if(m_Entries.begin(), m_Entries.end(),
                         [object](const CullingEntry* e) { return e->object == object; });
  if (it != m_Entries.end()) m_Entries.erase(it);
  for (CullingNode* child : m_Children) child->Remove(object);
}

CullingTree::CullingTree(void* scene) : m_pScene(scene), m_pRoot(new CullingNode()), m_Enabled(true) {}

Cullable::~Cullable() {
  if (m_pCullingTree) m_pCullingTree->Remove(this);
}

CullingTree::~CullingTree() {
  for (CullingEntry* entry : m_Entries) {
    entry->object->m_CullingNode = nullptr;
    entry->object->m_pCullingTree = nullptr;
    delete entry;
  }
  m_Entries.clear();
  delete m_pRoot;
}

namespace {
// Adds the entry on the way back from the target up to the root; if the target isn't found, no
// list changes.
bool EnterOnPath(CullingNode* at, CullingNode* target, CullingEntry* entry) {
  if (at == target) {
    at->m_Entries.push_back(entry);
    return true;
  }
  for (CullingNode* child : at->m_Children) {
    if (EnterOnPath(child, target, entry)) {
      at->m_Entries.push_back(entry);
      return true;
    }
  }
  return false;
}
}  // namespace

// A refused node leaves the object where it was.
void CullingTree::Add(Cullable* object, CullingNode* node) {
  auto* entry = new CullingEntry{object};
  if (!EnterOnPath(m_pRoot, node, entry)) {
    delete entry;  // a node of another tree
    return;
  }
  // An object is in one tree at one node: a second entry would outlive the
  // first removal.
  if (object->m_pCullingTree) object->m_pCullingTree->Remove(object);
  m_Entries.push_back(entry);
  object->m_CullingNode = node;
  object->m_pCullingTree = this;
}

void CullingTree::ClearCulledFlags() {
  for (CullingEntry* entry : m_Entries) entry->object->m_Culled = false;
}

void CullingTree::Update() { Update(Camera::GetFrustumPlanes()); }

void CullingTree::Update(const D3DXPLANE planes[6]) {
  if (m_Entries.empty() || !m_Enabled) return;
  ClearCulledFlags();
  m_pRoot->UpdateVisibility(planes);
}

void CullingTree::Remove(Cullable* object) {
  auto it = std::find_if(m_Entries.begin(), m_Entries.end(),
                         [object](const CullingEntry* e) { return e->object == object; });
  if (it == m_Entries.end()) return;
  // The nodes compare through the entry, so it must leave their lists before it is deleted.
  m_pRoot->Remove(object);
  delete *it;
  m_Entries.erase(it);
  // An object taken out while hidden would otherwise stay hidden.
  object->m_Culled = false;
  object->m_CullingNode = nullptr;
  object->m_pCullingTree = nullptr;
}
