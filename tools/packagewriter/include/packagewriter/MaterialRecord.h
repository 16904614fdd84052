// Writes the material records ("M" entries) of scene packages and the texture
// map records inside them, from plain data, in the layout that
// Material::CreateFromStream and Map::Load read:
//   68 bytes   diffuse, ambient, specular, emissive (r, g, b, a each), power
//   u16        alpha reference
//   u16        two-sided (nonzero: no back-face culling)
//   u16        map count, then per map: u16 kind code, one map record
// A map record: u16 flags, u16 texture-coordinate index, u16 texture count,
// then per texture its file name (u16 length, bytes) and two u32 (width and
// height; 0 keeps the image's own size).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "packagewriter/PackageWriter.h"

namespace FileStorage {

// The kind codes of a material record's map entries.
enum MaterialMapCode : uint16_t {
  kMaterialMapDiffuse = 1,
  kMaterialMapBump = 2,
  kMaterialMapEnvironment = 3,
  kMaterialMapAlpha = 4,  // joins the diffuse map when that asks for it (flag bit 1)
  kMaterialMapLight = 5,
  kMaterialMapDiffuseAlpha = 6,
  kMaterialMapEnvironmentAlpha = 7,
};

struct MapRecordTexture {
  std::string file;  // the package's "BMP" entry of that name
  uint32_t width = 0, height = 0;
};

struct MapRecord {
  // Bits 2-3: U address mode minus 1; bits 4-5: V address mode minus 1;
  // bit 1: a diffuse map takes the following alpha record as its alpha.
  uint16_t flags = 0;
  uint16_t texCoordIndex = 0;
  std::vector<MapRecordTexture> textures;
};

struct MaterialRecord {
  float diffuse[4] = {1, 1, 1, 1};
  float ambient[4] = {1, 1, 1, 1};
  float specular[4] = {0, 0, 0, 0};
  float emissive[4] = {0, 0, 0, 0};
  float power = 0;
  uint16_t alphaReference = 0;
  uint16_t twoSided = 1;
  std::vector<std::pair<uint16_t, MapRecord>> maps;  // (kind code, record)
};

void WriteMapRecord(CRecordWriter& writer, const MapRecord& map);
std::vector<uint8_t> WriteMaterialRecord(const MaterialRecord& material);

}  // namespace FileStorage
