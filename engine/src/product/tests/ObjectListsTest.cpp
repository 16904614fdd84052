// The name files read word by word, the caustic rule for shadows, and which
// objects of the built-in clock scene go under the water, above it or both,
// lowest first.
#include "product/ObjectLists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ProductSceneFixture.h"
#include "scene/Mesh.h"
#include "utils/Log.h"
#include "utils/Storage.h"

namespace {

using producttest::SceneFixture;

// Files held in memory by name.
class MemoryStorage : public Storage::IStorage {
 public:
  Storage::IStorageFile* OpenFile(const char* name) override {
    auto found = m_Files.find(name);
    if (found == m_Files.end()) return nullptr;
    return new Storage::CResourceFile(reinterpret_cast<const uint8_t*>(found->second.data()),
                                      uint32_t(found->second.size()));
  }
  void CloseFile(Storage::IStorageFile* file) override { delete file; }
  bool ListFiles(const char*, std::vector<std::string>*) override { return false; }

  std::map<std::string, std::string> m_Files;
};

TEST(ObjectListsTest, NameFilesAreReadWordByWordAndAppended) {
  MemoryStorage storage;
  storage.m_Files["names.txt"] = "  Leaf01  \r\nGrass02\t\r\n\r\n\tCoin01 Chain01\r\nLast";
  storage.m_Files["zero.txt"] = std::string("Before\0After\r\n", 14);
  storage.m_Files["empty.txt"] = "";
  std::vector<std::string> list = {"Kept"};
  ReadStringsFile(storage, "names.txt", list);
  EXPECT_EQ(list, (std::vector<std::string>{"Kept", "Leaf01", "Grass02", "Coin01", "Chain01", "Last"}));

  list.clear();
  ReadStringsFile(storage, "zero.txt", list);
  EXPECT_EQ(list, (std::vector<std::string>{"Before"})) << "the text ends at a zero byte";
  ReadStringsFile(storage, "empty.txt", list);
  EXPECT_EQ(list.size(), 1u);

  const size_t logged = g_Log.GetText().size();
  ReadStringsFile(storage, "missing.txt", list);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_NE(g_Log.GetText().find("Error: Failed to open strings file name \"missing.txt\".\n", logged),
            std::string::npos);
}

TEST(ObjectListsTest, ShadowsTakeNoCaustic) {
  const struct {
    const char* name;
    bool caustic;
  } cases[] = {{"Arrow_hour01shadow", false}, {"Arrow_sec_shadow01", false}, {"xshadow", false},
               {"shadow01", true},            {"Arrow_Shadow01", true},      {"Coin01", true}};
  for (const auto& c : cases) EXPECT_EQ(TakesCaustic(c.name), c.caustic) << c.name;
}

class ObjectListsSceneTest : public SceneFixture {
 protected:
  std::vector<UnderWaterObject> under;
  std::vector<GeomObject*> above;

  bool IsUnder(const std::string& name) const {
    return std::any_of(under.begin(), under.end(), [&](const UnderWaterObject& u) { return u.object->GetName() == name; });
  }
  bool IsAbove(const std::string& name) const {
    return std::any_of(above.begin(), above.end(), [&](const GeomObject* o) { return o->GetName() == name; });
  }
};

TEST_F(ObjectListsSceneTest, TheBuiltInFilesSplitTheClockSceneLowestFirst) {
  LoadBuiltInScene();
  // Culling marks the lists must undo.
  GeomObject* coin = scene->FindGeomObject("Coin01");
  coin->m_Culled = true;
  ReadObjectLists(*scene, *Storage::CMainStorage::Instance(), under, above);

  const struct {
    const char* name;
    bool under, above;
  } cases[] = {
      {"Coin01", true, false},   {"Leaf01", true, false},   {"Grass02", true, false},
      {"Chain01", true, false},  {"Zentrova_logo01", true, false},
      {"Snail01", false, true},  {"Shell01", false, true},  {"Grass01", false, true},
      {"Arrow_sec01", true, true}, {"W_face01", true, true}, {"Arrow_hour01shadow", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsUnder(c.name), c.under) << c.name;
    EXPECT_EQ(IsAbove(c.name), c.above) << c.name;
  }
  size_t geometry = 0;
  for (const auto& entry : scene->GetObjects()) {
    if (entry.second->GetType() != Object::kGeomObject) continue;
    ++geometry;
    EXPECT_TRUE(IsUnder(entry.first) || IsAbove(entry.first)) << entry.first;
    const auto* object = static_cast<const GeomObject*>(entry.second);
    EXPECT_FALSE(object->m_Culled) << entry.first;
    for (const Mesh* mesh : object->m_Meshes) EXPECT_FALSE(mesh->visibilityTests) << entry.first;
  }
  EXPECT_EQ(under.size(), geometry - 3);
  EXPECT_EQ(above.size(), geometry - 5);
  for (const UnderWaterObject& u : under)
    EXPECT_EQ(u.caustic, TakesCaustic(u.object->GetName())) << u.object->GetName();
  EXPECT_FALSE(std::find_if(under.begin(), under.end(), [](const UnderWaterObject& u) {
                 return u.object->GetName() == "Arrow_min01shadow";
               })->caustic);
  for (size_t i = 1; i < under.size(); ++i)
    EXPECT_LE(under[i - 1].object->m_World._43, under[i].object->m_World._43) << i;
  for (size_t i = 1; i < above.size(); ++i) EXPECT_LE(above[i - 1]->m_World._43, above[i]->m_World._43) << i;
}

TEST_F(ObjectListsSceneTest, WithoutTheFilesEveryObjectIsInBothLists) {
  for (float z : {30.0f, -10.0f, 20.0f}) {
    D3DXMATRIX at;
    D3DXMatrixTranslation(&at, 0, 0, z);
    GeomObject* object = AddGeom("Object" + std::to_string(int(z)), at);
    object->m_World = at;
  }
  scene->AddObject(new Object("PlainObject"));
  MemoryStorage empty;
  ReadObjectLists(*scene, empty, under, above);
  ASSERT_EQ(under.size(), 3u);
  ASSERT_EQ(above.size(), 3u);
  EXPECT_EQ(under[0].object->GetName(), "Object-10");
  EXPECT_EQ(above[2]->GetName(), "Object30");
}

TEST_F(ObjectListsSceneTest, DrawingTheAboveWaterListTurnsBlendingOn) {
  CRenderDevice::Instance()->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  DrawAboveWater(device_, above);
  EXPECT_EQ(CRenderDevice::Instance()->GetRenderState(D3DRS_ALPHABLENDENABLE), DWORD(TRUE));
}

}  // namespace
