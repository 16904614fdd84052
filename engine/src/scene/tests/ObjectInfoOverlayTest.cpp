/*
 * Checks how the overlay collects records, picks among them by screen position and prints the
 * picked one. The records add themselves to a shared list just by being constructed, so a test
 * declares its objects, clicks with PickAt and reads back the picked name, the debug flags or the
 * text items. They leave the list when they go out of scope, so a test has to keep them alive
 * while it clicks. The overlay and the text renderer outlast a single test, which is why the
 * fixture resets them first.
 */
#include "scene/ObjectInfoOverlay.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SceneTestSupport.h"
#include "scene/Camera.h"

using namespace scene_test;

namespace {

// A geometry object as the overlay sees it: under the cursor within a
// rectangle, at a distance the test sets, with meshes to list.
class PickableObject : public Object, public CObjectInformation {
 public:
  PickableObject(const std::string& name, float distance, int left = 0, int right = 100)
      : Object(name), m_Distance(distance), m_Left(left), m_Right(right) {}
  std::string GetInfoName() const override { return GetName(); }
  uint32_t GetVertexCount() const override { return 0; }
  uint32_t GetFaceCount() const override { return 0; }
  D3DXVECTOR3 GetInfoPosition() const override { return D3DXVECTOR3(m_World._41, m_World._42, m_World._43); }
  // The distance is written even on a miss, so the caller has to go by the return value. Both
  // edges count as hits and y is ignored: with the default 0 to 100, x = 100 hits and x = 101 does
  // not.
  bool Pick(int32_t x, int32_t, float& distance) override {
    distance = m_Distance;
    return x >= m_Left && x <= m_Right;
  }
  bool IsInfoVisible() const override { return true; }
  uint32_t* GetDebugFlags() override { return &m_DebugFlags; }
  const Object* GetInfoObject() const override { return this; }
  std::vector<MeshInformation> GetMeshInformation() const override { return m_Meshes; }

