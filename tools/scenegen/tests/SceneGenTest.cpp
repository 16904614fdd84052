// The generated clock scene: the same bytes on every run, the package as the
// build embeds it (resource 101) read back with the engine's package reader,
// every name the product scene looks up present with its kind and maps, the
// sizes a screensaver can carry, and the cube maps and the grey texture as
// the D3DX loader reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "MemoryDevice.h"
#include "Scene.h"
#include "d3dx8.h"
#include "utils/FileStorage.h"

namespace {
using FileStorage::CMemoryReader;
using FileStorage::CPackage;

const char* const kFontDir = "/usr/share/fonts/truetype/dejavu";

const scenegen::SceneOutput& Generated() {
  static scenegen::SceneOutput* scene = [] {
    auto* out = new scenegen::SceneOutput;
    EXPECT_TRUE(scenegen::BuildScene(kFontDir, *out)) << out->error;
    return out;
  }();
  return *scene;
}

// The package the build embedded, opened through the engine's reader.
class SceneGenTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(package.OpenResource(101)); }

  std::map<std::string, std::set<std::string>> Kinds() const {
    std::map<std::string, std::set<std::string>> kinds;
    for (const auto& key : package.ListFiles()) kinds[key.first].insert(key.second);
    return kinds;
  }

  // Object part of a "GO", "C" or "L" record: parent and first key's matrix;
  // the reader is left after the keys.
  struct ObjectPart {
    std::string parent;
    float matrix[16];
    uint16_t keys;
  };
  static ObjectPart ReadObjectPart(CMemoryReader& r) {
    ObjectPart part{};
    part.parent = r.ReadString();
    r.ReadU32();
    r.ReadU32();
    part.keys = r.ReadU16();
    for (uint16_t k = 0; k < part.keys; ++k) {
      r.ReadU32();
      float m[16];
      r.ReadMatrix(m);
      if (k == 0) std::memcpy(part.matrix, m, sizeof(m));
    }
    return part;
  }

  struct MeshData {
    uint32_t fvf;
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<float> normals;    // x, y, z per vertex
    std::vector<uint16_t> indices;
    uint16_t indexCountField;      // the record's own count of the indices
    std::string material;
    uint32_t stride;
    std::vector<uint8_t> vertexBytes;
    std::vector<std::string> bones;
  };
  // Every mesh of the first frame of a "GO" entry.
  std::vector<MeshData> Meshes(const std::string& name, ObjectPart* part = nullptr) {
    CMemoryReader* r = package.GetFile(name, "GO");
    EXPECT_NE(r, nullptr) << name;
    if (!r) return {};
    const ObjectPart p = ReadObjectPart(*r);
    if (part) *part = p;
    std::vector<MeshData> meshes;
    const uint16_t frames = r->ReadU16();
    if (frames == 0) return meshes;
    r->ReadU32();
    const uint16_t count = r->ReadU16();
    for (uint16_t i = 0; i < count; ++i) {
      MeshData mesh;
      mesh.fvf = r->ReadU32();
      const uint16_t vertices = r->ReadU16();
      const uint32_t bytes = r->ReadU32();
      std::vector<uint8_t> block(bytes);
      r->ReadBlock(block.data(), bytes);
      const uint32_t stride = vertices ? bytes / vertices : 0;
      mesh.stride = stride;
      // The normal follows the position, or the position's weights and
      // packed bone indices.
      const size_t normalAt = (mesh.fvf & 0x100c) ? 28 : 12;
      for (uint16_t v = 0; v < vertices; ++v) {
        float xyz[3], n[3];
        std::memcpy(xyz, &block[size_t(v) * stride], sizeof(xyz));
        mesh.positions.insert(mesh.positions.end(), xyz, xyz + 3);
        if (stride >= normalAt + sizeof(n)) {
          std::memcpy(n, &block[size_t(v) * stride + normalAt], sizeof(n));
          mesh.normals.insert(mesh.normals.end(), n, n + 3);
        }
      }
      mesh.vertexBytes = block;
      mesh.indexCountField = r->ReadU16();
      const uint32_t indexBytes = r->ReadU32();
      mesh.indices.resize(indexBytes / 2);
      r->ReadBlock(mesh.indices.data(), indexBytes);
      mesh.material = r->ReadString();
      if (mesh.fvf & 0x100c) {
        const uint16_t bones = r->ReadU16();
        for (uint16_t b = 0; b < bones; ++b) {
          mesh.bones.push_back(r->ReadString());
          r->ReadU16();
        }
      }
      meshes.push_back(mesh);
    }
    EXPECT_FALSE(r->Failed()) << name;
    return meshes;
  }

  // A texture entry of a map record: the image it names and the size it asks.
  struct TextureEntry {
    std::string file;
    uint32_t width, height;
  };
  // Kind codes and texture names of an "M" entry.
  std::vector<std::pair<uint16_t, std::vector<std::string>>> Maps(const std::string& name,
                                                                  std::vector<uint16_t>* flags = nullptr,
                                                                  std::vector<uint16_t>* texCoordIndices = nullptr,
                                                                  std::vector<TextureEntry>* entries = nullptr) {
    CMemoryReader* r = package.GetFile(name, "M");
    EXPECT_NE(r, nullptr) << name;
    if (!r) return {};
    float material[17];
    r->ReadBlock(material, sizeof(material));
    r->ReadU16();
    r->ReadU16();
    std::vector<std::pair<uint16_t, std::vector<std::string>>> maps;
    const uint16_t count = r->ReadU16();
    for (uint16_t i = 0; i < count; ++i) {
      const uint16_t code = r->ReadU16();
      const uint16_t f = r->ReadU16();
      if (flags) flags->push_back(f);
      const uint16_t texCoordIndex = r->ReadU16();
      if (texCoordIndices) texCoordIndices->push_back(texCoordIndex);
      const uint16_t textures = r->ReadU16();
      std::vector<std::string> files;
      for (uint16_t t = 0; t < textures; ++t) {
        files.push_back(r->ReadString());
        const uint32_t width = r->ReadU32(), height = r->ReadU32();
        if (entries) entries->push_back({files.back(), width, height});
      }
      maps.emplace_back(code, files);
    }
    EXPECT_FALSE(r->Failed()) << name;
    EXPECT_EQ(r->GetRemaining(), 0u) << name;
    return maps;
  }

  // The cycling cameras ("Camera<group>_<seconds><letter>"): their keys'
  // matrices and their projection.
  struct Shot {
    std::string name;
    std::vector<std::vector<float>> keys;
    float projection[16];
  };
  std::vector<Shot> Shots() {
    std::vector<Shot> shots;
    for (const auto& key : package.ListFiles()) {
      int group = 0, seconds = 0;
      if (key.second != "C" || std::sscanf(key.first.c_str(), "Camera%d_%d", &group, &seconds) != 2) continue;
      Shot shot;
      shot.name = key.first;
      CMemoryReader* r = package.GetFile(key.first, "C");
      r->ReadString();
      r->ReadU32();
      r->ReadU32();
      const uint16_t keys = r->ReadU16();
      for (uint16_t k = 0; k < keys; ++k) {
        r->ReadU32();
        std::vector<float> m(16);
        r->ReadMatrix(m.data());
        shot.keys.push_back(m);
      }
      r->ReadMatrix(shot.projection);
      EXPECT_FALSE(r->Failed()) << key.first;
      shots.push_back(shot);
    }
    return shots;
  }

  CPackage package;
};

