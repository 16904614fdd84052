#include "scene/OccluderSet.h"

#include <gtest/gtest.h>

#include <vector>

#include "utils/FastMath.h"

namespace {

// A camera at `eye` looking at `at`, 90 degrees wide, and its frustum planes.
struct View {
  View(D3DXVECTOR3 eye, D3DXVECTOR3 at) : eye(eye) {
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 3.14159265f / 2, 1.0f, 0.5f, 100.0f);
    const D3DXMATRIX viewProjection = view * projection;
    ExtractFrustumPlanes(viewProjection, planes);
  }
  D3DXVECTOR3 eye;
  D3DXPLANE planes[6];
};

// A 2 x 2 square in the plane z = 0, centred on the origin, moved by its
// object's world matrix.
struct SquareOccluder {
  void AddTo(OccluderSet& set) { set.AddOccluder(&object, D3DXVECTOR3(-1, -1, 0), D3DXVECTOR3(1, 1, 0)); }
  Object object{"Occluder"};
  D3DXMATRIX& world = object.m_World;
};

TEST(OccluderSetTest, WithoutOccludersNothingIsBuiltOrHidden) {
  OccluderSet set;
  const View view({0, 0, -10}, {0, 0, 0});
  set.BuildVolumes(nullptr, view.eye, view.planes);
  EXPECT_FALSE(set.HasOccluders());
  EXPECT_TRUE(set.GetVolumes().empty());
  const D3DXVECTOR3 anywhere(0, 0, 10);
  EXPECT_FALSE(set.Hides(&anywhere, 1));
}

TEST(OccluderSetTest, TheBoxGivesTheRectanglesCorners) {
  OccluderSet set;
  Object occluder("Occluder");
  set.AddOccluder(&occluder, D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(4, 5, 3));
  const D3DXVECTOR3* q = set.GetOccluders()[0].corners;
  EXPECT_EQ(q[0], D3DXVECTOR3(1, 2, 3));
  EXPECT_EQ(q[1], D3DXVECTOR3(1, 5, 3));
  EXPECT_EQ(q[2], D3DXVECTOR3(4, 5, 3));
  EXPECT_EQ(q[3], D3DXVECTOR3(4, 2, 3));
  EXPECT_TRUE(set.HasOccluders());
}

TEST(OccluderSetTest, TheHiddenRegionLiesBehindTheOccluderFromEitherSide) {
  const struct {
    const char* name;
    float eyeZ;
    std::vector<D3DXVECTOR3> mesh;
    bool hidden;
  } cases[] = {
      {"behind, seen from -z", -10, {{0, 0, 3}, {0.5f, 0.5f, 8}}, true},
      {"behind, seen from +z", 10, {{0, 0, -3}, {0.5f, 0.5f, -8}}, true},
      {"in front, seen from -z", -10, {{0, 0, -3}}, false},
      {"in front, seen from +z", 10, {{0, 0, 3}}, false},
      {"beside the shadow", -10, {{3, 0, 3}}, false},
      {"straddles a side plane", -10, {{0, 0, 3}, {3, 0, 3}}, false},
      {"wider than the occluder at its distance", -10, {{-1.5f, 0, 10}, {1.5f, 0, 10}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OccluderSet set;
    SquareOccluder square;
    square.AddTo(set);
    const View view({0, 0, c.eyeZ}, {0, 0, 0});
    set.BuildVolumes(nullptr, view.eye, view.planes);
    ASSERT_EQ(set.GetVolumes().size(), 1u);
    EXPECT_EQ(set.Hides(c.mesh.data(), c.mesh.size()), c.hidden);
  }
}

TEST(OccluderSetTest, VolumesFollowTheObjectAndSkipWhatIsOutOfView) {
  OccluderSet set;
  SquareOccluder near, moved;
  near.AddTo(set);
  D3DXMatrixTranslation(&moved.world, 100, 0, 0);
  moved.AddTo(set);
  const View view({0, 0, -10}, {0, 0, 0});
  set.BuildVolumes(nullptr, view.eye, view.planes);
  ASSERT_EQ(set.GetVolumes().size(), 1u) << "the occluder 100 units aside lies outside the view";
  EXPECT_EQ(set.GetVolumes()[0].object, &near.object);

  // Moving the object moves its volume at the next build.
  D3DXMatrixTranslation(&near.world, 0, 0, 5);
  set.BuildVolumes(nullptr, view.eye, view.planes);
  const D3DXVECTOR3 betweenOldAndNew(0, 0, 3), behindNew(0, 0, 7);
  EXPECT_FALSE(set.Hides(&betweenOldAndNew, 1));
  EXPECT_TRUE(set.Hides(&behindNew, 1));
  EXPECT_EQ(set.GetVolumes()[0].corners[2], D3DXVECTOR3(1, 1, 5));
}

TEST(OccluderSetTest, DegenerateOccludersHideNothing) {
  OccluderSet set;
  Object line("Occluder");
  // A box flat in two directions: its four corners lie on one line.
  set.AddOccluder(&line, D3DXVECTOR3(-1, 0, 0), D3DXVECTOR3(1, 0, 0));
  const View view({0, 0, -10}, {0, 0, 0});
  set.BuildVolumes(nullptr, view.eye, view.planes);
  EXPECT_TRUE(set.GetVolumes().empty());
  const D3DXVECTOR3 behind(0, 0, 5);
  EXPECT_FALSE(set.Hides(&behind, 1));
}

TEST(OccluderSetTest, TheAppliedCameraGivesTheEyeAndTheViewPlanes) {
  // A camera 30 above the square (beyond the default near plane of 10)
  // looking down (its negative local Z is the world's -Z), published by
  // Apply.
  Camera camera("camera");
  D3DXMatrixTranslation(&camera.m_World, 0, 0, 30);
  camera.Apply(nullptr);
  OccluderSet set;
  SquareOccluder square;
  square.AddTo(set);
  set.BuildVolumes(&camera);
  ASSERT_EQ(set.GetVolumes().size(), 1u);
  EXPECT_EQ(set.GetCamera(), &camera);
  const D3DXVECTOR3 below(0.2f, 0.2f, -5), above(0.2f, 0.2f, 5);
  EXPECT_TRUE(set.Hides(&below, 1));
  EXPECT_FALSE(set.Hides(&above, 1));

  // Looking away from the square, it yields no volume.
  D3DXMatrixTranslation(&camera.m_World, 0, 0, -30);
  camera.Apply(nullptr);
  set.BuildVolumes(&camera);
  EXPECT_TRUE(set.GetVolumes().empty());
}

}  // namespace
