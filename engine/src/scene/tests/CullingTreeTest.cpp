#include "scene/CullingTree.h"

#include <gtest/gtest.h>

#include <memory>

#include "scene/GeomObject.h"

#include "utils/FastMath.h"

namespace {

// The frustum of a camera at the origin looking along +Z, 90 degrees wide,
// depth 1..100.
struct Frustum {
  Frustum() {
    D3DXMATRIX view, projection, viewProjection;
    const D3DXVECTOR3 eye(0, 0, 0), at(0, 0, 1), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 3.14159265f / 2, 1.0f, 1.0f, 100.0f);
    D3DXMatrixMultiply(&viewProjection, &view, &projection);
    ExtractFrustumPlanes(viewProjection, planes);
  }
  D3DXPLANE planes[6];
};

TEST(CullingTreeTest, NodesInsideOutsideAndStraddling) {
  const Frustum frustum;
  const struct {
    const char* name;
    D3DXVECTOR3 min, max;
    bool culled;
  } cases[] = {
      {"inside", {-1, -1, 10}, {1, 1, 12}, false},
      {"behind the camera", {-1, -1, -12}, {1, 1, -10}, true},
      {"beyond the far plane", {-1, -1, 200}, {1, 1, 210}, true},
      {"beside the view", {50, -1, 10}, {60, 1, 12}, true},
      {"straddling a side plane", {5, -1, 10}, {20, 1, 12}, false},
      // Corners exactly on the near plane count as outside it.
      {"touching the near plane from behind", {-1, -1, 0}, {1, 1, 1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CullingTree tree;
    tree.GetRoot()->SetBox(c.min, c.max);
    Cullable object;
    tree.Add(&object, tree.GetRoot());
    object.m_Culled = !c.culled;
    tree.Update(frustum.planes);
    EXPECT_EQ(object.m_Culled, c.culled);
  }
}

TEST(CullingTreeTest, AStraddlingNodeLeavesItToItsChildrenAndAnInsideOneDoesNot) {
  const Frustum frustum;
  CullingTree tree;
  CullingNode* root = tree.GetRoot();
  root->SetBox(D3DXVECTOR3(-100, -1, 10), D3DXVECTOR3(100, 1, 12));
  CullingNode* seen = root->AddChild();
  seen->SetBox(D3DXVECTOR3(-1, -1, 10), D3DXVECTOR3(1, 1, 12));
  CullingNode* aside = root->AddChild();
  aside->SetBox(D3DXVECTOR3(80, -1, 10), D3DXVECTOR3(100, 1, 12));
  Cullable inView, outOfView;
  tree.Add(&inView, seen);
  tree.Add(&outOfView, aside);
  EXPECT_EQ(root->m_Entries.size(), 2u);
  tree.Update(frustum.planes);
  EXPECT_FALSE(root->m_FullyInside);
  EXPECT_FALSE(inView.m_Culled);
  EXPECT_TRUE(outOfView.m_Culled);

  // A root wholly inside decides for everything below without visiting the
  // children (whose boxes would say otherwise).
  root->SetBox(D3DXVECTOR3(-1, -1, 10), D3DXVECTOR3(1, 1, 12));
  tree.Update(frustum.planes);
  EXPECT_TRUE(root->m_FullyInside);
  EXPECT_FALSE(outOfView.m_Culled);
  EXPECT_FALSE(aside->m_Visible);  // not visited: keeps its last verdict

  // Switched off, the tree leaves the marks alone.
  outOfView.m_Culled = true;
  tree.m_Enabled = false;
  tree.Update(frustum.planes);
  EXPECT_TRUE(outOfView.m_Culled);
}

TEST(CullingTreeTest, AMovedObjectLeavesTheTreeUnculled) {
  const Frustum frustum;
  CullingTree tree;
  tree.GetRoot()->SetBox(D3DXVECTOR3(-1, -1, -12), D3DXVECTOR3(1, 1, -10));
  Cullable moved, stays, stranger;
  tree.Add(&moved, tree.GetRoot());
  tree.Add(&stays, tree.GetRoot());
  tree.Update(frustum.planes);
  ASSERT_TRUE(moved.m_Culled);

  tree.Remove(&stranger);  // not in the tree: nothing changes
  EXPECT_EQ(tree.GetEntries().size(), 2u);
  tree.Remove(&moved);
  EXPECT_FALSE(moved.m_Culled);
  EXPECT_EQ(moved.m_CullingNode, nullptr);
  ASSERT_EQ(tree.GetRoot()->m_Entries.size(), 1u);
  EXPECT_EQ(tree.GetRoot()->m_Entries[0]->object, &stays);
  tree.Update(frustum.planes);
  EXPECT_FALSE(moved.m_Culled);
  EXPECT_TRUE(stays.m_Culled);
}

// A geometry object that moves leaves every node that lists it and the
// tree's entries; one that is deleted leaves the tree; a tree that goes first
// leaves its objects no pointer into it.
TEST(CullingTreeTest, AMovedOrDeletedGeometryObjectLeavesTheWholeTree) {
  const Frustum frustum;
  auto tree = std::make_unique<CullingTree>();
  tree->GetRoot()->SetBox(D3DXVECTOR3(-1, -1, -12), D3DXVECTOR3(1, 1, -10));
  CullingNode* leaf = tree->GetRoot()->AddChild();
  leaf->SetBox(D3DXVECTOR3(-1, -1, -12), D3DXVECTOR3(0, 0, -10));
  GeomObject moved("Moved");
  auto* deleted = new GeomObject("Deleted");
  GeomObject kept("Kept");
  for (GeomObject* object : {&moved, deleted, &kept}) tree->Add(object, leaf);
  ASSERT_EQ(tree->GetRoot()->m_Entries.size(), 3u);

  moved.OnTransformChanged();
  delete deleted;
  for (const CullingNode* node : {static_cast<const CullingNode*>(tree->GetRoot()), static_cast<const CullingNode*>(leaf)}) {
    ASSERT_EQ(node->m_Entries.size(), 1u);
    EXPECT_EQ(node->m_Entries[0]->object, &kept);
  }
  ASSERT_EQ(tree->GetEntries().size(), 1u);
  EXPECT_EQ(moved.m_pCullingTree, nullptr);
  tree->Update(frustum.planes);
  EXPECT_FALSE(moved.m_Culled);
  EXPECT_TRUE(kept.m_Culled);

  GeomObject copy(kept, "Copy", false);
  EXPECT_EQ(copy.m_CullingNode, nullptr) << "a copy is in no tree";
  tree.reset();
  EXPECT_EQ(kept.m_CullingNode, nullptr);
  EXPECT_EQ(kept.m_pCullingTree, nullptr);
}

}  // namespace