TEST(SceneGenDeterminismTest, TwoRunsGiveTheSameBytesAsTheBuild) {
  scenegen::SceneOutput second;
  ASSERT_TRUE(scenegen::BuildScene(kFontDir, second)) << second.error;
  const scenegen::SceneOutput& first = Generated();
  EXPECT_TRUE(first.package.Build() == second.package.Build());
  EXPECT_EQ(first.environmentDds, second.environmentDds);
  EXPECT_EQ(first.specularDds, second.specularDds);
  EXPECT_EQ(first.greyBmp, second.greyBmp);
  // And the same as the program wrote at build time.
  HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(101), MAKEINTRESOURCEA(10));
  ASSERT_NE(resource, nullptr);
  const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, resource)));
  const std::vector<uint8_t> embedded(data, data + SizeofResource(nullptr, resource));
  EXPECT_TRUE(embedded == second.package.Build()) << "the build's package differs from a fresh run";
}

TEST_F(SceneGenTest, EveryNameTheSceneLooksUpIsThereWithItsKind) {
  const auto kinds = Kinds();
  const struct {
    const char* name;
    const char* type;
  } expected[] = {
      {"Arrow_hour01", "GO"}, {"Arrow_min01", "GO"}, {"Arrow_sec01", "GO"}, {"Arrow_data01", "GO"},
      {"Arrow_day01", "GO"}, {"W_moondisk01", "GO"}, {"W_face01", "GO"}, {"W_glass01", "GO"},
      {"Arrow_hour01shadow", "GO"}, {"Arrow_min01shadow", "GO"}, {"Arrow_sec_shadow01", "GO"},
      {"Camera_projection01", "C"}, {"Axis05", "GO"}, {"Camera_shadow01", "C"}, {"Snail_Dummy01", "GO"},
      {"Dummy_meter01", "GO"}, {"Dummy_meter02", "GO"}, {"Grass01", "GO"}, {"Grass02", "GO"}, {"Leaf01", "GO"},
      {"Coin01", "GO"}, {"Chain01", "GO"}, {"Zentrova_logo01", "GO"}, {"Stone01", "GO"},
      {"Snail_surface01", "GO"}, {"Dummy_snailway01", "GO"}, {"Snail01", "GO"}, {"Shell01", "GO"},
      {"Snail_bone_tail01", "GO"}, {"Snail_bone_tail02", "GO"}, {"Snail_bone_tail03", "GO"},
      {"Snail_bone_tail04", "GO"}, {"Snail_bone_tail05", "GO"}, {"Snail_bone_body01", "GO"},
      {"Snail_bone_body02", "GO"}, {"Snail_bone_us_lt01", "GO"}, {"Snail_bone_us_lt02", "GO"},
      {"Snail_bone_us_lt03", "GO"}, {"Snail_bone_us_rt01", "GO"}, {"Snail_bone_us_rt02", "GO"},
      {"Snail_bone_us_rt03", "GO"}, {"Snail_bone_us_rb01", "GO"}, {"Snail_bone_us_lb01", "GO"},
      {"Snail_bone_shell01", "GO"}, {"Water 01", "M"},
  };
  for (const auto& e : expected) {
    const auto it = kinds.find(e.name);
    ASSERT_NE(it, kinds.end()) << e.name;
    EXPECT_TRUE(it->second.count(e.type)) << e.name << " is no " << e.type;
  }
  std::set<std::string> types;
  for (const auto& entry : kinds) {
    const std::string& name = entry.first;
    types.insert(entry.second.begin(), entry.second.end());
    EXPECT_EQ(name.find("Occluder"), std::string::npos) << name;
    for (const char* prefix : {"bb_", "bb2_", "bb3"}) EXPECT_NE(name.rfind(prefix, 0), 0u) << name;
  }
  EXPECT_TRUE(types.count("L") && types.count("Env") && types.count("BMP"));
}