  float m_Distance;
  int m_Left, m_Right;
  // Lies outside the 0x3F that a pick adds, so a test can tell that the object's own bits survive:
  // 0x7F while picked, 0x40 again afterwards.
  uint32_t m_DebugFlags = 0x40;
  std::vector<MeshInformation> m_Meshes;
};

// A record that is no geometry object.
class OtherRecord : public CObjectInformation {
 public:
  std::string GetInfoName() const override { return "other"; }
  uint32_t GetVertexCount() const override { return 0; }
  uint32_t GetFaceCount() const override { return 0; }
  D3DXVECTOR3 GetInfoPosition() const override { return D3DXVECTOR3(0, 0, 0); }
  bool Pick(int32_t, int32_t, float& distance) override {
    distance = 1.0f;
    return true;
  }
  bool IsInfoVisible() const override { return true; }
};

class ObjectInfoOverlayTest : public ::testing::Test {
 protected:
  // A pick index, click position or camera pointer left by an earlier test would steer this one,
  // and leftover text would add to the item counts.
  void SetUp() override {
    overlay = GetObjectPickList();
    overlay->m_Picked = ObjectInfoOverlay::kNone;
    overlay->m_LastPickX = overlay->m_LastPickY = 0;
    overlay->SetCamera(nullptr);
    CTextRenderer::Instance()->Clear();
  }
  std::string PickedName() const {
    // The bounds check keeps kNone from being used as an index and turns it into "none".
    return overlay->m_Picked < overlay->m_Records.size() ? overlay->m_Records[overlay->m_Picked]->GetInfoName()
                                                         : "none";
  }
  ObjectInfoOverlay* overlay = nullptr;
};

TEST_F(ObjectInfoOverlayTest, RecordsRegisterThemselvesForTheirLifetime) {
  // Counted first because the shared list may already hold other records.
  const size_t before = GetObjectPickList()->GetRecords().size();
  {
    PickableObject a("a", 1), b("b", 2);
    EXPECT_EQ(overlay->GetRecords().size(), before + 2);
    EXPECT_EQ(overlay->GetRecords().back(), &b);
    EXPECT_TRUE(a.m_Enabled);
  }
  EXPECT_EQ(overlay->GetRecords().size(), before);
}

TEST_F(ObjectInfoOverlayTest, ClicksAtOneSpotStepThroughTheObjectsBehindIt) {
  // Declared out of distance order, so the expected order 5, 7, 9 cannot come from the list
  // itself. The smallest distance belongs to "aside", which covers x from 500 to 600 and must not
  // turn up at x = 50.
  PickableObject far("far", 9), near("near", 5), middle("middle", 7), aside("aside", 1, 500, 600);
  std::vector<std::string> picked;
  for (int click = 0; click < 4; ++click) {
    overlay->PickAt(50, 50);
    picked.push_back(PickedName());
  }
  EXPECT_EQ(picked, (std::vector<std::string>{"near", "middle", "far", "near"}));
  EXPECT_EQ(near.m_DebugFlags, 0x40u | 0x3Fu);
  EXPECT_EQ(middle.m_DebugFlags, 0x40u);
  EXPECT_EQ(far.m_DebugFlags, 0x40u);

  // Empty space with only one coordinate moved keeps the pick; with both
  // moved it drops it and its debug drawings.
  overlay->PickAt(300, 50);
  EXPECT_EQ(PickedName(), "near");
  // Both coordinates count from the clicks at (50, 50): 300 and 60 each differ from it, whereas
  // measured from (300, 50) only y would have moved.
  overlay->PickAt(300, 60);
  EXPECT_EQ(PickedName(), "none");
  EXPECT_EQ(near.m_DebugFlags, 0x40u);
}

TEST_F(ObjectInfoOverlayTest, OfTwoHitsAtOneDistanceOnlyTheLaterCanBePicked) {
  PickableObject first("first", 5), second("second", 5);
  overlay->PickAt(10, 10);
  EXPECT_EQ(PickedName(), "second");
  overlay->PickAt(10, 10);
  EXPECT_EQ(PickedName(), "second");
}

TEST_F(ObjectInfoOverlayTest, TheDrawnLinesOfThePickedObject) {
  Camera camera("camera");
  camera.m_World = Translation(0, 0, 10);
  Object parent("Group");
  PickableObject hand("Hand", 3);
  parent.AddChild(&hand);
  hand.m_World = Translation(0, 0, 4);
  // The first two numbers are faces and vertices. The second mesh has its flag off and empty
  // names, and its line leaves out material and effect.
  hand.m_Meshes = {{12, 30, true, "Brass", "DiffuseLight"}, {2, 4, false, "", ""}};
  overlay->PickAt(20, 20);
  ASSERT_EQ(PickedName(), "Hand");

  // Lines start at y = 20 and go down in steps of 10. The camera at z = 10 and the object at z = 4
  // give the distance 6; without a camera that line is dropped and the rest close up, so the
  // parent moves from 50 to 40.
  const struct {
    const char* name;
    Camera* camera;
    std::vector<std::pair<float, std::string>> lines;
  } cases[] = {
      {"with a camera",
       &camera,
       {{20, "Object: Hand"},
        {30, "Position: 0.000000, 0.000000, 4.000000"},
        {40, "Distance from camera: 6.000000"},
        {50, "Parent: Group"},
        {60, "Mesh 0: [faces: 12   vertices: 30   material: Brass   effect: DiffuseLight]"},
        {70, "Mesh 1: [faces: 2   vertices: 4]"}}},
      {"without a camera",
       nullptr,
       {{20, "Object: Hand"},
        {30, "Position: 0.000000, 0.000000, 4.000000"},
        {40, "Parent: Group"},
        {50, "Mesh 0: [faces: 12   vertices: 30   material: Brass   effect: DiffuseLight]"},
        {60, "Mesh 1: [faces: 2   vertices: 4]"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CTextRenderer::Instance()->Clear();
    overlay->SetCamera(c.camera);
    overlay->Draw();
    const auto& items = CTextRenderer::Instance()->GetLayer().GetItems();
    // Has to stop the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(items.size(), c.lines.size());
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].text, c.lines[i].second);
      EXPECT_EQ(items[i].y, c.lines[i].first);
      EXPECT_EQ(items[i].x, 600.0f);
      EXPECT_EQ(items[i].r, 1.0f);
    }
  }
}

TEST_F(ObjectInfoOverlayTest, ARecordThatIsNoGeometryObjectIsPickedButNotDescribed) {
  OtherRecord other;
  overlay->PickAt(1, 1);
  EXPECT_EQ(PickedName(), "other");
  overlay->Draw();
  EXPECT_TRUE(CTextRenderer::Instance()->GetLayer().GetItems().empty());
}

}  // namespace