TEST_F(SceneGenTest, EveryMaterialAndImageAMeshNamesIsInThePackage) {
  const auto kinds = Kinds();
  std::set<std::string> used;
  for (const auto& entry : kinds) {
    if (!entry.second.count("GO")) continue;
    ObjectPart part;
    for (const MeshData& mesh : Meshes(entry.first, &part)) {
      if (mesh.material.empty() || mesh.material == "__none__") continue;
      used.insert(mesh.material);
      ASSERT_TRUE(kinds.count(mesh.material) && kinds.at(mesh.material).count("M"))
          << entry.first << " names the missing material " << mesh.material;
      for (const auto& map : Maps(mesh.material))
        for (const std::string& file : map.second)
          EXPECT_TRUE(kinds.count(file) && kinds.at(file).count("BMP")) << mesh.material << ": " << file;
    }
    // A parent is the root or another object of the package.
    if (part.parent != "Scene Root") {
      EXPECT_TRUE(kinds.count(part.parent)) << entry.first << ": " << part.parent;
    }
  }
  EXPECT_TRUE(used.count("Water 01")) << "the water's material rides on a mesh";
}

TEST_F(SceneGenTest, MaterialsCarryTheMapSetsTheirEffectsAskFor) {
  // Codes: 1 Diffuse, 2 Bump, 3 Environment, 4 Alpha, 5 Light.
  const auto kinds = Kinds();
  int metals = 0;
  for (const auto& entry : kinds) {
    if (!entry.second.count("M")) continue;
    const std::string& name = entry.first;
    std::set<uint16_t> codes;
    for (const auto& map : Maps(name)) {
      codes.insert(map.first);
      EXPECT_FALSE(map.second.empty()) << name << " has a map without texture";
    }
    for (const char* prefix : {"Bronze", "Silver", "Mechanism", "Keys"})
      if (name.rfind(prefix, 0) == 0) {
        ++metals;
        EXPECT_EQ(codes, (std::set<uint16_t>{1, 2, 5})) << name << ": metals take Diffuse, Bump and Light";
      }
  }
  EXPECT_GE(metals, 4);
  std::vector<uint16_t> flags;
  const auto leaf = Maps("Leaf", &flags);
  ASSERT_EQ(leaf.size(), 2u);
  EXPECT_EQ(leaf[0].first, 1);
  EXPECT_TRUE(flags[0] & 2) << "the leaf's colour takes the next alpha record";
  EXPECT_EQ(leaf[1].first, 4);
  for (const auto& map : Maps("Water 01")) EXPECT_TRUE(map.first != 4 && map.first != 6 && map.first != 7);
  // The glass's package map set finds an effect; Environment and Specular
  // come at run time.
  EXPECT_EQ(Maps("Glass")[0].first, 3);
}

// The metals' shaders read a light map through a mesh's second texture
// set: every mesh drawn with a light-mapped material carries one, the same
// as its first (the light maps are drawn over the colour maps' texels), and
// the light map names it. Read from a mesh of one set, the light map fell
// on the next vertex's position and lay on the clock as speckles.
TEST_F(SceneGenTest, LightMapsLieOnTheSecondTextureSetOfTheirMeshes) {
  const auto kinds = Kinds();
  std::set<std::string> lightMapped;
  for (const auto& entry : kinds) {
    if (!entry.second.count("M")) continue;
    std::vector<uint16_t> indices;
    const auto maps = Maps(entry.first, nullptr, &indices);
    for (size_t i = 0; i < maps.size(); ++i)
      if (maps[i].first == 5) {
        lightMapped.insert(entry.first);
        EXPECT_EQ(indices[i], 1u) << entry.first << ": the light map's texture set";
      }
  }
  EXPECT_TRUE(lightMapped.count("Silver dial"));
  EXPECT_TRUE(lightMapped.count("Silver coin"));
  int meshes = 0;
  for (const auto& entry : kinds) {
    if (!entry.second.count("GO")) continue;
    for (const MeshData& mesh : Meshes(entry.first)) {
      if (!lightMapped.count(mesh.material)) continue;
      ++meshes;
      ASSERT_EQ(mesh.fvf, 0x212u) << entry.first << ": position, normal, two texture sets";
      ASSERT_EQ(mesh.stride, 40u) << entry.first;
      for (size_t at = 0; at + 40 <= mesh.vertexBytes.size(); at += 40)
        ASSERT_EQ(std::memcmp(&mesh.vertexBytes[at + 24], &mesh.vertexBytes[at + 32], 8), 0)
            << entry.first << ": vertex " << at / 40 << "'s second set differs from its first";
    }
  }
  // The case, bezel, crown, bow, dial, hands, coin and chain.
  EXPECT_GE(meshes, 10);
}

// The metals' normal maps are kept without loss: JPEG's ringing and its
// halved colour planes tilted the normals beside every edge of the relief,
// and the metals reflect their surroundings about them (a speckled fringe
// round the dial's print).
TEST_F(SceneGenTest, TheMetalsNormalMapsAreLossless) {
  int metals = 0;
  for (const auto& key : package.ListFiles()) {
    if (key.second != "M") continue;
    bool metal = false;
    for (const char* prefix : {"Bronze", "Silver", "Mechanism", "Keys"}) metal |= key.first.rfind(prefix, 0) == 0;
    if (!metal) continue;
    ++metals;
    for (const auto& map : Maps(key.first)) {
      if (map.first != 2) continue;
      CMemoryReader* r = package.GetFile(map.second.at(0), "BMP");
      ASSERT_NE(r, nullptr) << map.second[0];
      D3DXIMAGE_INFO info{};
      ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(r->GetData(), r->GetSize(), &info), D3D_OK) << map.second[0];
      EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG) << key.first << ": " << map.second[0];
    }
  }
  EXPECT_GE(metals, 4);
}

// Every texture entry asks for the size of the image it names: the engine
// halves a given size at the lower qualities, and a size of 0 (the file's
// own) would stay whole there.
TEST_F(SceneGenTest, EveryTextureEntryAsksForTheSizeOfItsImage) {
  int entries = 0;
  for (const auto& key : package.ListFiles()) {
    if (key.second != "M") continue;
    std::vector<TextureEntry> textures;
    Maps(key.first, nullptr, nullptr, &textures);
    for (const TextureEntry& texture : textures) {
      SCOPED_TRACE(key.first + ": " + texture.file);
      ++entries;
      CMemoryReader* r = package.GetFile(texture.file, "BMP");
      ASSERT_NE(r, nullptr);
      D3DXIMAGE_INFO info{};
      ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(r->GetData(), r->GetSize(), &info), D3D_OK);
      EXPECT_EQ(texture.width, info.Width);
      EXPECT_EQ(texture.height, info.Height);
    }
  }
  // The metals' three maps each, the plain materials' one or two.
  EXPECT_GE(entries, 30);
}

TEST_F(SceneGenTest, CamerasCycleInGroupsAndTheFirstLooksAtTheDial) {
  std::map<int, int> shots;
  int flights = 0;
  std::string first;
  for (const auto& key : package.ListFiles()) {
    if (key.second != "C") continue;
    if (first.empty()) first = key.first;
    int group = 0, seconds = 0;
    CMemoryReader* r = package.GetFile(key.first, "C");
    const ObjectPart part = ReadObjectPart(*r);
    if (std::sscanf(key.first.c_str(), "Camera%d_%d", &group, &seconds) == 2) {
      ++shots[group];
      if (part.keys > 1) ++flights;
    }
    float projection[16];
    r->ReadMatrix(projection);
    EXPECT_FALSE(r->Failed()) << key.first;
    const float fov = 2 * std::atan(1 / projection[5]);
    if (key.first == "Camera_shadow01") {
      EXPECT_NEAR(fov, 0.032f, 1e-4f);
    }
  }
  ASSERT_GE(shots.size(), 2u);
  for (const auto& group : shots) EXPECT_GE(group.second, 3) << "group " << group.first;
  EXPECT_GE(flights, 2);
  // The first camera looks along its negative local z: that ray meets the
  // dial's plane inside the dial.
  ASSERT_EQ(first.rfind("Camera1_", 0), 0u);
  CMemoryReader* r = package.GetFile(first, "C");
  const ObjectPart part = ReadObjectPart(*r);
  const float* m = part.matrix;
  const float eye[3] = {m[12], m[13], m[14]}, look[3] = {-m[8], -m[9], -m[10]};
  ObjectPart face;
  Meshes("W_face01", &face);
  ASSERT_LT(look[2], 0);
  const float t = (face.matrix[14] - eye[2]) / look[2];
  const float x = eye[0] + t * look[0] - face.matrix[12], y = eye[1] + t * look[1] - face.matrix[13];
  EXPECT_LT(std::sqrt(x * x + y * y), 150.0f) << "the first camera looks past the dial";
}

// The snail's shadow is the sun's: the shadow camera looks along the sun's
// light, and no key of the snail's shot has the sun at its back, so that the
// shadow lies beside or before the snail in its picture, not hidden behind
// it.
TEST_F(SceneGenTest, TheSnailsShadowFallsFromTheSunAndItsShotDoesNotHideIt) {
  // The unit horizontal (or whole) look direction of every key of a camera:
  // it looks along its negative local z.
  auto looks = [&](const std::string& name, bool horizontal) {
    std::vector<std::vector<float>> result;
    CMemoryReader* r = package.GetFile(name, "C");
    EXPECT_NE(r, nullptr) << name;
    if (!r) return result;
    r->ReadString();
    r->ReadU32();
    r->ReadU32();
    const uint16_t keys = r->ReadU16();
    for (uint16_t k = 0; k < keys; ++k) {
      r->ReadU32();
      float m[16];
      r->ReadMatrix(m);
      std::vector<float> look = {-m[8], -m[9], horizontal ? 0.0f : -m[10]};
      const float length = std::sqrt(look[0] * look[0] + look[1] * look[1] + look[2] * look[2]);
      for (float& c : look) c /= length;
      result.push_back(look);
    }
    EXPECT_FALSE(r->Failed()) << name;
    return result;
  };
  auto dot = [](const std::vector<float>& a, const std::vector<float>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  };
  // The sun stands far up the way its light comes from.
  CMemoryReader* r = package.GetFile("Light_sun01", "L");
  ASSERT_NE(r, nullptr);
  const ObjectPart sun = ReadObjectPart(*r);
  const float* at = &sun.matrix[12];
  const float length = std::sqrt(at[0] * at[0] + at[1] * at[1] + at[2] * at[2]);
  ASSERT_GT(length, 0.0f);
  const std::vector<float> light = {-at[0] / length, -at[1] / length, -at[2] / length};
  const float across = std::sqrt(light[0] * light[0] + light[1] * light[1]);
  const std::vector<float> lightAcross = {light[0] / across, light[1] / across, 0.0f};

  const auto shadow = looks("Camera_shadow01", false);
  ASSERT_EQ(shadow.size(), 1u);
  EXPECT_GT(dot(shadow[0], light), 0.999f) << "the shadow camera looks along the sun's light";
  const auto shot = looks("Camera2_12a", true);
  ASSERT_FALSE(shot.empty());
  for (size_t k = 0; k < shot.size(); ++k)
    EXPECT_LT(dot(shot[k], lightAcross), 0.5f) << "key " << k << " has the sun at its back";
}

// No shot shows what lies beyond the ground: the rays through the top
// corners and the top middle of every key of every cycling camera, on the
// widest screen (16:9), come down onto the ground inside its edge.
TEST_F(SceneGenTest, EveryShotSeesGroundUpToTheTopOfItsPicture) {
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f, top = -1e9f;
  for (const auto& mesh : Meshes("Ground01"))
    for (size_t i = 0; i + 2 < mesh.positions.size(); i += 3) {
      minX = std::min(minX, mesh.positions[i]);
      maxX = std::max(maxX, mesh.positions[i]);
      minY = std::min(minY, mesh.positions[i + 1]);
      maxY = std::max(maxY, mesh.positions[i + 1]);
      top = std::max(top, mesh.positions[i + 2]);
    }
  ASSERT_LT(minX, maxX);
  int checked = 0;
  for (const Shot& shot : Shots()) {
    const float up = 1 / shot.projection[5], side = up * 16 / 9;
    for (size_t k = 0; k < shot.keys.size(); ++k) {
      const float* m = shot.keys[k].data();
      for (float across : {-1.0f, 0.0f, 1.0f}) {
        float ray[3];
        for (int i = 0; i < 3; ++i) ray[i] = -m[8 + i] + up * m[4 + i] + across * side * m[i];
        ASSERT_LT(ray[2], 0) << shot.name << " key " << k << " looks above the horizon";
        const float t = (top - m[14]) / ray[2];
        const float x = m[12] + t * ray[0], y = m[13] + t * ray[1];
        EXPECT_TRUE(x > minX && x < maxX && y > minY && y < maxY)
            << shot.name << " key " << k << " sees past the ground's edge at (" << x << ", " << y << ")";
        ++checked;
      }
    }
  }
  EXPECT_GE(checked, 3 * 7);
}

// Grass reads as tufts of short blades from every camera: in every shot, at
// its keys and along its flight, no blade reaches across more than a fifth
// of the picture's height, and none comes nearer than the near plane.
TEST_F(SceneGenTest, GrassBladesStayShortInEveryShot) {
  constexpr float kNear = 20.0f;         // the cameras' near plane
  constexpr float kLongest = 0.4f;       // in half picture heights: a fifth of the picture
  constexpr float kWidest = 16.0f / 9;   // half picture widths of the widest screen, in half heights
  const std::vector<Shot> shots = Shots();
  ASSERT_GE(shots.size(), 7u);
  for (const char* grass : {"Grass01", "Grass02"}) {
    ObjectPart part;
    const auto meshes = Meshes(grass, &part);
    ASSERT_EQ(meshes.size(), 1u) << grass;
    const MeshData& mesh = meshes[0];
    const size_t count = mesh.positions.size() / 3;
    std::vector<float> world(mesh.positions.size());
    for (size_t v = 0; v < count; ++v)
      for (int i = 0; i < 3; ++i) {
        const float* p = &mesh.positions[v * 3];
        world[v * 3 + i] = p[0] * part.matrix[i] + p[1] * part.matrix[4 + i] + p[2] * part.matrix[8 + i] +
                           part.matrix[12 + i];
      }
    // Blades: the mesh's pieces joined by their triangles.
    std::vector<size_t> root(count);
    for (size_t v = 0; v < count; ++v) root[v] = v;
    std::function<size_t(size_t)> find = [&](size_t v) { return root[v] == v ? v : root[v] = find(root[v]); };
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
      for (int k = 1; k < 3; ++k) root[find(mesh.indices[t + k])] = find(mesh.indices[t]);
    std::map<size_t, std::vector<size_t>> blades;
    for (size_t v = 0; v < count; ++v) blades[find(v)].push_back(v);
    ASSERT_GE(blades.size(), 10u) << grass;

    for (const Shot& shot : shots) {
      // The longest blade of the shot, where it was seen, and whether one
      // came nearer than the near plane.
      float longest = 0, longestAt = 0;
      bool nearLens = false;
      const float tanHalf = 1 / shot.projection[5];
      const int steps = shot.keys.size() > 1 ? 8 : 0;
      for (size_t k = 0; k + 1 < shot.keys.size() || (k == 0 && steps == 0); ++k)
        for (int step = 0; step <= steps; ++step) {
          // The engine blends the keys' matrices element by element.
          const float f = steps ? float(step) / steps : 0.0f;
          float m[16];
          for (int i = 0; i < 16; ++i)
            m[i] = shot.keys[k][i] + (steps ? f * (shot.keys[k + 1][i] - shot.keys[k][i]) : 0.0f);
          for (const auto& blade : blades) {
            std::vector<std::pair<float, float>> seen;
            bool inPicture = false, behind = false;
            for (size_t v : blade.second) {
              const float d[3] = {world[v * 3] - m[12], world[v * 3 + 1] - m[13], world[v * 3 + 2] - m[14]};
              const float depth = -(d[0] * m[8] + d[1] * m[9] + d[2] * m[10]);
              if (depth < kNear) {
                behind = true;
                continue;
              }
              const float x = (d[0] * m[0] + d[1] * m[1] + d[2] * m[2]) / (depth * tanHalf);
              const float y = (d[0] * m[4] + d[1] * m[5] + d[2] * m[6]) / (depth * tanHalf);
              if (std::fabs(x) < kWidest && std::fabs(y) < 1) inPicture = true;
              seen.emplace_back(x, y);
            }
            if (!inPicture) continue;
            nearLens = nearLens || behind;
            for (const auto& a : seen)
              for (const auto& b : seen) {
                const float length = std::hypot(a.first - b.first, a.second - b.second);
                if (length > longest) {
                  longest = length;
                  longestAt = float(k) + f;
                }
              }
          }
        }
      EXPECT_FALSE(nearLens) << grass << " reaches the lens of " << shot.name;
      EXPECT_LT(longest, kLongest) << grass << ": a blade across " << longest / 2 << " of the picture of "
                                   << shot.name << " at key " << longestAt;
    }
  }
}

TEST_F(SceneGenTest, ClockPartsRestAsTheClockCodeTurnsThem) {
  // Hands point to 12 (+y) at rest, pivots on their local origin.
  for (const char* hand : {"Arrow_hour01", "Arrow_min01", "Arrow_sec01", "Arrow_data01", "Arrow_day01"}) {
    const auto meshes = Meshes(hand);
    ASSERT_EQ(meshes.size(), 1u) << hand;
    float farthest = 0, fx = 0, fy = 0;
    for (size_t i = 0; i < meshes[0].positions.size(); i += 3) {
      const float x = meshes[0].positions[i], y = meshes[0].positions[i + 1];
      if (x * x + y * y > farthest) {
        farthest = x * x + y * y;
        fx = x;
        fy = y;
      }
    }
    EXPECT_GT(fy, 0) << hand;
    EXPECT_LT(std::fabs(fx), 0.05f * fy) << hand << " does not point to 12";
  }
  // The main hands and the dial share the axis; the shadows lie just above
  // the dial, under their hands.
  ObjectPart face, hour, shadow;
  Meshes("W_face01", &face);
  Meshes("Arrow_hour01", &hour);
  Meshes("Arrow_hour01shadow", &shadow);
  EXPECT_EQ(hour.matrix[12], face.matrix[12]);
  EXPECT_EQ(hour.matrix[13], face.matrix[13]);
  EXPECT_GT(shadow.matrix[14], face.matrix[14]);
  EXPECT_LT(shadow.matrix[14], hour.matrix[14]);
  // Grass roots at z = 0 of its object, blades along +z.
  for (const char* grass : {"Grass01", "Grass02"}) {
    const auto meshes = Meshes(grass);
    float low = 1e9f, high = -1e9f;
    for (size_t i = 2; i < meshes[0].positions.size(); i += 3) {
      low = std::fmin(low, meshes[0].positions[i]);
      high = std::fmax(high, meshes[0].positions[i]);
    }
    EXPECT_EQ(low, 0.0f) << grass;
    EXPECT_GT(high, 20.0f) << grass;
  }
}

TEST_F(SceneGenTest, SnailIsSkinnedToItsBonesUnderItsDummy) {
  const auto meshes = Meshes("Snail01");
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_EQ(meshes[0].fvf, 0x111cu) << "position, three weights, packed indices, normal, one texture set";
  const std::set<std::string> bones(meshes[0].bones.begin(), meshes[0].bones.end());
  for (const char* bone : {"Snail_bone_tail01", "Snail_bone_tail05", "Snail_bone_body01", "Snail_bone_body02",
                           "Snail_bone_us_lt03", "Snail_bone_us_rb01", "Snail_bone_shell01"})
    EXPECT_TRUE(bones.count(bone)) << bone;
  // The heads of the two chains hang under the dummy; the others under the
  // bone before them; the shell rides on its bone.
  const std::map<std::string, std::string> parents = {{"Snail_bone_tail01", "Snail_Dummy01"},
                                                      {"Snail_bone_tail02", "Snail_bone_tail01"},
                                                      {"Snail_bone_tail05", "Snail_bone_tail04"},
                                                      {"Snail_bone_body01", "Snail_Dummy01"},
                                                      {"Snail_bone_body02", "Snail_bone_body01"},
                                                      {"Shell01", "Snail_bone_shell01"}};
  for (const auto& p : parents) {
    ObjectPart part;
    Meshes(p.first, &part);
    EXPECT_EQ(part.parent, p.second) << p.first;
  }
}

// Where there is no snail the product hides its walkable ground's children
// with everything under them, and where there is one the skin shows its own
// subtree again: every part of the snail must hang under the skin, and the
// skin under the ground, which lies at the origin unturned so that the parts
// keep their places.
TEST_F(SceneGenTest, TheWholeSnailHangsUnderItsSkinUnderItsGround) {
  auto parentOf = [&](const std::string& name) {
    ObjectPart part;
    Meshes(name, &part);
    return part;
  };
  const ObjectPart ground = parentOf("Snail_surface01");
  EXPECT_EQ(ground.parent, "Scene Root");
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ground.matrix[i], i % 5 == 0 ? 1.0f : 0.0f) << "ground element " << i;
  for (const char* name : {"Shell01", "Snail_Dummy01", "Snail_bone_shell01", "Snail_bone_tail05",
                           "Snail_bone_body02", "Snail_bone_us_lt03", "Snail_bone_us_lb01"}) {
    std::string at = name;
    std::vector<std::string> chain;
    while (at != "Snail01" && at != "Scene Root" && chain.size() < 20) {
      chain.push_back(at);
      at = parentOf(at).parent;
    }
    EXPECT_EQ(at, "Snail01") << name << " does not hang under the skin";
  }
  const ObjectPart skin = parentOf("Snail01");
  EXPECT_EQ(skin.parent, "Snail_surface01");
  for (int i = 0; i < 16; ++i) EXPECT_EQ(skin.matrix[i], i % 5 == 0 ? 1.0f : 0.0f) << "skin element " << i;
}

TEST_F(SceneGenTest, SnailBonesRestAsTheSnailPosesThemGoingStraight) {
  // Each following bone of a chain is posed one link along its parent's x
  // axis, turned only by the heading difference (none going straight) and,
  // for the body, 6.5 degrees about z: the loaded pose must be that pose, or
  // the skinned mesh jumps on the first frame.
  auto local = [&](const char* name) {
    ObjectPart part;
    Meshes(name, &part);
    return part;
  };
  const float kTurn = 0.1134464f;
  const struct {
    const char* bone;
    float turn;
  } chains[] = {{"Snail_bone_tail02", 0},
                {"Snail_bone_tail03", 0},
                {"Snail_bone_tail04", 0},
                {"Snail_bone_tail05", 0},
                {"Snail_bone_body02", kTurn}};
  for (const auto& c : chains) {
    const ObjectPart part = local(c.bone);
    const float* m = part.matrix;
    const float expected[16] = {std::cos(c.turn), std::sin(c.turn), 0, 0, -std::sin(c.turn), std::cos(c.turn), 0, 0,
                                0, 0, 1, 0, m[12], 0, 0, 1};
    EXPECT_GT(m[12], 1.0f) << c.bone << ": one link along the parent's x";
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], expected[i], 1e-5f) << c.bone << " element " << i;
  }
  // The chain heads lie under the dummy: the tail's x runs backwards (+y) with
  // its y axis down, the body's x forwards (-y), 13 degrees down.
  const ObjectPart tail = local("Snail_bone_tail01"), body = local("Snail_bone_body01");
  EXPECT_NEAR(tail.matrix[1], 1.0f, 1e-5f);
  EXPECT_NEAR(tail.matrix[6], -1.0f, 1e-5f);
  EXPECT_NEAR(body.matrix[1], -std::cos(0.2268928f), 1e-5f);
  EXPECT_NEAR(body.matrix[2], -std::sin(0.2268928f), 1e-5f);
}

// Every mesh is wound clockwise seen from its front, the side its normals
// point to, so that one-sided materials show it: each triangle agrees with
// its vertices' normals, closed meshes face outwards (they enclose a positive
// volume) and the flat ones seen only from above face up. None of these
// takes a two-sided material, which would hide a fault here.
TEST_F(SceneGenTest, MeshesFaceOutwardsWoundAsTheirNormalsSay) {
  auto materialTwoSided = [&](const std::string& name) {
    CMemoryReader* r = package.GetFile(name, "M");
    if (!r) return false;
    float material[17];
    r->ReadBlock(material, sizeof(material));
    r->ReadU16();
    return r->ReadU16() != 0;
  };
  const struct {
    const char* name;
    bool closed;  // else flat, seen from above
  } cases[] = {
      {"W_case01", true},      {"W_bezel01", true},      {"W_crown01", true},       {"W_bow01", true},
      {"Arrow_hour01", true},  {"Arrow_min01", true},    {"Arrow_sec01", true},     {"Arrow_data01", true},
      {"Coin01", true},        {"Chain01", true},        {"Stone01", true},         {"Snail01", true},
      {"Shell01", true},       {"W_face01", false},      {"W_moondisk01", false},   {"W_glass01", false},
      {"Ground01", false},     {"Zentrova_logo01", false}, {"Arrow_hour01shadow", false},
  };
  for (const auto& c : cases) {
    const auto meshes = Meshes(c.name);
    ASSERT_FALSE(meshes.empty()) << c.name;
    for (const MeshData& mesh : meshes) {
      ASSERT_EQ(mesh.normals.size(), mesh.positions.size()) << c.name;
      EXPECT_FALSE(materialTwoSided(mesh.material)) << c.name << " takes the two-sided " << mesh.material;
      auto at = [&](const std::vector<float>& v, uint16_t i) { return &v[size_t(i) * 3]; };
      size_t against = 0, triangles = 0;
      double volume = 0, up = 0;
      for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const float *a = at(mesh.positions, mesh.indices[t]), *b = at(mesh.positions, mesh.indices[t + 1]),
                    *c2 = at(mesh.positions, mesh.indices[t + 2]);
        // Stored clockwise seen from the front: (c - a) x (b - a) points there.
        const double u[3] = {c2[0] - a[0], c2[1] - a[1], c2[2] - a[2]}, w[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        const double area = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        volume += (a[0] * n[0] + a[1] * n[1] + a[2] * n[2]) / 6;
        up += n[2];
        if (area < 0.01) continue;  // a sliver (at a pole) has no direction to compare
        ++triangles;
        double normal[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k)
          for (int i = 0; i < 3; ++i) normal[i] += at(mesh.normals, mesh.indices[t + k])[i];
        if (n[0] * normal[0] + n[1] * normal[1] + n[2] * normal[2] < 0) ++against;
      }
      EXPECT_EQ(against, 0u) << c.name << ": " << against << " of " << triangles << " triangles wound against their normals";
      if (c.closed) {
        EXPECT_GT(volume, 0) << c.name << " is wound inside out";
      } else {
        EXPECT_GT(up, 0) << c.name << " faces down";
      }
    }
  }
}

// The record's 16-bit count holds the true number of indices of every mesh.
TEST_F(SceneGenTest, EveryMeshsIndexCountFitsItsRecord) {
  for (const auto& entry : Kinds()) {
    if (!entry.second.count("GO")) continue;
    for (const MeshData& mesh : Meshes(entry.first))
      EXPECT_EQ(mesh.indexCountField, mesh.indices.size()) << entry.first;
  }
}

// A light's position is its object's: the record's position and the key's
// translation are the same point.
TEST_F(SceneGenTest, LightsStandWhereTheirRecordsSay) {
  int lights = 0;
  for (const auto& key : package.ListFiles()) {
    if (key.second != "L") continue;
    ++lights;
    CMemoryReader* r = package.GetFile(key.first, "L");
    const ObjectPart part = ReadObjectPart(*r);
    r->ReadU32();
    float colours[12], position[3];
    r->ReadBlock(colours, sizeof(colours));
    r->ReadBlock(position, sizeof(position));
    ASSERT_FALSE(r->Failed()) << key.first;
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(part.matrix[12 + i], position[i], 1e-3f) << key.first << " axis " << i;
  }
  EXPECT_GE(lights, 2);
}

TEST_F(SceneGenTest, ImagesArePowerOfTwoAndTheWholeFitsAScreensaver) {
  size_t total = Generated().package.Build().size() + Generated().environmentDds.size() +
                 Generated().specularDds.size() + Generated().greyBmp.size();
  EXPECT_LT(total, 16u << 20);
  const std::set<std::string> large = {"dial.jpg", "bronze.jpg", "silver.jpg", "blued.jpg", "coin.jpg"};
  for (const auto& key : package.ListFiles()) {
    if (key.second != "BMP") continue;
    CMemoryReader* r = package.GetFile(key.first, "BMP");
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(r->GetData(), r->GetSize(), &info), D3D_OK) << key.first;
    EXPECT_EQ(info.Width & (info.Width - 1), 0u) << key.first;
    EXPECT_EQ(info.Height & (info.Height - 1), 0u) << key.first;
    if (large.count(key.first)) {
      EXPECT_TRUE(info.Width == 512 || info.Width == 1024) << key.first;
    }
  }
}

TEST(SceneGenCubeMapTest, CubeMapsLoadAsSixFacedA8R8G8B8Textures) {
  const struct {
    const char* name;
    const std::vector<uint8_t>* bytes;
    UINT size;
    bool sky;  // blue sky between the leaves above, none below
  } cubes[] = {{"ENVIRONMENT.DDS", &Generated().environmentDds, 256, true},
               {"SPECULAR.DDS", &Generated().specularDds, 128, false}};
  for (const auto& c : cubes) {
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(c.bytes->data(), UINT(c.bytes->size()), &info), D3D_OK) << c.name;
    EXPECT_EQ(info.Width, c.size) << c.name;
    EXPECT_EQ(info.Height, c.size) << c.name;
    EXPECT_EQ(info.Format, D3DFMT_A8R8G8B8) << c.name;
    EXPECT_EQ(info.ResourceType, D3DRTYPE_CUBETEXTURE) << c.name;
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS) << c.name;

    memory_device::Device device;
    IDirect3DCubeTexture8* created = nullptr;
    ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(&device, c.bytes->data(), UINT(c.bytes->size()), D3DX_DEFAULT,
                                                      1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                                      D3DX_FILTER_NONE, 0, nullptr, nullptr, &created),
              D3D_OK)
        << c.name;
    auto* cube = static_cast<memory_device::CubeTexture*>(created);
    // Face order +X, -X, +Y, -Y, +Z, -Z. The effects look the maps up with
    // the scene's up (+z) as the cube's +Y: the sky (and the sun in it) lie
    // on +Y, the ground on -Y.
    auto luminance = [&](UINT face, UINT x, UINT y) {
      const DWORD p = cube->At(face, 0, x, y);
      return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
    };
    for (UINT face = 0; face < 6; ++face) EXPECT_EQ(cube->At(face, 0, 1, 1) >> 24, 0xFFu) << c.name << " face " << face;
    UINT brightestFace = 0, brightest = 0;
    int blue[6] = {};  // texels of clear sky
    for (UINT face = 0; face < 6; ++face)
      for (UINT y = 0; y < c.size; y += 2)
        for (UINT x = 0; x < c.size; x += 2) {
          if (luminance(face, x, y) > brightest) brightest = luminance(face, x, y), brightestFace = face;
          const DWORD p = cube->At(face, 0, x, y);
          blue[face] += int(p & 0xFF) > int((p >> 16) & 0xFF) + 40;
        }
    EXPECT_EQ(brightestFace, 2u) << c.name << ": the sun stands in the sky";
    if (c.sky) {
      const int texels = int(c.size / 2 * c.size / 2);
      EXPECT_GT(blue[2], texels / 4) << c.name;
      EXPECT_EQ(blue[3], 0) << c.name;
    }
    created->Release();
  }
  D3DXIMAGE_INFO info{};
  const std::vector<uint8_t>& grey = Generated().greyBmp;
  ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(grey.data(), UINT(grey.size()), &info), D3D_OK);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_BMP);
}
}  // namespace
